#include "device/Q40IdentityCopy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "support/tests/TestFolders.h"

namespace Vt::Kelvane {
namespace {

using Testing::CScopedEnvironment;
using Testing::CTemporaryFolder;

// What an erased information block shows of name and serial number.
SQ40Identity Erased()
{
    SQ40Identity erased;
    erased.name.fill('\xFF');
    erased.serialNumber.fill('\xFF');
    return erased;
}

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
    ASSERT_TRUE(SaveIdentityCopy(identity, CameraPlace("usb:1-2"), true));
    const std::optional<SQ40Identity> match = MatchIdentityCopy(CameraPlace("usb:1-2"), Erased());
    ASSERT_TRUE(match);
    EXPECT_EQ(match->serialNumber, identity.serialNumber);
    EXPECT_FALSE(MatchIdentityCopy(CameraPlace("usb:1-3"), Erased()));
}

// A copy as an older version wrote it: no place.
std::vector<uint8_t> OlderCopy(const SQ40Identity& identity)
{
    std::vector<uint8_t> bytes(8 + 128 + 128 + 4 + 4, 0);
    std::memcpy(bytes.data(), "VtQ40Id1", 8);
    std::memcpy(&bytes[8], identity.name.data(), 127);
    std::memcpy(&bytes[136], identity.serialNumber.data(), 127);
    bytes[268] = 1; // unfinished
    std::vector<uint8_t> digest(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr),
              1);
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    return bytes;
}

