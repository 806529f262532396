/*
 * Tests how the viewer's settings are kept between runs. RegistrySettings reads and writes typed
 * values under one subkey of the current user's key store, and the free functions
 * ReadStartSettings, ReadViewerGeometry and WriteShutdownSettings turn those values into start-up
 * settings and write them back at close. The fixture points XDG_CONFIG_HOME at a fresh temporary
 * folder so that each test gets its own user hive, and it collects console output in a string so
 * that tests can check which messages were printed. Most tests follow a run's order: construct,
 * OpenKey, read start settings, read viewer geometry, then write shutdown settings. Other tests
 * cover missing, wrong-kind, malformed and unreadable stores, windows left on detached monitors,
 * export-type text and screen overlap.
 */
#include "RegistrySettings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ViewerConsole.h"
#include "store/CKeyStore.h"

using namespace Vt::KelvaneView;
using Vt::Store::CKeyStore;
using Vt::Store::EHive;
using Vt::Store::SValue;

namespace {

namespace fs = std::filesystem;

// Subkey that a default-constructed RegistrySettings creates and uses, as the first test shows by
// checking KeyExists right after construction.
constexpr const char* kKey = "Software\\Veltano\\VtKelvane";
// Printed once per start when a stored value is missing or has the wrong kind; a matching
// ReadViewerGeometry call after that prints nothing more.
constexpr const char* kReadError = "error reading register\n";
constexpr const char* kNotVisible = "Main window not visible. Reset position to main display\n";

// One 1920x1080 main display at the origin, so any rectangle that misses 0..1919 by 0..1079 counts
// as off-screen.
const std::vector<SRect> kScreens = {{0, 0, 1920, 1080}};
// Only the 317x650 size is carried into results; the control window always takes this size, and
// its 50,50 position never appears in any expectation.
const SRect kDesignerControl = {50, 50, 317, 650};

// A private user hive and pictures folder, and the console lines, for one test.
class RegistrySettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place, so it needs the writable buffer from
        // data(); a null result aborts SetUp before any environment is changed.
        std::string pattern = (fs::temp_directory_path() / "vt-viewer-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // The previous value is saved so that TearDown can restore it, or unset the variable if it
        // was never set.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_savedConfig = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
        // The lambda captures this, so TearDown must clear the sink before the fixture is
        // destroyed.
        Console::SetSink([this](std::string_view text) { m_console.append(text); });
    }
    void TearDown() override
    {
        Console::SetSink({});
        // Restoring the environment keeps later tests in the same process from finding a store
        // inside a folder that has already been removed.
        m_savedConfig ? ::setenv("XDG_CONFIG_HOME", m_savedConfig->c_str(), 1)
                      : ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_folder);
    }

    // This folder is never created by the fixture; it appears only when ReadStartSettings makes
    // the default capture folder with its parents.
    std::string Pictures() const { return (m_folder / "home" / "Pictures").string(); }
    // The capture folder of an earlier run; never made.
    std::string Shots() const { return (m_folder / "shots").string() + "/"; }

    // The store as another process sees it.
    std::optional<SValue> Stored(const char* name) const
    {
        return CKeyStore(EHive::CurrentUser).ReadValue(kKey, name);
    }
    void Store(const char* name, const SValue& value)
    {
        CKeyStore store(EHive::CurrentUser);
        store.CreateKey(kKey);
        store.WriteValue(kKey, name, value);
    }
    // Builds the four names from the prefix, so "Con" gives ConPosX, ConPosY, ConSizeWidth and
    // ConSizeHeight, each stored as Int32.
    void StoreRect(const char* prefix, const SRect& rect, const char* posName = "Pos",
                   const char* sizeName = "Size")
    {
        const std::string pos = std::string(prefix) + posName;
        const std::string size = std::string(prefix) + sizeName;
        Store((pos + "X").c_str(), SValue::Int32(rect.x));
        Store((pos + "Y").c_str(), SValue::Int32(rect.y));
        Store((size + "Width").c_str(), SValue::Int32(rect.width));
        Store((size + "Height").c_str(), SValue::Int32(rect.height));
    }
    // Every value the viewer keeps, as written by an earlier run.
    void StoreAll()
    {
        // Together these write twelve values: four for each window, ViewMax, and the three capture
        // and export values.
        StoreRect("Con", {100, 200, 317, 650});
        StoreRect("View", {300, 400, 640, 480});
        Store("ViewMax", SValue::Int32(1));
        Store("ScreenshotName", SValue::Text(Shots()));
        Store("ExportFileType", SValue::Text("png"));
        Store("ExportFilePrefix", SValue::Text("Cell_"));
    }

    fs::path m_folder;
    std::optional<std::string> m_savedConfig;
    std::string m_console;
};

