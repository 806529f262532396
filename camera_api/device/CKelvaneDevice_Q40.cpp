/*
 * Drives one USB camera model entirely through vendor control requests. Open checks the link,
 * reads a 320-byte information block from flash and takes the name, serial number and MLA mode
 * from it. It then sets the sensor geometry, reads exposure and frame-rate limits, sends frame
 * rate, gain and an 8-bit read-out depth to the camera, and starts the stream threads. Setters
 * turn their argument into a 16-bit value or index for _VendorOut, and readers decode the bytes
 * _VendorIn returns, mostly little-endian through Le. Exposure conversion rests on the
 * coefficients ReadExposureTiming fetches, which SetFrameRate refreshes after every rate it sends.
 * The last three methods serve the frame thread's header handling.
 */
#include "CKelvaneDevice_Q40.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "CLogWriter.h"
#include "CSettings.h"
#include "FrameHeaders.h"
#include "STimingPolicy.h"
#include "Vt/Interop/Runtime28/EPixelType.h"

namespace Vt::Kelvane {

namespace {

// Standard USB request types: vendor request, host to device, no data stage.
constexpr uint8_t kOut = 0x40;
// Vendor request, device to host, with a data stage of the given length.
constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kRequestExposure = 0x05;
constexpr uint8_t kRequestFrameRate = 0x0A;
constexpr uint8_t kRequestFocus = 0x0B;
constexpr uint8_t kRequestFlashRead = 0x33;
constexpr uint8_t kRequestCoefficientA = 0x70;
constexpr uint8_t kRequestDivisorC = 0x71;
constexpr uint8_t kRequestOISPosition = 0x75;
constexpr uint8_t kRequestOISMode = 0x76;
constexpr uint8_t kRequestShutterData = 0x77; // OUT: global shutter; IN: camera data block
constexpr uint8_t kRequestRegister = 0xB0;
constexpr uint8_t kRequestColourGain = 0xB5;
constexpr uint8_t kRequestFrameRateMax = 0xB6;
constexpr uint8_t kRequestFrameRateMin = 0xB7;
constexpr uint8_t kRequestFocusRange = 0xB8;
constexpr uint8_t kRequestExposureMax = 0xC1;
constexpr uint8_t kRequestGain = 0xEA;
constexpr uint8_t kRequestHDR = 0xED;
constexpr uint8_t kRequestShutter = 0xEE;
constexpr uint8_t kRequestTestPattern = 0xEF;

constexpr uint16_t kRegisterBitDepth = 0x0112;
constexpr uint16_t kRegisterExposureOffset = 0x0200;
// A full register dump covers 0x3600 addresses in 128-byte pieces, 108 requests in all.
constexpr uint32_t kRegisterCount = 0x3600;
constexpr uint32_t kRegisterChunk = 128;
constexpr uint32_t kFlashChunk = 256;
// Name spans bytes 8 to 135, serial 136 to 263, MLA mode 312 to 315, all inside the 320-byte
// information block.
constexpr uint32_t kInfoNameOffset = 8;
constexpr uint32_t kInfoSerialOffset = 136;
constexpr uint32_t kInfoMlaOffset = 312;
constexpr int kGainMin = 1;
constexpr int kGainMax = 10;
// 0x3FF is ten bits set, so the largest gain is 1023/256, about 3.996, and its code still fits ten
// bits.
constexpr double kColourGainMax = 0x3FF / 256.0;
constexpr uint8_t kHeaderMagic[4] = {0x0A, 0xAA, 0x00, 0xA5};
constexpr uint8_t kBayerPattern = 3;

// Assembles count bytes low byte first, e.g. {0x34, 0x12} with count 2 gives 0x1234; count must
// not exceed 4.
uint32_t Le(const uint8_t* bytes, unsigned count)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i)
        value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

// The colour-gain request's channel for a property; none for another identifier.
int ColourChannel(ECamProperty::ID channel)
{
    // These indices are what SetColorGain and GetColorGain send as the request index; -1 makes
    // both reject the property.
    switch (channel) {
    case ECamProperty::ColorGainRed: return 1;
    case ECamProperty::ColorGainGreen1: return 0;
    case ECamProperty::ColorGainGreen2: return 3;
    case ECamProperty::ColorGainBlue: return 2;
    default: return -1;
    }
}

} // namespace

