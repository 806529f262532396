/*
 * Tests CKeyStore, which keeps keys and typed values of one hive in a text file whose location
 * comes from environment variables. The fixture makes a fresh temporary folder and points
 * XDG_CONFIG_HOME and VT_MACHINE_CONFIG_DIR into it, so every test starts with no hive files and
 * leaves no trace. The tests cover how hive paths are chosen, round trips of every value type,
 * case rules for names, replacing the file through a temporary file and a rename, and refusing or
 * moving aside malformed files. Forked child processes check a writer killed part-way and two
 * writers working at once.
 */
#include "store/CKeyStore.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/Testing/CScopedEnv.h"
#include "Vt/Testing/ExceptionText.h"

using namespace Vt::Store;
using Vt::Testing::CatchChain;
using Vt::Testing::CScopedEnv;

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so that CR and NUL bytes come back unchanged; a file that
// cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first so a test can plant a hive before any store has made its
// folder; binary mode writes "\r\n" and embedded NULs exactly as given.
void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Hives in a fresh temporary folder.
class CKeyStoreTest : public ::testing::Test
{
protected:
    // mkdtemp replaces the XXXXXX in the buffer in place, so the folder name is read back from the
    // same string; the environment overrides are built only after that succeeds, which is why they
    // are held in optionals.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vt-keystore-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_user.emplace("XDG_CONFIG_HOME", (m_folder + "/user").c_str());
        m_machine.emplace("VT_MACHINE_CONFIG_DIR", (m_folder + "/machine").c_str());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The user hive lies under a "Veltano" folder in XDG_CONFIG_HOME, while the machine hive lies
    // directly in VT_MACHINE_CONFIG_DIR as "registry".
    std::string UserHive() const { return m_folder + "/user/Veltano/registry"; }

    std::string m_folder;
    std::optional<CScopedEnv> m_user;
    std::optional<CScopedEnv> m_machine;
};

TEST_F(CKeyStoreTest, HivePathsFollowTheEnvironment)
{
    EXPECT_EQ(CKeyStore::GetHivePath(EHive::CurrentUser), UserHive());
    EXPECT_EQ(CKeyStore::GetHivePath(EHive::LocalMachine), m_folder + "/machine/registry");
    EXPECT_EQ(CKeyStore(EHive::CurrentUser).GetPath(), UserHive());

    // A relative XDG_CONFIG_HOME is passed over for HOME plus "/.config", and an empty machine
    // folder falls back to "/etc/Veltano/registry".
    CScopedEnv home("HOME", "/home/someone");
    CScopedEnv relative("XDG_CONFIG_HOME", "relative/config"); // invalid, so ignored
    CScopedEnv machine("VT_MACHINE_CONFIG_DIR", "");
    EXPECT_EQ(CKeyStore::GetHivePath(EHive::CurrentUser), "/home/someone/.config/Veltano/registry");
    EXPECT_EQ(CKeyStore::GetHivePath(EHive::LocalMachine), "/etc/Veltano/registry");

    // With HOME unset and XDG_CONFIG_HOME ignored, no user folder can be found, so the constructor
    // itself throws; rfind(prefix, 0) == 0 tests that the message begins with the given text.
    CScopedEnv noHome("HOME", nullptr);
    const auto thrown = CatchChain([] { CKeyStore store(EHive::CurrentUser); });
    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.messages[0].rfind("Cannot find the user's configuration folder", 0), 0u);
}

