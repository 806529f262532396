/*
 * Drives the Q7 and Q14 cameras over USB, with the constructor's variant choosing register layout,
 * capabilities and a height correction for frames. Open reads the EEPROM configuration and FPN
 * tables, loads the FPGA bitstream when the FPGA is empty, starts the stream threads and then sets
 * the frame-rate limits. ApplyFrameRateLimit refreshes the register cache (Q14 only) and both
 * clock periods, from which every exposure bound comes, so it must run before SetExposure can
 * accept a value. The receive thread calls CheckFrameHeader and ParseFrameHeader, which share the
 * timestamp fields and the window set by Open.
 */
#include "CKelvaneDevice_Q7_14.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

#include "CLogWriter.h"
#include "FPNData.h"
#include "FirmwareFiles.h"
#include "FrameHeaders.h"
#include "STimingPolicy.h"
#include "Vt/Interop/Runtime28/EPixelType.h"

namespace Vt::Kelvane {

namespace {

using Vt::Interop::Runtime28::EPixelType;

constexpr uint8_t kOut = Usb::kRequestTypeVendorOut;
constexpr uint8_t kIn = Usb::kRequestTypeVendorIn;
constexpr uint8_t kRequestFPGA = 0x00;
constexpr uint8_t kRequestStart = 0x04;
constexpr uint8_t kRequestExposure = 0x05;
constexpr uint8_t kRequestRegisters = 0x07;
constexpr uint8_t kRequestFrameRate = 0x0A;
constexpr uint8_t kRequestClockP1 = 0x0B;
constexpr uint8_t kRequestClockP2 = 0x0C; // IN; OUT switches the high-speed mode
constexpr uint8_t kRequestHighSpeed = 0x0C;
constexpr uint8_t kRequestGain = 0xEA;
// Lines of the EEPROM's pixelY that carry the frame header and not the image; Open subtracts them,
// the frame-rate estimates add them back.
constexpr uint32_t kHeaderLines = 4;
// CheckFrameHeader logs its timing once every this many headers.
constexpr uint32_t kTimeStampLogPeriod = 34;
// Frame-rate caps: the Q7 runs fixed at its cap; the Q14 uses the normal or the high-speed one.
constexpr double kFrameRateLimitQ7 = 46.0;
constexpr double kFrameRateLimitQ14 = 25.0;
constexpr double kFrameRateLimitHighSpeed = 32.0;

// A register value for a computed count: negative, NaN and infinite counts give 0, counts beyond
// 32 bits the largest register.
unsigned ToRegister(double x)
{
    // A negated comparison, so NaN, for which every comparison is false, also lands here.
    if (!(x > 0))
        return 0;
    // Checked before the cast, as converting a double beyond the unsigned range is undefined.
    if (x >= double(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    // Truncates toward zero: 3.9 gives 3.
    return static_cast<unsigned>(x);
}

// Index of the first NUL among the first 127 bytes, plus 1; the old length without one.
void TextLength(const char* text, uint32_t* length)
{
    // The length counts the terminator: "Q14" followed by NUL gives 4.
    const char* end = static_cast<const char*>(std::memchr(text, 0, 127));
    if (end != nullptr)
        *length = static_cast<uint32_t>(end - text) + 1;
}

} // namespace

// The variant fixes the register interface, the line added to each frame's height (1 on the Q7, 0
// on the Q14) and which properties clients may set.
CKelvaneDevice_Q7_14::CKelvaneDevice_Q7_14(std::unique_ptr<Usb::IUsbDevice> device,
                                           EVariant variant)
    : CKelvaneDeviceUSB(std::move(device))
{
    const bool q14 = variant == EVariant::Q14;
    m_ucRegisterInterface = q14 ? 1 : 0;
    m_ucShortFrameHeight = q14 ? 0 : 1;
    m_bCanSetExposure = true;
    // Only the Q14 takes frame rate and gain, matching SetFrameRate and SetGain refusing the Q7.
    m_bCanSetFrameRate = q14;
    m_bCanSetGain = q14;
    m_bCanSetFocus = false;
    m_bCanSetResolution = false;
    m_bFrameHeaderCheck = true;
    m_uiFrameHeaderBytes = kQ7Q14FrameHeaderBytes;
}

CKelvaneDevice_Q7_14::~CKelvaneDevice_Q7_14()
{
    // The stream threads call this model's header checks: they end before its members go.
    m_bRunning = false;
    // Running is cleared first, then callbacks are shut and awaited, and the threads are ended
    // last.
    _CloseCallbackGate();
    _WaitForCallback();
    _EndThreads();
}

bool CKelvaneDevice_Q7_14::Open()
{
    WriteLogLine(2, "KelvaneDevice_Q7_Q14: Open");
    if (!_CheckDeviceForOpen())
        return false;
    // A second Open returns true without reading anything again.
    if (m_bOpened) {
        WriteLogLine(2, "already open!!");
        return true;
    }
    if (!m_pxUsbDevice->IsSuperSpeed()) {
        WriteLogLine(2, "CameraNoSuperSpeed\n");
        _PushError(EError::CameraNoSuperSpeed);
        return false;
    }
    // A packet size of zero on either bulk endpoint counts as a missing endpoint.
    m_uiBlockSize = m_pxUsbDevice->MaxPacketSize(Usb::kBulkInEndpoint);
    if (m_uiBlockSize == 0 || m_pxUsbDevice->MaxPacketSize(Usb::kBulkOutEndpoint) == 0 ||
        !_TakeUsbObjects()) {
        WriteLogLine(2, "CameraNoEP\n");
        _PushError(EError::CameraNoEP);
        return false;
    }
    // Transfers are 32 packets: 1024-byte packets give 32768 bytes.
    m_uiTransferSize = 32 * m_uiBlockSize;
    WriteLogLine(2, "cam on superspeed!\n");

    LogMessage(2, "EEPROM ADDR:\nFPN:\t\t0x%06X\nINFO:\t\t0x%06X\nPID_VID:\t0x%06X\nFPGA:\t\t0x%06X\n"
                  "FIMRWARE:\t0x%06X\n",
               kFPNAddress, kEepromInfoAddress, 0u, 0u, 0u);

    // Cleared so no field of an earlier open survives a read.
    m_xCamConfig = SCamConfig{};
    WriteLogLine(2, "load info from eeprom\n");
    WriteLogLine(2, "get device info\n");
    if (!ReadEEPROM(kEepromInfoAddress, sizeof m_xCamConfig, &m_xCamConfig)) {
        WriteLogLine(2, "CameraEEPROMReadFail\n");
        _PushError(EError::CameraEEPROMReadFail);
        return false;
    }
    // The texts are read as C strings: a record without terminators ends at the field.
    m_xCamConfig.name[sizeof m_xCamConfig.name - 1] = '\0';
    m_xCamConfig.serialNumber[sizeof m_xCamConfig.serialNumber - 1] = '\0';
    TextLength(m_xCamConfig.name, &m_uiNameLength);
    TextLength(m_xCamConfig.serialNumber, &m_uiSerialNumberLength);
    // Q14 registers are 16 bits: 128 registers take 256 bytes; the Q7's take one byte each.
    m_uiRegisterCacheBytes = IsQ14() ? 256 : 128;
    // Zero makes _Register give 0 for every register until ReadRegisters fills the cache.
    m_uiRegistersReceived = 0;
    m_ucCameraType = IsQ14() ? kCameraTypeQ14 : kCameraTypeQ7;
    m_uiFPNLimit = IsQ14() ? kFPNLimitQ14 : kFPNLimitQ7;

    _LogCamConfig(m_xCamConfig);

    // Geometry the stream can carry: 8-bit pixels and at least one line beyond the header.
    if (m_xCamConfig.colorDepth != 8 || m_xCamConfig.pixelX == 0 ||
        m_xCamConfig.pixelY <= kHeaderLines) {
        WriteLogLine(2, "CameraEEPROMReadFail\n");
        _PushError(EError::CameraEEPROMReadFail);
        return false;
    }
    m_bColor = m_xCamConfig.color != 0;

    // _ReadFPN fails only when the size field cannot be read; a bad table is logged and the open
    // goes on.
    if (!_ReadFPN())
        return false;

    m_ucColorDepth = m_xCamConfig.colorDepth;
    m_uiFrameWidth = m_xCamConfig.pixelX;
    // Header lines excluded: pixelY 1084 gives a frame height of 1080.
    m_uiFrameHeight = m_xCamConfig.pixelY - kHeaderLines;
    if (!m_bColor)
        m_uiRawPixelType = EPixelType::Luminance;
    else if (m_xCamConfig.bayerPattern <= 3)
        m_uiRawPixelType = EPixelType::BayerRG + m_xCamConfig.bayerPattern;
    else
        m_uiRawPixelType = EPixelType::RGB;
    // The Q7 image starts 4 columns in: pixelX 1288 gives an image width of 1284.
    m_uiWindowLeft = IsQ14() ? 0 : 4;
    m_uiWindowTop = 0;
    m_uiWindowRight = m_uiFrameWidth;
    m_uiWindowBottom = m_uiFrameHeight;
    m_uiImageWidth = m_uiFrameWidth - m_uiWindowLeft;
    m_uiImageHeight = m_uiFrameHeight;

    // Buffers follow the frame size, so they are made only after it is set.
    if (!CreateStreamBuffers()) {
        _PushError(EError::CameraBufferLoopNoMemory);
        return false;
    }

    // Only a readable, empty FPGA (state 1) is loaded; a failed state read (-1) skips loading.
    if (ReadFPGAState() == 1 && !_LoadFPGA())
        return false;

    // Without its frame thread the camera would open and never deliver a frame.
    if (!StartDeviceThreads()) {
        WriteLogLine(2, "KelvaneDevice_Vt Init failed !");
        _EndThreads();
        _PushError(EError::CameraInvalidThreadHandle);
        return false;
    }
    {
        const std::lock_guard lock(m_xProcessingSettings.xLock);
        SGPUSettings& gpu = m_xProcessingSettings.gpu;
        gpu.balanceRed = gpu.balanceGreen = gpu.balanceBlue = 1.0f;
        gpu.colourCorrectionMatrix = GetColorCorrectionMatrix();
    }
    WriteLogLine(2, "read registry...");

    if (IsQ14()) {
        // Also calls ApplyFrameRateLimit with the Q14 cap; no stream runs yet, so no restart
        // happens.
        SetHighSpeedMode(false);
        m_dFrameRate = kFrameRateLimitQ14;
        ApplyFrameRateLimit(kFrameRateLimitQ14);
        // The camera keeps the rate it was given last across a close: it is sent the rate
        // reported.
        if (!SetFrameRate(m_dFrameRate))
            _ReportOpenWriteFailure("frame rate");
    } else {
        // On the Q7 ReadRegisters refuses, so register 73 reads 0 in the exposure formula.
        ApplyFrameRateLimit(kFrameRateLimitQ7);
        m_dFrameRate = kFrameRateLimitQ7;
    }
    m_ucColorDepthMin = 8;
    m_ucColorDepthMax = 8;
    // Levels 1 to 5 match the five gain codes of SetGain.
    m_uiGainMin = 1;
    m_uiGainMax = 5;
    // SetGain refuses level 0, so an unset level leaves the camera's gain as it was.
    if (IsQ14())
        SetGain(static_cast<int>(m_uiGainLevel));
    m_bOpened = true;
    m_bWhiteBalanceAvailable = true; // the core measures the frames of an opened camera
    return true;
}

// Reads the 4-byte size at the FPN address, then the whole area of that size from the same
// address, skipping the size field when decoding.
bool CKelvaneDevice_Q7_14::_ReadFPN()
{
    int32_t size = 0;
    if (!ReadEEPROM(kFPNAddress, sizeof size, &size)) {
        _PushError(EError::CameraEEPROMReadFail);
        return false;
    }
    if (size < 0 || size > static_cast<int32_t>(m_uiFPNLimit)) {
        WriteLogLine(2, "CameraFPNSizeFail\n");
        return true;
    }
    // A size of 0 or exactly the limit means no table is loaded, with no error.
    if (size == 0 || size == static_cast<int32_t>(m_uiFPNLimit))
        return true;
    LogMessage(2, "FPN data size = %d\n", size);
    std::vector<uint8_t> area(static_cast<size_t>(size));
    if (!ReadEEPROM(kFPNAddress, static_cast<uint16_t>(size), area.data())) {
        _PushError(EError::CameraFPNReadFail);
        return true;
    }
    const std::span<const uint8_t> bytes(area);
    // The min keeps the subspan valid when the area is shorter than the size field.
    if (!DecodeFPNData(bytes.subspan(std::min<size_t>(kFPNSizeField, bytes.size())))) {
        WriteLogLine(2, "CameraFPNSizeFail\n");
        _PushError(EError::CameraFPNSizeFail);
    }
    return true;
}

bool CKelvaneDevice_Q7_14::DecodeFPNData(std::span<const uint8_t> blob)
{
    // Any outcome but Ok is false; the tables are passed B first, A second.
    return Kelvane::DecodeFPNData(&m_vFPNTableB, &m_vFPNTableA, blob) == EFPNDecode::Ok;
}

bool CKelvaneDevice_Q7_14::_LoadFPGA()
{
    const STimingPolicy policy = GetTimingPolicy();
    char name[32];
    // The top six bits of the product id name the file: id 0x1C05 gives 7 and
    // "KELVANE_PID_0007.bin".
    std::snprintf(name, sizeof name, "KELVANE_PID_%04X.bin", unsigned(m_usProductId >> 10));
    uint32_t size = 0;
    // A missing file is logged with the folder searched.
    const std::unique_ptr<char[]> path = FindFirmwareFolderFile(name, &size);
    // Dropped first, so a failed load leaves no bitstream behind.
    m_uiBitStreamLength = 0;
    m_pucBitStream.reset();
    if (path) {
        LogMessage(2, "load fpga config %s\n", path.get());
        LogMessage(2, "last change: %s\n", FileDateText(path.get()).get());
        m_pucBitStream = ReadWholeFile(path.get(), &m_uiBitStreamLength);
    }
    if (!m_pucBitStream || m_uiBitStreamLength == 0) {
        m_pucBitStream.reset();
        WriteLogLine(2, "CameraConfigFPGANoFile\n");
        _PushError(EError::CameraConfigFPGANoFile);
        return false;
    }
    WriteLogLine(2, "write it to fpga\n");
    if (!ConfigureFPGA(m_pucBitStream.get(), m_uiBitStreamLength)) {
        m_pucBitStream.reset();
        m_uiBitStreamLength = 0;
        WriteLogLine(2, "CameraConfigFPGADataFail\n");
        _PushError(EError::CameraConfigFPGADataFail);
        return false;
    }
    // Configure, pause, reset, pause, start: each step that fails pushes its own error and stops
    // the sequence.
    std::this_thread::sleep_for(policy.fpgaResetPause);
    if (!ResetCamera()) {
        WriteLogLine(2, "CameraResetError\n");
        _PushError(EError::CameraResetError);
        return false;
    }
    std::this_thread::sleep_for(policy.fpgaResetPause);
    if (!ControlTransfer(kOut, kRequestStart, 0, 0, 0, nullptr,
                         static_cast<uint32_t>(policy.controlTransferSlow.count()))) {
        WriteLogLine(2, "CameraError\n");
        _PushError(EError::CameraError);
        return false;
    }
    return true;
}

// Returns -1 when the state cannot be read, 0 when the FPGA is loaded, 1 when it is empty.
int CKelvaneDevice_Q7_14::ReadFPGAState()
{
    uint8_t state = 0;
    if (!ControlTransfer(kIn, kRequestFPGA, 0, 1, 1, &state,
                         static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count())))
        return -1;
    if (state != 0) {
        WriteLogLine(2, "fpga already on\n");
        return 0;
    }
    WriteLogLine(2, "fpga is empty\n");
    return 1;
}

bool CKelvaneDevice_Q7_14::ConfigureFPGA(const unsigned char* bitStream, uint32_t length)
{
    const STimingPolicy policy = GetTimingPolicy();
    uint8_t announce[4];
    // The length goes out as 4 little-endian bytes: 0x0012A3F0 gives F0 A3 12 00.
    for (int i = 0; i < 4; ++i)
        announce[i] = static_cast<uint8_t>(length >> (8 * i));
    ControlTransfer(kOut, kRequestFPGA, 0, 0, sizeof announce, announce,
                    static_cast<uint32_t>(policy.controlTransfer.count()));
    std::this_thread::sleep_for(policy.fpgaConfigurePause);
    bool sent = true;
    // A null bitstream skips the bulk transfer and only the status is checked.
    if (bitStream != nullptr) {
        uint32_t transferred = 0;
        const Usb::EUsbResult::ID result =
            m_pxUsbDevice->BulkOut(Usb::kBulkOutEndpoint, bitStream, length,
                                   static_cast<uint32_t>(policy.controlTransferLong.count()),
                                   &transferred);
        // Success needs every byte to transfer, not just a good result code.
        sent = result == Usb::EUsbResult::Success && transferred == length;
        WriteLogLine(2, sent ? "done\n" : "transfer failed");
    }
    std::this_thread::sleep_for(policy.fpgaConfigurePause);
    if (!sent) {
        WriteLogLine(2, "transfer failed\n");
        _PushError(EError::CameraConfigFPGADataFail);
        return false;
    }
    // Zeroed, so a status read that fails counts as a failed programming.
    uint8_t status[16] = {};
    ControlTransfer(kIn, kRequestFPGA, 0, 1, sizeof status, status,
                    static_cast<uint32_t>(policy.controlTransfer.count()));
    if (status[0] != 0) {
        WriteLogLine(2, "successfully programmed\n");
        return true;
    }
    WriteLogLine(2, "programming fail\n");
    _PushError(EError::CameraConfigFPGACRCError);
    return false;
}

// The camera gives its clock in MHz; the period is in seconds: 100 MHz gives 1e-8. Zero counts as
// unreadable, as it would divide by zero.
bool CKelvaneDevice_Q7_14::_ReadClock(uint8_t request, double* period)
{
    uint16_t megahertz = 0;
    if (!ControlTransfer(kIn, request, 0, 0, sizeof megahertz, &megahertz,
                         static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count())) ||
        megahertz == 0) {
        LogMessage(1, "camera clock 0x%02X unreadable\n", request);
        return false;
    }
    *period = 1.0 / (double(megahertz) * 1000000.0);
    return true;
}

bool CKelvaneDevice_Q7_14::ApplyFrameRateLimit(double limit)
{
    std::map<unsigned, unsigned> none;
    ReadRegisters(&none, false);
    // Register 72 is the high half, 71 the low: 0x0001 and 0x2345 give 0x12345.
    if (IsQ14())
        m_uiExposureRegister = _Register(72) * 65536u + _Register(71);
    const bool clocks =
        _ReadClock(kRequestClockP1, &m_dClockP1) && _ReadClock(kRequestClockP2, &m_dClockP2);
    // The frame-rate range is set even when the clocks fail.
    m_dFrameRateMin = 1.0;
    m_dFrameRateMax = limit;
    if (!clocks) {
        // Without both clocks no exposure can be computed; the setters refuse until they come.
        m_dClockP1 = m_dClockP2 = 0;
        m_dExposure = m_dExposureMin = m_dExposureMax = m_dExposureStep = 0;
        _PushError(EError::CameraControlReadFail);
        return false;
    }
    m_dExposure = RegisterToExposure(m_uiExposureRegister);
    // Bounds span registers 1 to 0xFFFFFF, the 24 bits SetExposure sends; the step is the gap
    // between registers 1 and 2.
    m_dExposureMin = RegisterToExposure(1);
    m_dExposureMax = RegisterToExposure(0xFFFFFF);
    m_dExposureStep = RegisterToExposure(2) - m_dExposureMin;
    return true;
}

// Q14 register r is bytes 2r and 2r+1, little-endian (register 85 is bytes 170 and 171); registers
// beyond what was received read 0.
unsigned CKelvaneDevice_Q7_14::_Register(unsigned r) const
{
    if (IsQ14()) {
        const unsigned at = 2 * r;
        if (at + 1 >= m_uiRegistersReceived)
            return 0;
        return m_aucRegisters[at] | unsigned(m_aucRegisters[at + 1]) << 8;
    }
    return r < m_uiRegistersReceived ? m_aucRegisters[r] : 0;
}

// Q14: with register 82's low byte 0, register 85 at 0, 8 bits and a 1e-8 s clock, value 12500
// gives 12500 × 8e-8 = 1e-3 s.
double CKelvaneDevice_Q7_14::RegisterToExposure(unsigned value)
{
    const double bits = m_ucColorDepth;
    if (IsQ14())
        return (double(_Register(82) & 0xFF) * 34 + double(_Register(85) + 1) * (double(value) - 1) +
                1) *
               m_dClockP1 * bits;
    return (_Register(73) * 0.43 + value) * m_dClockP2 * 129;
}

// Inverse of RegisterToExposure; an unknown clock gives 0. With the numbers above, 1e-3 s gives
// 1e-3 / 8e-8 - 1 = 12499, then 12499 / 1 + 1 = 12500.
unsigned CKelvaneDevice_Q7_14::ExposureToRegister(double seconds)
{
    if (IsQ14()) {
        const double bits = m_ucColorDepth;
        if (bits * m_dClockP1 <= 0)
            return 0;
        return ToRegister((seconds / (bits * m_dClockP1) - 1 - double(_Register(82) & 0xFF) * 34) /
                              double(_Register(85) + 1) +
                          1);
    }
    if (m_dClockP2 <= 0)
        return 0;
    return ToRegister(seconds / (m_dClockP2 * 129) - _Register(73) * 0.43);
}

bool CKelvaneDevice_Q7_14::SetExposure(double seconds)
{
    // Strict bounds refuse the end values, refuse NaN, and refuse every value while the clocks are
    // unknown and both bounds are 0.
    if (!(seconds > m_dExposureMin && seconds < m_dExposureMax)) {
        _PushError(EError::CameraPropertyOutOfRange);
        return false;
    }
    // What is read back changes only once the camera took it.
    const unsigned reg = ExposureToRegister(seconds);
    // The register is truncated, so the exposure reported is the one it gives, which may be
    // slightly below the request.
    const double exposure = RegisterToExposure(reg);
    LogMessage(2, "Exposure to %f\n", exposure);
    uint8_t value[3];
    // Only the low 24 bits are sent, little-endian.
    for (int i = 0; i < 3; ++i)
        value[i] = static_cast<uint8_t>(reg >> (8 * i));
    if (!ControlTransfer(kOut, kRequestExposure, 0, 0, sizeof value, value,
                         static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count()))) {
        _PushError(EError::CameraControlWriteFail);
        return false;
    }
    m_uiExposureRegister = reg;
    m_dExposure = exposure;
    return true;
}