CKelvaneDevice_Q40::CKelvaneDevice_Q40(std::unique_ptr<Usb::IUsbDevice> device)
    : CKelvaneDeviceUSB(std::move(device))
{
    // About 1/30 s until SetExposure stores a converted value.
    m_dExposure = 0.033333;
    m_bCanSetFocus = m_bCanSetFrameRate = m_bCanSetGain = m_bCanSetExposure = true;
    m_bCanSetResolution = true;
    m_bFrameHeaderCheck = true;
    m_uiFrameHeaderBytes = kQ40FrameHeaderBytes;
    m_ucCameraType = CUsbControl::kCameraTypeQ40;
}

CKelvaneDevice_Q40::~CKelvaneDevice_Q40()
{
    // Clearing the running flag and closing the callback gate before waiting and joining keeps a
    // stream callback from entering this model's methods while they are torn down.
    m_bRunning = false;
    _CloseCallbackGate();
    _WaitForCallback();
    _EndThreads();
}

bool CKelvaneDevice_Q40::_VendorOut(uint8_t request, uint16_t value, uint16_t index)
{
    // No data stage, so length 0 and a null buffer; every write uses the ordinary control timeout.
    return ControlTransfer(kOut, request, value, index, 0, nullptr,
                           static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count()));
}

bool CKelvaneDevice_Q40::_VendorIn(uint8_t request, uint16_t value, uint16_t index,
                                   uint32_t length, void* data, std::chrono::milliseconds timeout)
{
    // The caller picks the timeout so long reads, such as the register dump and the data block,
    // can wait longer than single values.
    return ControlTransfer(kIn, request, value, index, length, data,
                           static_cast<uint32_t>(timeout.count()));
}

bool CKelvaneDevice_Q40::_IsMlaGeometry() const
{
    // Modes 1 to 3 fix the window to the camera's record; 0, 0xFFFFFFFF and any other value use
    // the full sensor.
    return m_uiMLAMode >= 1 && m_uiMLAMode <= 3;
}

