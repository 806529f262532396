/*
 * Looks up the resolution presets and writes a sensor region to the camera. WriteRegion calls
 * Write, which sends four property writes in a fixed order and counts the ones the camera took. On
 * a refusal, WriteRegion writes the caller's last known region back the same way and updates the
 * caller's record of what the camera holds.
 */
#include "CameraRegion.h"

#include <algorithm>

namespace Vt::KelvaneView {

using Kelvane::ECamProperty;
using Kelvane::EError;

namespace {

// A value pair written to the camera.
struct SWrite
{
    ECamProperty::ID id;
    int x, y;
};
constexpr size_t kWrites = 4;

// Writes region in the order that reaches it from any other; the number of writes the camera
// took before the first it refused.
size_t Write(Kelvane::IDevice& device, const SRegion& region)
{
    const SWrite writes[kWrites] = {
        {ECamProperty::ROIOffset, 0, 0},
        {ECamProperty::ImageSize, region.sizeX, region.sizeY},
        {ECamProperty::ROIOffset, region.startX, region.startY},
        {ECamProperty::Binning, region.binningX, region.binningY},
    };
    size_t taken = 0;
    // Stops at the first refused write. For example, a refused size leaves taken = 1, with the (0,
    // 0) offset already applied.
    while (taken < kWrites &&
           device.SetProperty(writes[taken].id, writes[taken].x, writes[taken].y))
        ++taken;
    return taken;
}

} // namespace

const SResolutionPreset* FindResolutionPreset(std::string_view text)
{
    const auto preset = std::find_if(kResolutionPresets.begin(), kResolutionPresets.end(),
                                     [&](const SResolutionPreset& p) { return text == p.text; });
    // The returned pointer points into the constexpr table, so it outlives the call.
    return preset == kResolutionPresets.end() ? nullptr : &*preset;
}

int ResolutionPresetRow(const std::optional<SRegion>& region)
{
    // An empty region matches no row and gives -1. The region of the 3840 x 2160 preset gives row
    // 2.
    const auto preset =
        std::find_if(kResolutionPresets.begin(), kResolutionPresets.end(),
                     [&](const SResolutionPreset& p) { return region && p.region == *region; });
    return preset == kResolutionPresets.end()
               ? -1
               : static_cast<int>(preset - kResolutionPresets.begin());
}

std::string RegionText(const SRegion& region)
{
    return std::to_string(region.sizeX) + " x " + std::to_string(region.sizeY) + " at " +
           std::to_string(region.startX) + ", " + std::to_string(region.startY) + ", binning " +
           std::to_string(region.binningX) + " x " + std::to_string(region.binningY);
}

std::optional<EError::ID> WriteRegion(Kelvane::IDevice& device, const SRegion& region,
                                      std::optional<SRegion>& known)
{
    const size_t taken = Write(device, region);
    if (taken == kWrites) {
        known = region;
        return std::nullopt;
    }
    // The code is read before the write-back, since those calls could replace the camera's last
    // error.
    const EError::ID refusal = device.GetLastError();
    // When nothing was taken the camera is unchanged and known stays as it was. Otherwise known
    // survives only if it existed and all four of its writes were taken again.
    if (taken > 0 && !(known && Write(device, *known) == kWrites))
        known.reset();
    return refusal;
}

} // namespace Vt::KelvaneView
