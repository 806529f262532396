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
    // The cameras VT_EMULATED_CAMERAS lists as MODEL:SERIAL[:mono] entries separated by commas.
    // Malformed entries (no model, no serial number, a third field other than "mono", more
    // fields) are left out, each named with its fault in refused when given.
    static std::vector<SEmulatedCamera> EmulatedCameras(std::vector<std::string>* refused = nullptr);
    static std::vector<SEmulatedCamera> ParseEmulatedCameras(const std::string& text,
                                                             std::vector<std::string>* refused = nullptr);
};

} // namespace Vt::Kelvane::Usb
