/*
 * Computes on the CPU, in double precision, what each GPU pass in the shader tests should produce,
 * so read-back textures can be compared against it. The image passes take an SPlane by const
 * reference and return a new plane. Indices off the edge go through Mirror, as a mirrored-repeat
 * texture lookup would. Quantise models storing a value in a UNORM texture. The local helpers
 * build the Gaussian kernels and the interpolated kernel lookup used by Denoise's mode 4, and the
 * selectors used by its modes 2 and 3.
 */
#include "CGpuReference.h"

#include <algorithm>
#include <cmath>

namespace Vt::Kelvane::Testing {

namespace {

// Folds any index, negative or beyond size, into [0, size), repeating the edge texel. With size 4
// the period is 8: -1 gives 7 and then 8 - 1 - 7 = 0, 4 gives 3, and 9 gives 1. size must be
// positive, or the modulo divides by zero.
int Mirror(int i, int size)
{
    const int period = 2 * size;
    int m = i % period;
    // C++ % keeps the dividend's sign, so a negative index is moved into [0, period) before
    // folding.
    if (m < 0)
        m += period;
    // The second half of each period runs backwards.
    return m < size ? m : period - 1 - m;
}

// The normalised Gaussian kernels in single precision. The library leaves out the normalising
// factors, which cancel in the filter's division by its weight sum.
std::vector<float> Kernel1D(float sigma)
{
    std::vector<float> values(21);
    for (int i = 0; i < 21; ++i) {
        // The 21 samples span x from -1 at index 0 through 0 at index 10 to 1 at index 20, in
        // steps of 0.1.
        const float x = static_cast<float>(i - 10) / 10.0f;
        values[i] = std::exp(-x * x / (2.0f * sigma * sigma)) /
                    std::sqrt(2.0f * 3.1415927f * sigma * sigma);
    }
    return values;
}

// Weights a texel at integer offset (a, b) from the centre; with sigma 0.5 and offset (2, 0) the
// exponent is -4 / 0.5 = -8.
float Kernel2D(float sigma, int a, int b)
{
    const auto squared = static_cast<float>(a * a + b * b);
    return std::exp(-squared / (2.0f * sigma * sigma)) / (2.0f * 3.1415927f * sigma * sigma);
}

// Linear filtering of the 21-texel kernel with repeat wrapping.
double LinearLookup(const std::vector<float>& kernel, double u)
{
    // Texel centres sit at (i + 0.5) / 21, so u = 0.5 maps to coordinate 0.5 * 21 - 0.5 = 10 and
    // reads texel 10 exactly.
    const double coordinate = u * 21.0 - 0.5;
    const double base = std::floor(coordinate);
    const double fraction = coordinate - base;
    // Repeat wrapping: a base of -1 (from u = 0) becomes 20, and i1 wraps 20 to 0, so u at either
    // end blends the last and first texels half and half.
    const int i0 = ((static_cast<int>(base) % 21) + 21) % 21;
    const int i1 = (i0 + 1) % 21;
    return (1.0 - fraction) * kernel[i0] + fraction * kernel[i1];
}

// Returns the larger of a and b, capped at c.
double Sel3(double a, double b, double c)
{
    return std::min(std::max(a, b), c);
}

// Applies Sel3 to the three overlapping triples of five values, then Sel3 to those results; v must
// hold at least five values.
double Sel5(const double* v)
{
    return Sel3(Sel3(v[0], v[1], v[2]), Sel3(v[1], v[2], v[3]), Sel3(v[2], v[3], v[4]));
}

} // namespace

// Each axis folds on its own, so (-1, -1) reads texel (0, 0).
double SPlane::Mirrored(int x, int y, int c) const
{
    return At(Mirror(x, width), Mirror(y, height), c);
}

// Clamps to [0, 1] and rounds to the nearest of 2^bits - 1 steps: with 8 bits, 0.5 becomes
// round(127.5) = 128 and reads back as 128 / 255.
double CGpuReference::Quantise(double v, int bits)
{
    const double maximum = std::ldexp(1.0, bits) - 1.0;
    // std::clamp would pass NaN through, so NaN is mapped to 0 first; infinities clamp to 0 or 1.
    if (std::isnan(v))
        return 0.0;
    return std::round(std::clamp(v, 0.0, 1.0) * maximum) / maximum;
}

SPlane CGpuReference::Quantised(const SPlane& plane, int bits)
{
    // A copy with every channel of every texel quantised.
    SPlane result = plane;
    for (double& v : result.values)
        v = Quantise(v, bits);
    return result;
}

SPlane CGpuReference::Fpn(const SPlane& source, const std::vector<float>& offset,
                          const std::vector<float>& slope)
{
    SPlane result = source;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const double p = source.At(x, y);
            result.At(x, y) = p - double(slope[x]) / 255.0 * p - double(offset[x]) / 255.0;
        }
    }
    return result;
}