bool CKelvaneDevice_Q40::Open()
{
    WriteLogLine(2, "KelvaneDevice_Q40: Open");
    if (!_CheckDeviceForOpen())
        return false;
    // A second Open on an opened device returns at once, without re-reading anything.
    if (m_bOpened)
        return true;
    if (!m_pxUsbDevice->IsSuperSpeed()) {
        WriteLogLine(2, "CameraNoSuperSpeed\n");
        _PushError(EError::CameraNoSuperSpeed);
        return false;
    }
    const uint32_t blockSize = m_pxUsbDevice->MaxPacketSize(Usb::kBulkInEndpoint);
    // A zero packet size means the bulk-in endpoint is unusable, so the open fails before any
    // control traffic.
    if (blockSize == 0 || !_TakeUsbObjects()) {
        WriteLogLine(2, "CameraNoEP\n");
        _PushError(EError::CameraNoEP);
        return false;
    }
    m_aInfo.fill(0);
    ReadCameraConfiguration(); // a failure pushed its code and left the block zeroed
    // Both copies stay within the information block (see the offsets above); the 129th byte is set
    // to zero below so each array is terminated.
    std::memcpy(m_aName.data(), m_aInfo.data() + kInfoNameOffset, 128);
    std::memcpy(m_aSerialNumber.data(), m_aInfo.data() + kInfoSerialOffset, 128);
    m_aName[128] = m_aSerialNumber[128] = '\0';
    m_uiMLAMode = Le(m_aInfo.data() + kInfoMlaOffset, 4);
    static constexpr const char* kMlaLines[] = {"# MLA mode: None\n", "# MLA mode: 4k\n",
                                                "# MLA mode: 41 MP\n", "# MLA mode: 10 MP\n"};
    // Values 4 to 0xFFFFFFFE log nothing.
    if (m_uiMLAMode <= 3)
        WriteLogLine(2, kMlaLines[m_uiMLAMode]);
    else if (m_uiMLAMode == 0xFFFFFFFF)
        WriteLogLine(2, "# MLA mode: Undefined\n");
    if (_IsMlaGeometry())
        m_bCanSetResolution = false;
    for (auto [field, length] : {std::pair{m_aName.data(), &m_uiNameLength},
                                 std::pair{m_aSerialNumber.data(), &m_uiSerialNumberLength}}) {
        // The length counts the terminator: a zero at position 5 gives 6; with no zero in the
        // first 127 bytes the stored length is left as it was.
        if (const void* end = std::memchr(field, 0, 127))
            *length = static_cast<uint32_t>(static_cast<const char*>(end) - field) + 1;
    }
    m_uiBlockSize = blockSize;
    // Bulk transfers are 32 packets long, e.g. 32768 bytes for 1024-byte packets.
    m_uiTransferSize = 32 * blockSize;
    {
        // The record as the open has it here: the frame size comes with the geometry below.
        SCamConfig config{};
        std::memcpy(config.name, m_aName.data(), sizeof config.name);
        std::memcpy(config.serialNumber, m_aSerialNumber.data(), sizeof config.serialNumber);
        config.color = 1;
        config.colorDepth = 8;
        config.bayerPattern = kBayerPattern;
        _LogCamConfig(config);
    }

    // In an MLA mode the window equals the record's output size, with limit, minimum and requested
    // size all set to it, so no other size can be chosen.
    if (_IsMlaGeometry()) {
        if (!ReadWindowRecord()) {
            _PushError(EError::CameraModeInfoReadFail);
            return false;
        }
        SGeometry geometry;
        const SSensorWindow& record = m_xGeometry.record;
        geometry.record = record;
        geometry.limitX = geometry.minWidth = geometry.windowWidth = geometry.requestedWidth =
            record.outputWidth;
        geometry.limitY = geometry.minHeight = geometry.windowHeight = geometry.requestedHeight =
            record.outputHeight;
        _ApplyGeometry(geometry);
    } else {
        _SetFullSensorGeometry();
    }
    m_ucColorDepth = 8;
    m_ucColorDepthMin = m_ucColorDepthMax = 8;
    m_bColour = true;
    // Mode 3 streams luminance; otherwise the Bayer type is the one kBayerPattern places after
    // BayerRG.
    m_uiRawPixelType = m_uiMLAMode == 3 ? EPixelType::Luminance
                                        : static_cast<uint32_t>(EPixelType::BayerRG) + kBayerPattern;

    if (m_pxUsbDevice->VendorId() != CSettings::UsbVendorId()) {
        _PushError(EError::CameraInvalidVID);
        return false;
    }
    bool rateKnown = true;
    // Any mode other than 0 and 0xFFFFFFFF takes this path, including values above 3 that used the
    // full-sensor geometry.
    if (m_uiMLAMode != 0 && m_uiMLAMode != 0xFFFFFFFF) {
        m_uiImageWidth = m_xGeometry.record.outputWidth;
        m_uiImageHeight = m_xGeometry.record.outputHeight;
        ReadExposureTiming();
        // Rate limits come as hundredths of a frame per second; on success the rate starts at the
        // maximum.
        rateKnown = ReadFrameRateLimits();
        if (rateKnown) {
            m_dFrameRate = m_dFrameRateMax;
        } else {
            // No rate is sent: the camera runs the one it kept across the close, the rate
            // already read back (0, none known, until this device sent one).
            LogMessage(0, "open: the camera did not report its frame-rate limits\n");
            _PushError(EError::CameraControlReadFail);
        }
    } else {
        // Without an MLA mode the image is the full frame, the record's line parameter is written
        // to the camera and the rate starts at 7 fps.
        m_uiImageWidth = m_uiFrameWidth;
        m_uiImageHeight = m_uiFrameHeight;
        m_xGeometry.record.lineParameter = 700;
        WriteWindowRecord();
        m_dFrameRate = 7.0;
    }
    // The camera keeps the rate it was given last across a close: it is sent the rate reported.
    if (rateKnown && !SetFrameRate(m_dFrameRate))
        _ReportOpenWriteFailure("frame rate");
    // Buffers are sized after the geometry and rate are settled, so a failure here ends the open.
    if (!CreateStreamBuffers()) {
        _PushError(EError::CameraImageSizeFail);
        return false;
    }
    m_uiGainMin = kGainMin;
    m_uiGainMax = kGainMax;
    ReadFocusRange();
    // Re-sends the level the object holds, so a gain set before a close is restored on the camera.
    SetGain(static_cast<int>(m_uiGainLevel));
    // The camera keeps its read-out depth across opens (another program may have left it at 10
    // bits): the frames are taken as 8-bit, so the camera is set to match.
    m_uiBitDepth = 8;
    if (!SetBitDepth(8))
        _ReportOpenWriteFailure("read-out depth of 8 bits");
    WriteLogLine(2, "initialize threads\n");
    // Threads start only when no frame thread exists yet, so a reopen reuses the running ones.
    if (!m_hThreadFrame.GetHandle() && !StartDeviceThreads())
        WriteLogLine(2, "KelvaneDevice_Vt Init failed !");
    WriteLogLine(2, "do kelvane core stuff\n");
    m_bReady = true;
    ReadCameraDataBlock();
    {
        const std::lock_guard lock(m_xProcessingSettings.xLock);
        SGPUSettings& gpu = m_xProcessingSettings.gpu;
        // A white image held from before was taken with the balance it left (1, 1, 1 as the
        // core set it); the sensor's balance over it would tint the corrected picture.
        if (!gpu.whiteCorrection) {
            // 1/0.7 is about 1.429 and 1/0.88 about 1.136; green is the reference at 1.
            gpu.balanceRed = static_cast<float>(1 / 0.7);
            gpu.balanceGreen = 1.0f;
            gpu.balanceBlue = static_cast<float>(1 / 0.88);
        }
        gpu.colourCorrectionMatrix = GetColorCorrectionMatrix();
    }
    m_bOpened = true;
    // Set after m_bOpened so white balance is offered only once the open has completed.
    m_bWhiteBalanceAvailable = true; // the core measures the frames of an opened camera
    WriteLogLine(2, "OPEN DONE\n");
    return true;
}

