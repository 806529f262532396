#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewerTypes.h"

namespace Vt::Store {
class CKeyStore;
}

namespace Vt::KelvaneView {

// Text form of the export type: "bmp", "jpg", "png", "j2k". An unknown value writes
// "invalid file export format, falling back to bmp" to the console and gives "bmp".
std::string ExportFileTypeToString(EExportFileType::ID type);
// Exact, case-sensitive; any other text gives Bmp.
EExportFileType::ID StringToExportFileType(const std::string& text);

// True when the rectangle overlaps at least one of the screens.
bool isWindowVisible(const SRect& rect, const std::vector<SRect>& screens);

// The viewer's twelve values of the current user under "Software\Veltano\VtKelvane", in the
// key store shared with the runtime's registry key. Every store error is absorbed.
class RegistrySettings
{
public:
    // An empty path stands for "Software\Veltano\VtKelvane"; a missing key is created.
    explicit RegistrySettings(std::string subKey = {});
    ~RegistrySettings();
    RegistrySettings(const RegistrySettings&) = delete;
    RegistrySettings& operator=(const RegistrySettings&) = delete;

    // Keeps the key open for the following reads and writes; holds none when it is missing or
    // the store fails. Without a kept key each call opens the key for itself.
    void OpenKey();
    void CloseKey();

    // Typed reads: nothing when the value is missing, of the other kind, or unreadable.
    std::optional<int32_t> ReadDword(const std::string& name) const;
    std::optional<std::string> ReadString(const std::string& name) const;
    // The DWORD value (defaultValue when it is missing) is not 0; false when it is of the other
    // kind or the store fails.
    bool ReadBool(const std::string& name, bool defaultValue) const;
    // A write to a missing key, or one the store fails, is dropped.
    void WriteDword(const std::string& name, int32_t value);
    void WriteString(const std::string& name, const std::string& value);

    std::optional<int32_t> CheckPositionControlX() const;
    std::optional<int32_t> CheckPositionControlY() const;
    std::optional<int32_t> CheckSizeControlWidth() const;
    std::optional<int32_t> CheckSizeControlHeight() const;
    std::optional<int32_t> CheckPositionViewX() const;
    std::optional<int32_t> CheckPositionViewY() const;
    std::optional<int32_t> CheckSizeViewWidth() const;
    std::optional<int32_t> CheckSizeViewHeight() const;
    bool CheckMaxView() const;
    std::optional<std::string> CheckScreenshotName() const;
    std::optional<std::string> CheckExportFileType() const;
    std::optional<std::string> CheckExportFilePrefix() const;

    // Writes "error reading register" to the console, once for this object: the control and
    // the viewer window's reads of a first start fail alike.
    void ReportReadError() const;

private:
    std::string m_sSubKey;
    std::unique_ptr<Store::CKeyStore> m_pKey; // the kept key's hive; null when none is kept
    mutable bool m_bReadErrorReported = false;
};

// What the control window's constructor reads (steps in order, each failing on its own).
struct SStartSettings
{
    std::string captureFolder; // ends with "/" unless the stored text does not
    SExportSettings exportSettings;
    std::optional<SRect> controlGeometry; // nothing: keep the designer's
};

// Reads the capture folder (default picturesFolder + "KelvaneView_Images/", created and
// written; a stored one is taken as it is), the control window's geometry (checked against
// screens; off-screen moves it to (20, 20)), the export type and prefix (defaults written at
// once, also in place of a prefix that is not allowed), with the console lines. The control
// window's size is fixed: the stored size must be readable, but the geometry keeps the size of
// designerControl.
SStartSettings ReadStartSettings(RegistrySettings& settings, const std::vector<SRect>& screens,
                                 const SRect& designerControl, const std::string& picturesFolder);

// The viewer window's stored geometry and maximised flag; nothing after "error reading
// register" (not repeated when the control window's read said it). Off-screen moves it to
// (60, 60).
struct SViewerGeometry
{
    SRect rect;
    bool maximised = false;
};
std::optional<SViewerGeometry> ReadViewerGeometry(const RegistrySettings& settings,
                                                  const std::vector<SRect>& screens);

// The shutdown writes, in order; a geometry that is nothing (minimised, or no viewer window) is
// not written.
void WriteShutdownSettings(RegistrySettings& settings, const std::string& captureFolder,
                           const SExportSettings& exportSettings,
                           const std::optional<SRect>& controlGeometry,
                           const std::optional<SViewerGeometry>& viewerGeometry);

} // namespace Vt::KelvaneView
