/*
 * Checks three things about resolution presets: finding a preset by its exact text, finding a
 * preset's row from an SRegion (width, height, start x, start y and the binning on each side), and
 * RegionText's formatting of such a region.
 */
#include "CameraRegion.h"

#include <gtest/gtest.h>

namespace Vt::KelvaneView {
namespace {

TEST(CameraRegion, PresetsAreFoundByTextAndByRegion)
{
    const SResolutionPreset* fullHd = FindResolutionPreset("1920 x 1080 = Full HD");
    ASSERT_NE(fullHd, nullptr);
    EXPECT_EQ(fullHd->region, (SRegion{7680, 4320, 20, 520, 4, 4}));
    // Only the whole preset text matches, so a leading part of it or an empty string finds
    // nothing.
    EXPECT_EQ(FindResolutionPreset("1920 x 1080"), nullptr);
    EXPECT_EQ(FindResolutionPreset(""), nullptr);

    for (size_t row = 0; row < kResolutionPresets.size(); ++row)
        EXPECT_EQ(ResolutionPresetRow(kResolutionPresets[row].region), int(row));
    // Another binning, another start, one side binned, no region known: no row.
    EXPECT_EQ(ResolutionPresetRow(SRegion{7716, 5364, 0, 0, 2, 2}), -1);
    EXPECT_EQ(ResolutionPresetRow(SRegion{7680, 4320, 0, 0, 0, 0}), -1);
    EXPECT_EQ(ResolutionPresetRow(SRegion{7680, 4320, 20, 520, 4, 0}), -1);
    EXPECT_EQ(ResolutionPresetRow(std::nullopt), -1);

    EXPECT_EQ(RegionText({7716, 5360, 0, 4, 2, 8}), "7716 x 5360 at 0, 4, binning 2 x 8");
}

} // namespace
} // namespace Vt::KelvaneView