bool CKelvaneDevice_Q40::ReadCameraConfiguration()
{
    WriteLogLine(2, "get device info\n");
    // 320 bytes from flash address 0x5F000 come in two requests, 256 then 64 bytes; the address is
    // split into a low 16-bit value and a high 16-bit index.
    for (uint32_t offset = 0; offset < kInfoBytes; offset += kFlashChunk) {
        const uint32_t address = kInfoAddress + offset;
        const uint32_t length = std::min(kFlashChunk, kInfoBytes - offset);
        if (!_VendorIn(kRequestFlashRead, static_cast<uint16_t>(address & 0xFFFF),
                       static_cast<uint16_t>(address >> 16), length, m_aInfo.data() + offset,
                       GetTimingPolicy().controlTransfer)) {
            // A failed piece zeroes the whole block, so Open reads empty name and serial and MLA
            // mode 0.
            m_aInfo.fill(0);
            _PushError(EError::CameraInfoReadFail);
            return false;
        }
    }
    return true;
}

bool CKelvaneDevice_Q40::ReadExposureTiming()
{
    const auto timeout = GetTimingPolicy().controlTransfer;
    uint8_t bytes[4] = {};
    // Each value is read on its own; a failed read keeps the previous one, and the method always
    // returns true.
    if (_VendorIn(kRequestCoefficientA, 0, 0, 4, bytes, timeout))
        m_uiCoefficientA = Le(bytes, 4);
    if (_VendorIn(kRequestDivisorC, 0, 0, 4, bytes, timeout))
        m_uiDivisorC = Le(bytes, 4) * 1000;
    if (_VendorIn(kRequestExposureMax, 0, 0, 2, bytes, timeout))
        m_uiMaxExposureRegister = Le(bytes, 2);
    if (_VendorIn(kRequestRegister, 0, kRegisterExposureOffset, 2, bytes, timeout))
        m_uiExposureOffsetB = uint32_t(bytes[0]) << 8 | bytes[1];
    m_dExposureMin = RegisterToExposure(1);
    m_dExposureMax = RegisterToExposure(m_uiMaxExposureRegister);
    // The step is one register count, which works out to A/C seconds.
    m_dExposureStep = RegisterToExposure(2) - m_dExposureMin;
    return true;
}

