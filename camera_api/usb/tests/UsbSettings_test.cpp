#include "usb/UsbSettings.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "usb/UsbTypes.h"

namespace Vt::Kelvane::Usb {
namespace {

struct SEnv
{
    const char* name;
    explicit SEnv(const char* n, const char* value) : name(n) { setenv(name, value, 1); }
    ~SEnv() { unsetenv(name); }
};

TEST(UsbSettings, InFlightTransfersDefaultAndCap)
{
    unsetenv("VT_USB_TRANSFERS");
    EXPECT_EQ(UsbSettings::InFlightTransfers(), UsbSettings::kDefaultTransfers);
    struct SCase
    {
        const char* value;
        unsigned expected;
    };
    const SCase cases[] = {{"64", 64},   {"0x20", 32},    {"010", 10},
                           {"1", 1},     {"0", 128},      {"0x0", 128},
                           {"-3", 128},  {" -5", 128},    {"+64", 128},
                           {" 64", 128}, {"64 ", 128},    {"6 4", 128},
                           {"abc", 128}, {"", 128},       {"511", 511},
                           {"512", 511}, {"100000", 511}, {"0xFFFFFFFFFFFFFFFF", 511}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.value);
        SEnv env("VT_USB_TRANSFERS", c.value);
        EXPECT_EQ(UsbSettings::InFlightTransfers(32768), c.expected);
        // The bytes in flight stay below the system's 16 MiB.
        EXPECT_LT(uint64_t(UsbSettings::InFlightTransfers(32768)) * 32768, kUsbfsMemoryLimit);
    }
    SEnv env("VT_USB_TRANSFERS", "400");
    EXPECT_EQ(UsbSettings::InFlightTransfers(65536), 255u);
}

TEST(UsbSettings, EmulatedCamerasList)
{
    const auto cameras = UsbSettings::ParseEmulatedCameras(" Q40:4000123, Q7:700001,,:5,TEST");
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].model, "Q40");
    EXPECT_EQ(cameras[0].serial, "4000123");
    EXPECT_EQ(cameras[1].model, "Q7");
    EXPECT_EQ(cameras[1].serial, "700001");
    EXPECT_EQ(cameras[2].model, "TEST");
    EXPECT_EQ(cameras[2].serial, "");
    unsetenv("VT_EMULATED_CAMERAS");
    EXPECT_TRUE(UsbSettings::EmulatedCameras().empty());
}

TEST(UsbSettings, EmulatedCamerasMonochromeField)
{
    const auto cameras =
        UsbSettings::ParseEmulatedCameras("Q7:700001:mono, Q14 : 1400001 : mono ,Q7:2:color,Q40:3");
    ASSERT_EQ(cameras.size(), 3u); // an unknown third field makes the entry malformed
    EXPECT_EQ(cameras[0].serial, "700001");
    EXPECT_TRUE(cameras[0].mono);
    EXPECT_EQ(cameras[1].model, "Q14");
    EXPECT_EQ(cameras[1].serial, "1400001");
    EXPECT_TRUE(cameras[1].mono);
    EXPECT_EQ(cameras[2].serial, "3");
    EXPECT_FALSE(cameras[2].mono);
}

} // namespace
} // namespace Vt::Kelvane::Usb
