/*
 * Builds the maker's folder paths from two settings: the camera API's common files folder, or the
 * machine data variable with its default. Each base is made absolute from the working directory,
 * its dot segments are resolved by text alone through CanonicalPath, and a fixed leaf is appended.
 * Any exception while reading a setting is replaced by one whose message names the variable.
 */
#include "VtSharedFolders.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "CSettings.h"
#include "CVtException.h"

namespace Veltano {

namespace {

constexpr const char* kMachineDataSetting = "VT_MACHINE_DATA_DIR";
constexpr const char* kMachineDataDefault = "/var/lib";

// The older runtime's exception with a message.
class CVtSettingException : public CVtException
{
public:
    explicit CVtSettingException(std::string message) { m_sMessage = std::move(message); }
};

std::string ReadError(const char* setting)
{
    return std::string("Error reading '") + setting + "' environment variable.";
}

// folder (a relative one taken from the working directory), canonical, with leaf below it.
Vt::Core::CVtString Below(const std::string& folder, const char* leaf)
{
    const Vt::Core::CVtString base = CanonicalPath(std::filesystem::absolute(folder).string());
    // The root test keeps the separator single: a base of "/" gives "/Veltano/Camera Files", not
    // "//Veltano/Camera Files".
    return base.Str() == "/" ? base + leaf : base + "/" + leaf;
}

} // namespace

Vt::Core::CVtString CanonicalPath(const Vt::Core::CVtString& path)
{
    if (path.Size() == 0)
        return {};
    std::string text = std::filesystem::path(path.Str()).lexically_normal().string();
    // The size check keeps the root "/" whole; "/opt/common/" loses its last '/'.
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

Vt::Core::CVtString SharedFolder()
{
    std::string common;
    try {
        common = Vt::Kelvane::CSettings::CommonFilesFolder().string();
    } catch (...) {
        throw CVtSettingException(ReadError("VT_COMMON_FILES_DIR"));
    }
    return Below(common, "Veltano Shared");
}

Vt::Core::CVtString SharedCameraFolder()
{
    return SharedFolder() + "/Camera";
}

Vt::Core::CVtString CameraFilesFolder()
{
    std::string data;
    try {
        const char* value = std::getenv(kMachineDataSetting);
        // An unset variable and an empty one both fall back to /var/lib.
        data = value != nullptr && *value != '\0' ? value : kMachineDataDefault;
    } catch (...) {
        throw std::runtime_error(ReadError(kMachineDataSetting));
    }
    return Below(data, "Veltano/Camera Files");
}

} // namespace Veltano