// Divides channel 0 by white's channel 0 at the same texel, so white needs at least source's size.
// A zero white texel gives an infinity, which Quantise clamps to 0 or 1. Over a zero source it
// gives NaN, which Quantise maps to 0.
SPlane CGpuReference::White(const SPlane& source, const SPlane& white)
{
    SPlane result = source;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            result.At(x, y) = source.At(x, y) / white.At(x, y);
    return result;
}

SPlane CGpuReference::Split(const SPlane& source)
{
    SPlane result = source;
    const int h = source.height;
    for (int y = 0; y < h; ++y) {
        // m is the parity of the output row itself, so each output row pair copies one source row
        // pair.
        const int m = y % 2;
        // A row is in the upper half while its centre lies above the middle; with height 5, rows 0
        // and 1 are upper and the middle row goes to the lower half.
        const bool upper = (y + 0.5) / h < 0.5;
        // Upper rows read 2y - m (0, 1, 4, 5, ...). Lower rows read 2(y - h/2) - m + 2 with
        // integer h/2, which for height 8 gives 2, 3, 6, 7. Because m follows y, height 6 gives
        // lower rows 1, 4, 5. For height 5 the last row would read row 6 and is clamped to 4.
        const int row = std::clamp(upper ? 2 * y - m : 2 * (y - h / 2) - m + 2, 0, h - 1);
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < source.channels; ++c)
                result.At(x, y, c) = source.At(x, row, c);
    }
    return result;
}

// Tries both roundings of each of the three sample coordinates and returns one value per
// combination. That is always eight values, with duplicates wherever a coordinate lies inside a
// texel. c must be below 4. Channels beyond split's read as 0, except the fourth, which reads 1.
std::vector<double> CGpuReference::MergeCandidates(const SPlane& split, int factor, int x, int y,
                                                   int c)
{
    const int h = split.height;
    // Sample coordinates in texels; a coordinate on a texel edge may take either neighbour.
    const double s = x + 1.0;
    // Output row y samples the upper half at (y + 1) / 2 texels and the lower half h / 2 further
    // down; y = 1 gives 1.0, the edge between rows 0 and 1.
    const double upperT = (y + 1.0) / 2.0;
    const double lowerT = h / 2.0 + (y + 1.0) / 2.0;
    const auto choices = [](double coordinate) {
        // A coordinate within 1e-3 of an integer n yields {n - 1, n}; any other yields the same
        // index twice, e.g. 0.5 gives {0, 0}.
        return std::array<int, 2>{int(std::floor(coordinate - 1e-3)),
                                  int(std::floor(coordinate + 1e-3))};
    };
    const auto sample = [&](int column, int row) {
        std::array<double, 4> v = {0, 0, 0, 1};
        for (int k = 0; k < split.channels; ++k)
            v[k] = split.Mirrored(column, row, k);
        return v;
    };
    std::vector<double> results;
    for (int column : choices(s)) {
        for (int upperRow : choices(upperT)) {
            for (int lowerRow : choices(lowerT)) {
                std::array<double, 4> u = sample(column, upperRow);
                std::array<double, 4> l = sample(column, lowerRow);
                // With a one-channel split only the first term is non-zero, so lumU is at most
                // 0.299 and only the lower weight can drop below 1.
                const double lumU = 0.299 * u[0] + 0.587 * u[1] + 0.114 * u[2];
                const double lumL = 0.299 * l[0] + 0.587 * l[1] + 0.114 * l[2];
                double weightU = 1.0;
                // Above luminance 0.7 the upper weight falls as a Gaussian in the excess, reaching
                // exp(-1 / 1.5), about 0.51, at luminance 1.
                if (lumU > 0.7) {
                    const double a = (lumU - 0.7) / 0.3;
                    weightU = std::exp(-a * a / 1.5);
                }
                double weightL = 1.0;
                // Below 0.3 the lower weight is exp(-(lum / 0.3)^2 / 1.5): 1 at luminance 0 and
                // about 0.51 just under 0.3. From 0.3 up it is 1.
                if (lumL < 0.3) {
                    const double b = lumL / 0.3;
                    weightL = std::exp(-b * b / 1.5);
                }
                const double lower = l[c] * factor;
                // The denominator is weightU + weightL * factor. With both weights 1, factor 4 and
                // both samples 0.5, the result is 2 * (0.5 + 2) / 5 = 1.
                results.push_back(2.0 * (weightU * u[c] + weightL * lower) /
                                  (weightU + weightL * factor));
            }
        }
    }
    return results;
}