// Each value goes in wValue and its address in wIndex; every write is tried even after a failure,
// and the result is true only when all succeeded.
bool CKelvaneDevice_Q7_14::WriteRegisters(std::map<unsigned, unsigned>* registers, bool)
{
    if (!IsQ14() || registers == nullptr || registers->empty())
        return false;
    const auto timeout = static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count());
    bool all = true;
    for (const auto& [address, value] : *registers)
        all = ControlTransfer(kOut, kRequestRegisters, static_cast<uint16_t>(value),
                              static_cast<uint16_t>(address), 0, nullptr, timeout) &&
              all;
    return all;
}

bool CKelvaneDevice_Q7_14::ReadRegisters(std::map<unsigned, unsigned>* registers, bool)
{
    if (!IsQ14())
        return false;
    std::array<uint8_t, 256> answer{};
    if (!ControlTransfer(kIn, kRequestRegisters, 0, 0, answer.size(), answer.data(),
                         static_cast<uint32_t>(GetTimingPolicy().controlTransferLong.count())))
        return false;
    m_aucRegisters = answer;
    // A failed read leaves the earlier cache and count in place.
    m_uiRegistersReceived = static_cast<uint32_t>(answer.size());
    if (registers != nullptr)
        for (unsigned r = 0; r < 128; ++r)
            (*registers)[r] = _Register(r);
    return true;
}

