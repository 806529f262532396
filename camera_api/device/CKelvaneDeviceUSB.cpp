/*
 * Handles the USB camera's lifetime and its control calls. Construction takes the opened USB
 * device and sends the control layer's errors to the camera's error stack. A model's open then
 * calls _TakeUsbObjects to borrow the handle and attach the control layer, and the check helpers
 * guard each later request. Close stops a running stream under the stream lock, joins the receive
 * thread and releases the USB side through _ReleaseUsb, which the destructor shares. Waiting for a
 * running callback always comes after the stream lock is released.
 */
#include "CKelvaneDeviceUSB.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "CLogWriter.h"
#include "STimingPolicy.h"

namespace Vt::Kelvane {

// The control layer's error sink captures this, so any control request that fails pushes its code
// onto this camera's error stack.
CKelvaneDeviceUSB::CKelvaneDeviceUSB(std::unique_ptr<Usb::IUsbDevice> device)
    : m_pxUsbDevice(std::move(device)), m_xUsbControl([this](EError::ID code) { _PushError(code); })
{
    m_uiImageTransferMode = EImageTransferMode::Memory;
    m_uiImageFormat = EImageFormat::Raw;
    m_uiTransferWaitTimeout = static_cast<uint32_t>(GetTimingPolicy().transferWait.count());
    _PushError(EError::NoError);
    // The first StartStream measures its restart gap from here, so a start right after
    // construction waits just as one right after a stop does.
    m_iStopTime = std::chrono::steady_clock::now().time_since_epoch().count();
    // Auto-reset and unset: the receive thread sets it each time it leaves its loop, and
    // StartStream resets it before starting a new thread.
    m_hEventReceiveStopped.Create(false, false);
}

CKelvaneDeviceUSB::~CKelvaneDeviceUSB()
{
    // The model part is gone already, so no stream operation of it is called from here; the
    // threads end before the USB device they use is closed.
    m_bRunning = false;
    _ReleaseUsb();
    // The callback gate is already closed by _ReleaseUsb, so no new callback can begin while this
    // waits.
    _WaitForCallback();
}

void CKelvaneDeviceUSB::_ReleaseUsb()
{
    _CloseCallbackGate();
    _EndThreads(); // no thread of the camera sends a request any more
    // Detached only after the threads end; it is attached again only through _TakeUsbObjects, so
    // control requests after Close need a model's open first.
    m_xUsbControl.Detach();
    m_bOpened = false;
}

bool CKelvaneDeviceUSB::Close()
{
    const bool closed = _Close();
    // Without the stream lock: the callback that runs now may call into this camera.
    _WaitForCallback();
    return closed;
}

bool CKelvaneDeviceUSB::_Close()
{
    const std::lock_guard streamLock(m_xStreamLock);
    // A stream that will not stop fails the close with CameraStopError and leaves the threads, the
    // control endpoint and the buffers as they were.
    if (m_bRunning && !_StopStream()) {
        _PushError(EError::CameraStopError);
        return false;
    }
    const STimingPolicy policy = GetTimingPolicy();
    if (m_hThreadReceiveData.GetHandle()) {
        // A receive thread that does not end within the threadJoin time also fails the close
        // before anything is released.
        if (!m_hThreadReceiveData.Wait(static_cast<int>(policy.threadJoin.count()))) {
            WriteLogLine(2, "CameraInvalidThreadHandle\n");
            _PushError(EError::CameraInvalidThreadHandle);
            return false;
        }
        m_hThreadReceiveData.Close();
    }
    std::this_thread::sleep_for(policy.closePause);
    _ReleaseUsb();
    // Frees the receive buffer's memory: CreateStreamBuffers must run again before the next
    // stream, or the receive thread quits with no buffer.
    m_vReceiveBuffer.clear();
    m_vReceiveBuffer.shrink_to_fit();
    return true;
}

// Pushes no error on a missing device; calling it again simply attaches the same device once more.
bool CKelvaneDeviceUSB::_TakeUsbObjects()
{
    if (!m_pxUsbDevice)
        return false;
    m_usProductId = m_pxUsbDevice->ProductId();
    // Borrowed only: the device stays owned by m_pxUsbDevice until destruction, so this pointer
    // outlives Close.
    m_pxDeviceHandle = m_pxUsbDevice.get();
    m_xUsbControl.Attach(m_pxUsbDevice.get());
    return true;
}

bool CKelvaneDeviceUSB::_CheckDevice()
{
    if (!m_pxUsbDevice) {
        _PushError(EError::CameraNoUSBDevice);
        return false;
    }
    const Usb::IUsbDevice* handle = m_pxDeviceHandle;
    if (handle == nullptr || !handle->IsValid()) {
        _PushError(EError::CameraNoValidHandle);
        return false;
    }
    return true;
}

// Unlike _CheckDevice, this does not need the handle that _TakeUsbObjects stores, because it runs
// before that. It reports a missing device as CameraNoFX3Device and writes a log line.
bool CKelvaneDeviceUSB::_CheckDeviceForOpen()
{
    if (!m_pxUsbDevice) {
        WriteLogLine(2, "CameraNoFX3Device\n");
        _PushError(EError::CameraNoFX3Device);
        return false;
    }
    if (!m_pxUsbDevice->IsValid()) {
        WriteLogLine(2, "CameraNoValidHandle\n");
        _PushError(EError::CameraNoValidHandle);
        return false;
    }
    return true;
}

void CKelvaneDeviceUSB::_LogCamConfig(const SCamConfig& config)
{
    // The texts end at their field also without a terminator.
    LogMessage(2, "\n# m_pxCamConfig readout:\n######################\n");
    LogMessage(2, "# name: %.*s\n", int(sizeof config.name), config.name);
    LogMessage(2, "# serialNumber: %.*s\n", int(sizeof config.serialNumber), config.serialNumber);
    LogMessage(2, "# pixel X: %d\n", config.pixelX);
    LogMessage(2, "# pixel Y: %d\n", config.pixelY);
    LogMessage(2, "# color: %d\n", config.color);
    LogMessage(2, "# bayer pattern: %d\n", config.bayerPattern);
    LogMessage(2, "# color depth: %d\n", config.colorDepth);
    LogMessage(2, "# camera: Q%d\n", m_ucCameraType);
}

void CKelvaneDeviceUSB::_ReportOpenWriteFailure(const char* setting)
{
    LogMessage(0, "open: the camera did not take its %s\n", setting);
    _PushError(EError::CameraControlWriteFail);
}

bool CKelvaneDeviceUSB::ResetCamera()
{
    if (!_CheckDevice())
        return false;
    WriteLogLine(2, "RESET cam\n");
    if (!m_xUsbControl.SendReset())
        return false;
    std::this_thread::sleep_for(GetTimingPolicy().resetPause); // the camera restarts
    return true;
}

bool CKelvaneDeviceUSB::SoftwareTrigger()
{
    if (!_CheckDevice())
        return false;
    // The trigger mode is None outside a stream, so a software trigger is refused unless a stream
    // was started in SoftwareSingle.
    if (m_uiTriggerMode != ECamTriggerMode::SoftwareSingle) {
        _PushError(EError::CameraInvalidTriggerMode);
        return false;
    }
    WriteLogLine(2, "set SoftwareSingle\n");
    // _DeliverFrame passes Q40 frames regardless of the gate, so a Q40 is triggered by a control
    // request, while other models are gated on the host.
    if (m_ucCameraType != CUsbControl::kCameraTypeQ40) {
        // The frame thread lets one more complete frame through and closes the gate again.
        m_hEventFrameGate.Set();
        return true;
    }
    // A failed request is only reported on standard output; the trigger call still succeeds.
    if (!m_xUsbControl.SendSoftwareTrigger()) {
        std::fputs("single trigger failed\n", stdout);
        std::fflush(stdout);
    }
    return true;
}

bool CKelvaneDeviceUSB::SetCore(CKelvaneCore* core)
{
    // A null core clears the link and answers false.
    m_pxCore = core;
    return core != nullptr;
}

bool CKelvaneDeviceUSB::SendTriggerMode()
{
    return m_xUsbControl.SendTriggerMode(m_ucCameraType, m_uiTriggerMode);
}

bool CKelvaneDeviceUSB::ReadFirmwareVersion()
{
    return m_xUsbControl.ReadFirmwareVersion(m_uiFirmwareVersion);
}

const char* CKelvaneDeviceUSB::GetDevicePath()
{
    return m_pxUsbDevice ? m_pxUsbDevice->DevicePath().c_str() : "";
}

bool CKelvaneDeviceUSB::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                        uint16_t index, uint32_t length, void* buffer,
                                        uint32_t timeoutMs)
{
    return m_xUsbControl.ControlTransfer(requestType, request, value, index, length, buffer,
                                         timeoutMs);
}

bool CKelvaneDeviceUSB::ReadEEPROM(uint32_t address, uint32_t length, void* destination)
{
    return m_xUsbControl.ReadEEPROM(address, length, destination);
}

std::vector<float> CKelvaneDeviceUSB::GetColorCorrectionMatrix()
{
    return {2.03f, -0.229f, -0.00857f, -0.727f, 1.23f, -0.153f, -0.307f, -0.00292f, 1.16f};
}

} // namespace Vt::Kelvane
