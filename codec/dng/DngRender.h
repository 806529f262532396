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

// A preview of a width x height CFA frame, at most 256 pixels a side and never larger than one
// pixel per CFA cell: each pixel the mean of every colour over its block of cells, linearised by
// table (when not empty; the last entry for larger samples) and white (black is 0), balanced by
// neutral (camera values of white; null for none) and sRGB-encoded. The frame's samples are
// added a region at a time, in any order, so that a writer adds each region while it has it at
// hand; every sample once.
class CThumbnailSums
{
public:
    CThumbnailSums(uint32_t width, uint32_t height, const CfaCell& cell,
                   std::span<const uint16_t> table);

    // Adds the samples of region, whose first one is the frame's at (left, top); region.cell is
    // not used.
    void Add(const SCfaFrame<uint16_t>& region, uint32_t left, uint32_t top);
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    SThumbnail Render(double white, const double* neutral) const;

private:
    template <class TValue>
    void _Add(const SCfaFrame<uint16_t>& region, uint32_t left, uint32_t top, const TValue& value);
    void _AddColumns(uint32_t left, uint32_t columns, uint32_t band);

    CfaCell m_cell;
    uint32_t m_frameWidth = 0;
    uint32_t m_frameHeight = 0;
    uint32_t m_blockSide = 2; // samples across and down a pixel's block
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<uint16_t> m_lookup;  // the table for every 16-bit sample; empty without one
    std::vector<uint64_t> m_sum;     // of each pixel's colours
    std::vector<uint32_t> m_columns; // per column of a region: the even rows', the odd rows'
                                     // sums not yet in m_sum
    uint32_t m_rows[2] = {};         // even and odd rows in m_columns
};

} // namespace Vt::Codec::Dng
