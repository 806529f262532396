#include "CSettings.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace Vt::Kelvane {

namespace {

std::optional<std::string> Variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> AbsoluteFolder(const char* name)
{
    const auto value = Variable(name);
    if (!value || !std::filesystem::path(*value).is_absolute())
        return std::nullopt;
    return std::filesystem::path(*value);
}

} // namespace

std::filesystem::path CSettings::CommonFilesFolder()
{
    return Variable("VT_COMMON_FILES_DIR").value_or("/usr/local/share");
}

std::filesystem::path CSettings::FirmwareFolder()
{
    std::error_code error;
    const auto folder = CommonFilesFolder() / "Veltano Shared" / "Bin" / "Firmwares";
    const auto absolute = std::filesystem::absolute(folder, error);
    return error ? folder : absolute;
}

std::filesystem::path CSettings::FirmwareKeyFile()
{
    if (const auto file = Variable("VT_FIRMWARE_KEY_FILE"))
        return *file;
    return CommonFilesFolder() / "Veltano Shared" / "Keys" / "KelvaneFirmware.key";
}

uint16_t CSettings::UsbVendorId()
{
    const auto value = Variable("VT_USB_VENDOR_ID");
    if (!value)
        return kDefaultUsbVendorId;
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(value->c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value->front() == '-' || id > 0xFFFF)
        return kDefaultUsbVendorId;
    return static_cast<uint16_t>(id);
}

std::optional<std::filesystem::path> CSettings::UserDataFolder()
{
    if (auto data = AbsoluteFolder("XDG_DATA_HOME"))
        return data;
    if (auto home = AbsoluteFolder("HOME"))
        return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> CSettings::ApiDataFolder()
{
    const auto data = UserDataFolder();
    if (!data)
        return std::nullopt;
    return *data / "Veltano GmbH" / "KelvaneApi.1.0";
}

std::optional<std::filesystem::path> CSettings::LogFile()
{
    const auto folder = ApiDataFolder();
    if (!folder)
        return std::nullopt;
    return *folder / "KelvaneAPI.1.0.log";
}

} // namespace Vt::Kelvane
