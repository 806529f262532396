/*
 * Reads, checks and writes FX3 boot images and loads them into a controller's RAM. Parse walks the
 * bytes section by section, keeping a running 32-bit sum of the section words, and stops at the
 * zero-length section that carries the entry point. Load hands a whole file to Parse, and Compose
 * writes the same layout. DownloadFx3Image sends a parsed image's sections in order over control
 * transfers, then the entry point.
 */
#include "CFx3Image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "IUsbDevice.h"

namespace Vt::Kelvane::Usb {

namespace {

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at)
{
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The caller must make sure four bytes
    // remain at at.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::optional<CFx3Image> Fail(std::string* error, const char* text)
{
    if (error != nullptr)
        *error = text;
    return std::nullopt;
}

} // namespace

std::optional<CFx3Image> CFx3Image::Parse(std::span<const uint8_t> bytes, std::string* error)
{
    if (bytes.size() < 4 || bytes[0] != 'C' || bytes[1] != 'Y')
        return Fail(error, "no FX3 image signature");
    if ((bytes[2] & 0x01) != 0)
        return Fail(error, "FX3 image holds no executable code");
    if (bytes[3] != 0xB0)
        return Fail(error, "unsupported FX3 image type");
    CFx3Image image;
    uint32_t sum = 0;
    size_t at = 4;
    for (;;) {
        // at never passes the size, so the subtraction cannot wrap; fewer than 8 bytes left means
        // a length and address are cut off.
        if (bytes.size() - at < 8)
            return Fail(error, "FX3 image truncated in a section header");
        const uint32_t words = ReadU32(bytes, at);
        const uint32_t address = ReadU32(bytes, at + 4);
        at += 8;
        // A length of 0 ends the section list: its address is kept as the entry, and the checksum
        // follows.
        if (words == 0) {
            image.m_uEntry = address;
            break;
        }
        // Compared in whole words: with 10 bytes left only 2 words fit, so a length of 3 fails.
        if ((bytes.size() - at) / 4 < words)
            return Fail(error, "FX3 image truncated in a section");
        SSection section{address, {}};
        section.data.assign(bytes.begin() + at, bytes.begin() + at + size_t(words) * 4);
        // The sum wraps modulo 2^32: words 0xFFFFFFFF and 0x00000002 add up to 1.
        for (uint32_t w = 0; w < words; ++w)
            sum += ReadU32(bytes, at + size_t(w) * 4);
        at += size_t(words) * 4;
        image.m_vSections.push_back(std::move(section));
    }
    // Bytes after the checksum are not looked at.
    if (bytes.size() - at < 4)
        return Fail(error, "FX3 image has no checksum");
    if (ReadU32(bytes, at) != sum)
        return Fail(error, "FX3 image checksum mismatch");
    // Checked after the checksum, so an image of only the entry section and a checksum of 0 fails
    // here.
    if (image.m_vSections.empty())
        return Fail(error, "FX3 image has no sections");
    return image;
}

std::optional<CFx3Image> CFx3Image::Load(const std::filesystem::path& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Fail(error, "cannot open the FX3 image file");
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    return Parse(bytes, error);
}

std::vector<uint8_t> CFx3Image::Compose(const std::vector<SSection>& sections, uint32_t entry)
{
    // The control byte 0x1C has bit 0 clear, as Parse requires.
    std::vector<uint8_t> out{'C', 'Y', 0x1C, 0xB0};
    uint32_t sum = 0;
    for (const SSection& section : sections) {
        std::vector<uint8_t> data = section.data;
        // Padded with zero bytes to whole words: 5 bytes become 8, a length of 2 words.
        data.resize((data.size() + 3) / 4 * 4, 0);
        AppendU32(out, static_cast<uint32_t>(data.size() / 4));
        AppendU32(out, section.address);
        for (size_t i = 0; i < data.size(); i += 4)
            sum += ReadU32(data, i);
        out.insert(out.end(), data.begin(), data.end());
    }
    // The closing section: length 0 with the entry address, then the sum of the padded words.
    AppendU32(out, 0);
    AppendU32(out, entry);
    AppendU32(out, sum);
    return out;
}

EUsbResult::ID DownloadFx3Image(IUsbDevice& device, const CFx3Image& image, uint32_t timeoutMs)
{
    for (const CFx3Image::SSection& section : image.Sections()) {
        // 10000 bytes at 0x40000000 go as 4096, 4096 and 1808 bytes to 0x40000000, 0x40001000 and
        // 0x40002000.
        for (size_t offset = 0; offset < section.data.size(); offset += kFx3ChunkBytes) {
            const uint32_t length = static_cast<uint32_t>(
                std::min<size_t>(kFx3ChunkBytes, section.data.size() - offset));
            const uint32_t address = section.address + static_cast<uint32_t>(offset);
            std::vector<uint8_t> chunk(section.data.begin() + offset,
                                       section.data.begin() + offset + length);
            uint32_t moved = 0;
            // 0x40001000 gives wValue 0x1000 and wIndex 0x4000.
            const SControlSetup setup{kRequestTypeVendorOut, kRequestFx3RamWrite,
                                      static_cast<uint16_t>(address & 0xFFFF),
                                      static_cast<uint16_t>(address >> 16)};
            const auto result = device.ControlTransfer(setup, chunk.data(), length, timeoutMs,
                                                       &moved);
            if (result != EUsbResult::Success)
                return result;
            // ControlTransfer answers Success for a partial transfer, so the count is checked
            // here.
            if (moved != length)
                return EUsbResult::Short;
        }
    }
    // Sent only after every section was written; its result is returned as is.
    const SControlSetup jump{kRequestTypeVendorOut, kRequestFx3RamWrite,
                             static_cast<uint16_t>(image.Entry() & 0xFFFF),
                             static_cast<uint16_t>(image.Entry() >> 16)};
    return device.ControlTransfer(jump, nullptr, 0, timeoutMs, nullptr);
}

} // namespace Vt::Kelvane::Usb
