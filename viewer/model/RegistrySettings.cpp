/*
 * Stores viewer window geometry and export settings as values under one subkey of the current
 * user's hive in a key store. RegistrySettings reads and writes typed values either through a
 * store kept open by OpenKey or through a store opened for each call. Store exceptions are caught:
 * reads then give nothing and writes are dropped. ReadStartSettings and ReadViewerGeometry turn
 * stored values into start-up settings, filling in and writing back defaults and moving windows
 * that no screen overlaps. WriteShutdownSettings stores the current state on exit.
 */
#include "RegistrySettings.h"

#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "ImageExport.h"
#include "ViewerConsole.h"
#include "Vt/CVtException.h"
#include "Vt/CVtRegistryKey.h"
#include "store/CKeyStore.h"

namespace Vt::KelvaneView {

namespace {

using Store::CKeyStore;
using Store::EHive;
using Store::EValueType;
using Store::SValue;

// Used when the constructor is given an empty subkey.
constexpr const char* kDefaultSubKey = "Software\\Veltano\\VtKelvane";
// The key that the control-window geometry check opens through CVtRegistryKey, separate from the
// key store.
constexpr const char* kGeometryCheckKey = "Software/Veltano/VtKelvane";
// Appended to the pictures folder to form the default capture folder. The trailing "/" lets file
// names be appended directly.
constexpr const char* kImagesFolder = "KelvaneView_Images/";
// Used when the stored prefix is missing or is refused by ExportPrefixProblem, and then written
// back.
constexpr const char* kDefaultPrefix = "VtImg_";

// Console lines.
constexpr const char* kReadError = "error reading register\n";
// Written when a stored rectangle overlaps no screen and its position is reset.
constexpr const char* kNotVisible = "Main window not visible. Reset position to main display\n";
// Written by ExportFileTypeToString for a type outside the text table.
constexpr const char* kInvalidExportType = "invalid file export format, falling back to bmp\n";

// Texts of EExportFileType::ID, indexed by the value.
constexpr const char* kExportFileTypeTexts[] = {"bmp", "jpg", "png", "j2k"};

// Value names.
constexpr const char* kConPosX = "ConPosX";
constexpr const char* kConPosY = "ConPosY";
constexpr const char* kConSizeWidth = "ConSizeWidth";
constexpr const char* kConSizeHeight = "ConSizeHeight";
constexpr const char* kViewPosX = "ViewPosX";
constexpr const char* kViewPosY = "ViewPosY";
constexpr const char* kViewSizeWidth = "ViewSizeWidth";
constexpr const char* kViewSizeHeight = "ViewSizeHeight";
constexpr const char* kViewMax = "ViewMax";
constexpr const char* kScreenshotName = "ScreenshotName";
constexpr const char* kExportFileType = "ExportFileType";
constexpr const char* kExportFilePrefix = "ExportFilePrefix";

// The value from the kept key's hive, or from the user's hive opened for this one read; nothing
// when the key or the value is missing or the store fails (then *failed is set, if given).
std::optional<SValue> ReadValue(const CKeyStore* keptKey, const std::string& subKey,
                                const std::string& name, bool* failed = nullptr)
{
    try {
        // With a kept key the read goes through it. Otherwise a store for the current user is
        // opened just for this read.
        if (keptKey != nullptr)
            return keptKey->ReadValue(subKey, name);
        return CKeyStore(EHive::CurrentUser).ReadValue(subKey, name);
    } catch (CVtException&) {
        // failed is set only when the store throws. A value that simply comes back empty leaves it
        // unchanged.
        if (failed != nullptr)
            *failed = true;
        return std::nullopt;
    }
}

// Dropped when the key is missing or the store fails.
void WriteValue(CKeyStore* keptKey, const std::string& subKey, const std::string& name,
                const SValue& value)
{
    try {
        if (keptKey != nullptr)
            keptKey->WriteValue(subKey, name, value);
        else
            CKeyStore(EHive::CurrentUser).WriteValue(subKey, name, value);
    } catch (CVtException&) {
        // The value keeps what the store holds.
    }
}

std::optional<int32_t> AsDword(const std::optional<SValue>& value)
{
    // A value of another type, or of any size other than four bytes, counts as missing rather than
    // being reinterpreted.
    if (!value || value->type != EValueType::Int32 || value->data.size() != sizeof(int32_t))
        return std::nullopt;
    int32_t result = 0;
    // The bytes are copied rather than read through a cast pointer, so the buffer's alignment does
    // not matter.
    std::memcpy(&result, value->data.data(), sizeof result);
    return result;
}

// The four values of a window's rectangle, each read on its own; nothing when one is unreadable.
std::optional<SRect> ReadRect(const std::optional<int32_t>& x, const std::optional<int32_t>& y,
                              const std::optional<int32_t>& width,
                              const std::optional<int32_t>& height)
{
    // Losing even one of the four values discards the whole rectangle, so a partly stored geometry
    // is never used.
    if (!x || !y || !width || !height)
        return std::nullopt;
    return SRect{*x, *y, *width, *height};
}

// The parameter order is x, y, height, width, and both callers pass the value names in that order.
void WriteRect(RegistrySettings& settings, const SRect& rect, const char* x, const char* y,
               const char* height, const char* width)
{
    settings.WriteDword(x, rect.x);
    settings.WriteDword(y, rect.y);
    settings.WriteDword(height, rect.height);
    settings.WriteDword(width, rect.width);
}

// The pictures folder followed by the images folder, with "/" between them.
std::string DefaultCaptureFolder(const std::string& picturesFolder)
{
    // Both "/pics" and "/pics/" give "/pics/KelvaneView_Images/". An empty pictures folder takes
    // the second branch and gives "/KelvaneView_Images/".
    if (!picturesFolder.empty() && picturesFolder.back() == '/')
        return picturesFolder + kImagesFolder;
    return picturesFolder + "/" + kImagesFolder;
}

} // namespace

std::string ExportFileTypeToString(EExportFileType::ID type)
{
    // Both ends are checked before indexing, so an out-of-range value writes a console line and
    // gives "bmp" instead of reading past the table.
    if (type < 0 || type >= static_cast<int>(std::size(kExportFileTypeTexts))) {
        Console::Write(kInvalidExportType);
        return kExportFileTypeTexts[EExportFileType::Bmp];
    }
    return kExportFileTypeTexts[type];
}

EExportFileType::ID StringToExportFileType(const std::string& text)
{
    // Matching is exact and case-sensitive: "JPG" or " jpg" falls back to bmp without any console
    // line.
    for (size_t i = 0; i < std::size(kExportFileTypeTexts); ++i)
        if (text == kExportFileTypeTexts[i])
            return static_cast<EExportFileType::ID>(i);
    return EExportFileType::Bmp;
}

bool isWindowVisible(const SRect& rect, const std::vector<SRect>& screens)
{
    // 64-bit sums: stored positions and sizes may be anywhere in 32 bits.
    const auto overlaps = [&rect](const SRect& screen) {
        // Overlap is strict on both axes, so a window that only touches a screen edge counts as
        // not visible. For example, a window at x 1920 beside a screen at x 0 with width 1920
        // fails because 1920 < 1920 is false.
        return int64_t{rect.x} < int64_t{screen.x} + screen.width &&
               int64_t{screen.x} < int64_t{rect.x} + rect.width &&
               int64_t{rect.y} < int64_t{screen.y} + screen.height &&
               int64_t{screen.y} < int64_t{rect.y} + rect.height;
    };
    // An empty screen list makes every window count as not visible.
    for (const SRect& screen : screens)
        if (overlaps(screen))
            return true;
    return false;
}

RegistrySettings::RegistrySettings(std::string subKey)
    : m_sSubKey(subKey.empty() ? kDefaultSubKey : std::move(subKey))
{
    // A failure here is only absorbed. Later calls still try the store again on their own.
    try {
        // Opens or creates the key; a store that does not parse is set aside for a new one.
        CKeyStore(EHive::CurrentUser).CreateKey(m_sSubKey);
    } catch (CVtException&) {
        // Without the key every read gives its default and every write is dropped.
    }
}

RegistrySettings::~RegistrySettings() = default;

void RegistrySettings::OpenKey()
{
    // Any previously kept store is dropped first, so a failed open leaves no stale key and later
    // calls fall back to per-call stores.
    m_pKey.reset();
    try {
        auto store = std::make_unique<CKeyStore>(EHive::CurrentUser);
        // The store is kept only when the subkey exists. Otherwise each call opens its own.
        if (store->KeyExists(m_sSubKey))
            m_pKey = std::move(store);
    } catch (CVtException&) {
        // No key is kept; each call opens the key for itself.
    }
}

void RegistrySettings::CloseKey()
{
    // From here on, every read or write opens the store for itself.
    m_pKey.reset();
}

std::optional<int32_t> RegistrySettings::ReadDword(const std::string& name) const
{
    return AsDword(ReadValue(m_pKey.get(), m_sSubKey, name));
}

std::optional<std::string> RegistrySettings::ReadString(const std::string& name) const
{
    std::optional<SValue> value = ReadValue(m_pKey.get(), m_sSubKey, name);
    // A value stored as a number under a string name counts as missing.
    if (!value || value->type != EValueType::Text)
        return std::nullopt;
    return std::move(value->data);
}

bool RegistrySettings::ReadBool(const std::string& name, bool defaultValue) const
{
    bool failed = false;
    const std::optional<SValue> value = ReadValue(m_pKey.get(), m_sSubKey, name, &failed);
    // A store failure gives false whatever defaultValue is, while a missing value gives
    // defaultValue.
    if (failed)
        return false;
    if (!value)
        return defaultValue;
    // A value of the wrong type or size reads as 0, which is false. Any nonzero integer is true.
    return AsDword(value).value_or(0) != 0;
}

void RegistrySettings::WriteDword(const std::string& name, int32_t value)
{
    WriteValue(m_pKey.get(), m_sSubKey, name, SValue::Int32(value));
}

void RegistrySettings::WriteString(const std::string& name, const std::string& value)
{
    WriteValue(m_pKey.get(), m_sSubKey, name, SValue::Text(value));
}

std::optional<int32_t> RegistrySettings::CheckPositionControlX() const
{
    return ReadDword(kConPosX);
}

std::optional<int32_t> RegistrySettings::CheckPositionControlY() const
{
    return ReadDword(kConPosY);
}

std::optional<int32_t> RegistrySettings::CheckSizeControlWidth() const
{
    return ReadDword(kConSizeWidth);
}

std::optional<int32_t> RegistrySettings::CheckSizeControlHeight() const
{
    return ReadDword(kConSizeHeight);
}

std::optional<int32_t> RegistrySettings::CheckPositionViewX() const
{
    return ReadDword(kViewPosX);
}

std::optional<int32_t> RegistrySettings::CheckPositionViewY() const
{
    return ReadDword(kViewPosY);
}

std::optional<int32_t> RegistrySettings::CheckSizeViewWidth() const
{
    return ReadDword(kViewSizeWidth);
}

std::optional<int32_t> RegistrySettings::CheckSizeViewHeight() const
{
    return ReadDword(kViewSizeHeight);
}

bool RegistrySettings::CheckMaxView() const
{
    return ReadBool(kViewMax, false);
}

std::optional<std::string> RegistrySettings::CheckScreenshotName() const
{
    return ReadString(kScreenshotName);
}

std::optional<std::string> RegistrySettings::CheckExportFileType() const
{
    return ReadString(kExportFileType);
}

std::optional<std::string> RegistrySettings::CheckExportFilePrefix() const
{
    return ReadString(kExportFilePrefix);
}

void RegistrySettings::ReportReadError() const
{
    // The flag is changed inside a const method, so each settings object writes the console line
    // at most once.
    if (m_bReadErrorReported)
        return;
    m_bReadErrorReported = true;
    Console::Write(kReadError);
}

SStartSettings ReadStartSettings(RegistrySettings& settings, const std::vector<SRect>& screens,
                                 const SRect& designerControl, const std::string& picturesFolder)
{
    SStartSettings result;

    // A stored folder is used as it is, without checking that it exists.
    if (std::optional<std::string> folder = settings.CheckScreenshotName()) {
        result.captureFolder = std::move(*folder);
    } else {
        result.captureFolder = DefaultCaptureFolder(picturesFolder);
        // A folder that cannot be made shows up when an export lists it.
        std::error_code ignored;
        // The folder ends with "/", so parent_path is the folder itself
        // ("/pics/KelvaneView_Images/" gives "/pics/KelvaneView_Images"), and that folder and its
        // parents are created.
        std::filesystem::create_directories(
            std::filesystem::path(result.captureFolder).parent_path(), ignored);
        // Written back so that later starts read the stored folder instead of deriving it again.
        settings.WriteString(kScreenshotName, result.captureFolder);
    }

    // The control window's geometry as one unit: the runtime's key must hold "ConPosX" as a
    // 32-bit integer, then all four values must be readable.
    std::optional<SRect> stored;
    try {
        // If the open throws, or GetValueInt32 below throws, the key-store reads are skipped and
        // nothing counts as stored.
        const CVtRegistryKey key =
            CVtRegistryKey::Open(CVtRegistryKey::ERootKey::CurrentUser, kGeometryCheckKey,
                                 CVtRegistryKey::EAccess::AllAccess, CVtRegistryKey::EArch::View32);
        // Only whether this throws matters. The value is discarded, and the rectangle comes from
        // the key store.
        key.GetValueInt32(kConPosX);
        stored = ReadRect(settings.CheckPositionControlX(), settings.CheckPositionControlY(),
                          settings.CheckSizeControlWidth(), settings.CheckSizeControlHeight());
    } catch (CVtException&) {
        // The key cannot be opened, or "ConPosX" is missing or of another kind: nothing stored.
    }
    if (stored) {
        // Only the stored position is used. The size is taken from designerControl, so a stored
        // width and height have no effect here.
        SRect rect{stored->x, stored->y, designerControl.width, designerControl.height};
        if (!isWindowVisible(rect, screens)) {
            Console::Write(kNotVisible);
            // The control window moves to (20, 20), while the viewer window uses (60, 60), so the
            // two do not stack exactly.
            rect.x = 20;
            rect.y = 20;
        }
        result.controlGeometry = rect;
    } else {
        // Shares the once-only console line with ReadViewerGeometry.
        settings.ReportReadError();
    }

    if (std::optional<std::string> type = settings.CheckExportFileType()) {
        // An unrecognised stored text gives bmp, not the jpg default, and it is not rewritten.
        result.exportSettings.type = StringToExportFileType(*type);
    } else {
        // A missing type defaults to jpg and is stored, so the next start reads it.
        result.exportSettings.type = EExportFileType::Jpg;
        settings.WriteString(kExportFileType, kExportFileTypeTexts[EExportFileType::Jpg]);
    }

    // A stored prefix that would name files outside the capture folder counts as unreadable.
    std::optional<std::string> prefix = settings.CheckExportFilePrefix();
    // A prefix containing "/" or starting with "." is replaced by the default, and the default
    // overwrites it in the store.
    if (prefix && ExportPrefixProblem(*prefix) == nullptr) {
        result.exportSettings.prefix = std::move(*prefix);
    } else {
        result.exportSettings.prefix = kDefaultPrefix;
        settings.WriteString(kExportFilePrefix, kDefaultPrefix);
    }
    return result;
}

std::optional<SViewerGeometry> ReadViewerGeometry(const RegistrySettings& settings,
                                                  const std::vector<SRect>& screens)
{
    std::optional<SRect> rect =
        ReadRect(settings.CheckPositionViewX(), settings.CheckPositionViewY(),
                 settings.CheckSizeViewWidth(), settings.CheckSizeViewHeight());
    // A missing viewer rectangle gives nothing, so the caller keeps its own geometry.
    if (!rect) {
        settings.ReportReadError();
        return std::nullopt;
    }
    if (!isWindowVisible(*rect, screens)) {
        Console::Write(kNotVisible);
        rect->x = 60;
        rect->y = 60;
    }
    // The maximised flag is read separately. A store failure or a missing value gives false.
    return SViewerGeometry{*rect, settings.CheckMaxView()};
}

void WriteShutdownSettings(RegistrySettings& settings, const std::string& captureFolder,
                           const SExportSettings& exportSettings,
                           const std::optional<SRect>& controlGeometry,
                           const std::optional<SViewerGeometry>& viewerGeometry)
{
    // Each write goes through the kept store if there is one. A failed write is dropped without
    // notice.
    settings.WriteString(kScreenshotName, captureFolder);
    settings.WriteString(kExportFileType, ExportFileTypeToString(exportSettings.type));
    settings.WriteString(kExportFilePrefix, exportSettings.prefix);
    // An absent geometry leaves the stored values as they are.
    if (controlGeometry)
        WriteRect(settings, *controlGeometry, kConPosX, kConPosY, kConSizeHeight, kConSizeWidth);
    if (viewerGeometry) {
        WriteRect(settings, viewerGeometry->rect, kViewPosX, kViewPosY, kViewSizeHeight,
                  kViewSizeWidth);
        settings.WriteDword(kViewMax, viewerGeometry->maximised ? 1 : 0);
    }
}

} // namespace Vt::KelvaneView
