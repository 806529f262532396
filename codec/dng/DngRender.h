#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "BayerLayout.h"

namespace Vt::Codec::Dng {

// A CFA frame of one sample per pixel, row by row.
template <class T> struct SCfaFrame
{
    const T* samples = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0; // samples from one row to the next
    CfaCell cell{};
};

// How raw samples become linear values: table lookup (the last entry for larger samples),
// then (sample - black) / (white - black). Black repeats every blackRows x blackColumns pixels
// and has per-column and per-row offsets added.
struct SLinearization
{
    std::span<const uint16_t> table;
    uint32_t blackRows = 1;
    uint32_t blackColumns = 1;
    std::vector<double> black{0.0};
    std::vector<double> blackPerColumn; // empty or one per column
    std::vector<double> blackPerRow;    // empty or one per row
    double white = 65535.0;
};

// Linear values scaled to 0..65535 and rounded, width x height.
template <class T>
void Linearise(const SCfaFrame<T>& raw, const SLinearization& linearization, uint16_t* out);

// RGB of 16-bit channels, width x height pixels, from a frame in one of the Bayer layouts: each
// colour a pixel lacks is the rounded mean of that colour in its 3 x 3 neighbourhood.
void Demosaic(const SCfaFrame<uint16_t>& frame, uint16_t* rgb);

// An 8-bit sRGB picture.
struct SThumbnail
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// A preview of at most 256 pixels a side, never larger than one pixel per CFA cell: each pixel
// the mean of every colour over its block of cells, linearised by table (when not empty; the last
// entry for larger samples) and white (black is 0), balanced by neutral (camera values of white;
// null for none) and sRGB-encoded.
SThumbnail RenderThumbnail(const SCfaFrame<uint16_t>& raw, std::span<const uint16_t> table,
                           double white, const double* neutral);

} // namespace Vt::Codec::Dng
