/*
 * Checks the registry key wrapper against a file-backed key store kept in a fresh temporary folder
 * for each test. The fixture points the user and machine configuration variables at that folder
 * before creating the user's hive, and restores the environment afterwards, so every open reads
 * files the test controls. Tests open keys through the wrapper and compare the full exception
 * chain, type name, messages, functions and file tag, with what the store and the argument checks
 * produce. Values written through the store after a key is opened are visible through that key.
 */
#include "Vt/CVtRegistryKey.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/Testing/ExceptionText.h"
#include "store/CKeyStore.h"

using namespace Vt;
using Vt::Store::CKeyStore;
using Vt::Store::EHive;
using Vt::Store::SValue;
using Vt::Testing::CatchChain;
using ERootKey = CVtRegistryKey::ERootKey;
using EAccess = CVtRegistryKey::EAccess;
using EArch = CVtRegistryKey::EArch;

namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Veltano\\VtKelvane";

// The head message of an operating-system exception for errno value error.
std::string SystemMessage(int error)
{
    // For ENOENT this gives the prefix, the C library's text for that code and the number in
    // brackets, so expectations follow the platform's wording.
    return std::string("Error accessing registry key: ") + std::strerror(error) + " [" +
           std::to_string(error) + "]";
}

// Both hives in a fresh temporary folder; the user's hive holds kKey.
class CVtRegistryKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer receives the
        // folder's real name.
        std::string pattern = (fs::temp_directory_path() / "vt-registrykey-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // HOME is saved because a test unsets it; an absent variable is recorded as nullopt so
        // TearDown removes it instead of setting it empty.
        for (const char* name : {"XDG_CONFIG_HOME", "VT_MACHINE_CONFIG_DIR", "HOME"}) {
            const char* old = std::getenv(name);
            m_savedEnv.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (m_folder + "/user").c_str(), 1);
        ::setenv("VT_MACHINE_CONFIG_DIR", (m_folder + "/machine").c_str(), 1);
        // Created only after both variables are set, so the store places its file inside the test
        // folder.
        m_user.emplace(EHive::CurrentUser);
        m_user->CreateKey(kKey);
        m_user->WriteValue(kKey, "ConPosX", SValue::Int32(-20));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_savedEnv)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        fs::remove_all(m_folder);
    }

    std::string m_folder;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_savedEnv;
    std::optional<CKeyStore> m_user; // made once the environment names the test's folder
};

TEST_F(CVtRegistryKeyTest, OpensTheSameKeyWithEitherSeparatorInEveryModeAndView)
{
    const struct
    {
        const char* path;
        EAccess::ID access;
        EArch::ID view;
    } cases[] = {
        {"Software/Veltano/VtKelvane", EAccess::AllAccess, EArch::View32},
        {"Software\\Veltano\\VtKelvane", EAccess::AllAccess, EArch::View32},
        {"software/VELTANO\\vtkelvane", EAccess::Read, EArch::Default},
        {"Software/Veltano/VtKelvane/", EAccess::Read, EArch::View64},
    };
    // Either separator, any letter case and a trailing separator name the same key, access mode
    // and view do not change which key opens, and value names ignore case too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CVtRegistryKey key =
            CVtRegistryKey::Open(ERootKey::CurrentUser, c.path, c.access, c.view);
        EXPECT_EQ(key.GetValueInt32("ConPosX"), -20);
        EXPECT_EQ(key.GetValueInt32("conposx"), -20);
    }

    // The machine's hive is the other root.
    EXPECT_EQ(CatchChain([] {
                  // The machine's hive is still empty, so opening there fails with ENOENT although
                  // the user's hive holds the key.
                  CVtRegistryKey::Open(ERootKey::LocalMachine, kKey, EAccess::Read, EArch::Default);
              }).messages,
              std::vector<std::string>{SystemMessage(ENOENT)});
    CKeyStore machine(EHive::LocalMachine);
    machine.CreateKey(kKey);
    machine.WriteValue(kKey, "ConPosX", SValue::Int32(1234));
    EXPECT_EQ(CVtRegistryKey::Open(ERootKey::LocalMachine, kKey, EAccess::Read, EArch::Default)
                  .GetValueInt32("ConPosX"),
              1234);
}

