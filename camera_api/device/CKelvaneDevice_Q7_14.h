#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CKelvaneDeviceUSB.h"
#include "Vt/Kelvane/SCamConfig.h"

namespace Vt::Kelvane {

struct SFrameHeader;

// The Q7 and Q14 cameras: configuration and fixed-pattern-noise data in an EEPROM, an FPGA that
// open configures from the firmware folder's bit stream, 128 sensor registers (Q14) and time
// stamps in the frame headers (Q14). One class for both; the variant sets the two model flags
// and the capability flags.
class CKelvaneDevice_Q7_14 : public CKelvaneDeviceUSB
{
public:
    enum class EVariant { Q7, Q14 };

    // EEPROM address table
    static constexpr uint32_t kEepromInfoAddress = 0x3800; // SCamConfig
    static constexpr int32_t kFPNLimitQ7 = 10000;
    static constexpr int32_t kFPNLimitQ14 = 17000;
    static constexpr uint8_t kCameraTypeQ7 = 5;
    static constexpr uint8_t kCameraTypeQ14 = 12;

    CKelvaneDevice_Q7_14(std::unique_ptr<Usb::IUsbDevice> device, EVariant variant);
    ~CKelvaneDevice_Q7_14() override;

    // IDevice
    bool Open() override;

    // IDeviceExtended
    bool WriteRegisters(std::map<unsigned, unsigned>* registers, bool flag) override;
    bool ReadRegisters(std::map<unsigned, unsigned>* registers, bool flag) override;
    bool GetFPNData(std::vector<float>* first, std::vector<float>* second) override;
    bool SetExposure(double seconds) override;
    bool SetImageSize(unsigned, unsigned) override { return false; }
    bool SetOISPosition(unsigned, unsigned) override { return false; }
    bool SetROIOffset(unsigned, unsigned) override { return false; }
    bool SetOISMode(unsigned) override { return false; }
    bool SetFrameRate(double fps) override;
    bool SetGain(int level) override;
    bool SetBitDepth(unsigned) override { return false; }
    bool ReadBitDepth(unsigned*) override { return false; }
    bool SetFocus(unsigned) override { return false; }
    bool SetHDR(unsigned short) override { return false; }
    bool SetGlobalShutter(bool) override { return false; }
    bool SetShutterOpen(bool) override { return false; }
    bool SetTestPattern(unsigned short) override { return false; }
    bool ReadFocus(unsigned*) override { return false; }
    bool SetBinning(int x, int y) override;
    unsigned ExposureToRegister(double seconds) override;
    double RegisterToExposure(unsigned value) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetColorGain(ECamProperty::ID, double) override { return false; }
    bool GetColorGain(ECamProperty::ID, double*) override { return false; }
    const char* GetName() override { return m_xCamConfig.name; }
    const char* GetSerialNumber() override { return m_xCamConfig.serialNumber; }
    double MaxFrameRateForExposure(double seconds) override;
    double ExposureForFrameRate(double fps) override;
    bool ParseFrameHeader(const unsigned char* block, SFrameInfo* info) override;
    bool CheckFrameHeader(const void* block) override;

    // 1: the FPGA is empty; 0: configured; -1: the state could not be read.
    int ReadFPGAState();
    // Announces length, sends the bit stream over bulk OUT and checks the FPGA's status.
    bool ConfigureFPGA(const unsigned char* bitStream, uint32_t length);
    // Refreshes the register cache and the clocks and sets the exposure and frame-rate limits.
    // False (EError::CameraControlReadFail) when a clock could not be read or reads zero.
    bool ApplyFrameRateLimit(double limit);
    // Decodes an FPN blob (without the size field) into the tables; false when it is malformed.
    bool DecodeFPNData(std::span<const uint8_t> blob);

    bool IsQ14() const { return m_ucRegisterInterface != 0; }

protected:
    // Register r as the camera last sent it (the Q14's 16-bit words, the Q7's bytes); 0 for a
    // register that was never received.
    unsigned _Register(unsigned r) const;
    // Decodes the header at the start of a frame, which holds at least kQ7Q14FrameHeaderBytes;
    // false when it does not start with the model's marker.
    bool _DecodeHeader(const void* block, SFrameHeader* header) const;
    // The FPN size field and area; false only when the size field could not be read.
    bool _ReadFPN();
    bool _LoadFPGA();
    // Reads one u16 clock (request 0x0B or 0x0C) as a period in seconds; false for 0 or a
    // failed read.
    bool _ReadClock(uint8_t request, double* period);

    uint8_t m_ucRegisterInterface = 0; // Q14
    uint8_t m_ucShortFrameHeight = 0;  // Q7
    std::vector<float> m_vFPNTableB;
    std::vector<float> m_vFPNTableA;

    SCamConfig m_xCamConfig{};
    uint32_t m_uiFPNLimit = 0;
    // The register cache: 256 bytes (Q14) or 128 (Q7); only received bytes are read.
    std::array<uint8_t, 256> m_aucRegisters{};
    uint32_t m_uiRegisterCacheBytes = 0;
    uint32_t m_uiRegistersReceived = 0;
    uint32_t m_uiExposureRegister = 0;
    double m_dClockP1 = 0; // seconds per period; 0 = unknown
    double m_dClockP2 = 0;
    std::unique_ptr<unsigned char[]> m_pucBitStream;
    uint32_t m_uiBitStreamLength = 0;
    // The window ParseFrameHeader copies into the frame record.
    uint32_t m_uiWindowLeft = 0;
    uint32_t m_uiWindowTop = 0;
    uint32_t m_uiWindowRight = 0;
    uint32_t m_uiWindowBottom = 0;
    bool m_bColor = false;
    // Frame time stamps (Q14), receive thread only: CheckFrameHeader is their one writer.
    uint64_t m_ullPrevTimeStamp = 0;
    uint64_t m_ullLastTimeStamp = 0;
    int64_t m_llTimeStampDiff = 0;
    uint32_t m_uiTimeStampCounter = 0;
};

} // namespace Vt::Kelvane