TEST_F(RegistrySettingsTest, FirstStartWritesTheDefaultsAndASecondRunReadsWhatTheFirstClosed)
{
    SStartSettings start;
    {
        RegistrySettings settings;
        EXPECT_TRUE(CKeyStore(EHive::CurrentUser).KeyExists(kKey));
        settings.OpenKey();
        // Every value is missing here, so the control geometry stays empty, while the capture
        // folder, export type and prefix fall back to defaults that are written at once.
        start = ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());

        const std::string folder = Pictures() + "/KelvaneView_Images/";
        EXPECT_EQ(start.captureFolder, folder);
        EXPECT_TRUE(fs::is_directory(folder)); // made with its missing parents
        EXPECT_FALSE(start.controlGeometry);
        EXPECT_EQ(start.exportSettings.type, EExportFileType::Jpg);
        EXPECT_EQ(start.exportSettings.prefix, "VtImg_");
        EXPECT_EQ(m_console, kReadError);
        // Only the three defaults are written during start-up.
        EXPECT_EQ(
            CKeyStore(EHive::CurrentUser).ListValues(kKey),
            (std::vector<std::string>{"ExportFilePrefix", "ExportFileType", "ScreenshotName"}));
        EXPECT_EQ(Stored("ScreenshotName"), SValue::Text(folder));
        EXPECT_EQ(Stored("ExportFileType"), SValue::Text("jpg"));
        EXPECT_EQ(Stored("ExportFilePrefix"), SValue::Text("VtImg_"));

        // The viewer window's values are missing too: said once is enough.
        m_console.clear();
        EXPECT_FALSE(ReadViewerGeometry(settings, kScreens));
        EXPECT_EQ(m_console, "");

        // Changes the export settings so that the second run can show it reads what this close
        // wrote rather than the defaults.
        start.exportSettings = {EExportFileType::Png, "Run1_"};
        WriteShutdownSettings(settings, start.captureFolder, start.exportSettings,
                              SRect{-10, 700, 317, 650},
                              SViewerGeometry{{400, 50, 800, 472}, true});
        // Twelve values: four control and four viewer values, ViewMax, plus the three written at
        // start and rewritten here.
        EXPECT_EQ(CKeyStore(EHive::CurrentUser).ListValues(kKey)->size(), 12u);
    }

    m_console.clear();
    RegistrySettings second;
    second.OpenKey();
    const SStartSettings again = ReadStartSettings(second, kScreens, kDesignerControl, Pictures());
    EXPECT_EQ(m_console, "");
    EXPECT_EQ(again.captureFolder, start.captureFolder);
    EXPECT_EQ(again.exportSettings.type, EExportFileType::Png);
    EXPECT_EQ(again.exportSettings.prefix, "Run1_");
    // The saved control rectangle spans x -10..307 and y 700..1350, which still overlaps the
    // 1920x1080 screen, so it is kept as it is and not moved.
    EXPECT_EQ(again.controlGeometry, (SRect{-10, 700, 317, 650}));
    const std::optional<SViewerGeometry> viewer = ReadViewerGeometry(second, kScreens);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->rect, (SRect{400, 50, 800, 472}));
    EXPECT_TRUE(viewer->maximised);
    EXPECT_EQ(Stored("ConPosX"), SValue::Int32(-10));
    EXPECT_EQ(Stored("ViewMax"), SValue::Int32(1));
}

TEST_F(RegistrySettingsTest, StoredValuesAreUsedAsTheyAreAndNothingIsWrittenAtStart)
{
    StoreAll();
    // The hive's modification time is the evidence that reading stored values writes nothing back.
    const fs::file_time_type before =
        fs::last_write_time(CKeyStore::GetHivePath(EHive::CurrentUser));
    RegistrySettings settings;
    settings.OpenKey();
    const SStartSettings start =
        ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());

    EXPECT_EQ(start.captureFolder, Shots());
    EXPECT_FALSE(fs::exists(Shots())); // a stored folder is not made
    EXPECT_EQ(start.exportSettings.type, EExportFileType::Png);
    EXPECT_EQ(start.exportSettings.prefix, "Cell_");
    EXPECT_EQ(start.controlGeometry, (SRect{100, 200, 317, 650}));
    EXPECT_EQ(m_console, "");
    EXPECT_EQ(fs::last_write_time(CKeyStore::GetHivePath(EHive::CurrentUser)), before);
}

