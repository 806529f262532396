#include "device/Q40IdentityCopy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/tests/TestFolders.h"

namespace Vt::Kelvane {
namespace {

using Testing::CScopedEnvironment;
using Testing::CTemporaryFolder;

SQ40Identity Identity(const std::string& serialNumber)
{
    SQ40Identity identity;
    std::strcpy(identity.name.data(), "Q40");
    std::memcpy(identity.serialNumber.data(), serialNumber.data(),
                std::min<size_t>(serialNumber.size(), 127));
    return identity;
}

// Whatever the serial number, the copy's file lies in the data folder under a short name of
// safe characters, one per serial number; the names of short plain serial numbers are those
// older versions gave.
TEST(Q40IdentityCopyTest, FileNamesAreShortSafeAndDistinct)
{
    const CTemporaryFolder folder;
    const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
    struct SCase
    {
        std::string serialNumber;
        const char* name; // null: not fixed here
    };
    const SCase cases[] = {
        {"SN-Q40-FW", "Q40_SN-Q40-FW.identity"},
        {"A/B C", "Q40_A%2FB%20C.identity"},
        {"..", "Q40_...identity"},
        {std::string(64, 'x'), nullptr},
        {std::string(65, 'x'), nullptr},
        {std::string(127, 'x'), nullptr},
        {std::string(127, '%'), nullptr},
        {std::string(126, '%') + "/", nullptr},
        {"\xC3\xBC" + std::string(100, '/'), nullptr},
    };
    std::set<std::string> names;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.serialNumber);
        const std::filesystem::path file = IdentityCopyFile(c.serialNumber).value();
        const std::string name = file.filename().string();
        EXPECT_EQ(file.parent_path(), CSettings::ApiDataFolder().value());
        if (c.name != nullptr) {
            EXPECT_EQ(name, c.name);
        }
        EXPECT_LE(name.size(), 4 + 64 + 9u);
        EXPECT_TRUE(std::ranges::all_of(name, [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) ||
                   std::strchr("._-%~", ch) != nullptr;
        }));
        EXPECT_TRUE(names.insert(name).second);
    }
}

// A copy of a serial number whose escaped form is long is saved and found again.
TEST(Q40IdentityCopyTest, ALongSerialNumberIsCopiedAndMatched)
{
    const CTemporaryFolder folder;
    const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
    const SQ40Identity identity = Identity(std::string(127, '%'));
    ASSERT_TRUE(SaveIdentityCopy(identity, "usb:1-2", true));
    SQ40Identity erased;
    erased.name.fill('\xFF');
    erased.serialNumber.fill('\xFF');
    const std::optional<SQ40Identity> match = MatchIdentityCopy("usb:1-2", erased);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->serialNumber, identity.serialNumber);
    EXPECT_FALSE(MatchIdentityCopy("usb:1-3", erased));
}

} // namespace
} // namespace Vt::Kelvane