SPlane CGpuReference::MonoBin(const SPlane& source)
{
    // Integer halving drops an odd last column or row; each output texel reads one 2x2 block of
    // channel 0.
    SPlane result(source.width / 2, source.height / 2, 1);
    for (int j = 0; j < result.height; ++j) {
        for (int i = 0; i < result.width; ++i) {
            // The block is read as G B over R G, the same layout Jgt09 demosaics.
            const double green1 = source.At(2 * i, 2 * j);
            const double blue = source.At(2 * i + 1, 2 * j);
            const double red = source.At(2 * i, 2 * j + 1);
            const double green2 = source.At(2 * i + 1, 2 * j + 1);
            // Weights red, the mean of the two greens, and blue.
            result.At(i, j) = 0.2989 * red + 0.587 * (green1 + green2) / 2.0 + 0.114 * blue;
        }
    }
    return result;
}

SPlane CGpuReference::Jgt09(const SPlane& source, const std::array<float, 3>& balance,
                            const std::array<float, 9>* matrix)
{
    SPlane result(source.width, source.height, 3);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const auto f = [&](int dx, int dy) { return source.Mirrored(x + dx, y + dy); };
            // C is the centre; A and B sum the vertical neighbours at distance 2 and 1, E and F
            // the horizontal ones, and D the four diagonals.
            const double C = f(0, 0);
            const double D = f(-1, -1) + f(1, -1) + f(-1, 1) + f(1, 1);
            const double A = f(0, -2) + f(0, 2);
            const double B = f(0, -1) + f(0, 1);
            const double E = f(-2, 0) + f(2, 0);
            const double F = f(-1, 0) + f(1, 0);
            // Each estimate's weights sum to 8 before the division, so a flat area is kept: for
            // cross, 4 + 2*2 + 2*2 - 2 - 2 = 8.
            const double cross = (4 * C + 2 * B + 2 * F - A - E) / 8;
            const double checker = (6 * C + 2 * D - 1.5 * A - 1.5 * E) / 8;
            const double theta = (5 * C - D + 0.5 * A - E + 4 * F) / 8;
            const double phi = (5 * C - D - A + 0.5 * E + 4 * B) / 8;
            const int ax = x % 2;
            // ay is 0 on odd rows, so odd rows are R G and even rows G B. At (0, 1) the centre is
            // red; at (1, 0) it is blue.
            const int ay = (y + 1) % 2;
            std::array<double, 3> rgb;
            if (ay == 0)
                rgb = ax == 0 ? std::array{C, cross, checker} : std::array{theta, C, phi};
            else
                rgb = ax == 0 ? std::array{phi, C, theta} : std::array{checker, cross, C};
            for (int k = 0; k < 3; ++k)
                rgb[k] *= balance[k];
            // The matrix is read by columns: rgb[row] is the sum of m[3 * col + row] * in[col]. A
            // null matrix keeps the balanced values, and nothing is clamped.
            if (matrix) {
                const std::array<float, 9>& m = *matrix;
                // in keeps the balanced values, because rgb is overwritten row by row.
                const std::array<double, 3> in = rgb;
                for (int row = 0; row < 3; ++row)
                    rgb[row] = m[row] * in[0] + m[3 + row] * in[1] + m[6 + row] * in[2];
            }
            for (int k = 0; k < 3; ++k)
                result.At(x, y, k) = rgb[k];
        }
    }
    return result;
}