TEST_F(CVtRegistryKeyTest, ChecksRootThenAccessThenView)
{
    const struct
    {
        unsigned root, access, view;
        const char* message;
        const char* function;
    } cases[] = {
        {0, 2, 3, "Invalid root registry key", "Vt::CVtRegistryKey::_GetRootHKey"},
        {3, 0, 0, "Invalid root registry key", "Vt::CVtRegistryKey::_GetRootHKey"},
        {2, 2, 3, "Invalid registry key access type", "Vt::CVtRegistryKey::Open"},
        {1, 1, 3, "Invalid registry key architecture", "Vt::CVtRegistryKey::Open"},
    };
    // With several bad arguments only the first failed check is reported, root before access
    // before view; the root is checked in _GetRootHKey, the other two in Open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto thrown = CatchChain([&] {
            CVtRegistryKey::Open(ERootKey::ID(c.root), kKey, EAccess::ID(c.access), EArch::ID(c.view));
        });
        EXPECT_EQ(thrown.typeName, "Vt.Exception");
        EXPECT_EQ(thrown.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(thrown.functions, std::vector<std::string>{c.function});
        EXPECT_EQ(thrown.files, std::vector<std::string>{"vtregistrykey"});
    }
}

TEST_F(CVtRegistryKeyTest, MissingKeysAndValuesAreSystemErrors)
{
    const auto missingKey = CatchChain([] {
        CVtRegistryKey::Open(ERootKey::CurrentUser, "Software/Veltano/Nothing", EAccess::Read,
                             EArch::Default);
    });
    // A missing key is an operating-system exception with ENOENT raised in Open; a missing value
    // gives the same from GetValueInt32.
    EXPECT_EQ(missingKey.typeName, "Vt.OperatingSystemException");
    EXPECT_EQ(missingKey.messages, std::vector<std::string>{SystemMessage(ENOENT)});
    EXPECT_EQ(missingKey.functions, std::vector<std::string>{"Vt::CVtRegistryKey::Open"});

    const CVtRegistryKey key =
        CVtRegistryKey::Open(ERootKey::CurrentUser, kKey, EAccess::Read, EArch::Default);
    const auto missingValue = CatchChain([&] { key.GetValueInt32("ConPosY"); });
    EXPECT_EQ(missingValue.typeName, "Vt.OperatingSystemException");
    EXPECT_EQ(missingValue.messages, std::vector<std::string>{SystemMessage(ENOENT)});
    EXPECT_EQ(missingValue.functions,
              std::vector<std::string>{"Vt::CVtRegistryKey::GetValueInt32"});
    EXPECT_EQ(missingValue.files, std::vector<std::string>{"vtregistrykey"});

    // The key reads the store as it is now.
    m_user->WriteValue(kKey, "ConPosY", SValue::Int32(77));
    // The key opened earlier sees a value written afterwards.
    EXPECT_EQ(key.GetValueInt32("ConPosY"), 77);
    // Deleting a parent key also removes the opened key, so the next read fails with ENOENT.
    m_user->DeleteKey("Software\\Veltano");
    EXPECT_EQ(CatchChain([&] { key.GetValueInt32("ConPosY"); }).messages,
              std::vector<std::string>{SystemMessage(ENOENT)});
}