bool CKelvaneDevice_Q40::ReadFrameRateLimits()
{
    const auto timeout = GetTimingPolicy().controlTransfer;
    uint8_t maximum[2] = {};
    uint8_t minimum[2] = {};
    if (!_VendorIn(kRequestFrameRateMax, 0, 0, 2, maximum, timeout) ||
        !_VendorIn(kRequestFrameRateMin, 0, 0, 2, minimum, timeout))
        return false;
    // e.g. a reported 3000 gives 30.0 fps.
    m_dFrameRateMax = Le(maximum, 2) / 100.0;
    m_dFrameRateMin = Le(minimum, 2) / 100.0;
    return true;
}

bool CKelvaneDevice_Q40::ReadFocusRange()
{
    uint8_t bytes[4] = {};
    if (!_VendorIn(kRequestFocusRange, 0, 0, 4, bytes, GetTimingPolicy().controlTransfer))
        return false;
    const uint32_t minimum = Le(bytes, 2);
    const uint32_t maximum = Le(bytes + 2, 2);
    // A range is kept only when its ends differ and both are below 1024; otherwise the full 0 to
    // 1023 is used, e.g. 0 and 0 give 0 to 1023.
    const bool usable = minimum != maximum && minimum < 1024 && maximum < 1024;
    m_usFocusMin = static_cast<uint16_t>(usable ? minimum : 0);
    m_usFocusMax = static_cast<uint16_t>(usable ? maximum : 1023);
    return true;
}

void CKelvaneDevice_Q40::ReadCameraDataBlock()
{
    // Read once per object; a failed read clears the vector, so a later open tries again.
    if (!m_vDataBlock.empty())
        return;
    m_vDataBlock.assign(kDataBlockBytes, 0);
    if (!_VendorIn(kRequestShutterData, 0, 0, kDataBlockBytes, m_vDataBlock.data(),
                   GetTimingPolicy().controlTransferSlow))
        m_vDataBlock.clear();
}

bool CKelvaneDevice_Q40::WriteRegisters(std::map<unsigned, unsigned>* registers, bool)
{
    if (registers == nullptr || registers->empty())
        return false;
    bool done = false;
    // Address and value are cut to 16 bits; the result is that of the last write alone.
    for (const auto& [address, value] : *registers)
        done = _VendorOut(kRequestRegister, static_cast<uint16_t>(value),
                          static_cast<uint16_t>(address));
    return done;
}

bool CKelvaneDevice_Q40::ReadRegisters(std::map<unsigned, unsigned>* registers, bool)
{
    if (registers == nullptr)
        return false;
    bool done = false;
    uint8_t bytes[kRegisterChunk];
    // A failed piece is skipped and its addresses are left out of the map; the return value
    // reflects only the final piece.
    for (uint32_t first = 0; first < kRegisterCount; first += kRegisterChunk) {
        done = _VendorIn(kRequestRegister, 0, static_cast<uint16_t>(first), kRegisterChunk,
                         bytes, GetTimingPolicy().controlTransferLong);
        if (!done)
            continue;
        for (uint32_t i = 0; i < kRegisterChunk; ++i)
            (*registers)[first + i] = bytes[i];
    }
    return done;
}

unsigned CKelvaneDevice_Q40::ExposureToRegister(double seconds)
{
    // With no coefficient yet, every exposure maps to register 0.
    if (m_uiCoefficientA == 0)
        return 0;
    // Inverse of RegisterToExposure, truncated: with A=100, C=1,000,000, B=500, 0.01 s gives
    // (10000-500)/100 = 95, and 95 maps back to 0.01 s.
    const double value = (double(m_uiDivisorC) * seconds - double(m_uiExposureOffsetB)) /
                         double(m_uiCoefficientA);
    // Zero, negative and NaN results all give 0; results too large for unsigned are clamped to its
    // maximum.
    if (!(value > 0))
        return 0;
    return value >= double(std::numeric_limits<unsigned>::max())
               ? std::numeric_limits<unsigned>::max()
               : static_cast<unsigned>(value);
}

