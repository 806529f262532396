#include "CameraRegion.h"

#include <algorithm>

namespace Vt::KelvaneView {

using Kelvane::ECamProperty;
using Kelvane::EError;

namespace {

// Writes region in the order that reaches it from any other; true when every write was taken,
// *taken counts the writes taken.
bool Write(Kelvane::IDevice& device, const SRegion& region, size_t* taken)
{
    struct SWrite
    {
        ECamProperty::ID id;
        int x, y;
    };
    const SWrite writes[] = {
        {ECamProperty::ROIOffset, 0, 0},
        {ECamProperty::ImageSize, region.sizeX, region.sizeY},
        {ECamProperty::ROIOffset, region.startX, region.startY},
        {ECamProperty::Binning, region.binningX, region.binningY},
    };
    *taken = 0;
    for (const SWrite& write : writes) {
        if (!device.SetProperty(write.id, write.x, write.y))
            return false;
        ++*taken;
    }
    return true;
}

} // namespace

const SResolutionPreset* FindResolutionPreset(std::string_view text)
{
    const auto preset = std::find_if(kResolutionPresets.begin(), kResolutionPresets.end(),
                                     [&](const SResolutionPreset& p) { return text == p.text; });
    return preset == kResolutionPresets.end() ? nullptr : &*preset;
}

int ResolutionPresetRow(const std::optional<SRegion>& region)
{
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
    size_t taken = 0;
    if (Write(device, region, &taken)) {
        known = region;
        return std::nullopt;
    }
    const EError::ID refusal = device.GetLastError();
    if (taken > 0 && !(known && Write(device, *known, &taken)))
        known.reset();
    return refusal;
}

} // namespace Vt::KelvaneView
