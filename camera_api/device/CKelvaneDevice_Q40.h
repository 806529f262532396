#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CKelvaneDeviceUSB.h"
#include "SSensorWindow.h"
#include "Vt/Kelvane/IDeviceUpdateFirmware.h"

namespace Vt::Kelvane {

// The 41-megapixel camera (camera type 42). Open reads the camera information from flash, the
// micro-lens-array (MLA) mode and the sensor geometry; every operation is a vendor request. The
// sensor window (image size, ROI offset, binning) lives in CKelvaneDevice_Q40Window.cpp, the
// firmware update in CKelvaneDevice_Q40Firmware.cpp.
class CKelvaneDevice_Q40 : public IDeviceUpdateFirmware, public CKelvaneDeviceUSB
{
public:
    static constexpr uint32_t kInfoAddress = 0x5F000;
    static constexpr uint32_t kInfoBytes = 320;
    static constexpr uint32_t kDataBlockBytes = 8192;
    static constexpr uint32_t kSensorLimitX = 7719;
    static constexpr uint32_t kSensorLimitY = 5367;
    static constexpr uint32_t kSensorWidth = 7716;
    static constexpr uint32_t kSensorHeight = 5364;
    static constexpr uint32_t kMinWindowWidth = 256;
    static constexpr uint32_t kMinWindowHeight = 152;

    explicit CKelvaneDevice_Q40(std::unique_ptr<Usb::IUsbDevice> device);
    // Ends the stream threads while the model's operations they call still exist.
    ~CKelvaneDevice_Q40() override;

    // IDevice
    bool Open() override;

    // IDeviceExtended
    bool WriteRegisters(std::map<unsigned, unsigned>* registers, bool flag) override;
    bool ReadRegisters(std::map<unsigned, unsigned>* registers, bool flag) override;
    bool GetFPNData(std::vector<float>*, std::vector<float>*) override { return false; }
    bool SetExposure(double seconds) override;
    bool SetImageSize(unsigned width, unsigned height) override;
    bool SetOISPosition(unsigned x, unsigned y) override;
    bool SetROIOffset(unsigned x, unsigned y) override;
    bool SetOISMode(unsigned mode) override;
    bool SetFrameRate(double fps) override;
    bool SetGain(int level) override;
    bool SetBitDepth(unsigned bits) override;
    bool ReadBitDepth(unsigned* bits) override;
    bool SetFocus(unsigned position) override;
    bool SetHDR(unsigned short level) override;
    bool SetGlobalShutter(bool on) override;
    bool SetShutterOpen(bool open) override;
    bool SetTestPattern(unsigned short pattern) override;
    bool ReadFocus(unsigned* position) override;
    bool SetBinning(int x, int y) override;
    unsigned ExposureToRegister(double seconds) override;
    double RegisterToExposure(unsigned value) override;
    bool SetHighSpeedMode(bool) override { return false; }
    bool SetColorGain(ECamProperty::ID channel, double gain) override;
    bool GetColorGain(ECamProperty::ID channel, double* gain) override;
    const char* GetName() override { return m_aName.data(); }
    const char* GetSerialNumber() override { return m_aSerialNumber.data(); }
    double MaxFrameRateForExposure(double) override { return 30.0; }
    double ExposureForFrameRate(double) override { return 1.0; }
    bool ParseFrameHeader(const unsigned char* block, SFrameInfo* info) override;
    bool CheckFrameHeader(const void* block) override;

    // IDeviceUpdateFirmware (CKelvaneDevice_Q40Firmware.cpp)
    bool UpdateFirmware() override;
    bool IsFirmwareUpdateAvailable() override;

protected:
    bool _FinishFrameInfo(const unsigned char* header, uint32_t length, SFrameInfo* info) override;

private:
    // The window geometry; sizes in pixels, offsets from the first active pixel.
    struct SGeometry
    {
        uint32_t limitX = kSensorLimitX;
        uint32_t limitY = kSensorLimitY;
        uint32_t minWidth = kMinWindowWidth;
        uint32_t minHeight = kMinWindowHeight;
        uint32_t windowWidth = kSensorWidth;
        uint32_t windowHeight = kSensorHeight;
        uint32_t requestedWidth = 0;
        uint32_t requestedHeight = 0;
        uint32_t roiX = 0;
        uint32_t roiY = 0;
        int binningX = 0; // 0: none
        int binningY = 0;
        SSensorWindow record;
    };

    bool _VendorOut(uint8_t request, uint16_t value, uint16_t index = 0);
    bool _VendorIn(uint8_t request, uint16_t value, uint16_t index, uint32_t length, void* data,
                   std::chrono::milliseconds timeout);
    bool ReadCameraConfiguration();
    bool ReadExposureTiming();
    bool ReadFrameRateLimits();
    bool ReadFocusRange();
    void ReadCameraDataBlock();
    bool _IsMlaGeometry() const;
    // Window (CKelvaneDevice_Q40Window.cpp)
    void _SetFullSensorGeometry();
    bool ReadWindowRecord();
    bool WriteWindowRecord();
    bool ProgramWindow(SGeometry geometry, bool sizeReset);
    void _ApplyGeometry(const SGeometry& geometry);
    // Firmware (CKelvaneDevice_Q40Firmware.cpp): flash reads or writes (request 0x33) from
    // address in 256-byte pieces, stopping at the first failed piece; the erase of sectors 0-6.
    bool _TransferFlash(bool write, uint32_t address, std::span<uint8_t> bytes);
    bool _EraseFlash();

    std::array<uint8_t, kInfoBytes> m_aInfo{};
    std::array<char, 129> m_aName{};         // always terminated
    std::array<char, 129> m_aSerialNumber{}; // always terminated
    uint32_t m_uiCoefficientA = 0;
    uint32_t m_uiDivisorC = 0;
    uint32_t m_uiMaxExposureRegister = 0;
    uint32_t m_uiExposureOffsetB = 0;
    uint32_t m_uiExposureRegister = 0;
    std::vector<uint8_t> m_vDataBlock; // empty: none read
    SGeometry m_xGeometry;
    bool m_bColour = true;
};

} // namespace Vt::Kelvane