bool CKelvaneDevice_Q7_14::GetFPNData(std::vector<float>* first, std::vector<float>* second)
{
    // Both tables must be present; each is copied out whole.
    if (m_vFPNTableA.empty() || m_vFPNTableB.empty() || first == nullptr || second == nullptr)
        return false;
    *first = m_vFPNTableA;
    *second = m_vFPNTableB;
    return true;
}

bool CKelvaneDevice_Q7_14::SetFrameRate(double fps)
{
    // The Q7 runs at its fixed rate.
    if (!IsQ14() || !(fps > 0) || !std::isfinite(fps)) {
        _PushError(EError::CameraPropertyOutOfRange);
        return false;
    }
    unsigned value = 0;
    // A rate at or above the cap sends 0. Otherwise, with a 1e-8 s clock, 20 fps gives 1 /
    // 4.096e-4 = 2441.4, rounded to 2441.
    if (fps < m_dFrameRateMax) {
        const double period = m_dClockP2 * fps * 2048;
        // The value travels as a 16-bit wIndex, so 65536 and above are refused; a zero clock gives
        // period 0 and is refused too.
        if (!(period > 0) || !(1 / period + 0.5 < 65536.0)) {
            _PushError(EError::CameraPropertyOutOfRange);
            return false;
        }
        value = static_cast<unsigned>(1 / period + 0.5);
    }
    return ControlTransfer(kOut, kRequestFrameRate, 0, static_cast<uint16_t>(value), 0, nullptr,
                           static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count()));
}

