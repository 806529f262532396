#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/IDevice.h"

// The camera's sensor region as the resolution list and the advanced window's ROI page set it.
namespace Vt::KelvaneView {

// A sensor region: the window's size and start (the ROI offset), and each side's binning
// factor as the camera takes it (0: none).
struct SRegion
{
    int sizeX = 0, sizeY = 0, startX = 0, startY = 0, binningX = 0, binningY = 0;
    bool operator==(const SRegion&) const = default;
};

// A row of the resolution list: its text and region (the same binning factor for x and y).
struct SResolutionPreset
{
    const char* text;
    SRegion region;
};
inline constexpr std::array<SResolutionPreset, 5> kResolutionPresets = {{
    {"7716 x 5364 = 41MP", {7716, 5364, 0, 0, 0, 0}},
    {"7680 x 4320 = 8K UHD", {7680, 4320, 20, 520, 0, 0}},
    {"3840 x 2160 = 4K UHD", {7680, 4320, 20, 520, 2, 2}},
    {"1920 x 1080 = Full HD", {7680, 4320, 20, 520, 4, 4}},
    {"960 x 540", {7680, 4320, 20, 520, 8, 8}},
}};
// The region a camera opens with: its whole sensor.
inline constexpr SRegion kWholeSensor = kResolutionPresets[0].region;

// The preset with exactly this list text, or null.
const SResolutionPreset* FindResolutionPreset(std::string_view text);
// The list row of the preset with this region; -1 for another region and for none.
int ResolutionPresetRow(const std::optional<SRegion>& region);
// The region as a refusal names it: "7716 x 5360 at 0, 0, binning 2 x 2".
std::string RegionText(const SRegion& region);

// Gives the camera region. The camera takes a size or an offset only where the window stays on
// the sensor; at the offset (0, 0) every size fits, so the writes are offset (0, 0), size,
// offset, binning, which reach every region from every other. The first refusal ends them, and
// the writes taken are undone by writing *known back the same way. *known is the region the
// camera has as far as the caller knows (the camera API has no read of it): on return the
// region written, the one written back, or none when that was refused too. Returns the code of
// the refused write, none when the camera took the region.
std::optional<Kelvane::EError::ID> WriteRegion(Kelvane::IDevice& device, const SRegion& region,
                                               std::optional<SRegion>& known);

} // namespace Vt::KelvaneView
