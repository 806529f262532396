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

void Demosaic(const SCfaFrame<uint16_t>& frame, uint16_t* rgb)
{
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint32_t top = y > 0 ? y - 1 : 0;
        const uint32_t bottom = std::min(y + 1, frame.height - 1);
        for (uint32_t x = 0; x < frame.width; ++x, rgb += 3) {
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
                    rgb[c] = static_cast<uint16_t>(count[c] > 0 ? (sum[c] + count[c] / 2) / count[c]
                                                                : 0);
            }
        }
    }
}

SThumbnail RenderThumbnail(const SCfaFrame<uint16_t>& raw, const SLinearization& linearization,
                           const double* neutral)
{
    constexpr uint32_t kMaxSide = 256;
    const uint32_t cellsAcross = (raw.width + 1) / 2;
    const uint32_t cellsDown = (raw.height + 1) / 2;
    const uint32_t cellsPerPixel = (std::max(cellsAcross, cellsDown) + kMaxSide - 1) / kMaxSide;
    SThumbnail thumbnail;
    thumbnail.width = (cellsAcross + cellsPerPixel - 1) / cellsPerPixel;
    thumbnail.height = (cellsDown + cellsPerPixel - 1) / cellsPerPixel;

    const size_t pixels = size_t{thumbnail.width} * thumbnail.height;
    std::vector<double> sum(pixels * 3);
    std::vector<uint32_t> count(pixels * 3);
    std::vector<uint32_t> column(raw.width);
    for (uint32_t x = 0; x < raw.width; ++x)
        column[x] = x / 2 / cellsPerPixel;
    // Without a table or varying black, the linear value is affine in the sample: the mean of
    // the samples is linearised once.
    const bool affine = linearization.table.empty() && linearization.black.size() == 1 &&
                        linearization.blackPerColumn.empty() && linearization.blackPerRow.empty() &&
                        linearization.white > linearization.black[0];
    const CLineariser linear(linearization);
    for (uint32_t y = 0; y < raw.height; ++y) {
        const uint16_t* row = raw.samples + size_t{y} * raw.stride;
        const size_t first = size_t{y / 2 / cellsPerPixel} * thumbnail.width;
        for (uint32_t x = 0; x < raw.width; ++x) {
            const size_t at = (first + column[x]) * 3 + ColourAt(raw.cell, x, y);
            sum[at] += affine ? row[x] : linear(x, y, row[x]);
            ++count[at];
        }
    }

    // Green keeps its level; a neutral that is not positive balances nothing.
    double gain[3] = {1.0, 1.0, 1.0};
    if (neutral != nullptr && neutral[0] > 0.0 && neutral[1] > 0.0 && neutral[2] > 0.0)
        for (int c = 0; c < 3; ++c)
            gain[c] = neutral[1] / neutral[c];
    thumbnail.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels * 3; ++i) {
        double mean = count[i] > 0 ? sum[i] / count[i] : 0.0;
        if (affine && count[i] > 0)
            mean = linear(0, 0, 0) + mean / (linearization.white - linearization.black[0]);
        thumbnail.rgb[i] = ToSrgb8(mean * gain[i % 3]);
    }
    return thumbnail;
}

} // namespace Vt::Codec::Dng