TEST_F(CKeyStoreTest, EveryValueTypeSurvivesARoundTripWithAnyBytes)
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    // Mixes '%', '=', '[', ']' and '\\' from the file's own syntax with CR, LF, tab, DEL, a
    // two-byte UTF-8 sequence and a NUL; the NUL is appended separately because the literal would
    // end at it.
    const std::string hostile = std::string("%41 =[x]\\ \r\n\t\x7F\xC3\xA9 ") + '\0' + "end ";
    const std::vector<std::pair<std::string, SValue>> values = {
        {"int32 min", SValue::Int32(INT32_MIN)},
        {"int32 max", SValue::Int32(INT32_MAX)},
        {"int32 -1", SValue::Int32(-1)},
        {"int64 min", SValue::Int64(INT64_MIN)},
        {"int64 max", SValue::Int64(INT64_MAX)},
        {"", SValue::Text("the default value")},
        {"empty text", SValue::Text("")},
        {"hostile text", SValue::Text(hostile)},
        {"path text", SValue::Text("C:\\Pictures\\KelvaneView_Images\\")},
        {"all bytes", SValue::Binary(allBytes)},
        {"empty binary", SValue::Binary("")},
        {hostile, SValue::Int32(7)},
        {allBytes.substr(1), SValue::Binary("\x01\x02")},
    };
    // hostile.find('\\') is 8, so the key is "Software\\%41 =[x]\\]": two parts below Software,
    // the second one just "]".
    const std::string key = "Software\\" + hostile.substr(0, hostile.find('\\')) + "\\]";

    CKeyStore writer(EHive::CurrentUser);
    writer.CreateKey(key);
    for (const auto& [name, value] : values)
        ASSERT_TRUE(writer.WriteValue(key, name, value)) << name;

    // The second object loads everything from the file, so this tests the file format rather than
    // anything one object keeps in memory; reading also works through a const store.
    const CKeyStore reader(EHive::CurrentUser); // a fresh object reads the file
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(name);
        const std::optional<SValue> read = reader.ReadValue(key, name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->type, value.type);
        EXPECT_EQ(read->data, value.data);
    }
    // All 13 names come back, so names that differ only in bytes such as NUL or control characters
    // stay separate entries.
    EXPECT_EQ(reader.ListValues(key)->size(), values.size());
    // Software has exactly one sub-key, "%41 =[x]", which shows that the "%41" in a name is stored
    // literally and not taken for an escape.
    EXPECT_EQ(*reader.ListSubKeys("Software"),
              std::vector<std::string>{hostile.substr(0, hostile.find('\\'))});

    // Every line of the file is printable text.
    for (char c : ReadFile(UserHive()))
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST_F(CKeyStoreTest, NamesAreCaseInsensitiveAndKeepTheirFirstCase)
{
    // The second CreateKey spells existing parts differently, finds them case-insensitively, and
    // adds only VtKelvane; the stored names keep the case they were first created with.
    CKeyStore store(EHive::CurrentUser);
    store.CreateKey("Software\\Veltano");
    store.CreateKey("SOFTWARE\\VELTANO\\VtKelvane");
    EXPECT_TRUE(store.KeyExists("software\\veltano\\vtkelvane"));
    EXPECT_EQ(*store.ListSubKeys(""), std::vector<std::string>{"Software"});
    EXPECT_EQ(*store.ListSubKeys("software"), std::vector<std::string>{"Veltano"});

    // Both writes reach one value; the listing keeps the first spelling "ConPosX", while the
    // content is that of the second write, 2.
    ASSERT_TRUE(store.WriteValue("software\\veltano\\VTKELVANE", "ConPosX", SValue::Int32(1)));
    ASSERT_TRUE(store.WriteValue("Software\\Veltano\\VtKelvane", "CONPOSX", SValue::Int32(2)));
    EXPECT_EQ(*store.ListValues("Software\\Veltano\\VtKelvane"),
              std::vector<std::string>{"ConPosX"});
    EXPECT_EQ(store.ReadValue("SOFTWARE\\Veltano\\vtkelvane", "conposx"), SValue::Int32(2));

    // Listing order ignores case too; "/" is part of a name, not a separator.
    store.CreateKey("Software\\b");
    store.CreateKey("Software\\A/x");
    // Compared without case, "A/x" < "b" < "Veltano"; plain byte order would put "Veltano" before
    // "b".
    EXPECT_EQ(*store.ListSubKeys("Software"), (std::vector<std::string>{"A/x", "b", "Veltano"}));
    EXPECT_FALSE(store.KeyExists("Software\\A"));
}

