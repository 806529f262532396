#pragma once

#include <functional>

#include "device/CKelvaneDevice.h"

namespace Vt::Kelvane::Testing {

// A camera without bus or model: every model operation answers false, StartStream and
// StopStream only move the callback gate and the running flag as the bus class does.
class CStubDevice final : public CKelvaneDevice
{
public:
    ~CStubDevice() override = default;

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
        m_hEventPause.Set();
        return true;
    }

    bool Open() override { return false; }
    bool Close() override { return false; }
    bool ResetCamera() override { return false; }
    bool SetProperty(ECamProperty::ID, double) override { return false; }
    bool SetProperty(ECamProperty::ID, int, int) override { return false; }
    bool SetProperty(ECamProperty::ID, int) override { return false; }
    bool GetProperty(ECamProperty::ID, void**) override { return false; }
    bool GetProperty(ECamProperty::ID, double*) override { return false; }
    bool GetProperty(ECamProperty::ID, char**, int) override { return false; }
    bool GetProperty(ECamProperty::ID, long long*) override { return false; }
    bool GetProperty(ECamProperty::ID, int*) override { return false; }
    bool GetPropertyRange(ECamProperty::ID, double*, double*) override { return false; }
    bool GetPropertyRange(ECamProperty::ID, int*, int*) override { return false; }
    bool WriteRegisters(std::map<unsigned, unsigned>*, bool) override { return false; }
    bool ReadRegisters(std::map<unsigned, unsigned>*, bool) override { return false; }
    bool GetFPNData(std::vector<float>*, std::vector<float>*) override { return false; }
    bool SetExposure(double) override { return false; }
    bool SetImageSize(unsigned, unsigned) override { return false; }
    bool SetOISPosition(unsigned, unsigned) override { return false; }
    bool SetROIOffset(unsigned, unsigned) override { return false; }
    bool SetOISMode(unsigned) override { return false; }
    bool SetFrameRate(double) override { return false; }
    bool SetGain(int) override { return false; }
    bool SetBitDepth(unsigned) override { return false; }
    bool ReadBitDepth(unsigned*) override { return false; }
    bool SetFocus(unsigned) override { return false; }
    bool SetHDR(unsigned short) override { return false; }
    bool SetGlobalShutter(bool) override { return false; }
    bool SetShutterOpen(bool) override { return false; }
    bool SetTestPattern(unsigned short) override { return false; }
    bool ReadFocus(unsigned*) override { return false; }
    bool SetBinning(int, int) override { return false; }
    unsigned ExposureToRegister(double) override { return 0; }
    double RegisterToExposure(unsigned) override { return 0; }
    bool SetHighSpeedMode(bool) override { return false; }
    bool SetColorGain(ECamProperty::ID, double) override { return false; }
    bool GetColorGain(ECamProperty::ID, double*) override { return false; }
    bool SendTriggerMode() override { return false; }
    const char* GetName() override { return ""; }
    const char* GetSerialNumber() override { return ""; }
    const char* GetDevicePath() override { return ""; }
    bool ReadFirmwareVersion() override { return false; }
    double MaxFrameRateForExposure(double) override { return 0; }
    double ExposureForFrameRate(double) override { return 0; }
    bool ParseFrameHeader(const unsigned char*, SFrameInfo*) override { return false; }
    bool CheckFrameHeader(const void*) override { return false; }
    std::vector<float> GetColorCorrectionMatrix() override { return {}; }
    unsigned ThreadReceiveData() override { return 0; }
    unsigned ThreadPoll100ms() override { return 0; }
    unsigned ThreadPoll1000ms() override { return 0; }
};

} // namespace Vt::Kelvane::Testing