double CKelvaneDevice_Q40::RegisterToExposure(unsigned value)
{
    if (m_uiDivisorC == 0)
        return 0.0;
    return (double(m_uiCoefficientA) * value + double(m_uiExposureOffsetB)) / double(m_uiDivisorC);
}

bool CKelvaneDevice_Q40::SetExposure(double seconds)
{
    // Written negated so NaN fails the check as well.
    if (!(seconds >= m_dExposureMin && seconds <= m_dExposureMax)) {
        _PushError(EError::CameraPropertyOutOfRange);
        return false;
    }
    // What is read back changes only once the camera took it.
    const unsigned value = ExposureToRegister(seconds);
    // The stored exposure is the one the truncated register gives, which can be slightly shorter
    // than requested.
    const double exposure = RegisterToExposure(value);
    LogMessage(2, "Exposure to %f\n", exposure);
    if (!_VendorOut(kRequestExposure, static_cast<uint16_t>(value))) {
        _PushError(EError::CameraControlWriteFail);
        return false;
    }
    m_uiExposureRegister = value;
    m_dExposure = exposure;
    return true;
}

bool CKelvaneDevice_Q40::SetFrameRate(double fps)
{
    // The camera takes hundredths of a frame per second in 16 bits; 0 is no rate.
    const double hundredths = fps * 100.0;
    // Accepts 0.01 to 655.35 fps; e.g. 7 fps is sent as 700, with index 1.
    if (!(hundredths >= 1.0 && hundredths < 65536.0)) {
        _PushError(EError::CameraPropertyOutOfRange);
        return false;
    }
    const bool done = _VendorOut(kRequestFrameRate, static_cast<uint16_t>(hundredths), 1);
    // Limits and coefficients are read again whether or not the write succeeded.
    ReadExposureTiming();
    return done;
}

bool CKelvaneDevice_Q40::SetGain(int level)
{
    if (level < kGainMin || level > kGainMax) {
        _PushError(EError::CameraValueOutOfRange);
        return false;
    }
    // A linear map from level to gain code, truncated toward zero: level 1 gives about 64 and
    // level 10 about 520.
    const auto code = static_cast<uint16_t>(level * 50.666666666666664 + 13.333333333333334);
    if (!_VendorOut(kRequestGain, code)) {
        _PushError(EError::CameraControlWriteFail);
        return false;
    }
    m_uiGainLevel = static_cast<uint32_t>(level);
    return true;
}

bool CKelvaneDevice_Q40::SetBitDepth(unsigned bits)
{
    // The sensor reads out 8 or 10 bits: another count would read back while the frames stay
    // 8-bit.
    if (bits != 8 && bits != 10) {
        _PushError(EError::CameraValueOutOfRange);
        return false;
    }
    // The bit count itself is written as the value to register 0x0112.
    if (!_VendorOut(kRequestRegister, static_cast<uint16_t>(bits), kRegisterBitDepth))
        return false;
    m_uiBitDepth = bits;
    return true;
}

bool CKelvaneDevice_Q40::ReadBitDepth(unsigned* bits)
{
    uint8_t value = 0;
    if (!_VendorIn(kRequestRegister, 0, kRegisterBitDepth, 1, &value,
                   GetTimingPolicy().controlTransfer))
        return false;
    *bits = value;
    return true;
}