bool CKelvaneDevice_Q7_14::SetGain(int level)
{
    static constexpr uint16_t kCodes[] = {3, 4, 6, 9, 12};
    // The Q7 has one gain.
    if (!IsQ14() || level < 1 || level > int(std::size(kCodes))) {
        _PushError(EError::CameraValueOutOfRange);
        return false;
    }
    // The level is stored before the transfer, whether the camera takes it or not.
    m_uiGainLevel = static_cast<uint32_t>(level);
    // Level 3 sends code 6.
    const uint16_t code = kCodes[level - 1];
    return ControlTransfer(kOut, kRequestGain, code, 0, 0, nullptr,
                           static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count()));
}

bool CKelvaneDevice_Q7_14::SetBinning(int, int)
{
    // Neither model bins.
    _PushError(EError::CameraBinningFail);
    return false;
}

bool CKelvaneDevice_Q7_14::SetHighSpeedMode(bool on)
{
    // The stream is stopped around the switch and restarted in the trigger mode it had.
    const bool running = m_bRunning;
    const ECamTriggerMode::ID mode = m_uiTriggerMode;
    if (running)
        StopStream();
    const bool result =
        ControlTransfer(kOut, kRequestHighSpeed, on ? 0 : 1, 0, 0, nullptr,
                        static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count()));
    // Limits and clocks are refreshed with the matching cap even when the switch failed; only the
    // switch's result is returned.
    ApplyFrameRateLimit(on ? kFrameRateLimitHighSpeed : kFrameRateLimitQ14);
    if (running)
        StartStream(mode);
    return result;
}

