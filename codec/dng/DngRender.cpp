#include "DngRender.h"

#include <algorithm>
#include <cmath>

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

// Sums of the samples of each colour in each block of cellsPerPixel x cellsPerPixel cells, and
// their counts; value maps a sample to what is summed.
template <class TValue>
void SumBlocks(const SCfaFrame<uint16_t>& raw, uint32_t cellsPerPixel, uint32_t blocksAcross,
               const TValue& value, uint64_t* sum, uint32_t* count)
{
    const uint32_t blockSide = 2 * cellsPerPixel;
    for (uint32_t y = 0; y < raw.height; ++y) {
        const uint16_t* row = raw.samples + size_t{y} * raw.stride;
        const size_t first = size_t{y / blockSide} * blocksAcross * 3;
        const int even = ColourAt(raw.cell, 0, y);
        const int odd = ColourAt(raw.cell, 1, y);
        for (uint32_t left = 0, block = 0; left < raw.width; left += blockSide, ++block) {
            const uint32_t right = std::min(left + blockSide, raw.width);
            uint64_t evenSum = 0;
            uint64_t oddSum = 0;
            uint32_t x = left;
            for (; x + 1 < right; x += 2) {
                evenSum += value(row[x]);
                oddSum += value(row[x + 1]);
            }
            if (x < right)
                evenSum += value(row[x]);
            const size_t at = first + size_t{block} * 3;
            sum[at + even] += evenSum;
            count[at + even] += (right - left + 1) / 2;
            sum[at + odd] += oddSum;
            count[at + odd] += (right - left) / 2;
        }
    }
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

SThumbnail RenderThumbnail(const SCfaFrame<uint16_t>& raw, std::span<const uint16_t> table,
                           double white, const double* neutral)
{
    constexpr uint32_t kMaxSide = 256;
    const uint32_t cellsAcross = (raw.width + 1) / 2;
    const uint32_t cellsDown = (raw.height + 1) / 2;
    const uint32_t cellsPerPixel = (std::max(cellsAcross, cellsDown) + kMaxSide - 1) / kMaxSide;
    SThumbnail thumbnail;
    thumbnail.width = (cellsAcross + cellsPerPixel - 1) / cellsPerPixel;
    thumbnail.height = (cellsDown + cellsPerPixel - 1) / cellsPerPixel;

    const size_t pixels = size_t{thumbnail.width} * thumbnail.height;
    std::vector<uint64_t> sum(pixels * 3);
    std::vector<uint32_t> count(pixels * 3);
    if (table.empty()) {
        const auto sample = [](uint16_t value) { return value; };
        SumBlocks(raw, cellsPerPixel, thumbnail.width, sample, sum.data(), count.data());
    } else {
        // Samples beyond the table take its last entry.
        std::vector<uint16_t> lookup(65536, table.back());
        std::copy_n(table.begin(), std::min<size_t>(table.size(), lookup.size()), lookup.begin());
        const auto lookedUp = [&](uint16_t value) { return lookup[value]; };
        SumBlocks(raw, cellsPerPixel, thumbnail.width, lookedUp, sum.data(), count.data());
    }

    // Green keeps its level; a neutral that is not positive balances nothing.
    double gain[3] = {1.0, 1.0, 1.0};
    if (neutral != nullptr && neutral[0] > 0.0 && neutral[1] > 0.0 && neutral[2] > 0.0)
        for (int c = 0; c < 3; ++c)
            gain[c] = neutral[1] / neutral[c];
    thumbnail.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels * 3; ++i) {
        // Black is 0; a white level that is not positive leaves every value black.
        const double mean =
            count[i] > 0 && white > 0.0 ? static_cast<double>(sum[i]) / count[i] / white : 0.0;
        thumbnail.rgb[i] = ToSrgb8(mean * gain[i % 3]);
    }
    return thumbnail;
}

} // namespace Vt::Codec::Dng
