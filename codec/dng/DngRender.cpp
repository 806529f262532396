#include "DngRender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Vt::Codec::Dng {

namespace {

// The linear value of a sample at (x, y), 0 at black and 1 at white, not clipped.
class CLineariser
{
public:
    explicit CLineariser(const SLinearization& linearization) : m_l(linearization) {}

    double operator()(uint32_t x, uint32_t y, uint32_t sample) const
    {
        double value = sample;
        if (!m_l.table.empty())
            value = m_l.table[std::min<size_t>(sample, m_l.table.size() - 1)];
        double black = m_l.black[(y % m_l.blackRows) * m_l.blackColumns + x % m_l.blackColumns];
        if (!m_l.blackPerColumn.empty())
            black += m_l.blackPerColumn[x];
        if (!m_l.blackPerRow.empty())
            black += m_l.blackPerRow[y];
        const double range = m_l.white - black;
        return range > 0.0 ? (value - black) / range : 0.0;
    }

private:
    const SLinearization& m_l;
};

uint16_t To16(double linear)
{
    return static_cast<uint16_t>(std::lround(std::clamp(linear, 0.0, 1.0) * 65535.0));
}

uint8_t ToSrgb8(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(encoded * 255.0));
}

} // namespace

template <class T>
void Linearise(const SCfaFrame<T>& raw, const SLinearization& linearization, uint16_t* out)
{
    const CLineariser linear(linearization);
    for (uint32_t y = 0; y < raw.height; ++y) {
        const T* row = raw.samples + size_t{y} * raw.stride;
        for (uint32_t x = 0; x < raw.width; ++x)
            *out++ = To16(linear(x, y, row[x]));
    }
}

template void Linearise(const SCfaFrame<uint8_t>&, const SLinearization&, uint16_t*);
template void Linearise(const SCfaFrame<uint16_t>&, const SLinearization&, uint16_t*);
template void Linearise(const SCfaFrame<uint32_t>&, const SLinearization&, uint16_t*);

namespace {

// The pixel at (x, y) from its 3 x 3 window cut at the frame's edges.
void DemosaicFromWindow(const SCfaFrame<uint16_t>& frame, uint32_t x, uint32_t y, uint16_t* rgb)
{
    const uint32_t top = y > 0 ? y - 1 : 0;
    const uint32_t bottom = std::min(y + 1, frame.height - 1);
    const uint32_t left = x > 0 ? x - 1 : 0;
    const uint32_t right = std::min(x + 1, frame.width - 1);
    uint32_t sum[3] = {};
    uint32_t count[3] = {};
    for (uint32_t v = top; v <= bottom; ++v) {
        for (uint32_t u = left; u <= right; ++u) {
            const int colour = ColourAt(frame.cell, u, v);
            sum[colour] += frame.samples[size_t{v} * frame.stride + u];
            ++count[colour];
        }
    }
    const int own = ColourAt(frame.cell, x, y);
    for (int c = 0; c < 3; ++c) {
        if (c == own)
            rgb[c] = frame.samples[size_t{y} * frame.stride + x];
        else
            rgb[c] = static_cast<uint16_t>(count[c] > 0 ? (sum[c] + count[c] / 2) / count[c] : 0);
    }
}

// The pixels of row y (not the first or last) from column 1 to the last but one, whose windows
// are whole: green beside the row's other colour and above and below the third colour; red or
// blue with green beside, above and below and the third colour at the corners.
void DemosaicInside(const SCfaFrame<uint16_t>& frame, uint32_t y, uint16_t* rgb)
{
    const uint16_t* row = frame.samples + size_t{y} * frame.stride;
    const uint16_t* above = row - frame.stride;
    const uint16_t* below = row + frame.stride;
    const int beside = ColourAt(frame.cell, 0, y) + ColourAt(frame.cell, 1, y) - 1; // not green
    const int across = 2 - beside;
    const auto green = [&](uint32_t x) {
        uint16_t* out = rgb + size_t{x} * 3;
        out[1] = row[x];
        out[beside] = static_cast<uint16_t>((row[x - 1] + row[x + 1] + 1u) >> 1);
        out[across] = static_cast<uint16_t>((above[x] + below[x] + 1u) >> 1);
    };
    const auto other = [&](uint32_t x) {
        uint16_t* out = rgb + size_t{x} * 3;
        out[beside] = row[x];
        out[1] = static_cast<uint16_t>((row[x - 1] + row[x + 1] + above[x] + below[x] + 2u) >> 2);
        out[across] = static_cast<uint16_t>(
            (above[x - 1] + above[x + 1] + below[x - 1] + below[x + 1] + 2u) >> 2);
    };
    const auto walk = [&](const auto& first, const auto& second) {
        uint32_t x = 1;
        for (; x + 2 < frame.width; x += 2) {
            first(x);
            second(x + 1);
        }
        if (x + 1 < frame.width)
            first(x);
    };
    if (ColourAt(frame.cell, 1, y) == 1)
        walk(green, other);
    else
        walk(other, green);
}

} // namespace

void Demosaic(const SCfaFrame<uint16_t>& frame, uint16_t* rgb)
{
    for (uint32_t y = 0; y < frame.height; ++y) {
        uint16_t* out = rgb + size_t{y} * frame.width * 3;
        if (y == 0 || y + 1 == frame.height || frame.width < 3) {
            for (uint32_t x = 0; x < frame.width; ++x)
                DemosaicFromWindow(frame, x, y, out + size_t{x} * 3);
            continue;
        }
        DemosaicFromWindow(frame, 0, y, out);
        DemosaicInside(frame, y, out);
        DemosaicFromWindow(frame, frame.width - 1, y, out + size_t{frame.width - 1} * 3);
    }
}