double CKelvaneDevice_Q7_14::MaxFrameRateForExposure(double seconds)
{
    const uint64_t frameBytes = uint64_t(m_uiFrameHeight + kHeaderLines) * m_uiFrameWidth;
    // Readout time is a quarter of the frame's bytes, headers included, at 20 ns each, and the
    // longer of readout and exposure sets the rate, with 1% margin. 1280 × 1084 bytes gives
    // 6.94e-3 s, so a 1 ms exposure allows about 142.7 fps.
    return 1 / (1.01 * std::max(double(frameBytes >> 2) * 2e-8, seconds));
}

double CKelvaneDevice_Q7_14::ExposureForFrameRate(double fps)
{
    const uint64_t frameBytes = uint64_t(m_uiFrameHeight + kHeaderLines) * m_uiFrameWidth;
    // Inverse of the estimate above; a rate faster than the readout allows gives a negative
    // exposure.
    return 1.01 * (1 / fps - double(frameBytes >> 2) * 2e-8);
}

bool CKelvaneDevice_Q7_14::_DecodeHeader(const void* block, SFrameHeader* header) const
{
    return block != nullptr &&
           DecodeQ7Q14FrameHeader(
               {static_cast<const unsigned char*>(block), kQ7Q14FrameHeaderBytes}, IsQ14(), header);
}