TEST_F(CVtRegistryKeyTest, OtherTypesAreRefusedBySize)
{
    const std::string notInt = "Named registry value is not a 32bit integer value";
    const struct
    {
        SValue value;
        std::string message;
    } cases[] = {
        {SValue::Text(""), notInt},
        {SValue::Text("abcd"), notInt},
        {SValue::Binary("\x01\x02"), notInt},
        {SValue::Binary(std::string(4, '\0')), notInt},
        {SValue::Text("abcde"), SystemMessage(EOVERFLOW)},
        {SValue::Binary(std::string(5, '\0')), SystemMessage(EOVERFLOW)},
        {SValue::Int64(1), SystemMessage(EOVERFLOW)},
    };
    const CVtRegistryKey key =
        CVtRegistryKey::Open(ERootKey::CurrentUser, kKey, EAccess::Read, EArch::Default);
    // Data of four bytes or fewer that is not a 32-bit integer, even four zero bytes, is a plain
    // exception; anything longer, such as five bytes or an 8-byte Int64, fails first with
    // EOVERFLOW.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.data);
        m_user->WriteValue(kKey, "Value", c.value);
        const auto thrown = CatchChain([&] { key.GetValueInt32("Value"); });
        EXPECT_EQ(thrown.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(thrown.typeName,
                  c.message == notInt ? "Vt.Exception" : "Vt.OperatingSystemException");
    }
    // The most negative 32-bit value is read back unchanged.
    m_user->WriteValue(kKey, "Value", SValue::Int32(INT32_MIN));
    EXPECT_EQ(key.GetValueInt32("Value"), INT32_MIN);
}

TEST_F(CVtRegistryKeyTest, AMovedFromKeyHoldsNoKey)
{
    CVtRegistryKey first =
        CVtRegistryKey::Open(ERootKey::CurrentUser, kKey, EAccess::Read, EArch::Default);
    // The move takes over the open key; the moved-from object holds none and refuses reads with
    // its own message.
    const CVtRegistryKey second(std::move(first));
    EXPECT_EQ(second.GetValueInt32("ConPosX"), -20);
    const auto thrown = CatchChain([&] { first.GetValueInt32("ConPosX"); });
    EXPECT_EQ(thrown.messages, std::vector<std::string>{"Invalid registry key instance"});
    EXPECT_EQ(thrown.functions, std::vector<std::string>{"Vt::CVtRegistryKey::GetValueInt32"});
}

TEST_F(CVtRegistryKeyTest, StoreFailuresAreWrappedAsAccessErrors)
{
    const CVtRegistryKey key =
        CVtRegistryKey::Open(ERootKey::CurrentUser, kKey, EAccess::Read, EArch::Default);
    // Overwrites the user's hive with text the store cannot parse.
    std::ofstream(m_user->GetPath(), std::ios::binary) << "not a hive\n";
    const std::string malformed = "Malformed key store file " + m_user->GetPath() + ", line 1: ";

    for (const auto& thrown : {CatchChain([] {
                                   CVtRegistryKey::Open(ERootKey::CurrentUser, kKey, EAccess::Read,
                                                        EArch::Default);
                               }),
                               CatchChain([&] { key.GetValueInt32("ConPosX"); })}) {
        ASSERT_EQ(thrown.messages.size(), 2u);
        EXPECT_EQ(thrown.messages[0], "Error accessing registry key");
        EXPECT_EQ(thrown.files[0], "vtregistrykey");
        // rfind starting at 0 can only match at position 0, so this is a prefix check.
        EXPECT_EQ(thrown.messages[1].rfind(malformed, 0), 0u) << thrown.messages[1];
    }

    // No home folder at all: the root key cannot be found.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable set the user's hive cannot be found, and the failure is wrapped in
    // _GetRootHKey; TearDown puts both variables back.
    const auto noHome = CatchChain(
        [] { CVtRegistryKey::Open(ERootKey::CurrentUser, kKey, EAccess::Read, EArch::Default); });
    ASSERT_EQ(noHome.messages.size(), 2u);
    EXPECT_EQ(noHome.messages[0], "Error accessing registry key");
    EXPECT_EQ(noHome.functions[0], "Vt::CVtRegistryKey::_GetRootHKey");
}

} // namespace