SPlane CGpuReference::Denoise(const SPlane& source, int mode, bool bayer, int halfWindow,
                              float sigmaS, float sigmaR)
{
    SPlane result = source;
    // On a Bayer frame neighbours are two texels apart, so each filter sees only texels of the
    // centre's own colour.
    const int step = bayer ? 2 : 1;
    const std::vector<float> range = Kernel1D(sigmaR);
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            for (int c = 0; c < source.channels; ++c) {
                const auto v = [&](int dx, int dy) {
                    return source.Mirrored(x + dx * step, y + dy * step, c);
                };
                double out = 0;
                if (mode == 0) {
                    out = v(0, 0);
                } else if (mode == 1) {
                    // Box mean over (2 * halfWindow + 1)^2 texels, 9 for a half window of 1.
                    const int n = 2 * halfWindow + 1;
                    for (int dy = -halfWindow; dy <= halfWindow; ++dy)
                        for (int dx = -halfWindow; dx <= halfWindow; ++dx)
                            out += v(dx, dy);
                    out /= n * n;
                } else if (mode == 2) {
                    // Modes 2 and 3 apply the selector down each column and then across the column
                    // results, over a fixed 3x3 or 5x5 window; halfWindow is ignored.
                    double columns[3];
                    for (int dx = -1; dx <= 1; ++dx)
                        columns[dx + 1] = Sel3(v(dx, -1), v(dx, 0), v(dx, 1));
                    out = Sel3(columns[0], columns[1], columns[2]);
                } else if (mode == 3) {
                    double columns[5];
                    for (int dx = -2; dx <= 2; ++dx) {
                        const double window[5] = {v(dx, -2), v(dx, -1), v(dx, 0), v(dx, 1),
                                                  v(dx, 2)};
                        columns[dx + 2] = Sel5(window);
                    }
                    out = Sel5(columns);
                } else if (mode == 4) {
                    // Each weight is the spatial kernel at the offset times the range kernel at
                    // the value difference d. The range kernel is read at u = (1 + d) / 2, i.e.
                    // texel coordinate 10 + 10.5 d. So d = 0 reads the centre, and d = ±1 falls
                    // halfway between the last and first texels.
                    const double reference = v(0, 0);
                    double weights = 0;
                    double sum = 0;
                    for (int dy = -halfWindow; dy <= halfWindow; ++dy) {
                        for (int dx = -halfWindow; dx <= halfWindow; ++dx) {
                            const double value = v(dx, dy);
                            const double weight =
                                Kernel2D(sigmaS, dx, dy) *
                                LinearLookup(range, (1.0 + value - reference) / 2.0);
                            weights += weight;
                            sum += weight * value;
                        }
                    }
                    // The centre term, at offset (0, 0) with d = 0, adds a positive weight, so
                    // weights is non-zero unless that product underflows.
                    out = sum / weights;
                } else {
                    // Any other mode writes 1 to channel 0 and 0 to every other channel.
                    out = c == 0 ? 1.0 : 0.0;
                }
                result.At(x, y, c) = out;
            }
        }
    }
    return result;
}

} // namespace Vt::Kelvane::Testing
