/*
 * Tests how CSettings derives folders, files and the USB vendor id from the environment. Each
 * CScopedEnvironment in a block sets one variable for that block, so every block checks one
 * combination of VT_COMMON_FILES_DIR, VT_FIRMWARE_KEY_FILE, VT_USB_VENDOR_ID, XDG_DATA_HOME and
 * HOME. Vendor ids that are refused fall back to DefaultUsbVendorId and are written to the log
 * once per refused value.
 */
#include "CSettings.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TestFolders.h"

namespace Vt::Kelvane {
namespace {

using Testing::CScopedEnvironment;

TEST(CSettings, FoldersFollowTheCommonFilesSetting)
{
    {
        // Empty values count as unset, so the folders come from the running program's own
        // location.
        const CScopedEnvironment unset("VT_COMMON_FILES_DIR", "");
        const CScopedEnvironment noKey("VT_FIRMWARE_KEY_FILE", "");
        // The data folder of the tree this program lies in, as an installed library finds it.
        const std::filesystem::path common =
            (std::filesystem::canonical("/proc/self/exe").parent_path() / VT_DATA_FROM_LIBRARY_DIR)
                .lexically_normal();
        // The expected folder is the relative VT_DATA_FROM_LIBRARY_DIR joined to the directory of
        // /proc/self/exe, with "." and ".." parts removed by lexically_normal.
        EXPECT_EQ(CSettings::CommonFilesFolder(), common);
        EXPECT_EQ(CSettings::FirmwareFolder(), common / "Veltano Shared/Bin/Firmwares");
        EXPECT_EQ(CSettings::FirmwareKeyFile(),
                  common / "Veltano Shared/Keys/KelvaneFirmware.key");
    }
    // Once set, the common folder is the root of the firmware folder.
    const CScopedEnvironment common("VT_COMMON_FILES_DIR", "/opt/common");
    EXPECT_EQ(CSettings::FirmwareFolder(), "/opt/common/Veltano Shared/Bin/Firmwares");
    // A key file that is set is used as given, not under the common folder.
    const CScopedEnvironment key("VT_FIRMWARE_KEY_FILE", "/etc/keys/firmware.key");
    EXPECT_EQ(CSettings::FirmwareKeyFile(), "/etc/keys/firmware.key");
}

TEST(CSettings, UsbVendorIdTakesDecimalOrHexadecimalOnly)
{
    // Accepted are plain decimal digits, where a leading 0 stays decimal, or a lowercase "0x" with
    // hexadecimal digits of either case, up to 65535; signs, spaces, "0X", an empty "0x", trailing
    // text and larger values all give the default.
    const struct
    {
        const char* value;
        uint16_t id;
    } cases[] = {
        {"", CSettings::DefaultUsbVendorId()},
        {"0x04b4", 0x04B4},
        {"0x04B4", 0x04B4},
        {"4660", 4660},
        {"010", 10}, // decimal, not octal
        {"0", 0},
        {"0xFFFF", 0xFFFF},
        {"0x10000", CSettings::DefaultUsbVendorId()},
        {"65536", CSettings::DefaultUsbVendorId()},
        {"99999999999999999999999", CSettings::DefaultUsbVendorId()},
        {"-1", CSettings::DefaultUsbVendorId()},
        {"-0", CSettings::DefaultUsbVendorId()},
        {"+5", CSettings::DefaultUsbVendorId()},
        {" 5", CSettings::DefaultUsbVendorId()},
        {"5 ", CSettings::DefaultUsbVendorId()},
        {"0x", CSettings::DefaultUsbVendorId()},
        {"0x-5", CSettings::DefaultUsbVendorId()},
        {"0x 5", CSettings::DefaultUsbVendorId()},
        {"0X10", CSettings::DefaultUsbVendorId()},
        {"12ab", CSettings::DefaultUsbVendorId()},
        {"vendor", CSettings::DefaultUsbVendorId()},
    };
    for (const auto& c : cases) {
        // The value is set inside the loop, so each case reads only its own value.
        const CScopedEnvironment id("VT_USB_VENDOR_ID", c.value);
        EXPECT_EQ(CSettings::UsbVendorId(), c.id) << '"' << c.value << '"';
    }
}

TEST(CSettings, ARefusedNumberIsLoggedOncePerValue)
{
    const Testing::CTemporaryFolder folder;
    // The log goes to a temporary data folder, so only this test's lines are read.
    const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
    const auto log = [] {
        // LogFile answers an optional; it holds a path here because XDG_DATA_HOME is absolute.
        std::ifstream file(*CSettings::LogFile());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    // Counts occurrences of part, searching again one character past each match.
    const auto lines = [](const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    };
    {
        const CScopedEnvironment id("VT_USB_VENDOR_ID", " 0x04b5");
        EXPECT_EQ(CSettings::UsbVendorId(), CSettings::DefaultUsbVendorId());
        // Reading the same refused value twice must still log it only once.
        EXPECT_EQ(CSettings::UsbVendorId(), CSettings::DefaultUsbVendorId());
    }
    {
        const CScopedEnvironment id("VT_USB_VENDOR_ID", "70000");
        EXPECT_EQ(CSettings::UsbVendorId(), CSettings::DefaultUsbVendorId());
    }
    {
        const CScopedEnvironment good("VT_USB_VENDOR_ID", "0x04b4");
        // An accepted value logs nothing, which is why the variable name occurs exactly twice in
        // the log.
        EXPECT_EQ(CSettings::UsbVendorId(), 0x04B4);
    }
    const std::string text = log();
    EXPECT_EQ(lines(text, "setting VT_USB_VENDOR_ID=\" 0x04b5\" ignored: not a decimal or 0x "
                          "hexadecimal number\n"),
              1u)
        << text;
    EXPECT_EQ(lines(text, "setting VT_USB_VENDOR_ID=\"70000\" ignored: too large\n"), 1u) << text;
    EXPECT_EQ(lines(text, "VT_USB_VENDOR_ID"), 2u) << text;
}

TEST(CSettings, LogFileLiesInTheUserDataFolder)
{
    {
        const CScopedEnvironment data("XDG_DATA_HOME", "/data/user");
        EXPECT_EQ(CSettings::LogFile(),
                  "/data/user/Veltano GmbH/KelvaneApi.1.0/KelvaneAPI.1.0.log");
    }
    // A relative XDG_DATA_HOME is ignored and HOME/.local/share is used instead; with HOME empty
    // as well there is no log file.
    const CScopedEnvironment relative("XDG_DATA_HOME", "not/absolute");
    {
        const CScopedEnvironment home("HOME", "/home/someone");
        EXPECT_EQ(CSettings::UserDataFolder(), "/home/someone/.local/share");
    }
    const CScopedEnvironment noHome("HOME", "");
    EXPECT_FALSE(CSettings::LogFile().has_value());
}

} // namespace
} // namespace Vt::Kelvane
