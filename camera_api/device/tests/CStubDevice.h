#pragma once

#include <functional>

#include "device/tests/TModelStubs.h"
#include "device/CKelvaneDevice.h"

namespace Vt::Kelvane::Testing {

// A camera without bus or model: every model operation answers false, StartStream and
// StopStream only move the callback gate and the running flag as the bus class does.
class CStubDevice final : public TModelStubs<CKelvaneDevice>
{
public:
    // As the model classes do: the image core's thread reads this camera (its virtual
    // functions) only while the gate is open, so the gate closes before any part of it goes.
    ~CStubDevice() override
    {
        _CloseCallbackGate();
        _WaitForCallback();
    }

    // Test access to the base's state.
    void SetRunning(bool running) { m_bRunning = running; }
    void SetWhiteBalanceAvailable(bool available) { m_bWhiteBalanceAvailable = available; }
    void SetTriggerMode(ECamTriggerMode::ID mode) { m_uiTriggerMode = mode; }
    void PushError(EError::ID code) { _PushError(code); }
    void* CallbackContext() const { return m_pxCallbackContext; }
    bool PauseGateOpen() { return m_hEventPause.Wait(0); }
    EImageFormat::ID ImageFormat() const { return m_uiImageFormat; }
    EImageTransferMode::ID TransferMode() const { return m_uiImageTransferMode; }
    // Runs body as the camera's frame thread; it should end on the stop event.
    bool StartFrameThread(std::function<unsigned(CVtEvent& stop)> body)
    {
        return m_hThreadFrame.Start("StubFrame", [this, body] { return body(m_hEventStop); });
    }

    // The image core link, as the bus class keeps it.
    bool SetCore(CKelvaneCore* core) override
    {
        m_pxCore = core;
        return core != nullptr;
    }
    bool StartStream(ECamTriggerMode::ID mode) override
    {
        m_uiTriggerMode = mode;
        m_bRunning = true;
        _OpenCallbackGate();
        return true;
    }
    bool StopStream() override
    {
        m_bRunning = false;
        m_uiTriggerMode = ECamTriggerMode::None;
        _CloseCallbackGate();
        _WaitForCallback();
        m_hEventPause.Set();
        return true;
    }

    bool Open() override { return false; }
    bool Close() override { return false; }
    bool ResetCamera() override { return false; }
    bool SendTriggerMode() override { return false; }
    const char* GetDevicePath() override { return ""; }
    bool ReadFirmwareVersion() override { return false; }
};

} // namespace Vt::Kelvane::Testing
