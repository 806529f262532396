#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace Vt::Kelvane::Emulated {

// How bright a sensor site gives the scene: the factor numerator / denominator, which the
// camera's exposure and gains raise and lower from the site's response at the settings the
// camera starts with (exactly 1 but where the response to its colour is weaker).
struct SBrightness
{
    uint64_t numerator = 1;
    uint64_t denominator = 1;

    // A scene value as the sensor gives it: value times the factor, rounded to the nearest,
    // saturating at top.
    uint32_t Scale(uint32_t value, uint32_t top) const
    {
        if (value == 0 || numerator == denominator)
            return std::min(value, top);
        if (denominator == 0 || numerator / denominator >= top)
            return top;
        // Here numerator < (top + 1) * denominator: no overflow while value and top stay below
        // 2^10 and the denominator below 2^40.
        return static_cast<uint32_t>(
            std::min<uint64_t>((value * numerator + denominator / 2) / denominator, top));
    }
    bool operator==(const SBrightness&) const = default;
};

// The brightness of each site of the sensor's 2 x 2 mosaic, by (y & 1) * 2 + (x & 1): the four
// differ where the camera has a gain per colour.
struct SMosaicBrightness
{
    std::array<SBrightness, 4> sites{};

    static SMosaicBrightness Uniform(const SBrightness& brightness)
    {
        return {{brightness, brightness, brightness, brightness}};
    }
    const SBrightness& At(uint32_t x, uint32_t y) const { return sites[(y & 1) * 2 + (x & 1)]; }
    bool operator==(const SMosaicBrightness&) const = default;
};

} // namespace Vt::Kelvane::Emulated