TEST_F(RegistrySettingsTest, ControlWindowKeepsTheFixedSizeWhateverSizeIsStored)
{
    StoreRect("Con", {100, 200, 5, 5});
    // No OpenKey call here: ReadStartSettings still reads the stored values, and the stored 5x5
    // size is replaced by the 317x650 size of kDesignerControl.
    RegistrySettings settings;
    const SStartSettings start =
        ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
    EXPECT_EQ(start.controlGeometry, (SRect{100, 200, 317, 650}));
}

TEST_F(RegistrySettingsTest, AnUnreadableControlValueSkipsOnlyTheControlGeometry)
{
    // Each case breaks one control value by removing it or storing it as text, a 64-bit integer or
    // raw bytes instead of Int32; only an Int32 counts as readable.
    const struct
    {
        const char* name;
        std::optional<SValue> value; // nothing: the value is missing
    } cases[] = {
        {"ConPosX", SValue::Text("100")},
        {"ConPosX", SValue::Int64(100)},
        {"ConPosY", SValue::Text("200")},
        {"ConSizeHeight", std::nullopt},
        {"ConSizeWidth", SValue::Binary(std::string("\x3d\x01\0\0", 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole key first stops the previous case's broken value from leaking into
        // this one; StoreAll then rewrites every value before one is broken again.
        CKeyStore(EHive::CurrentUser).DeleteKey(kKey);
        StoreAll();
        CKeyStore store(EHive::CurrentUser);
        store.DeleteValue(kKey, c.name);
        if (c.value)
            store.WriteValue(kKey, c.name, *c.value);
        m_console.clear();

        RegistrySettings settings;
        settings.OpenKey();
        const SStartSettings start =
            ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
        EXPECT_FALSE(start.controlGeometry);
        EXPECT_EQ(m_console, kReadError);
        EXPECT_EQ(start.captureFolder, Shots());
        EXPECT_EQ(start.exportSettings.type, EExportFileType::Png);
        EXPECT_EQ(start.exportSettings.prefix, "Cell_");
        // The broken control value has no effect on the viewer window's values, which are read
        // separately and still give the stored rectangle.
        const std::optional<SViewerGeometry> viewer = ReadViewerGeometry(settings, kScreens);
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->rect, (SRect{300, 400, 640, 480}));
    }
}

TEST_F(RegistrySettingsTest, WindowsOfAMonitorNoLongerAttachedMoveToTheMainDisplay)
{
    StoreAll();
    // x 2500..2817 lies entirely right of the 1920-wide screen, so the control window is moved to
    // 20,20 and keeps its 317x650 size.
    StoreRect("Con", {2500, 100, 317, 650});  // was on a monitor right of the main one
    // x -900..-100 lies entirely left of the screen, so the viewer window is moved to 60,60 and
    // keeps its 800x472 size and its maximised flag.
    StoreRect("View", {-900, 100, 800, 472}); // was on a monitor left of it
    RegistrySettings settings;
    settings.OpenKey();

    const SStartSettings start =
        ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
    EXPECT_EQ(start.controlGeometry, (SRect{20, 20, 317, 650}));
    EXPECT_EQ(m_console, kNotVisible);

    m_console.clear();
    const std::optional<SViewerGeometry> viewer = ReadViewerGeometry(settings, kScreens);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->rect, (SRect{60, 60, 800, 472}));
    EXPECT_TRUE(viewer->maximised);
    EXPECT_EQ(m_console, kNotVisible);

    // With the left monitor attached again the viewer window stays where it was.
    m_console.clear();
    // The second screen covers x -1280..-1, which the stored viewer rectangle overlaps, so no
    // reset takes place and no message is printed.
    const std::vector<SRect> twoScreens = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
    EXPECT_EQ(ReadViewerGeometry(settings, twoScreens)->rect, (SRect{-900, 100, 800, 472}));
    EXPECT_EQ(m_console, "");
}

TEST_F(RegistrySettingsTest, ClosingWhileMinimisedKeepsTheStoredGeometry)
{
    StoreAll();
    RegistrySettings settings;
    settings.OpenKey();
    // Empty geometries stand for windows that have no usable position at close, so the stored Con,
    // View and ViewMax values from StoreAll are left untouched; only the capture folder and export
    // settings are written.
    WriteShutdownSettings(settings, "/data/other/", {EExportFileType::Bmp, "X_"}, std::nullopt,
                          std::nullopt);

    EXPECT_EQ(Stored("ScreenshotName"), SValue::Text("/data/other/"));
    EXPECT_EQ(Stored("ExportFileType"), SValue::Text("bmp"));
    EXPECT_EQ(Stored("ExportFilePrefix"), SValue::Text("X_"));
    EXPECT_EQ(Stored("ConPosX"), SValue::Int32(100));
    EXPECT_EQ(Stored("ConSizeHeight"), SValue::Int32(650));
    EXPECT_EQ(Stored("ViewPosY"), SValue::Int32(400));
    EXPECT_EQ(Stored("ViewMax"), SValue::Int32(1));
}

TEST_F(RegistrySettingsTest, ExportTypeTextSurvivesARestartAndIsRewrittenInLowerCase)
{
    const struct
    {
        const char* stored;
        EExportFileType::ID read;
        const char* written;
    } cases[] = {
        {"j2k", EExportFileType::J2k, "j2k"},
        {"PNG", EExportFileType::Bmp, "bmp"},
        {"jpeg", EExportFileType::Bmp, "bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreAll();
        Store("ExportFileType", SValue::Text(c.stored));
        m_console.clear();
        RegistrySettings settings;
        settings.OpenKey();
        const SStartSettings start =
            ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
        EXPECT_EQ(start.exportSettings.type, c.read);
        EXPECT_EQ(Stored("ExportFileType"), SValue::Text(c.stored)); // kept until the close
        EXPECT_EQ(m_console, "");

        WriteShutdownSettings(settings, start.captureFolder, start.exportSettings,
                              start.controlGeometry, std::nullopt);
        EXPECT_EQ(Stored("ExportFileType"), SValue::Text(c.written));
    }
}

TEST_F(RegistrySettingsTest, ExportTypeOfTheOtherKindFallsBackToJpegAndIsRewritten)
{
    StoreAll();
    // Unlike unknown text, a value of the wrong kind is replaced at start: both the type and the
    // prefix fall back to the defaults, which are written back during ReadStartSettings.
    Store("ExportFileType", SValue::Int32(3));
    Store("ExportFilePrefix", SValue::Int32(7));
    RegistrySettings settings;
    const SStartSettings start =
        ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
    EXPECT_EQ(start.exportSettings.type, EExportFileType::Jpg);
    EXPECT_EQ(start.exportSettings.prefix, "VtImg_");
    EXPECT_EQ(Stored("ExportFileType"), SValue::Text("jpg"));
    EXPECT_EQ(Stored("ExportFilePrefix"), SValue::Text("VtImg_"));
}

// A stored prefix that would name files outside the capture folder is replaced by the default,
// which is written back; other prefixes are used as they are.
TEST_F(RegistrySettingsTest, AStoredPrefixLeavingTheCaptureFolderFallsBackAndIsRewritten)
{
    struct SCase
    {
        const char* stored;
        const char* used;
    };
    // Prefixes holding a path separator or equal to ".." are replaced and written back, whereas a
    // dot inside a name and the empty prefix are kept, which the second check confirms by finding
    // them unchanged in the store.
    const SCase cases[] = {{"../VtImg_", "VtImg_"},  {"/tmp/VtImg_", "VtImg_"},
                           {"sub/VtImg_", "VtImg_"}, {"..", "VtImg_"},
                           {"Cell.v2_", "Cell.v2_"}, {"", ""}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreAll();
        Store("ExportFilePrefix", SValue::Text(c.stored));
        RegistrySettings settings;
        const SStartSettings start =
            ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
        EXPECT_EQ(start.exportSettings.prefix, c.used);
        EXPECT_EQ(Stored("ExportFilePrefix"), SValue::Text(c.used));
    }
}

TEST(ExportFileTypeText, EachTypeHasItsTextAndAnUnknownOneIsBmp)
{
    std::string console;
    // This test has no fixture, so it installs its own sink and clears it at the end.
    Console::SetSink([&console](std::string_view text) { console.append(text); });
    const struct
    {
        EExportFileType::ID type;
        const char* text;
    } cases[] = {{EExportFileType::Bmp, "bmp"},
                 {EExportFileType::Jpg, "jpg"},
                 {EExportFileType::Png, "png"},
                 {EExportFileType::J2k, "j2k"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ExportFileTypeToString(c.type), c.text);
        EXPECT_EQ(StringToExportFileType(c.text), c.type);
    }
    EXPECT_EQ(console, "");
    // Conversion from text is exact: an empty string, upper case, trailing space and unknown names
    // all map to Bmp without printing anything.
    for (const char* text : {"", "JPG", "jpg ", "tif"})
        EXPECT_EQ(StringToExportFileType(text), EExportFileType::Bmp) << text;
    EXPECT_EQ(console, ""); // an unknown text is silent

    // Only conversion to text complains: IDs outside the four known types print a message and give
    // "bmp".
    for (const int value : {4, -1}) {
        console.clear();
        EXPECT_EQ(ExportFileTypeToString(static_cast<EExportFileType::ID>(value)), "bmp");
        EXPECT_EQ(console, "invalid file export format, falling back to bmp\n");
    }
    Console::SetSink({});
}

TEST(WindowVisibility, ARectangleIsVisibleWhenItOverlapsAnyScreen)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    // Right and bottom edges are exclusive; the left screen spans x -1280..-1 and y 0..1023.
    const std::vector<SRect> screens = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
    const struct
    {
        SRect rect;
        bool visible;
    } cases[] = {
        {{100, 100, 317, 650}, true},
        {{1900, 1070, 317, 650}, true},   // one corner pixel on the main screen
        {{1920, 100, 317, 650}, false},   // touches the right edge only
        {{-1597, 100, 317, 650}, false},  // ends where the left screen starts
        {{-1596, 100, 317, 650}, true},   // one column on the left screen
        {{-1280, 1024, 800, 100}, false}, // below the shorter left screen
        {{100, -650, 317, 650}, false},   // above both
        {{100, 100, kMax, kMax}, true},   // right and bottom edges beyond 32 bits
        {{kMax, kMax, kMax, kMax}, false},
        {{kMin, kMin, kMax, kMax}, false}, // ends at (-1, -1)
        {{kMin, 0, kMax, 100}, true},      // ends at x = -1, on the left screen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        EXPECT_EQ(isWindowVisible(c.rect, screens), c.visible);
    }
    // An empty screen list never makes a window visible.
    EXPECT_FALSE(isWindowVisible({100, 100, 317, 650}, {}));
}

TEST_F(RegistrySettingsTest, ValuesOfTheOtherKindReadAsNothing)
{
    Store("Number", SValue::Int32(-5));
    Store("Text", SValue::Text("1"));
    Store("Wide", SValue::Int64(1));
    Store("Zero", SValue::Int32(0));
    // A const object is enough for reading; each read takes its value only from the matching kind
    // and otherwise gives nothing.
    const RegistrySettings settings;
    EXPECT_EQ(settings.ReadDword("Number"), -5);
    EXPECT_EQ(settings.ReadDword("Text"), std::nullopt);
    EXPECT_EQ(settings.ReadDword("Wide"), std::nullopt);
    EXPECT_EQ(settings.ReadString("Text"), "1");
    EXPECT_EQ(settings.ReadString("Number"), std::nullopt);
    EXPECT_EQ(settings.ReadString("Missing"), std::nullopt);

    const struct
    {
        const char* name;
        bool defaultValue;
        bool expected;
    } bools[] = {
        {"Number", false, true},   {"Zero", true, false}, {"Missing", true, true},
        {"Missing", false, false}, {"Text", true, false}, {"Wide", true, false},
    };
    for (const auto& c : bools)
        EXPECT_EQ(settings.ReadBool(c.name, c.defaultValue), c.expected)
            << c.name << " default " << c.defaultValue;
}

TEST_F(RegistrySettingsTest, AnotherSubKeyIsCreatedAndUsedOnItsOwn)
{
    const char* other = "Software\\Veltano\\Other";
    // Passing a subkey makes the object create and write only there; the default key is never
    // created.
    RegistrySettings settings(other);
    settings.WriteString("ScreenshotName", "/x/");
    EXPECT_EQ(CKeyStore(EHive::CurrentUser).ReadValue(other, "ScreenshotName"),
              SValue::Text("/x/"));
    EXPECT_FALSE(CKeyStore(EHive::CurrentUser).KeyExists(kKey));
}

TEST_F(RegistrySettingsTest, WritesToAKeyRemovedSinceStartAreDropped)
{
    RegistrySettings settings;
    CKeyStore(EHive::CurrentUser).DeleteKey(kKey);
    // The key was removed after construction, so OpenKey finds nothing to open, and later writes
    // are dropped rather than creating the key again, both while open and after CloseKey.
    settings.OpenKey(); // the key is missing: none is kept
    settings.WriteDword("ConPosX", 1);
    settings.CloseKey();
    settings.WriteDword("ConPosY", 1);
    EXPECT_FALSE(CKeyStore(EHive::CurrentUser).KeyExists(kKey));
}

// A store that does not parse is set aside at start: this run reads the defaults and what it
// writes is there for the next run.
TEST_F(RegistrySettingsTest, AMalformedStoreGivesTheDefaultsAndAFreshStoreKeepsThisRun)
{
    const fs::path hive = CKeyStore::GetHivePath(EHive::CurrentUser);
    fs::create_directories(hive.parent_path());
    // Content that the store cannot parse; the store writes a diagnostic to stderr, which is
    // captured to check it.
    std::ofstream(hive) << "not a key store\n";

    testing::internal::CaptureStderr();
    {
        RegistrySettings settings;
        settings.OpenKey();
        const SStartSettings start =
            ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
        EXPECT_EQ(start.captureFolder, Pictures() + "/KelvaneView_Images/");
        EXPECT_FALSE(start.controlGeometry);
        EXPECT_EQ(start.exportSettings.type, EExportFileType::Jpg);
        EXPECT_EQ(start.exportSettings.prefix, "VtImg_");
        EXPECT_EQ(m_console, kReadError);
        EXPECT_FALSE(ReadViewerGeometry(settings, kScreens));
        WriteShutdownSettings(settings, start.captureFolder, {EExportFileType::Png, "Run1_"},
                              SRect{10, 20, 317, 650}, SViewerGeometry{{30, 40, 640, 480}, false});
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Malformed key store file"),
              std::string::npos);

    // The store set aside at start is replaced by a new one, which holds all twelve values written
    // at this close.
    const auto values = CKeyStore(EHive::CurrentUser).ListValues(kKey);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 12u);
    EXPECT_EQ(Stored("ExportFilePrefix"), SValue::Text("Run1_"));
    EXPECT_EQ(Stored("ConPosY"), SValue::Int32(20));
    size_t kept = 0;
    // The unparsable file is kept beside the new store under a name starting with
    // "registry.malformed-", with its content unchanged and exactly one such copy.
    for (const auto& entry : fs::directory_iterator(hive.parent_path()))
        if (entry.path().filename().string().starts_with("registry.malformed-")) {
            std::ifstream in(entry.path());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a key store\n");
            ++kept;
        }
    EXPECT_EQ(kept, 1u);
}

