#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

class IUsbDevice;

// An FX3 boot image (the .img format of the chip maker): "CY", a control byte whose bit 0 is
// clear (executable code), the image type 0xB0, then sections of (u32 length in 32-bit words,
// u32 RAM address, the words), a section of length 0 whose address is the entry point, and the
// u32 sum of all section words. Everything little-endian.
class CFx3Image
{
public:
    struct SSection
    {
        uint32_t address = 0;
        std::vector<uint8_t> data;
    };

    // The image, or none with the reason in *error (may be null).
    static std::optional<CFx3Image> Parse(std::span<const uint8_t> bytes, std::string* error);
    static std::optional<CFx3Image> Load(const std::filesystem::path& file, std::string* error);

    // Builds an image file from sections and an entry point (for tests and the emulator).
    static std::vector<uint8_t> Compose(const std::vector<SSection>& sections, uint32_t entry);

    const std::vector<SSection>& Sections() const { return m_vSections; }
    uint32_t Entry() const { return m_uEntry; }

private:
    std::vector<SSection> m_vSections;
    uint32_t m_uEntry = 0;
};

// Writes the image into the controller's RAM with the boot protocol's vendor request 0xA0
// (wValue = address bits 0-15, wIndex = bits 16-31, at most kFx3ChunkBytes per request), then
// sends the jump to the entry point (0xA0 with no data). A short write is a failure.
inline constexpr uint32_t kFx3ChunkBytes = 4096;
EUsbResult::ID DownloadFx3Image(IUsbDevice& device, const CFx3Image& image, uint32_t timeoutMs);

} // namespace Vt::Kelvane::Usb
