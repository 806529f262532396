#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vt::Kelvane::Testing {

// A CPU image of normalised channel values in [0, 1] (unclamped where a pass leaves them so),
// rows first, channels interleaved.
struct SPlane
{
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<double> values;

    SPlane() = default;
    SPlane(int w, int h, int c) : width(w), height(h), channels(c), values(size_t(w) * h * c) {}
    double& At(int x, int y, int c = 0) { return values[(size_t(y) * width + x) * channels + c]; }
    double At(int x, int y, int c = 0) const
    {
        return values[(size_t(y) * width + x) * channels + c];
    }
    // The texel a nearest lookup with mirrored-repeat wrapping reads for an index off the edge.
    double Mirrored(int x, int y, int c = 0) const;
};

// The GPU passes, modelled in double precision on what the programs compute.
class CGpuReference
{
public:
    // Stores v into a UNORM texel of the given bit depth and reads it back as the GPU would.
    static double Quantise(double v, int bits);
    static SPlane Quantised(const SPlane& plane, int bits);

    // p - slope * p - offset per column, offsets and slopes given as stored (value / 255).
    static SPlane Fpn(const SPlane& source, const std::vector<float>& offset,
                      const std::vector<float>& slope);
    static SPlane White(const SPlane& source, const SPlane& white);
    static SPlane Split(const SPlane& source);
    // Every value the half-texel merge may give at (x, y, c): either neighbour of each sample.
    static std::vector<double> MergeCandidates(const SPlane& split, int factor, int x, int y,
                                               int c);
    static SPlane MonoBin(const SPlane& source);
    // Linear demosaic of rows G B / R G, RGB balance, then the column-order matrix.
    static SPlane Jgt09(const SPlane& source, const std::array<float, 3>& balance,
                        const std::array<float, 9>* matrix);
    // The denoise program's modes; mode 4 with the kernels of the given sigmas and half window 1.
    static SPlane Denoise(const SPlane& source, int mode, bool bayer, int halfWindow, float sigmaS,
                          float sigmaR);
};

} // namespace Vt::Kelvane::Testing
