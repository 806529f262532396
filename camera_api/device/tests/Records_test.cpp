/*
 * Copies a hand-laid stored record into SCamConfig to check its field offsets and little-endian
 * byte order.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Vt/Kelvane/SCamConfig.h"
#include "device/IDeviceExtended.h"

namespace Vt::Kelvane {
namespace {

TEST(SCamConfig, ReadsTheStoredLittleEndianLayout)
{
    unsigned char stored[264] = {};
    std::memcpy(stored, "Q14", 4);
    std::memcpy(stored + 128, "SN-0042", 8);
    stored[256] = 10;
    stored[257] = 1;
    // Little-endian: 0x00, 0x05 is 0x0500 = 1280, and 0xD4, 0x03 is 0x03D4 = 980.
    stored[258] = 0x00; // pixel X 1280
    stored[259] = 0x05;
    stored[260] = 0xD4; // pixel Y 980
    stored[261] = 0x03;
    stored[262] = 3;
    SCamConfig config;
    std::memcpy(&config, stored, sizeof config);
    EXPECT_STREQ(config.name, "Q14");
    EXPECT_STREQ(config.serialNumber, "SN-0042");
    EXPECT_EQ(config.colorDepth, 10);
    EXPECT_EQ(config.color, 1);
    EXPECT_EQ(config.pixelX, 1280);
    EXPECT_EQ(config.pixelY, 980);
    EXPECT_EQ(config.bayerPattern, 3);
}

} // namespace
} // namespace Vt::Kelvane