TEST_F(CKeyStoreTest, KeysAndValuesComeAndGo)
{
    CKeyStore store(EHive::CurrentUser);
    // Nothing exists yet and nothing is written for a missing key.
    EXPECT_FALSE(store.KeyExists("A"));
    // The root key "" exists even before any file does.
    EXPECT_TRUE(store.KeyExists(""));
    // Writing to a missing key returns false and does not create the key, and no failed call here
    // writes a hive file.
    EXPECT_FALSE(store.WriteValue("A", "v", SValue::Int32(1)));
    EXPECT_FALSE(store.ReadValue("A", "v"));
    EXPECT_FALSE(store.ListSubKeys("A"));
    EXPECT_FALSE(store.DeleteKey("A"));
    EXPECT_FALSE(fs::exists(UserHive()));

    // Dropping the empty parts leaves "A\\B", which creates both A and A\\B.
    store.CreateKey("\\A\\\\B\\"); // empty parts are ignored
    store.CreateKey("A\\BC");
    store.CreateKey("A\\B\\C");
    store.CreateKey("Empty");
    ASSERT_TRUE(store.WriteValue("A\\B\\C", "v", SValue::Text("x")));
    ASSERT_TRUE(store.WriteValue("", "root value", SValue::Int64(5)));
    EXPECT_TRUE(store.KeyExists("A\\B"));
    EXPECT_TRUE(store.KeyExists("Empty")); // a key without values is kept in the file

    // Value names match without case, so "V" removes "v"; deleting it a second time finds nothing
    // and returns false.
    EXPECT_TRUE(store.DeleteValue("A\\B\\C", "V"));
    EXPECT_FALSE(store.DeleteValue("A\\B\\C", "v"));
    EXPECT_FALSE(store.ReadValue("A\\B\\C", "v"));

    // A\\BC survives although its text begins with "A\\B", so deletion follows path parts, not
    // string prefixes.
    EXPECT_TRUE(store.DeleteKey("a\\b")); // with its sub-keys, not its namesakes
    EXPECT_FALSE(store.KeyExists("A\\B\\C"));
    EXPECT_EQ(*store.ListSubKeys("A"), std::vector<std::string>{"BC"});
    EXPECT_EQ(*store.ListSubKeys(""), (std::vector<std::string>{"A", "Empty"}));
    EXPECT_EQ(store.ReadValue("", "Root Value"), SValue::Int64(5));

    // "\\" reduces to the root key, which DeleteKey refuses with an exception rather than
    // returning false.
    EXPECT_EQ(CatchChain([&] { store.DeleteKey("\\"); }).messages,
              std::vector<std::string>{"The root key cannot be deleted"});
    EXPECT_TRUE(CatchChain([&] {
                    // An Int32 value whose data is five bytes long is refused with an exception,
                    // and so is a value whose type is built from the raw id 2.
                    store.WriteValue("A", "v", {EValueType::Int32, "12345"});
                }).thrown);
    EXPECT_TRUE(CatchChain([&] { store.WriteValue("A", "v", {EValueType::ID(2), "x"}); }).thrown);

    // The machine's hive is another store.
    CKeyStore machine(EHive::LocalMachine);
    EXPECT_FALSE(machine.KeyExists("A"));
    machine.CreateKey("M");
    EXPECT_FALSE(store.KeyExists("M"));
    EXPECT_TRUE(fs::exists(m_folder + "/machine/registry"));
}

