#pragma once

#include <array>
#include <cstdint>

#include "Vt/CVtImageFormat.h"

namespace Vt::Codec::Dng {

// Colours of a 2 x 2 CFA cell, row by row: 0 red, 1 green, 2 blue.
using CfaCell = std::array<uint8_t, 4>;

// A Bayer layout, its phase number as DNG files have long used it, and its CFA cell.
struct SBayerLayout
{
    EPixelType::ID pixel;
    int phase;
    CfaCell cell;
};

inline constexpr SBayerLayout kBayerLayouts[] = {
    {EPixelType::BayerGR, 0, {1, 0, 2, 1}},
    {EPixelType::BayerRG, 1, {0, 1, 1, 2}},
    {EPixelType::BayerBG, 2, {2, 1, 1, 0}},
    {EPixelType::BayerGB, 3, {1, 2, 0, 1}},
};

// The layout of a Bayer pixel type, or null for other types.
inline const SBayerLayout* FindBayerLayout(EPixelType::ID pixel)
{
    for (const SBayerLayout& layout : kBayerLayouts)
        if (layout.pixel == pixel)
            return &layout;
    return nullptr;
}

// The colour of the pixel in column x and row y.
inline int ColourAt(const CfaCell& cell, uint32_t x, uint32_t y)
{
    return cell[(y & 1) * 2 + (x & 1)];
}

} // namespace Vt::Codec::Dng
