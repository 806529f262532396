#include "CSettings.h"

#include <gtest/gtest.h>

#include "TestFolders.h"

namespace Vt::Kelvane {
namespace {

using Testing::CScopedEnvironment;

TEST(CSettings, FoldersFollowTheCommonFilesSetting)
{
    {
        const CScopedEnvironment unset("VT_COMMON_FILES_DIR", "");
        const CScopedEnvironment noKey("VT_FIRMWARE_KEY_FILE", "");
        EXPECT_EQ(CSettings::CommonFilesFolder(), "/usr/local/share");
        EXPECT_EQ(CSettings::FirmwareFolder(), "/usr/local/share/Veltano Shared/Bin/Firmwares");
        EXPECT_EQ(CSettings::FirmwareKeyFile(),
                  "/usr/local/share/Veltano Shared/Keys/KelvaneFirmware.key");
    }
    const CScopedEnvironment common("VT_COMMON_FILES_DIR", "/opt/common");
    EXPECT_EQ(CSettings::FirmwareFolder(), "/opt/common/Veltano Shared/Bin/Firmwares");
    const CScopedEnvironment key("VT_FIRMWARE_KEY_FILE", "/etc/keys/firmware.key");
    EXPECT_EQ(CSettings::FirmwareKeyFile(), "/etc/keys/firmware.key");
}

TEST(CSettings, UsbVendorIdTakesDecimalOrHexadecimal)
{
    const struct
    {
        const char* value;
        uint16_t id;
    } cases[] = {
        {"", CSettings::kDefaultUsbVendorId},
        {"0x04b4", 0x04B4},
        {"4660", 4660},
        {"0xFFFF", 0xFFFF},
        {"0x10000", CSettings::kDefaultUsbVendorId},
        {"-1", CSettings::kDefaultUsbVendorId},
        {"12ab", CSettings::kDefaultUsbVendorId},
        {"vendor", CSettings::kDefaultUsbVendorId},
    };
    for (const auto& c : cases) {
        const CScopedEnvironment id("VT_USB_VENDOR_ID", c.value);
        EXPECT_EQ(CSettings::UsbVendorId(), c.id) << c.value;
    }
}

TEST(CSettings, LogFileLiesInTheUserDataFolder)
{
    {
        const CScopedEnvironment data("XDG_DATA_HOME", "/data/user");
        EXPECT_EQ(CSettings::LogFile(),
                  "/data/user/Veltano GmbH/KelvaneApi.1.0/KelvaneAPI.1.0.log");
    }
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