TEST_F(CKeyStoreTest, AWriteReplacesTheFileWhole)
{
    CKeyStore store(EHive::CurrentUser);
    store.CreateKey("K");
    ASSERT_TRUE(store.WriteValue("K", "v", SValue::Text("old")));
    const std::string oldText = ReadFile(UserHive());
    struct stat before;
    ASSERT_EQ(::stat(UserHive().c_str(), &before), 0);
    // This descriptor stays open across the write below so the test can see whether the old file
    // was changed in place.
    const int reader = ::open(UserHive().c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    // A value of 100000 bytes would make a rewrite in place easy to notice through the descriptor
    // opened above.
    ASSERT_TRUE(store.WriteValue("K", "v", SValue::Text(std::string(100000, 'n'))));

    // The open reader still sees the complete old file; the new one is another inode.
    std::string seen(oldText.size() + 1, '\0');
    // Asking for one byte more than the old size would expose any growth of the file behind the
    // old descriptor.
    EXPECT_EQ(::pread(reader, seen.data(), seen.size(), 0), static_cast<ssize_t>(oldText.size()));
    seen.resize(oldText.size());
    EXPECT_EQ(seen, oldText);
    ::close(reader);
    struct stat after;
    ASSERT_EQ(::stat(UserHive().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The replacement file gets mode 0600 whatever the process umask allows.
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(UserHive()).parent_path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the hive and its lock file remain, so the temporary file used for the write has been
    // renamed onto the hive.
    EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_F(CKeyStoreTest, AFailedWriteLeavesTheOldHiveAndNoTemporaryFile)
{
    CKeyStore store(EHive::CurrentUser);
    store.CreateKey("K");
    const std::string oldText = ReadFile(UserHive());

    // The file size limit makes the write of the temporary file fail half-way.
    struct rlimit saved;
    // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes write fail with EFBIG instead of killing
    // the process; the 8192-byte value cannot fit under a 4096-byte limit.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto thrown =
        CatchChain([&] { store.WriteValue("K", "big", SValue::Binary(std::string(8192, 'b'))); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(thrown.thrown);
    EXPECT_EQ(thrown.typeName, "Vt.ErrnoException");
    // The message names the hive path and not the temporary file, followed by the errno text.
    EXPECT_EQ(thrown.messages[0],
              "Error writing key store file " + UserHive() + ": " + std::strerror(EFBIG));
    EXPECT_EQ(ReadFile(UserHive()), oldText);
    // Two entries mean the half-written temporary file was removed after the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(UserHive()).parent_path()),
                            fs::directory_iterator()),
              2); // the hive and its lock file
}

TEST_F(CKeyStoreTest, MalformedFilesAreRefusedWithTheirLine)
{
    struct SCase
    {
        const char* text;
        int line;
    };
    const SCase cases[] = {
        {"", 1},
        {"\x89PNG\r\n", 1},
        {"VtKeyStore 2\n", 1},
        {"VtKeyStore 1", 1},
        {"VtKeyStore 1\nint32 v=1\n", 2},
        {"VtKeyStore 1\n[K\n", 2},
        {"VtKeyStore 1\n[K]\n[%4]\n", 3},
        {"VtKeyStore 1\n[K]\nfloat v=1\n", 3},
        {"VtKeyStore 1\n[K]\nint32 v\n", 3},
        {"VtKeyStore 1\n[K]\nint32 v=x\n", 3},
        {"VtKeyStore 1\n[K]\nint32 v=\n", 3},
        {"VtKeyStore 1\n[K]\nint32 v=2147483648\n", 3},
        {"VtKeyStore 1\n[K]\nint64 v=1.5\n", 3},
        {"VtKeyStore 1\n[K]\nbinary v=abc\n", 3},
        {"VtKeyStore 1\n[K]\nbinary v=zz\n", 3},
        {"VtKeyStore 1\n[K]\ntext v=%4\n", 3},
        {"VtKeyStore 1\n[K]\ntext v%G0=1\n", 3},
        {"VtKeyStore 1\n[K]\ntext v=carriage return\r\n", 3},
        {"VtKeyStore 1\n[K]\ntext v=1\n[k]\ntext V=2\n", 5},
        {"VtKeyStore 1\n[K]\ntext v=no line end", 3},
    };
    CKeyStore store(EHive::CurrentUser);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(UserHive(), c.text);
        const std::string prefix =
            "Malformed key store file " + UserHive() + ", line " + std::to_string(c.line) + ": ";
        // A value lookup and a listing both refuse the file with one message that starts with the
        // path and the line number.
        for (const auto& thrown : {CatchChain([&] { store.ReadValue("K", "v"); }),
                                   CatchChain([&] { store.ListSubKeys(""); })}) {
            ASSERT_EQ(thrown.messages.size(), 1u);
            EXPECT_EQ(thrown.messages[0].rfind(prefix, 0), 0u) << thrown.messages[0];
        }
        // Readers only report the error; the malformed file is neither moved nor rewritten.
        EXPECT_EQ(ReadFile(UserHive()), c.text); // readers leave the file as it is
    }
}

// What a writer finds: a malformed hive is kept under a time-stamped name and a new one starts.
TEST_F(CKeyStoreTest, AWriterMovesAMalformedHiveAsideAndStartsANewOne)
{
    const fs::path folder = fs::path(UserHive()).parent_path();
    // Lists the entries other than the hive and its lock, that is, the files moved aside.
    const auto asideFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "registry" && entry.path().filename() != "registry.lock")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // The name carries a compact date and time stamp ending in Z; the optional ".2" allows a
    // second file moved aside with the same stamp.
    const std::regex stamped(R"(registry\.malformed-\d{8}T\d{6}Z(\.2)?)");

    CKeyStore store(EHive::CurrentUser);
    WriteFile(UserHive(), "VtKeyStore 1\n[K]\nint32 v=x\n");
    testing::internal::CaptureStderr();
    // CreateKey is the first write and moves the bad hive aside; WriteValue then writes into the
    // new hive.
    store.CreateKey("K");
    ASSERT_TRUE(store.WriteValue("K", "v", SValue::Int32(1)));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.ReadValue("K", "v"), SValue::Int32(1));
    std::vector<std::string> aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0], stamped)) << aside[0];
    EXPECT_EQ(ReadFile((folder / aside[0]).string()), "VtKeyStore 1\n[K]\nint32 v=x\n");
    // stderr gets two lines: the same text as a reader's error, then the name the old file now
    // has.
    EXPECT_EQ(report, "Malformed key store file " + UserHive() + ", line 3: bad value data\n" +
                          "The key store file is kept as " + (folder / aside[0]).string() +
                          "; a new one starts.\n");

    // A change that finds nothing to change still moves the file aside; an earlier one stays.
    WriteFile(UserHive(), "garbage");
    testing::internal::CaptureStderr();
    // The key is missing from the new empty hive, so DeleteKey returns false, but the bad file has
    // already been moved aside and no new hive is written.
    EXPECT_FALSE(store.DeleteKey("K"));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(UserHive()));
    EXPECT_FALSE(store.KeyExists("K"));
    aside = asideFiles();
    ASSERT_EQ(aside.size(), 2u);
    // Sorting puts the newer name second, including its ".2" form when both stamps are equal.
    EXPECT_TRUE(std::regex_match(aside[1], stamped)) << aside[1];
    EXPECT_EQ(ReadFile((folder / aside[1]).string()), "garbage");
}