// A store that cannot be read at all gives the defaults and takes no write.
TEST_F(RegistrySettingsTest, AnUnreadableStoreGivesTheDefaultsWithoutAFault)
{
    const fs::path hive = CKeyStore::GetHivePath(EHive::CurrentUser);
    // A directory at the hive path makes reading fail outright instead of failing to parse.
    fs::create_directories(hive); // a folder where the file belongs

    testing::internal::CaptureStderr();
    RegistrySettings settings;
    settings.OpenKey();
    const SStartSettings start =
        ReadStartSettings(settings, kScreens, kDesignerControl, Pictures());
    EXPECT_EQ(start.captureFolder, Pictures() + "/KelvaneView_Images/");
    EXPECT_FALSE(start.controlGeometry);
    EXPECT_EQ(start.exportSettings.type, EExportFileType::Jpg);
    EXPECT_EQ(start.exportSettings.prefix, "VtImg_");
    EXPECT_EQ(m_console, kReadError);
    EXPECT_FALSE(ReadViewerGeometry(settings, kScreens));
    // With no readable store, CheckMaxView reports false.
    EXPECT_FALSE(settings.CheckMaxView());
    // The first write put the folder aside: the new store reads again, a missing value as the
    // default.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(" is not a file"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(hive));
    EXPECT_TRUE(settings.ReadBool("ViewMax", true));
    // A default SViewerGeometry is passed, so the viewer values are written in their default form;
    // the final read only checks that the capture folder round-trips through the new store.
    WriteShutdownSettings(settings, start.captureFolder, start.exportSettings, kDesignerControl,
                          SViewerGeometry{});
    EXPECT_EQ(ReadStartSettings(settings, kScreens, kDesignerControl, Pictures()).captureFolder,
              start.captureFolder);
}

} // namespace
