/*
 * Checks the CFA rendering code against plain reference versions written here: Demosaic against a
 * 3 x 3 window mean per pixel, and CThumbnailSums against block means computed in doubles. Frames
 * come from Samples and run over every entry of kBayerLayouts and many widths, heights and
 * strides. The last test feeds CThumbnailSums regions in reverse order and expects exactly the
 * whole-frame result, so Add must accumulate regardless of call order or region alignment.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "dng/BayerLayout.h"
#include "dng/DngRender.h"

namespace Vt::Codec::Dng {
namespace {

using Testing::Noise;

// The thumbnail of raw, all of it at once.
SThumbnail RenderThumbnail(const SCfaFrame<uint16_t>& raw, std::span<const uint16_t> table,
                           double white, const double* neutral)
{
    // The frame goes in as one region at 0, 0, which is the result piecewise accumulation is
    // compared against.
    CThumbnailSums sums(raw.width, raw.height, raw.cell, table);
    sums.Add(raw, 0, 0);
    return sums.Render(white, neutral);
}

// Samples of a frame, stride samples per row: noise, full-scale values or a narrow band, by kind.
std::vector<uint16_t> Samples(uint32_t stride, uint32_t height, int kind)
{
    std::vector<uint16_t> samples(size_t{stride} * height);
    for (size_t k = 0; k < samples.size(); ++k) {
        // Offsetting the noise index by kind gives each kind its own sequence; kind 1 keeps only
        // the parity, giving 0 or 65535, and kind 2 keeps six bits, giving 30000 to 30063.
        const uint32_t n = Noise(k * 3 + kind);
        samples[k] = static_cast<uint16_t>(kind == 0   ? n
                                           : kind == 1 ? n % 2 * 65535
                                                       : 30000 + n % 64);
    }
    return samples;
}

// Each pixel's 3 x 3 window cut at the edges, clamped and divided pixel by pixel.
std::vector<uint16_t> ReferenceDemosaic(const SCfaFrame<uint16_t>& frame)
{
    std::vector<uint16_t> rgb;
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            uint32_t sum[3] = {};
            uint32_t count[3] = {};
            // The window is clipped at the frame edges, not mirrored: pixel 0, 0 averages its 2 x
            // 2 corner. Nine 16-bit samples fit easily in the 32-bit sums.
            for (uint32_t v = y > 0 ? y - 1 : 0; v <= std::min(y + 1, frame.height - 1); ++v) {
                for (uint32_t u = x > 0 ? x - 1 : 0; u <= std::min(x + 1, frame.width - 1); ++u) {
                    sum[ColourAt(frame.cell, u, v)] += frame.samples[size_t{v} * frame.stride + u];
                    ++count[ColourAt(frame.cell, u, v)];
                }
            }
            // A pixel keeps its own colour's sample; each other colour is the rounded mean, so a
            // sum of 5 over 2 samples gives (5 + 1) / 2 = 3, and a colour absent from the window,
            // as in a 1 x 1 frame, becomes 0.
            for (int c = 0; c < 3; ++c)
                rgb.push_back(c == ColourAt(frame.cell, x, y)
                                  ? frame.samples[size_t{y} * frame.stride + x]
                                  : static_cast<uint16_t>(
                                        count[c] > 0 ? (sum[c] + count[c] / 2) / count[c] : 0));
        }
    }
    return rgb;
}

TEST(DngRender, DemosaicGivesTheWindowMeansOnEveryLayoutAndShape)
{
    // Rows and columns too few for an inside, odd and even sizes, a stride beyond the width.
    for (auto [width, height] : {std::pair{1u, 1u},
                                 {2u, 1u},
                                 {1u, 5u},
                                 {2u, 2u},
                                 {3u, 3u},
                                 {4u, 7u},
                                 {17u, 9u},
                                 {64u, 33u}}) {
        // A padding of 3 makes the stride exceed the width, so stepping rows by the width would
        // read the wrong samples.
        for (uint32_t padding : {0u, 3u}) {
            for (int kind = 0; kind < 3; ++kind) {
                const std::vector<uint16_t> samples = Samples(width + padding, height, kind);
                for (const SBayerLayout& layout : kBayerLayouts) {
                    SCOPED_TRACE(testing::Message() << width << " x " << height << " + " << padding
                                                    << ", kind " << kind << ", " << layout.pixel);
                    const SCfaFrame<uint16_t> frame{samples.data(), width, height, width + padding,
                                                    layout.cell};
                    // One extra value past width x height x 3 holds a sentinel, which must survive
                    // Demosaic untouched.
                    std::vector<uint16_t> rgb(size_t{width} * height * 3 + 1, 0xABCD);
                    Demosaic(frame, rgb.data());
                    EXPECT_EQ(rgb.back(), 0xABCD);
                    rgb.pop_back();
                    EXPECT_EQ(rgb, ReferenceDemosaic(frame));
                }
            }
        }
    }
}

// The thumbnail in doubles: the mean of each colour over its block of cells, each sample
// linearised on its own when a table is given (the integer sum divided once otherwise).
SThumbnail ReferenceThumbnail(const SCfaFrame<uint16_t>& raw, std::span<const uint16_t> table,
                              double white, const double* neutral)
{
    // Cells are 2 x 2 samples, rounded up so an odd edge forms a partial cell: 1031 samples across
    // give 516 cells.
    const uint32_t cellsAcross = (raw.width + 1) / 2;
    const uint32_t cellsDown = (raw.height + 1) / 2;
    // Cells per thumbnail pixel, chosen so the longer side has at most 256 pixels: 516 cells give
    // (516 + 255) / 256 = 3 and a width of 172, while 600 x 40 samples give 300 x 20 cells, 2 per
    // pixel and a 150 x 10 thumbnail.
    const uint32_t perPixel = (std::max(cellsAcross, cellsDown) + 255) / 256;
    SThumbnail thumbnail{
        (cellsAcross + perPixel - 1) / perPixel, (cellsDown + perPixel - 1) / perPixel, {}};
    const size_t values = size_t{thumbnail.width} * thumbnail.height * 3;
    std::vector<double> sum(values);
    std::vector<uint32_t> count(values);
    for (uint32_t y = 0; y < raw.height; ++y) {
        for (uint32_t x = 0; x < raw.width; ++x) {
            // Each sample lands in the slot of its block and its own colour; y / 2 / perPixel is
            // the block row.
            const size_t at = (size_t{y / 2 / perPixel} * thumbnail.width + x / 2 / perPixel) * 3 +
                              ColourAt(raw.cell, x, y);
            const uint16_t sample = raw.samples[size_t{y} * raw.stride + x];
            if (table.empty())
                sum[at] += sample;
            else if (white > 0.0)
                sum[at] += table[std::min<size_t>(sample, table.size() - 1)] / white;
            ++count[at];
        }
    }
    for (size_t i = 0; i < values; ++i) {
        // A slot no sample reached, such as blue in a single column that holds only two colours,
        // takes 0 rather than dividing by zero.
        double mean = count[i] > 0 ? sum[i] / count[i] : 0.0;
        if (table.empty())
            mean = white > 0.0 ? mean / white : 0.0;
        // Each colour is scaled by the green entry over its own, leaving green unchanged; red with
        // 0.45 is multiplied by about 2.22.
        if (neutral != nullptr)
            mean *= neutral[1] / neutral[i % 3];
        const double v = std::clamp(mean, 0.0, 1.0);
        // sRGB encoding: linear up to 0.0031308, the power curve above, so the clamped maximum 1
        // maps to 1.055 - 0.055 = 1 and then 255.
        const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        thumbnail.rgb.push_back(static_cast<uint8_t>(std::lround(encoded * 255.0)));
    }
    return thumbnail;
}

TEST(DngRender, ThumbnailGivesTheBlockMeansOfDoubleArithmetic)
{
    std::vector<uint16_t> table(3000);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>(Noise(i) % 60000);
    const double neutral[3] = {0.45, 1.0, 0.7};
    // One pixel per cell, two and three cells per pixel with partial blocks, a single column.
    for (auto [width, height] : {std::pair{23u, 25u}, {600u, 40u}, {1031u, 7u}, {1u, 9u}}) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<uint16_t> samples = Samples(width, height, kind);
            for (const SBayerLayout& layout : kBayerLayouts) {
                const SCfaFrame<uint16_t> raw{samples.data(), width, height, width, layout.cell};
                // Whites of 0 and -5 take the non-positive path, where every value renders as 0;
                // 4000 pushes many values past the clamp at 1.
                for (double white : {65535.0, 4000.0, 0.0, -5.0}) {
                    for (bool tabled : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << width << " x " << height << ", kind " << kind << ", "
                                     << layout.pixel << ", white " << white << ", table "
                                     << tabled);
                        const std::span<const uint16_t> lookup =
                            tabled ? std::span<const uint16_t>(table) : std::span<const uint16_t>();
                        const double* balance = kind == 2 ? neutral : nullptr;
                        const SThumbnail ours = RenderThumbnail(raw, lookup, white, balance);
                        const SThumbnail theirs = ReferenceThumbnail(raw, lookup, white, balance);
                        ASSERT_EQ(ours.width, theirs.width);
                        ASSERT_EQ(ours.height, theirs.height);
                        ASSERT_EQ(ours.rgb.size(), theirs.rgb.size());
                        // Without a table both sides divide one integer sum once, so the bytes
                        // must match exactly.
                        if (!tabled) {
                            EXPECT_EQ(ours.rgb, theirs.rgb);
                            continue;
                        }
                        // A sum of integers divided once may round differently from a sum of
                        // quotients: one level at most.
                        for (size_t i = 0; i < ours.rgb.size(); ++i)
                            ASSERT_LE(std::abs(ours.rgb[i] - theirs.rgb[i]), 1) << i;
                    }
                }
            }
        }
    }
}

TEST(DngRender, ThumbnailSumsTakeRegionsInAnyOrder)
{
    // Regions that cut blocks and bands, added from the last to the first, give the thumbnail
    // of the whole frame: with and without a table, blocks of 2 x 2 and 6 x 6 samples.
    std::vector<uint16_t> table(3000);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>(Noise(i) % 60000);
    for (auto [width, height] : {std::pair{23u, 25u}, {1031u, 77u}}) {
        const std::vector<uint16_t> samples = Samples(width, height, 0);
        const SCfaFrame<uint16_t> raw{samples.data(), width, height, width, kBayerLayouts[1].cell};
        for (bool tabled : {false, true}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", table " << tabled);
            const std::span<const uint16_t> lookup =
                tabled ? std::span<const uint16_t>(table) : std::span<const uint16_t>();
            CThumbnailSums sums(width, height, raw.cell, lookup);
            // A side of 7 divides neither block size of 2 or 6 samples, so regions start inside
            // cells and blocks: 25 rows give region tops 21, 14, 7 and 0, the first only 4 rows
            // tall.
            constexpr uint32_t kSide = 7;
            // The positions are unsigned, so each loop breaks after the region at 0 rather than
            // testing for a value below zero, which would wrap.
            for (uint32_t top = (height - 1) / kSide * kSide;; top -= kSide) {
                for (uint32_t left = (width - 1) / kSide * kSide;; left -= kSide) {
                    // Each region points into the shared buffer at its corner and keeps the frame
                    // width as stride; its own cell is left empty, the layout having been given
                    // once to the CThumbnailSums constructor.
                    const SCfaFrame<uint16_t> region{samples.data() + size_t{top} * width + left,
                                                     std::min(kSide, width - left),
                                                     std::min(kSide, height - top),
                                                     width,
                                                     {}};
                    sums.Add(region, left, top);
                    if (left == 0)
                        break;
                }
                if (top == 0)
                    break;
            }
            // Render after any sequence of Add calls must equal the single whole-frame pass byte
            // for byte.
            EXPECT_EQ(sums.Render(4000.0, nullptr).rgb,
                      RenderThumbnail(raw, lookup, 4000.0, nullptr).rgb);
        }
    }
}

} // namespace
} // namespace Vt::Codec::Dng