// A folder in the hive's place goes aside the same way, with what it holds.
TEST_F(CKeyStoreTest, AWriterMovesAFolderInTheHivesPlaceAside)
{
    const fs::path folder = fs::path(UserHive()).parent_path();
    // Writing "inside" creates a folder where the hive file should be.
    WriteFile(UserHive() + "/inside", "kept");
    CKeyStore store(EHive::CurrentUser);
    testing::internal::CaptureStderr();
    store.CreateKey("K");
    const std::string report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.WriteValue("K", "v", SValue::Int32(7)));
    EXPECT_EQ(store.ReadValue("K", "v"), SValue::Int32(7));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("registry.malformed-"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    // The folder was renamed as a whole, so what it held is still inside it.
    EXPECT_EQ(ReadFile((aside[0] / "inside").string()), "kept");
    // A folder gets its own first line, "is not a file", in place of the malformed-line message.
    EXPECT_EQ(report, "The key store " + UserHive() + " is not a file\nThe key store file is kept as " +
                          aside[0].string() + "; a new one starts.\n");
}

// A writer killed before its rename leaves its temporary file; the next writer removes it.
TEST_F(CKeyStoreTest, TheNextWriterRemovesTheTemporaryFileOfAKilledOne)
{
    CKeyStore store(EHive::CurrentUser);
    store.CreateKey("K");
    const std::string oldText = ReadFile(UserHive());
    const fs::path folder = fs::path(UserHive()).parent_path();
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    // Its name starts like a temporary file but it is not one; the cleanup must leave it in place.
    WriteFile((folder / "registry.tmp.notes").string(), "not a writer's"); // stays

    // The file size limit kills the child half-way through its temporary file.
    const pid_t child = ::fork();
    // fork copies the store object, so the child writes through its own copy to the same hive
    // file.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Unlike the previous test, the signal keeps its default action here, so crossing the
        // 4096-byte soft limit kills the child in the middle of writing its temporary file.
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small = {4096, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            store.WriteValue("K", "big", SValue::Binary(std::string(8192, 'b')));
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::vector<std::string> left = names();
    // Four entries: the hive, the lock, the notes file and the killed writer's temporary file; two
    // of them start with "registry.tmp.".
    EXPECT_EQ(left.size(), 4u);
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(),
                      [](const std::string& name) { return name.starts_with("registry.tmp."); }),
        2);
    EXPECT_EQ(ReadFile(UserHive()), oldText);

    // This write also removes the killed writer's temporary file and leaves the notes file where
    // it is.
    ASSERT_TRUE(store.WriteValue("K", "v", SValue::Int32(1)));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"registry", "registry.lock", "registry.tmp.notes"}));
    EXPECT_EQ(store.ReadValue("K", "v"), SValue::Int32(1));
}

