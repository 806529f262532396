#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "CBlockRing.h"
#include "CRateMeter.h"
#include "CVtThread.h"
#include "IDeviceExtended.h"
#include "SProcessingSettings.h"
#include "Vt/CVtEvent.h"
#include "Vt/Kelvane/ECamTriggerMode.h"
#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/EImageTransferMode.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/SFrameInfo.h"

namespace Vt::Kelvane {

// The abstract camera: what every camera has whatever its bus and model. It owns the error
// stack, the link to the image core and the client's callback, the processing settings, the
// camera's descriptive, acquisition and statistics fields, and the events and threads that the
// streaming machinery drives. The bus class adds the transport and the stream operations; the
// model classes add Open and the model operations.
class CKelvaneDevice : public IDeviceExtended, public IDevice
{
public:
    CKelvaneDevice();
    // Ends the camera's threads before anything they use goes, then leaves the image core.
    // The bus and model destructors stop and close the camera first.
    ~CKelvaneDevice() override;
    CKelvaneDevice(const CKelvaneDevice&) = delete;
    CKelvaneDevice& operator=(const CKelvaneDevice&) = delete;

    // IDevice operations of the base.
    EError::ID GetLastError() override;
    bool RegisterCallback(void* context, ImageCallback callback) override;
    bool PauseStream(bool pause) override;
    bool DoWhiteBalance() override;
    EWhiteImageStatus::ID CaptureWhiteImage() override;
    // Fallback; the bus class replaces it.
    bool SoftwareTrigger() override;

    // IDeviceExtended operations of the base.
    unsigned GetMLAMode() override;
    unsigned GetBitDepth() override;
    SProcessingSettings* GetProcessingSettings() override;
    bool Reserved2() override { return false; }
    bool Reserved18() override { return false; }
    bool Reserved20() override { return false; }

protected:
    // Appends code to the error stack.
    void _PushError(EError::ID code);
    // The callback gate in the image core: StartStream opens it; StopStream and Close close it
    // under the stream lock, then let the lock go and wait for a callback of this camera that
    // still runs (a callback that stops its own camera does not wait for itself). Nothing may
    // hold a lock that a callback's call needs while it waits. Without a core or registration
    // they do nothing.
    void _OpenCallbackGate();
    void _CloseCallbackGate();
    void _WaitForCallback();
    // Sets the stop event, clears the run event and joins every thread of the camera.
    void _EndThreads();

    // Links, threads and events
    std::unique_ptr<CBlockRing> m_pxBlockRing; // created with the stream buffers
    CVtThread m_hThreadFrame;
    CVtThread m_hThreadPoll1000ms;
    CVtThread m_hThreadPoll100ms;
    CVtThread m_hThreadReceiveData;
    CVtEvent m_hEventStop;              // manual: ends the frame and idle threads
    CVtEvent m_hEventThreadFrame;       // auto: the frame thread runs
    CVtEvent m_hEventNewData;           // auto: a transfer was forwarded
    CVtEvent m_hEventThreadReceiveData; // auto: transfers queued, trigger mode sent
    CVtEvent m_hEventRun;               // manual: the receive thread runs while set
    CVtEvent m_hEventThreadPoll100ms;   // auto: the 100-ms idle thread runs
    CVtEvent m_hEventWork100ms;         // manual: nothing sets it
    CVtEvent m_hEventThreadPoll1000ms;  // auto: the 1000-ms idle thread runs
    CVtEvent m_hEventWork1000ms;        // manual: nothing sets it
    CVtEvent m_hEventFrameGate;         // manual: trigger gate of the frame thread
    CVtEvent m_hEventPause;             // manual, initially set: pause gate of the frame thread
    SFrameInfo m_xFrameInfo;            // frame thread only
    SProcessingSettings m_xProcessingSettings;
    std::atomic<bool> m_bWhiteBalanceAvailable{false};
    std::atomic<bool> m_bOpened{false};
    std::atomic<bool> m_bRunning{false};
    // The mode last set on this camera: what it reads back while no image core is set.
    std::atomic<EImageTransferMode::ID> m_uiImageTransferMode{EImageTransferMode::Texture};
    bool m_bCanSetFocus = false;
    bool m_bCanSetFrameRate = false;
    bool m_bCanSetGain = false;
    bool m_bReady = false;
    bool m_bCanSetExposure = false;
    bool m_bCanSetResolution = false;
    // Not owned; set through SetCore on every hand-out, read by the frame thread.
    std::atomic<CKelvaneCore*> m_pxCore{nullptr};

    // Acquisition settings and camera description
    std::atomic<ECamTriggerMode::ID> m_uiTriggerMode{ECamTriggerMode::None};
    std::atomic<EImageFormat::ID> m_uiImageFormat{EImageFormat::Rgb};
    std::atomic<uint32_t> m_uiBitDepth{0};
    std::atomic<uint32_t> m_uiMLAMode{0};
    void* m_pxCallbackContext = nullptr;
    uint32_t m_uiFirmwareVersion[4] = {}; // major, minor, build, revision
    double m_dExposure = 0;
    double m_dExposureMin = 0;
    double m_dExposureMax = 0;
    double m_dExposureStep = 0;
    double m_dFrameRateMin = 0;
    double m_dFrameRateMax = 0;
    double m_dFrameRate = 0;
    uint8_t m_ucColorDepthMin = 0;
    uint8_t m_ucColorDepthMax = 0;
    uint8_t m_ucCameraType = 0; // 5, 12 or 42
    uint8_t m_ucColorDepth = 0;
    uint32_t m_uiTransferWaitTimeout = 0; // ms
    uint32_t m_uiGainMin = 0;
    uint32_t m_uiGainMax = 0;
    uint32_t m_uiGainLevel = 1;
    uint16_t m_usFocusMin = 0;
    uint16_t m_usFocusMax = 0;
    uint32_t m_uiFrameWidth = 0;
    uint32_t m_uiFrameHeight = 0;
    uint32_t m_uiImageWidth = 0;
    uint32_t m_uiImageHeight = 0;
    // Written by the receive thread while streaming
    std::atomic<uint32_t> m_uiTransferCount = 0;
    std::atomic<uint32_t> m_uiTransferErrorCount = 0;
    // Frames of the stream: completed in the ring (frame thread), and lost before the image
    // core's loop took them (receive and frame thread). StartStream zeroes them.
    std::atomic<uint32_t> m_uiFrameCount = 0;
    std::atomic<uint64_t> m_uiLostFrames = 0;
    // Frame rates of the stream: frame headers as they arrive (receive thread), frames' camera
    // time stamps (receive thread; the camera's own rate) and frames handed to the image core
    // (frame thread).
    CRateMeter m_xReceivedRate;
    CRateMeter m_xTimeStampRate;
    CRateMeter m_xHeaderRate;
    uint32_t m_uiNameLength = 0;
    uint32_t m_uiSerialNumberLength = 0;
    // Steady-clock ticks per second
    int64_t m_iCounterFrequency = 0;
    uint32_t m_uiRawPixelType = 0; // EPixelType::ID of the raw frames

private:
    std::mutex m_xErrorLock;
    std::deque<EError::ID> m_xErrorStack; // guarded by m_xErrorLock
};

} // namespace Vt::Kelvane