// Which unfinished copy an erased camera gets: the one taken at its place; else the one that
// fits what the flash still shows, when that includes the start of its serial number or the
// copy was brought from another machine; never one the flash contradicts (a byte lacks a 1 bit
// of the copy's), and none when two would do. A byte cut off while it was programmed or erased
// holds every 1 bit of the copy's.
TEST(Q40IdentityCopyTest, AnErasedCameraGetsOnlyTheCopyThatMatchesIt)
{
    const SCameraPlace portA = CameraPlace("usb:1-1");
    const SCameraPlace portB = CameraPlace("usb:1-2");
    const SCameraPlace moved = CameraPlace("usb:1-3");
    const SCameraPlace elsewhere{"another machine", "usb:1-1"};
    SQ40Identity serialStart = Erased(); // a torn write: the name and "SN-A"
    std::memcpy(serialStart.name.data(), "Q40", 4);
    std::memcpy(serialStart.serialNumber.data(), "SN-A", 4);
    SQ40Identity commonStart = serialStart; // "SN-": both serial numbers begin so
    commonStart.serialNumber[3] = '\xFF';
    SQ40Identity partlyProgrammed = serialStart; // 'A' (0x41) of "SN-A" under way from 0xFF
    partlyProgrammed.serialNumber[3] = '\xC1';
    SQ40Identity overProgrammed = serialStart; // '@': bit 0 of 'A' cleared
    overProgrammed.serialNumber[3] = '@';
    SQ40Identity partlyErased = Identity("SN-a"); // 'A' with bit 5 set, the bytes before erased
    partlyErased.name.fill('\xFF');
    std::fill_n(partlyErased.serialNumber.begin(), 3, '\xFF');
    struct SCopy
    {
        const char* serialNumber;
        SCameraPlace place; // machine empty: written as an older version did
        bool unfinished = true;
    };
    struct SCase
    {
        const char* what;
        std::vector<SCopy> copies;
        SCameraPlace camera;
        SQ40Identity remnant;
        const char* taken; // null: none
    };
    const SQ40Identity erased = Erased();
    const SCase cases[] = {
        {"its own", {{"SN-A", portA}, {"SN-B", portB}}, portA, erased, "SN-A"},
        {"the other's own", {{"SN-A", portA}, {"SN-B", portB}}, portB, erased, "SN-B"},
        {"moved", {{"SN-A", portA}}, moved, erased, nullptr},
        {"moved, the serial number shows", {{"SN-A", portA}, {"SN-B", portB}}, moved,
         serialStart, "SN-A"},
        {"moved, a common start shows", {{"SN-A", portA}, {"SN-B", portB}}, moved, commonStart,
         nullptr},
        {"moved, the serial number shows partly programmed", {{"SN-A", portA}, {"SN-B", portB}},
         moved, partlyProgrammed, "SN-A"},
        {"its own, partly erased", {{"SN-A", portA}}, portA, partlyErased, "SN-A"},
        {"the flash contradicts the copy of its place", {{"SN-B", portA}}, portA, serialStart,
         nullptr},
        {"a bit the copy's byte holds cleared", {{"SN-A", portA}}, portA, overProgrammed, nullptr},
        {"two from its place", {{"SN-A", portA}, {"SN-B", portA}}, portA, erased, nullptr},
        {"finished", {{"SN-A", portA, false}}, portA, erased, nullptr},
        {"brought from another machine", {{"SN-A", elsewhere}}, moved, erased, "SN-A"},
        {"brought, beside a copy of this machine", {{"SN-A", elsewhere}, {"SN-B", portB}}, moved,
         erased, nullptr},
        {"an older copy", {{"SN-A", {}}}, portA, erased, nullptr},
        {"an older copy, the serial number shows", {{"SN-A", {}}}, portA, serialStart, "SN-A"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CTemporaryFolder folder;
        const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
        for (const SCopy& copy : c.copies) {
            const SQ40Identity identity = Identity(copy.serialNumber);
            if (!copy.place.machine.empty()) {
                ASSERT_TRUE(SaveIdentityCopy(identity, copy.place, copy.unfinished));
                continue;
            }
            const std::filesystem::path file = IdentityCopyFile(copy.serialNumber).value();
            std::filesystem::create_directories(file.parent_path());
            const std::vector<uint8_t> bytes = OlderCopy(identity);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        const std::optional<SQ40Identity> taken = MatchIdentityCopy(c.camera, c.remnant);
        ASSERT_EQ(taken.has_value(), c.taken != nullptr);
        if (taken) {
            EXPECT_STREQ(taken->serialNumber.data(), c.taken);
        }
    }
}

// Of the unfinished copies beside a whole identity, the copy of that identity is told apart
// from those of others that fit it (equal, or with bits set, or its serial number the start of
// the identity's) and from those of others taken at the camera's port on this machine, fitting
// or not; finished copies and copies it contradicts are none of them.
TEST(Q40IdentityCopyTest, CopiesBesideAWholeIdentity)
{
    const CTemporaryFolder folder;
    const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
    for (const char* serialNumber : {"SN-A", "SN-AB"})
        ASSERT_TRUE(SaveIdentityCopy(Identity(serialNumber), CameraPlace("usb:1-1"), true));
    ASSERT_TRUE(SaveIdentityCopy(Identity("SN-M"), {"another machine", "usb:1-1"}, true));
    ASSERT_TRUE(SaveIdentityCopy(Identity("SN-F"), CameraPlace("usb:1-2"), false));
    struct SCase
    {
        const char* serialNumber;
        const char* port;
        const char* same; // null: none
        std::vector<std::string> fitting;
        std::vector<std::string> takenHere;
    };
    const SCase cases[] = {
        {"SN-A", "usb:1-2", "SN-A", {}, {}},
        {"SN-AB", "usb:1-2", "SN-AB", {"SN-A"}, {}},
        {"SN-C", "usb:1-2", nullptr, {"SN-A"}, {}}, // 'C' holds the bits of 'A'
        {"SN-CB", "usb:1-2", nullptr, {"SN-A", "SN-AB"}, {}},
        {"SN-B", "usb:1-2", nullptr, {}, {}},
        {"SN-F", "usb:1-2", nullptr, {}, {}}, // finished; 'F' lacks bit 0 of 'A'
        {"SN-A", "usb:1-1", "SN-A", {}, {"SN-AB"}},
        {"SN-C", "usb:1-1", nullptr, {"SN-A"}, {"SN-A", "SN-AB"}},
        // 'O' holds the bits of 'M', whose copy was taken at that port on another machine
        {"SN-O", "usb:1-1", nullptr, {"SN-A", "SN-M"}, {"SN-A", "SN-AB"}},
    };
    const auto files = [](const std::vector<std::string>& serialNumbers) {
        std::set<std::filesystem::path> paths;
        for (const std::string& serialNumber : serialNumbers)
            paths.insert(IdentityCopyFile(serialNumber).value());
        return paths;
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.serialNumber) + " at " + c.port);
        const SUnfinishedCopies copies =
            UnfinishedCopiesBeside(Identity(c.serialNumber), CameraPlace(c.port));
        ASSERT_EQ(copies.same.has_value(), c.same != nullptr);
        if (copies.same) {
            EXPECT_STREQ(copies.same->serialNumber.data(), c.same);
        }
        EXPECT_EQ(std::set(copies.fitting.begin(), copies.fitting.end()), files(c.fitting));
        EXPECT_EQ(std::set(copies.takenHere.begin(), copies.takenHere.end()), files(c.takenHere));
    }
}

} // namespace
} // namespace Vt::Kelvane
