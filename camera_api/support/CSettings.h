#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace Vt::Kelvane {

// The site settings of the camera API: environment variables, read at every call.
//   VT_COMMON_FILES_DIR    common files folder (default: the data folder of the tree the library
//                          is installed in, found from the library's own place)
//   VT_FIRMWARE_KEY_FILE   firmware key file (default <common>/Veltano Shared/Keys/...)
//   VT_USB_VENDOR_ID       the maker's USB vendor id, decimal or 0x hexadecimal (default: the one
//                          the build was configured with)
//   XDG_DATA_HOME          per-user data folder (default ~/.local/share)
// An empty or unusable value counts as unset.
class CSettings
{
public:
    // The vendor id the build was configured with.
    static uint16_t DefaultUsbVendorId();
    static std::filesystem::path DefaultCommonFilesFolder();

    static std::filesystem::path CommonFilesFolder();
    // <common>/Veltano Shared/Bin/Firmwares, absolute.
    static std::filesystem::path FirmwareFolder();
    static std::filesystem::path FirmwareKeyFile();
    static uint16_t UsbVendorId();
    // The number a setting holds, decimal or hexadecimal after "0x" (digits only: no sign, no
    // blanks), from min to max. Nothing when the setting is unset or empty; any other value
    // counts as unset and is logged, once per value.
    static std::optional<uint64_t> Number(const char* name, uint64_t min, uint64_t max);
    // None when neither XDG_DATA_HOME nor HOME gives an absolute folder.
    static std::optional<std::filesystem::path> UserDataFolder();
    // <data>/Veltano GmbH/KelvaneApi.1.0: the camera API's own files
    static std::optional<std::filesystem::path> ApiDataFolder();
    // <data>/Veltano GmbH/KelvaneApi.1.0/KelvaneAPI.1.0.log
    static std::optional<std::filesystem::path> LogFile();
};

} // namespace Vt::Kelvane
