#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vt::Kelvane::Usb {

// The transport's site settings (environment variables, read at every call; empty = unset):
//   VT_USB_TRANSFERS     bulk IN transfers a camera keeps queued (default kDefaultTransfers)
//   VT_EMULATED_CAMERAS  emulated cameras to attach, "MODEL:SERIAL[:mono]" separated by commas
class UsbSettings
{
public:
    static constexpr unsigned kDefaultTransfers = 128;

    struct SEmulatedCamera
    {
        std::string model;
        std::string serial;
        bool mono = false; // the model's monochrome variant
    };

    // The setting, 1 .. (16 MiB - 1) / transferBytes; the default when unset or unusable.
    static unsigned InFlightTransfers(uint32_t transferBytes = 32768);
    // The listed cameras; malformed entries (no model, a third field other than "mono") are
    // skipped. "Q40" alone has serial "".
    static std::vector<SEmulatedCamera> EmulatedCameras();
    static std::vector<SEmulatedCamera> ParseEmulatedCameras(const std::string& text);
};

} // namespace Vt::Kelvane::Usb