bool CKelvaneDevice_Q7_14::CheckFrameHeader(const void* block)
{
    SFrameHeader header;
    if (!_DecodeHeader(block, &header))
        return false;
    if (!IsQ14())
        return true;
    // The receive thread calls this once per transfer; ParseFrameHeader leaves the time
    // stamps, so they move once per frame.
    m_ullPrevTimeStamp = m_ullLastTimeStamp;
    // Ticks are unsigned, so a wrap still gives the right difference once the result is cast to
    // signed.
    m_ullLastTimeStamp = header.timeStamp;
    m_llTimeStampDiff = static_cast<int64_t>(m_ullLastTimeStamp - m_ullPrevTimeStamp);
    // A 4,000,000-tick gap at a 1e-8 s clock is 0.04 s, logged as 25 FPS.
    const double period = double(m_llTimeStampDiff) * m_dClockP2;
    // The rate meter gets the camera's timestamp converted to nanoseconds.
    m_xTimeStampRate.Add(std::llround(double(m_ullLastTimeStamp) * m_dClockP2 * 1e9),
                         CRateMeter::Now());
    if (++m_uiTimeStampCounter >= kTimeStampLogPeriod) {
        m_uiTimeStampCounter = 0;
        LogMessage(2, "timestamp dif: %lld\n", static_cast<long long>(m_llTimeStampDiff));
        LogMessage(2, "tpp: %f\n", period);
        LogMessage(2, "FPS: %f\n", period > 0 ? 1 / period : 0.0);
    }
    return true;
}

bool CKelvaneDevice_Q7_14::ParseFrameHeader(const unsigned char* block, SFrameInfo* info)
{
    SFrameHeader header;
    if (info == nullptr || !_DecodeHeader(block, &header))
        return false;
    *info = SFrameInfo{};
    info->width = header.width;
    // Adds the variant's short-frame line: 1 on the Q7, 0 on the Q14.
    info->height = header.height + m_ucShortFrameHeight;
    info->windowLeft = m_uiWindowLeft;
    info->windowTop = m_uiWindowTop;
    info->windowRight = m_uiWindowRight;
    info->windowBottom = m_uiWindowBottom;
    info->sensorBits = m_ucColorDepth;
    info->sampleBits = 8;
    info->hdr = 0;
    info->imageFormat = m_uiImageFormat;
    return true;
}

} // namespace Vt::Kelvane