bool CKelvaneDevice_Q40::SetOISPosition(unsigned x, unsigned y)
{
    // Coordinates are cut to 16 bits; x goes as the value, y as the index.
    return _VendorOut(kRequestOISPosition, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

bool CKelvaneDevice_Q40::SetOISMode(unsigned mode)
{
    return _VendorOut(kRequestOISMode, static_cast<uint16_t>(mode));
}

bool CKelvaneDevice_Q40::SetFocus(unsigned position)
{
    // The position is cut to 16 bits and not checked against the focus range read at open.
    return _VendorOut(kRequestFocus, static_cast<uint16_t>(position));
}

bool CKelvaneDevice_Q40::ReadFocus(unsigned* position)
{
    uint8_t bytes[2] = {};
    if (!_VendorIn(kRequestFocus, 0, 0, 2, bytes, GetTimingPolicy().controlTransfer)) {
        _PushError(EError::CameraControlReadFail);
        return false;
    }
    *position = Le(bytes, 2);
    return true;
}

bool CKelvaneDevice_Q40::SetHDR(unsigned short level)
{
    // The level goes both as value and as index.
    return _VendorOut(kRequestHDR, level, level);
}

bool CKelvaneDevice_Q40::SetGlobalShutter(bool on)
{
    // Same request code the data block is read with, here as a write.
    return _VendorOut(kRequestShutterData, on ? 1 : 0);
}

bool CKelvaneDevice_Q40::SetShutterOpen(bool open)
{
    // Open is sent as all ones, closed as 0.
    return _VendorOut(kRequestShutter, open ? 0xFFFF : 0);
}

bool CKelvaneDevice_Q40::SetTestPattern(unsigned short pattern)
{
    return _VendorOut(kRequestTestPattern, pattern, pattern);
}

bool CKelvaneDevice_Q40::SetColorGain(ECamProperty::ID channel, double gain)
{
    const int index = ColourChannel(channel);
    if (index < 0) {
        _PushError(EError::CameraPropertyOutOfRange);
        return false;
    }
    if (!(gain >= 0.0 && gain <= kColourGainMax)) {
        _PushError(EError::CameraValueOutOfRange);
        return false;
    }
    // Rounded to 1/256 steps, e.g. 1.5 gives 384 (0x0180).
    const auto value = static_cast<uint16_t>(std::lround(gain * 256.0));
    return _VendorOut(kRequestColourGain, value, static_cast<uint16_t>(index));
}

bool CKelvaneDevice_Q40::GetColorGain(ECamProperty::ID channel, double* gain)
{
    const int index = ColourChannel(channel);
    if (index < 0) {
        _PushError(EError::CameraPropertyOutOfRange);
        return false;
    }
    uint8_t bytes[2] = {};
    if (!_VendorIn(kRequestColourGain, 0, static_cast<uint16_t>(index), 2, bytes,
                   GetTimingPolicy().controlTransfer)) {
        *gain = 0.0;
        return false;
    }
    *gain = bytes[1] + bytes[0] / 256.0; // little-endian: low byte first
    return true;
}

bool CKelvaneDevice_Q40::CheckFrameHeader(const void* block)
{
    // Only the first four bytes are compared.
    return block != nullptr && std::memcmp(block, kHeaderMagic, sizeof kHeaderMagic) == 0;
}

bool CKelvaneDevice_Q40::ParseFrameHeader(const unsigned char* block, SFrameInfo* info)
{
    // block holds a frame's first kQ40FrameHeaderBytes: the frame thread gathers them from
    // as many blocks as they span.
    SFrameHeader header;
    if (block == nullptr || !DecodeQ40FrameHeader({block, kQ40FrameHeaderBytes}, &header))
        return false;
    *info = SFrameInfo{};
    info->width = header.width;
    info->height = header.height;
    info->windowRight = info->width;
    info->windowBottom = info->height;
    info->sensorBits = m_ucColorDepth;
    info->sampleBits = 8;
    info->imageFormat = m_uiImageFormat;
    // The HDR byte lies in the second header line, beyond the header bytes for wide frames:
    // the frame thread reads it from the frame's header lines (_FinishFrameInfo).
    return true;
}

bool CKelvaneDevice_Q40::_FinishFrameInfo(const unsigned char* header, uint32_t length,
                                          SFrameInfo* info)
{
    // A frame of another size than the buffers' (the window changed under it) is dropped.
    if (info->width != m_uiFrameWidth || info->height != m_uiFrameHeight)
        return false;
    // The flag is read from the frame's header lines, given the frame width, and stored as 1 or 0.
    info->hdr = ReadQ40HdrFlag({header, length}, info->width) ? 1 : 0;
    return true;
}

} // namespace Vt::Kelvane
