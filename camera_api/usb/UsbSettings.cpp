#include "UsbSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "CSettings.h"
#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

unsigned UsbSettings::InFlightTransfers(uint32_t transferBytes)
{
    const unsigned cap =
        std::max(1u, (kUsbfsMemoryLimit - 1) / std::max<uint32_t>(transferBytes, 1));
    const uint64_t count =
        CSettings::Number("VT_USB_TRANSFERS", 1, UINT64_MAX).value_or(kDefaultTransfers);
    return static_cast<unsigned>(std::min<uint64_t>(count, cap));
}

std::vector<UsbSettings::SEmulatedCamera> UsbSettings::ParseEmulatedCameras(const std::string& text)
{
    std::vector<SEmulatedCamera> cameras;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const auto colon = entry.find(':');
        SEmulatedCamera camera;
        camera.model = Trim(entry.substr(0, colon));
        if (colon != std::string::npos) {
            const auto second = entry.find(':', colon + 1);
            camera.serial = Trim(entry.substr(colon + 1, second - colon - 1));
            if (second != std::string::npos) {
                if (Trim(entry.substr(second + 1)) != "mono")
                    continue;
                camera.mono = true;
            }
        }
        if (!camera.model.empty())
            cameras.push_back(std::move(camera));
    }
    return cameras;
}

std::vector<UsbSettings::SEmulatedCamera> UsbSettings::EmulatedCameras()
{
    const char* value = std::getenv("VT_EMULATED_CAMERAS");
    return value == nullptr ? std::vector<SEmulatedCamera>{} : ParseEmulatedCameras(value);
}

} // namespace Vt::Kelvane::Usb
