/*
 * Checks how UsbSettings reads the transfer count from VT_USB_TRANSFERS and the emulated cameras
 * from a text, with SEnv setting a variable for one scope.
 */
#include "usb/UsbSettings.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "usb/UsbTypes.h"

namespace Vt::Kelvane::Usb {
namespace {

// Unsets the variable on leaving rather than restoring an earlier value.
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
    // Plain decimal, 0x hex and leading-zero octal are read ("010" is 10). Zero, signs, spaces and
    // other text give 128. Large values stop at 511, since 511 × 32768 = 16,744,448 bytes is the
    // most below 16 MiB.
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
    // With 65536-byte transfers the cap is 255: 255 × 65536 = 16,711,680 bytes, while 256 would
    // reach 16 MiB.
    EXPECT_EQ(UsbSettings::InFlightTransfers(65536), 255u);
}

TEST(UsbSettings, EmulatedCamerasTakeModelSerialAndMono)
{
    std::vector<std::string> refused;
    // Entries are split at commas and fields at colons, with spaces trimmed, as the Q14 entry
    // shows. The empty entry between ",," and the one after the trailing comma are each refused as
    // having no model.
    const auto cameras = UsbSettings::ParseEmulatedCameras(
        " Q40:4000123, Q7:700001:mono, Q14 : 1400001 : mono ,Q40,TEST:,,:5,Q7:2:color,Q7:3:mono:x,",
        &refused);
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].model, "Q40");
    EXPECT_EQ(cameras[0].serial, "4000123");
    EXPECT_FALSE(cameras[0].mono);
    EXPECT_EQ(cameras[1].model, "Q7");
    EXPECT_EQ(cameras[1].serial, "700001");
    EXPECT_TRUE(cameras[1].mono);
    EXPECT_EQ(cameras[2].model, "Q14");
    EXPECT_EQ(cameras[2].serial, "1400001");
    EXPECT_TRUE(cameras[2].mono);
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "\"Q40\": no serial number", "\"TEST:\": no serial number",
                           "\"\": no model", "\":5\": no model",
                           "\"Q7:2:color\": the third field is not \"mono\"",
                           "\"Q7:3:mono:x\": more than three fields", "\"\": no model"}));
    // A separator alone leaves two empty entries; an empty text none.
    refused.clear();
    EXPECT_TRUE(UsbSettings::ParseEmulatedCameras(",", &refused).empty());
    EXPECT_EQ(refused, (std::vector<std::string>{"\"\": no model", "\"\": no model"}));
    refused.clear();
    EXPECT_TRUE(UsbSettings::ParseEmulatedCameras("", &refused).empty());
    EXPECT_TRUE(refused.empty());
    // With the variable unset, there are no emulated cameras.
    unsetenv("VT_EMULATED_CAMERAS");
    EXPECT_TRUE(UsbSettings::EmulatedCameras().empty());
}

} // namespace
} // namespace Vt::Kelvane::Usb
