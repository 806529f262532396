/*
 * Resolves the camera API's settings from environment variables on every call. Unset values fall
 * back to build-time defaults or to folders derived from where the installed library lies.
 * Variable treats an unset and an empty variable alike. Number adds parsing and a range check, and
 * reports a refused value through the log once per name and value. The per-user paths chain from
 * UserDataFolder through ApiDataFolder to LogFile, and each is empty when the one before it is.
 */
#include "CSettings.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "CLogWriter.h"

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

// Decimal, or hexadecimal after "0x"; digits only.
std::optional<uint64_t> ParseNumber(std::string_view text)
{
    int base = 10;
    // "0x" counts only with digits after it, so "0x" alone is parsed as decimal and refused,
    // because its "x" is left over. "0x1f" gives 31, while "0X1f" and "+5" are refused.
    if (text.size() > 2 && text.substr(0, 2) == "0x") {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    // An out-of-range value makes from_chars report an error, so a number above 2^64 - 1 is
    // refused rather than wrapped.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// Logs a refused value of a setting the first time the process meets it.
void LogRefused(const char* name, const std::string& value, const char* problem)
{
    static std::mutex lock;
    static std::set<std::string> logged; // guarded by lock
    {
        const std::lock_guard guard(lock);
        // The key joins the name and the value, so a different value of the same setting is logged
        // again; the message itself is written after the lock is released.
        if (!logged.insert(std::string(name) + '=' + value).second)
            return;
    }
    // Level 0 passes the log's level check unless the level was set below 0.
    LogMessage(0, "setting %s=\"%s\" ignored: %s", name, value.c_str(), problem);
}

} // namespace

uint16_t CSettings::DefaultUsbVendorId()
{
    return VT_DEFAULT_USB_VENDOR_ID;
}

// The data folder of the tree this module was installed in: its own folder, then the way from
// the library folder to the data folder of the install layout. The configured data folder when
// the module cannot be found.
std::filesystem::path CSettings::DefaultCommonFilesFolder()
{
    Dl_info info{};
    // dladdr on a function of this module names the shared object it was loaded from, not the
    // program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&ParseNumber), &info) == 0 || info.dli_fname == nullptr)
        return VT_DEFAULT_COMMON_FILES_DIR;
    std::error_code error;
    // Resolves symbolic links in the module path, so the data folder is found beside the real
    // library file.
    const std::filesystem::path module = std::filesystem::weakly_canonical(info.dli_fname, error);
    if (error)
        return VT_DEFAULT_COMMON_FILES_DIR;
    return (module.parent_path() / VT_DATA_FROM_LIBRARY_DIR).lexically_normal();
}

std::filesystem::path CSettings::CommonFilesFolder()
{
    return Variable("VT_COMMON_FILES_DIR").value_or(DefaultCommonFilesFolder());
}

std::filesystem::path CSettings::FirmwareFolder()
{
    std::error_code error;
    const auto folder = CommonFilesFolder() / "Veltano Shared" / "Bin" / "Firmwares";
    const auto absolute = std::filesystem::absolute(folder, error);
    // A relative common folder is made absolute against the current directory; if that fails, the
    // path is returned as it stands.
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
    // The range 0 to 0xFFFF lets the narrowing cast keep every accepted value.
    return static_cast<uint16_t>(
        Number("VT_USB_VENDOR_ID", 0, 0xFFFF).value_or(DefaultUsbVendorId()));
}

std::optional<uint64_t> CSettings::Number(const char* name, uint64_t min, uint64_t max)
{
    const auto value = Variable(name);
    if (!value)
        return std::nullopt;
    const auto number = ParseNumber(*value);
    if (number && *number >= min && *number <= max)
        return number;
    LogRefused(name, *value,
               !number         ? "not a decimal or 0x hexadecimal number"
               : *number < min ? "too small"
                               : "too large");
    return std::nullopt;
}

std::optional<std::filesystem::path> CSettings::UserDataFolder()
{
    // A relative XDG_DATA_HOME or HOME is skipped, as the XDG base directory rules require.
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