TEST_F(CKeyStoreTest, KeyPathsHoldAtMost255Characters)
{
    // A path of 128 parts: each leading part is a key of its own.
    std::string longest = "k";
    // The lengths go 1, 3, 5, ... 255, so the loop stops at exactly 255 characters and 128 parts.
    while (longest.size() < 255)
        longest += "\\k";
    // One more character makes 256, one past the limit.
    const std::string tooLong = longest + "y";

    CKeyStore store(EHive::CurrentUser);
    // The surrounding backslashes add two characters, but empty parts do not count toward the 255.
    store.CreateKey("\\" + longest + "\\"); // empty parts do not count
    ASSERT_TRUE(store.WriteValue(longest, "v", SValue::Int32(1)));
    EXPECT_EQ(CKeyStore(EHive::CurrentUser).ReadValue(longest, "v"), SValue::Int32(1));
    const std::string written = ReadFile(UserHive());
    // The refused CreateKey throws before writing anything, so the file stays byte for byte the
    // same.
    EXPECT_EQ(CatchChain([&] { store.CreateKey(tooLong); }).messages,
              std::vector<std::string>{"The key path is longer than 255 characters"});
    EXPECT_TRUE(ReadFile(UserHive()) == written) << "the refused key was written";

    WriteFile(UserHive(), "VtKeyStore 1\n[K]\n[" + tooLong + "]\n");
    const auto thrown = CatchChain([&] { store.ReadValue("K", "v"); });
    ASSERT_EQ(thrown.messages.size(), 1u);
    EXPECT_EQ(thrown.messages[0], "Malformed key store file " + UserHive() +
                                      ", line 3: the key path is longer than 255 characters");
}

TEST_F(CKeyStoreTest, ConcurrentWritersKeepEachOthersValues)
{
    constexpr int kWriters = 2;
    constexpr int kValues = 40;
    CKeyStore(EHive::CurrentUser).CreateKey("Shared");

    int start[2];
    // The pipe serves as a start gate: each child reads until end of file, which comes only once
    // every copy of the write end is closed.
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char c;
            while (::read(start[0], &c, 1) > 0) {
            } // all writers start when the parent closes the pipe
            try {
                CKeyStore store(EHive::CurrentUser);
                for (int i = 0; i < kValues; ++i)
                    if (!store.WriteValue("Shared", std::to_string(w) + "." + std::to_string(i),
                                          SValue::Int32(i)))
                        ::_exit(2);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);

    // A reader meanwhile always finds a complete hive.
    const CKeyStore reader(EHive::CurrentUser);
    // While any child runs, a reader lists the values, and none of these listings may throw on a
    // half-written hive.
    size_t running = children.size();
    while (running > 0) {
        EXPECT_FALSE(CatchChain([&] { reader.ListValues("Shared"); }).thrown);
        running = 0;
        for (pid_t& pid : children) {
            int status = 0;
            if (pid != 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                // A reaped child is set to 0 so it is neither waited for again nor counted as
                // running.
                pid = 0;
            }
            running += pid != 0;
        }
    }
    // 2 × 40 = 80 values mean no write dropped values the other writer had already stored.
    EXPECT_EQ(reader.ListValues("Shared")->size(), size_t{kWriters * kValues});
}

} // namespace
