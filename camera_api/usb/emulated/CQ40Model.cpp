/*
 * Emulates a camera model on top of the shared firmware. The constructor sets up flash (an info
 * block, plus the block's address stored near the firmware image's end), the registers and the
 * sensor window. HandleModelRequest and HandleTornControl map vendor requests onto exposure, frame
 * rate, window, registers, gains and flash. Flash writes can only clear bits and erases only set
 * them, including when a request is torn partway. RenderFrame builds each frame as header lines
 * followed by one byte per pixel, either plain 8-bit values or 10-bit values coded by
 * EncodeDPCM10, scaled by a brightness taken from exposure and gains. CheckPixels recognises the
 * 8-bit ramp and recovers its phase.
 */
#include "CQ40Model.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace Vt::Kelvane::Emulated {

namespace {

constexpr uint8_t kOut = Usb::kRequestTypeVendorOut;
constexpr uint8_t kIn = Usb::kRequestTypeVendorIn;
// These are the last sensor column and row a window may reach. The default window, starting at 4
// and spanning 7716 by 5364, ends exactly on them.
constexpr uint16_t kSensorLimitX = 7719;
constexpr uint16_t kSensorLimitY = 5367;
constexpr uint32_t kInfoBytes = 320;
constexpr size_t kImageBytes = 0x80000; // the firmware image at the start of the flash
constexpr size_t kFlashPiece = 256;
constexpr uint32_t kDataBlockBytes = 8192;
constexpr uint16_t kFullWidth = 7716;
constexpr uint16_t kFullHeight = 5364;
constexpr uint16_t kFullSensorFrameRate = 700; // frames per second x 100

uint16_t Be16(const uint8_t* bytes)
{
    // Big-endian, the byte order of the window block's fields.
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void PutBe16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void PutLe(uint8_t* bytes, uint64_t value, unsigned count)
{
    // Writes the low count bytes of value, least significant first.
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The value a receiver decodes from code with predictor (the value two pixels to the left).
int DecodeDPCM(int predictor, uint8_t code)
{
    // Codes below 64 keep their sign in bit 5, all others in bit 4.
    const int sign = (code & (code < 64 ? 0x20 : 0x10)) != 0 ? -1 : 1;
    if (code < 64)
        return predictor + sign * (code & 0x1F);
    if ((code & 0xE0) == 0x40)
        return predictor + sign * (32 + 2 * (code & 0x0F));
    if ((code & 0xE0) == 0x60)
        return std::clamp(predictor + sign * (65 + 4 * (code & 0x0F)), 0, 1023);
    // From 0x80 up, the code carries the value's top seven bits. Code 0xF0 gives 896, returned as
    // 899 when that is above the predictor, else as 900.
    const int pcm = 8 * (code & 0x7F);
    return pcm > predictor ? pcm + 3 : pcm + 4;
}

} // namespace

CQ40Model::CQ40Model(std::string serial, SConfig config)
    : m_sSerial(std::move(serial)), m_xConfig(std::move(config)),
      m_vFlash(m_xConfig.flashBytes, 0xFF), m_vRegisters(kRegisterCount, 0),
      m_vDataBlock(kDataBlockBytes)
{
    // The info block is written only if the configured flash reaches past it; a smaller flash
    // stays all 0xFF, as if erased.
    if (m_vFlash.size() >= kInfoAddress + kInfoBytes) {
        uint8_t* info = m_vFlash.data() + kInfoAddress;
        std::memset(info, 0, kInfoBytes);
        PutLe(info, 1, 8);
        // Name and serial are capped at 127 bytes inside zeroed fields, so each keeps a
        // terminating zero.
        std::memcpy(info + 8, m_xConfig.name.data(), std::min<size_t>(127, m_xConfig.name.size()));
        std::memcpy(info + 136, m_sSerial.data(), std::min<size_t>(127, m_sSerial.size()));
        PutLe(info + 272, m_ullFirmware, 8);
        PutLe(info + 280, 0x7DF00, 4); // second and third region, empty
        PutLe(info + 296, 0x60000, 4);
        PutLe(info + 312, m_xConfig.mlaMode, 4);
    }
    if (m_vFlash.size() >= kImageBytes)
        PutLe(m_vFlash.data() + kImageBytes - 256, kInfoAddress, 4);
    // Offset B lives big-endian in registers 0x0200/0x0201. FrameInterval and Brightness read it
    // back from there, so a register write changes both.
    m_vRegisters[0x0200] = static_cast<uint8_t>(m_xConfig.exposureOffsetB >> 8);
    m_vRegisters[0x0201] = static_cast<uint8_t>(m_xConfig.exposureOffsetB);
    // RenderFrame treats register 0x0112 = 10 as DPCM coding, so the camera starts with uncoded
    // 8-bit pixels.
    m_vRegisters[0x0112] = 8;
    // The data block returned by request 0x77 is the byte pattern i·13 mod 256.
    for (size_t i = 0; i < m_vDataBlock.size(); ++i)
        m_vDataBlock[i] = static_cast<uint8_t>(i * 13);
    // MLA modes 1 to 3 start on the configured window and the top configured rate. Any other mode
    // starts on the full sensor at 7 fps.
    if (m_xConfig.mlaMode >= 1 && m_xConfig.mlaMode <= 3) {
        SetWindow(4, 4, m_xConfig.mlaWidth, m_xConfig.mlaHeight, m_xConfig.mlaWidth,
                  m_xConfig.mlaHeight);
        m_usFrameRate = m_xConfig.frameRateMax;
    } else {
        SetWindow(4, 4, kFullWidth, kFullHeight, kFullWidth, kFullHeight);
        m_usFrameRate = kFullSensorFrameRate;
    }
}

SEmulatedIdentity CQ40Model::Identity() const
{
    SEmulatedIdentity identity;
    identity.productId = m_xConfig.productId;
    return identity;
}

std::unique_ptr<IEmulatedModel> CQ40Model::PoweredUp() const
{
    // A power-up keeps the flash contents and firmware number. The fresh constructor call resets
    // registers, window, settings and stream state.
    auto fresh = std::make_unique<CQ40Model>(m_sSerial, m_xConfig);
    fresh->m_vFlash = m_vFlash;
    fresh->m_ullFirmware = m_ullFirmware;
    return fresh;
}

IEmulatedModel::Clock::duration CQ40Model::FrameInterval() const
{
    // The rate set, within the limits; a frame lasts at least its exposure, (A r + B) / C.
    const unsigned rate = std::max<unsigned>(
        m_xConfig.frameRateMin, std::min<unsigned>(m_usFrameRate, m_xConfig.frameRateMax));
    const double period = rate > 0 ? 100.0 / rate : 0.0;
    // Integer division drops the part of C below a thousand, matching request 0x71, which reports
    // C / 1000. For example, C = 12345 is used as 12000.
    const double divisorC = m_xConfig.divisorC / 1000 * 1000.0; // as answered
    const double offsetB = m_vRegisters[0x0200] << 8 | m_vRegisters[0x0201];
    const double exposure =
        divisorC > 0 ? (double(m_xConfig.coefficientA) * m_usExposure + offsetB) / divisorC : 0.0;
    // The longer of period and exposure sets the interval. At rate 700 the period is about 142.9
    // ms, so a 200 ms exposure gives a 200 ms interval.
    return Interval(std::max(period, exposure));
}

void CQ40Model::SetWindow(uint16_t xStart, uint16_t yStart, uint16_t width, uint16_t height,
                          uint16_t outputWidth, uint16_t outputHeight)
{
    // Clearing first leaves every byte outside the fields written below at zero.
    m_aWindow.fill(0);
    PutBe16(&m_aWindow[0], xStart);
    PutBe16(&m_aWindow[2], yStart);
    // End coordinates are inclusive: start 4 with width 7716 ends at 7719.
    PutBe16(&m_aWindow[4], static_cast<uint16_t>(xStart + width - 1));
    PutBe16(&m_aWindow[6], static_cast<uint16_t>(yStart + height - 1));
    PutBe16(&m_aWindow[8], outputWidth);
    PutBe16(&m_aWindow[10], outputHeight);
    // The output size is stored a second time at bytes 16-19.
    PutBe16(&m_aWindow[16], outputWidth);
    PutBe16(&m_aWindow[18], outputHeight);
}

uint16_t CQ40Model::OutputWidth() const
{
    return Be16(&m_aWindow[8]);
}

uint16_t CQ40Model::OutputHeight() const
{
    return Be16(&m_aWindow[10]);
}

std::vector<uint8_t> CQ40Model::U16(uint32_t value)
{
    // Two bytes, low byte first; bits above 16 are dropped.
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

SControlAnswer CQ40Model::HandleModelRequest(const SControlSetup& setup,
                                             std::span<const uint8_t> outData, uint16_t length)
{
    const uint16_t value = setup.value;
    const uint16_t index = setup.index;
    if (setup.requestType == kOut) {
        switch (setup.request) {
        case 0x05: m_usExposure = value; return SControlAnswer::Ok();
        case 0x0A:
            // Rate writes need wIndex 1. The value, in hundredths of a frame per second, is stored
            // as sent.
            if (index != 1)
                return SControlAnswer::Stall();
            m_usFrameRate = value;
            return SControlAnswer::Ok();
        case 0x0B: m_usFocus = value; return SControlAnswer::Ok();
        // The flash address takes wIndex as bits 16-31 and wValue as bits 0-15; the data stage
        // holds the bytes to program.
        case 0x33: return WriteFlash(size_t(index) << 16 | value, outData, {});
        // wValue is the erase command and wIndex the sector number.
        case 0x34: return EraseFlashSector(value, index, {});
        case 0x74: {
            if (outData.size() != 24)
                return SControlAnswer::Stall();
            const uint8_t* r = outData.data();
            const uint16_t xStart = Be16(r), yStart = Be16(r + 2);
            const uint16_t xEnd = Be16(r + 4), yEnd = Be16(r + 6);
            const uint16_t width = Be16(r + 8), height = Be16(r + 10);
            // The firmware refuses a window that leaves the sensor or has no pixels.
            if (xEnd < xStart || yEnd < yStart || xEnd > kSensorLimitX || yEnd > kSensorLimitY ||
                width == 0 || height == 0 || width > xEnd - xStart + 1 ||
                height > yEnd - yStart + 1)
                return SControlAnswer::Stall();
            // The 24 bytes are stored exactly as sent, including those SetWindow leaves at zero,
            // so a later 0x74 read returns them unchanged.
            std::copy(outData.begin(), outData.end(), m_aWindow.begin());
            return SControlAnswer::Ok();
        }
        case 0x75:
            m_usOisX = value;
            m_usOisY = index;
            return SControlAnswer::Ok();
        case 0x76: m_usOisMode = value; return SControlAnswer::Ok();
        case 0x77: m_bGlobalShutter = value != 0; return SControlAnswer::Ok();
        case 0xB0:
            // The register at wIndex takes the low byte of wValue.
            if (index >= kRegisterCount)
                return SControlAnswer::Stall();
            m_vRegisters[index] = static_cast<uint8_t>(value);
            return SControlAnswer::Ok();
        case 0xB5:
            // There are four colour-gain channels, numbered 0 to 3.
            if (index > 3)
                return SControlAnswer::Stall();
            m_aColourGain[index] = value;
            return SControlAnswer::Ok();
        case 0xEA: m_usGain = value; return SControlAnswer::Ok();
        case 0xED: m_usHdr = value; return SControlAnswer::Ok();
        case 0xEE: m_usShutter = value; return SControlAnswer::Ok();
        case 0xEF: m_usTestPattern = value; return SControlAnswer::Ok();
        default: return SControlAnswer::Stall();
        }
    }
    if (setup.requestType != kIn)
        return SControlAnswer::Stall();
    switch (setup.request) {
    case 0x0B: return SControlAnswer::Ok(U16(m_usFocus));
    case 0x33: {
        const size_t address = size_t(index) << 16 | value;
        // A flash read covers at most 256 bytes and must fit wholly inside flash. Unlike a
        // register read, it is not shortened.
        if (length > 256 || address + length > m_vFlash.size())
            return SControlAnswer::Stall();
        return SControlAnswer::Ok({m_vFlash.begin() + address, m_vFlash.begin() + address + length});
    }
    case 0x70: {
        std::vector<uint8_t> answer(4);
        PutLe(answer.data(), m_xConfig.coefficientA, 4);
        return SControlAnswer::Ok(std::move(answer));
    }
    case 0x71: {
        std::vector<uint8_t> answer(4);
        PutLe(answer.data(), m_xConfig.divisorC / 1000, 4);
        return SControlAnswer::Ok(std::move(answer));
    }
    case 0x74: return SControlAnswer::Ok({m_aWindow.begin(), m_aWindow.end()});
    // The whole data block is returned here, whatever wLength asks.
    case 0x77: return SControlAnswer::Ok(m_vDataBlock);
    case 0xB0: {
        if (index >= kRegisterCount)
            return SControlAnswer::Stall();
        // Register reads are shortened at the end of the register file: 16 bytes asked at
        // kRegisterCount - 4 return 4.
        const size_t count = std::min<size_t>(length, kRegisterCount - index);
        return SControlAnswer::Ok({m_vRegisters.begin() + index,
                                   m_vRegisters.begin() + index + count});
    }
    case 0xB5:
        if (index > 3)
            return SControlAnswer::Stall();
        return SControlAnswer::Ok(U16(m_aColourGain[index]));
    case 0xB6: return SControlAnswer::Ok(U16(m_xConfig.frameRateMax));
    case 0xB7: return SControlAnswer::Ok(U16(m_xConfig.frameRateMin));
    case 0xB8: {
        // Four bytes: the focus minimum, then the maximum, each low byte first.
        std::vector<uint8_t> answer = U16(m_xConfig.focusMin);
        const std::vector<uint8_t> maximum = U16(m_xConfig.focusMax);
        answer.insert(answer.end(), maximum.begin(), maximum.end());
        return SControlAnswer::Ok(std::move(answer));
    }
    case 0xC1: return SControlAnswer::Ok(U16(m_xConfig.maxExposureRegister));
    default: return SControlAnswer::Stall();
    }
}

void CQ40Model::HandleTornControl(const SControlSetup& setup, std::span<const uint8_t> outData,
                                  uint32_t doneBytes, uint8_t doneBits)
{
    // A torn request changed only done.bytes whole bytes plus the done.bits of the byte after
    // them, and the same limits apply here.
    const SFlashDone done{doneBytes, doneBits};
    if (setup.requestType == kOut && setup.request == 0x33)
        WriteFlash(size_t(setup.index) << 16 | setup.value, outData, done);
    else if (setup.requestType == kOut && setup.request == 0x34)
        EraseFlashSector(setup.value, setup.index, done);
    else
        CEmulatedModel::HandleTornControl(setup, outData, doneBytes, doneBits);
}

SControlAnswer CQ40Model::WriteFlash(size_t address, std::span<const uint8_t> data, SFlashDone done)
{
    // The fail-at address stalls any write whose range covers it, before any byte is programmed.
    if (data.size() > kFlashPiece || address + data.size() > m_vFlash.size() ||
        (m_oFailWriteAt && *m_oFailWriteAt >= address && *m_oFailWriteAt < address + data.size()))
        return SControlAnswer::Stall();
    const size_t whole = std::min(done.bytes, data.size());
    // Programming ANDs, so bits only go from 1 to 0. Writing 0xF0 over 0x3C leaves 0x30.
    for (size_t i = 0; i < whole; ++i)
        m_vFlash[address + i] &= data[i];
    if (whole < data.size()) // of the 0 bits, only those of done.bits are programmed
        m_vFlash[address + whole] &= static_cast<uint8_t>(data[whole] | ~done.bits);
    return SControlAnswer::Ok();
}

SControlAnswer CQ40Model::EraseFlashSector(uint16_t command, uint16_t sector, SFlashDone done)
{
    const size_t bytes = m_xConfig.flashSectorBytes;
    // Only command 1 erases, and only a sector lying wholly within flash when the sector size is
    // non-zero.
    if (command != 1 || bytes == 0 || (size_t(sector) + 1) * bytes > m_vFlash.size())
        return SControlAnswer::Stall();
    const auto begin = m_vFlash.begin() + static_cast<ptrdiff_t>(sector * bytes);
    const size_t whole = std::min(done.bytes, bytes);
    // Erasing sets whole bytes to 0xFF. A torn erase also sets the done.bits of the following
    // byte.
    std::fill_n(begin, whole, uint8_t{0xFF});
    if (whole < bytes)
        begin[static_cast<ptrdiff_t>(whole)] |= done.bits;
    return SControlAnswer::Ok();
}

void CQ40Model::RenderFrame(uint64_t sequence, std::vector<uint8_t>& frame)
{
    const uint32_t w = OutputWidth();
    const uint32_t h = OutputHeight();
    // A frame is kHeaderLines lines of w header bytes followed by h lines of w bytes, one byte per
    // pixel whether plain or coded.
    const size_t headerBytes = size_t(kHeaderLines) * w;
    const SMosaicBrightness brightness = Brightness();
    // SRendered is the key of what is drawn. Exposure and gain enter through the brightness, so
    // changing them redraws the frame.
    const SRendered rendered{w, h, m_vRegisters[0x0112] == 10, m_xPattern, brightness};
    const bool ramp = m_xPattern.kind == SFramePattern::EKind::Ramp;
    // The size test catches a buffer that is still empty or was sized for another geometry.
    if (rendered != m_xRendered || frame.size() != headerBytes + size_t(h) * w) {
        // Other geometry, coding, pattern or brightness: a new frame. Only the ramp changes from
        // frame to frame; the other patterns are drawn here once.
        frame.assign(headerBytes + size_t(h) * w, 0);
        m_xRendered = rendered;
        m_vCodedRamp.clear();
        uint8_t* pixels = frame.data() + headerBytes;
        std::vector<uint16_t> row(rendered.coded ? w : 0);
        // The ramp is skipped here: it changes every frame and is drawn after the header.
        for (uint32_t y = 0; !ramp && y < h; ++y) {
            uint8_t* line = pixels + size_t(y) * w;
            if (!rendered.coded) {
                for (uint32_t x = 0; x < w; ++x)
                    line[x] = Value8(m_xPattern, x, y, w, h, sequence, brightness);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x)
                row[x] = Value10(m_xPattern, x, y, w, h, sequence, brightness);
            EncodeDPCM10(row.data(), w, line);
        }
        // The coded ramp's lines depend on y & 1 (the sites) and r = (3y + s) & 0x3F only: line
        // 64 (y & 1) + r is that of y & 1 in frame (r - 3 (y & 1)) & 0x3F.
        if (ramp && rendered.coded) {
            // The cache holds 128 coded lines: 64 ramp phases for each of the two row parities.
            m_vCodedRamp.resize(size_t(128) * w);
            for (uint32_t line = 0; line < 128; ++line) {
                const uint32_t parity = line / 64;
                for (uint32_t x = 0; x < w; ++x)
                    row[x] = Value10(m_xPattern, x, parity, w, h, (line - 3 * parity) & 0x3F,
                                     brightness);
                EncodeDPCM10(row.data(), w, m_vCodedRamp.data() + size_t(line) * w);
            }
        }
    }
    // The header is rewritten every frame because the HDR flag is not part of SRendered, and a
    // redrawn frame was zero-filled.
    uint8_t* header = frame.data();
    // Bytes beyond the header are dropped, so a narrow window loses those fields rather than
    // overwriting pixels.
    const auto put = [&](size_t offset, uint8_t byte) {
        if (offset < headerBytes)
            header[offset] = byte;
    };
    const uint8_t magic[] = {0x0A, 0xAA, 0x00, 0xA5};
    for (size_t i = 0; i < 4; ++i)
        put(i, magic[i]);
    put(76, static_cast<uint8_t>(w >> 8));
    put(78, static_cast<uint8_t>(w));
    put(92, static_cast<uint8_t>(h >> 8));
    put(94, static_cast<uint8_t>(h));
    put(38 + size_t(w), m_usHdr != 0 ? 1 : 0);
    if (!ramp)
        return;
    uint8_t* pixels = header + headerBytes;
    if (!rendered.coded) {
        // The uncoded ramp is redrawn by m_xRamp on every frame.
        m_xRamp.Draw(pixels, w, h, sequence, brightness);
        return;
    }
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(pixels + size_t(y) * w,
                    m_vCodedRamp.data() + (64 * (y & 1) + ((3 * y + sequence) & 0x3F)) * w, w);
}

uint8_t CQ40Model::Value8(const SFramePattern& pattern, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height, uint64_t s, const SMosaicBrightness& brightness)
{
    // The default scene is the ramp, which wraps every 256 values.
    uint8_t scene = static_cast<uint8_t>(x + 3 * y + s);
    switch (pattern.kind) {
    case SFramePattern::EKind::Flat: scene = pattern.green; break;
    case SFramePattern::EKind::ColourPatches: {
        // Sites of rows G B / R G, by (y & 1) * 2 + (x & 1).
        const uint8_t sites[4] = {pattern.green, pattern.blue, pattern.red, pattern.green};
        // Row 0, column 1 gives blue; row 1, column 0 gives red.
        scene = sites[(y & 1) * 2 + (x & 1)];
        break;
    }
    case SFramePattern::EKind::Vignetted: {
        const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
        const double corner = (width * width + height * height) / 4.0;
        // corner is the squared half-diagonal, so falloff runs from about 1 at the centre to 0.5
        // at the corners.
        const double falloff = 1.0 - 0.5 * (dx * dx + dy * dy) / corner;
        scene = static_cast<uint8_t>(pattern.green * falloff + 0.5);
        break;
    }
    case SFramePattern::EKind::Ramp: break;
    }
    // Every pattern is then scaled by the brightness at the pixel's position.
    return static_cast<uint8_t>(brightness.At(x, y).Scale(scene, 0xFF));
}

uint16_t CQ40Model::Value10(const SFramePattern& pattern, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height, uint64_t s, const SMosaicBrightness& brightness)
{
    if (pattern.kind == SFramePattern::EKind::Ramp)
        return static_cast<uint16_t>(brightness.At(x, y).Scale(
            (2 + 4 * ((3 * y + s) & 0x3F) + 3 * x + (x & 1)) & 0x3FF, 0x3FF));
    // An 8-bit value v becomes 4v + 2, the value the coder reconstructs for a plain code: 100
    // becomes 402.
    return static_cast<uint16_t>(4 * Value8(pattern, x, y, width, height, s, brightness) + 2);
}

void CQ40Model::EncodeDPCM10(const uint16_t* values, uint32_t count, uint8_t* codes,
                             uint16_t* reconstruction)
{
    std::vector<int> decoded(count);
    for (uint32_t x = 0; x < count; ++x) {
        const int value = std::min<int>(values[x], 1023);
        uint8_t code = 0;
        // The first two pixels have no same-site predictor. They are sent as their top eight bits
        // and decoded as 4·code + 2.
        if (x < 2) {
            code = static_cast<uint8_t>(value >> 2);
            decoded[x] = 4 * code + 2;
            codes[x] = code;
            continue;
        }
        // Predicting from the decoded value two pixels left, rather than from the input, keeps the
        // coder in step with a receiver, so errors do not accumulate.
        const int predictor = decoded[x - 2];
        const int difference = std::abs(value - predictor);
        const bool negative = value < predictor;
        // With predictor 402 and value 450, the difference is 48, giving code 0x40 | 8 = 0x48,
        // which decodes to 402 + 32 + 16 = 450.
        if (difference < 32)
            code = static_cast<uint8_t>((negative ? 0x20 : 0) | difference);
        else if (difference < 64)
            code = static_cast<uint8_t>(0x40 | (negative ? 0x10 : 0) | (difference - 32) / 2);
        else if (difference < 128)
            code = static_cast<uint8_t>(0x60 | (negative ? 0x10 : 0) |
                                        std::clamp((difference - 65) / 4, 0, 15));
        else
            code = static_cast<uint8_t>(0x80 | value >> 3);
        decoded[x] = DecodeDPCM(predictor, code);
        codes[x] = code;
    }
    // When given, reconstruction receives count decoded values.
    if (reconstruction != nullptr)
        std::copy(decoded.begin(), decoded.end(), reconstruction);
}

bool CQ40Model::CheckPixels(const uint8_t* pixels, uint32_t width, uint32_t height,
                            uint8_t* sequence, const SMosaicBrightness& brightness)
{
    // Null or empty input never matches.
    if (pixels == nullptr || width == 0 || height == 0)
        return false;
    // Each site's scaled value is precomputed for every scene byte, so the search below only
    // compares.
    std::array<std::array<uint8_t, 256>, 4> scaled; // by site
    for (size_t site = 0; site < 4; ++site)
        for (uint32_t v = 0; v < 256; ++v)
            scaled[site][v] = static_cast<uint8_t>(brightness.sites[site].Scale(v, 0xFF));
    // fits(s) checks every pixel against the ramp (x + 3y + s) & 0xFF, scaled for its site.
    const auto fits = [&](uint32_t s) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* line = pixels + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x)
                if (line[x] != scaled[(y & 1) * 2 + (x & 1)][(x + 3 * y + s) & 0xFF])
                    return false;
        }
        return true;
    };
    for (uint32_t s = 0; s < 256; ++s) {
        // The first pixel rules out most phases before the full check. The first phase that fits
        // wins; only its low eight bits can be recovered.
        if (scaled[0][s] != pixels[0] || !fits(s))
            continue;
        if (sequence != nullptr)
            *sequence = static_cast<uint8_t>(s);
        return true;
    }
    return false;
}

SMosaicBrightness CQ40Model::Brightness() const
{
    // The current product uses offset B from the registers, while the reference uses the
    // configured value, so a register write alone changes brightness.
    const uint64_t offsetB = uint64_t(m_vRegisters[0x0200]) << 8 | m_vRegisters[0x0201];
    const uint64_t coefficientA = m_xConfig.coefficientA;
    const uint64_t exposure = (coefficientA * m_usExposure + offsetB) * m_usGain;
    // Each site's brightness is the ratio of the current product, times its colour gain and
    // response numerator, to this reference times the response denominator.
    const uint64_t start = (coefficientA * kStartExposure + m_xConfig.exposureOffsetB) *
                           kUnitGain * kUnitColourGain;
    SMosaicBrightness brightness;
    // Sites 1 and 2 take colour-gain channels 2 and 1; sites 0 and 3 take their own.
    constexpr unsigned kChannels[4] = {0, 2, 1, 3}; // the colour-gain channel of each site
    for (size_t site = 0; site < 4; ++site)
        brightness.sites[site] = {
            exposure * m_aColourGain[kChannels[site]] * kResponse.sites[site].numerator,
            start * kResponse.sites[site].denominator};
    return brightness;
}

} // namespace Vt::Kelvane::Emulated
