#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CKelvaneDevice.h"
#include "CUsbControl.h"
#include "Vt/Kelvane/SCamConfig.h"
#include "usb/IUsbDevice.h"

namespace Vt::Kelvane {

// A camera on USB: owns the camera's opened USB device, sends every control request through one
// control layer whose errors land on the camera's error stack, and answers the requests all
// models share (reset, software trigger, trigger-mode pattern, firmware version, EEPROM read).
// Still abstract: the models add Open and the model operations.
//
// The USB objects come in two steps: the device at construction, then the handle, the product
// id and the control endpoint when the model's Open calls _TakeUsbObjects. Close drops the
// control endpoint; the device stays until destruction.
class CKelvaneDeviceUSB : public CKelvaneDevice
{
public:
    // device may be null: a camera without a USB device refuses the USB operations.
    explicit CKelvaneDeviceUSB(std::unique_ptr<Usb::IUsbDevice> device);
    // Ends the camera's threads and closes its callback gate, then closes the USB device.
    ~CKelvaneDeviceUSB() override;

    // IDevice
    bool Close() override;
    // The colour-correction matrix every model applies, row by row.
    std::vector<float> GetColorCorrectionMatrix() override;
    bool SoftwareTrigger() override;
    bool ResetCamera() override;
    bool StartStream(ECamTriggerMode::ID mode) override;
    bool StopStream() override;

    // The typed property calls (CKelvaneDeviceProperties.cpp): one table of which call takes
    // which identifier, fields read directly, model operations for the rest.
    bool SetProperty(ECamProperty::ID id, double value) override;
    bool SetProperty(ECamProperty::ID id, int first, int second) override;
    bool SetProperty(ECamProperty::ID id, int value) override;
    bool GetProperty(ECamProperty::ID id, void** value) override;
    bool GetProperty(ECamProperty::ID id, double* value) override;
    bool GetProperty(ECamProperty::ID id, char** buffer, int size) override;
    bool GetProperty(ECamProperty::ID id, long long* value) override;
    bool GetProperty(ECamProperty::ID id, int* value) override;
    bool GetPropertyRange(ECamProperty::ID id, double* minimum, double* maximum) override;
    bool GetPropertyRange(ECamProperty::ID id, int* minimum, int* maximum) override;

    // IDeviceExtended
    bool SetCore(CKelvaneCore* core) override;
    bool SendTriggerMode() override;
    bool ReadFirmwareVersion() override;
    // The stream threads (CKelvaneDeviceUSBStream.cpp). The receive thread keeps the bulk IN
    // transfers queued and pushes what arrives into the block ring; the idle threads only wait.
    unsigned ThreadReceiveData() override;
    unsigned ThreadPoll100ms() override;
    unsigned ThreadPoll1000ms() override;
    // The device path of the USB device; "" without one. Valid while the camera lives.
    const char* GetDevicePath() override;

    // One control transfer; true when it completed with all length bytes.
    bool ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint32_t length, void* buffer, uint32_t timeoutMs);
    // Reads length bytes of EEPROM at a 64-byte aligned address.
    bool ReadEEPROM(uint32_t address, uint32_t length, void* destination);

protected:
    // The model's open: takes the handle and the product id of the USB device and makes the
    // control endpoint usable; false (nothing pushed) without a USB device.
    bool _TakeUsbObjects();
    // Pushes EError::CameraNoUSBDevice or EError::CameraNoValidHandle (no handle taken yet, or
    // the device went away) and answers false; true when control requests may go out.
    bool _CheckDevice();
    // The checks a model's Open starts with: a USB device that is still valid.
    bool _CheckDeviceForOpen();
    // The model's open logs its configuration record and the camera type.
    void _LogCamConfig(const SCamConfig& config);
    // A setting the model's open writes did not reach the camera: the open goes on, and says so
    // with EError::CameraControlWriteFail and an error line naming the setting.
    void _ReportOpenWriteFailure(const char* setting);
    // StopStream and Close up to the wait for a running callback: what a caller that holds the
    // stream lock uses.
    virtual bool _StopStream();
    bool _Close();

    // Streaming, for the model's open and geometry changes. CreateStreamBuffers sizes the
    // receive buffer and the block ring from the frame geometry, colour depth, block size and
    // transfer size; false (nothing changed) for a geometry that is zero or too large.
    bool CreateStreamBuffers();
    // Starts the frame thread and the two idle threads; true when all reported in time.
    virtual bool StartDeviceThreads();
    // The frame thread: assembles frames from the ring into the core's buffer loop.
    unsigned ThreadAssembleFrames();
    // Model hook of the frame thread, called with an assembled frame's header lines (length
    // bytes) and the record its header block gave: completes the record from data beyond the
    // header block; false drops the frame (it does not fit the current geometry). The default
    // accepts every frame.
    virtual bool _FinishFrameInfo(const unsigned char* header, uint32_t length, SFrameInfo* info);

    // Stream geometry and buffers
    uint16_t m_usHeaderRows = 4;
    uint32_t m_uiBlockSize = 0;    // the bulk IN endpoint's maximum packet size
    uint32_t m_uiTransferSize = 0; // bytes per bulk transfer
    uint32_t m_uiFrameBytes = 0;
    uint32_t m_uiTransfersPerFrame = 0;
    uint32_t m_uiFramesInRing = 5;
    uint32_t m_uiQueuedTransfers = 0; // capped by the in-flight transfer setting
    uint32_t m_uiBlocksPerFrame = 0;
    uint32_t m_uiLastTransferLength = 0;
    std::vector<uint8_t> m_vReceiveBuffer; // the queued transfers' slices; receive thread only
    bool m_bFrameHeaderCheck = false;      // the models set it: transfers go into the ring
    // Bytes of a frame's start that the model's header checks read (the models set it).
    uint32_t m_uiFrameHeaderBytes = 0;
    // Serialises StartStream, StopStream and Close, and the receive thread's own stop. Never
    // held while waiting for a callback: the callback may call any operation of the camera.
    std::recursive_timed_mutex m_xStreamLock;

    std::unique_ptr<Usb::IUsbDevice> m_pxUsbDevice;
    std::atomic<Usb::IUsbDevice*> m_pxDeviceHandle{nullptr}; // borrowed from m_pxUsbDevice
    std::atomic<uint16_t> m_usProductId{0};
    int64_t m_iStopTime = 0; // steady-clock ticks of the last stop; construction counts as one
    CUsbControl m_xUsbControl;

private:
    // StopStream under the stream lock; the receive thread calls it when it cannot go on.
    bool _StopStreamLocked();
    // The receive thread's stop after a failed re-queue: takes the stream lock unless a client
    // stops the stream meanwhile.
    void _StopFromReceiveThread();
    // The frame thread's hand-over of one assembled frame to the image core, through the pause
    // and trigger gates; headerLines is the frame thread's room for header lines that wrap.
    void _DeliverFrame(const CBlockRing::SFrame& frame, std::vector<unsigned char>& headerLines);
    // The stream's frame rates count only the frames that follow.
    void _RestartRates();
    // The pixel type of the images the frames are copied into.
    EPixelType::ID _RawPixelType() const;

    CVtEvent m_hEventReceiveStopped; // auto: the receive thread left its loop

    // What Close and the destructor share: no control requests, the callback gate closed, the
    // threads ended, the opened flag cleared.
    void _ReleaseUsb();
};

} // namespace Vt::Kelvane