CThumbnailSums::CThumbnailSums(uint32_t width, uint32_t height, const CfaCell& cell,
                               std::span<const uint16_t> table)
    : m_cell(cell)
{
    constexpr uint32_t kMaxSide = 256;
    const uint32_t cellsAcross = (width + 1) / 2;
    const uint32_t cellsDown = (height + 1) / 2;
    const uint32_t cellsPerPixel = (std::max(cellsAcross, cellsDown) + kMaxSide - 1) / kMaxSide;
    m_blockSide = 2 * cellsPerPixel;
    m_width = (cellsAcross + cellsPerPixel - 1) / cellsPerPixel;
    m_height = (cellsDown + cellsPerPixel - 1) / cellsPerPixel;
    m_frameWidth = width;
    m_frameHeight = height;
    m_sum.resize(size_t{m_width} * m_height * 3);
    if (!table.empty()) {
        // Samples beyond the table take its last entry.
        m_lookup.assign(65536, table.back());
        std::copy_n(table.begin(), std::min<size_t>(table.size(), m_lookup.size()),
                    m_lookup.begin());
    }
}

void CThumbnailSums::Add(const SCfaFrame<uint16_t>& region, uint32_t left, uint32_t top)
{
    if (m_lookup.empty())
        _Add(region, left, top, [](uint16_t sample) { return sample; });
    else
        _Add(region, left, top, [&](uint16_t sample) { return m_lookup[sample]; });
}

// The rows of each parity are first added column by column, a loop that vectorises, and their
// columns added to the blocks at the end of each band of blocks and of the region.
template <class TValue>
void CThumbnailSums::_Add(const SCfaFrame<uint16_t>& region, uint32_t left, uint32_t top,
                          const TValue& value)
{
    // 65536 rows of 16-bit values keep a column's sum below 2^32.
    constexpr uint32_t kMaxRowsPerSum = 65536;
    // Locals, which the stores to the columns cannot change.
    const uint32_t width = region.width;
    const uint32_t bottom = top + region.height;
    // Zeros between calls: the last row empties them.
    if (m_columns.size() < size_t{width} * 2)
        m_columns.resize(size_t{width} * 2);
    for (uint32_t y = top; y < bottom; ++y) {
        const uint16_t* row = region.samples + size_t{y - top} * region.stride;
        uint32_t* column = m_columns.data() + size_t{y % 2} * width;
        for (uint32_t x = 0; x < width; ++x)
            column[x] += value(row[x]);
        if (++m_rows[y % 2] == kMaxRowsPerSum || (y + 1) % m_blockSide == 0 || y + 1 == bottom)
            _AddColumns(left, width, y / m_blockSide);
    }
}

void CThumbnailSums::_AddColumns(uint32_t left, uint32_t columns, uint32_t band)
{
    const uint32_t right = left + columns;
    for (uint32_t parity = 0; parity < 2; ++parity) {
        uint32_t* column = m_columns.data() + size_t{parity} * columns;
        const auto take = [&](uint32_t x) { return std::exchange(column[x - left], 0); };
        for (uint32_t x = left, block = left / m_blockSide; x < right; ++block) {
            const uint32_t end = std::min((block + 1) * m_blockSide, right);
            // The block's even and odd columns, each taken out of its sum.
            uint64_t sum[2] = {};
            if (x % 2 != 0)
                sum[1] += take(x++);
            for (; x + 1 < end; x += 2) {
                sum[0] += take(x);
                sum[1] += take(x + 1);
            }
            if (x < end)
                sum[0] += take(x++);
            const size_t at = (size_t{band} * m_width + block) * 3;
            for (uint32_t odd = 0; odd < 2; ++odd)
                m_sum[at + ColourAt(m_cell, odd, parity)] += sum[odd];
        }
        m_rows[parity] = 0;
    }
}

SThumbnail CThumbnailSums::Render(double white, const double* neutral) const
{
    // Green keeps its level; a neutral that is not positive balances nothing.
    double gain[3] = {1.0, 1.0, 1.0};
    if (neutral != nullptr && neutral[0] > 0.0 && neutral[1] > 0.0 && neutral[2] > 0.0)
        for (int c = 0; c < 3; ++c)
            gain[c] = neutral[1] / neutral[c];
    // The samples in [first, end) of each parity.
    const auto parities = [](uint32_t first, uint32_t end) {
        const uint32_t evens = (end + 1) / 2 - (first + 1) / 2;
        return std::array<uint32_t, 2>{evens, end - first - evens};
    };
    SThumbnail thumbnail{m_width, m_height, std::vector<uint8_t>(m_sum.size())};
    for (uint32_t y = 0; y < m_height; ++y) {
        const auto rows = parities(y * m_blockSide, std::min((y + 1) * m_blockSide, m_frameHeight));
        for (uint32_t x = 0; x < m_width; ++x) {
            const auto columns =
                parities(x * m_blockSide, std::min((x + 1) * m_blockSide, m_frameWidth));
            uint32_t count[3] = {};
            for (uint32_t row = 0; row < 2; ++row)
                for (uint32_t column = 0; column < 2; ++column)
                    count[ColourAt(m_cell, column, row)] += rows[row] * columns[column];
            const size_t at = (size_t{y} * m_width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                // Black is 0; a white level that is not positive leaves every value black.
                const double mean = count[c] > 0 && white > 0.0
                                        ? static_cast<double>(m_sum[at + c]) / count[c] / white
                                        : 0.0;
                thumbnail.rgb[at + c] = ToSrgb8(mean * gain[c]);
            }
        }
    }
    return thumbnail;
}

} // namespace Vt::Codec::Dng
