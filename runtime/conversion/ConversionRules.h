#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Vt::Conversion {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the value rules are IEEE 754 arithmetic");

// Channel element types, named after the EDataType words.
using ByteT = int8_t;
using UByteT = uint8_t;
using ShortT = int16_t;
using UShortT = uint16_t;
using IntT = int32_t;
using UIntT = uint32_t;
using FloatT = float;
using DoubleT = double;

// The value rules of one channel type; every conversion between two different types passes
// through one double, the normalised value:
//   Read(v)   the normalised value of element v (a true division by the maximum, never a
//             multiplication by a rounded reciprocal);
//   Store(n)  the element for normalised value n: scale, then above the maximum gives the
//             maximum, else below the minimum gives the minimum, else truncation toward zero
//             (written as selects of the same results, so loops vectorise);
//   kFull     the element that stands for 1.0, the alpha of a source without alpha.
template <class T> struct SChannel;

// Signed integers: the positive side is scaled by the maximum, zero and the negative side by
// the magnitude of the minimum. kNaN is what a NaN stores (it fails both clamp tests).
template <class T, T kNaN> struct SSignedChannel
{
    static constexpr T kFull = std::numeric_limits<T>::max();
    static constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
    static constexpr double kMinMagnitude = -static_cast<double>(std::numeric_limits<T>::min());

    // The divisor and the factor are chosen before the one operation, so loops vectorise. The
    // magnitude of the minimum is a power of two: dividing by it is exact scaling.
    static double Read(T v) { return static_cast<double>(v) / (v > 0 ? kMax : kMinMagnitude); }

    static T Store(double n)
    {
        double y = n * (n > 0.0 ? kMax : kMinMagnitude);
        y = y > kMax ? kMax : y;
        y = y < -kMinMagnitude ? -kMinMagnitude : y;
        y = std::isnan(y) ? double(kNaN) : y; // a NaN fails both tests above
        return static_cast<T>(static_cast<int32_t>(y));
    }
};

// Unsigned integers: [0, 1] scaled by the maximum; a NaN stores 0.
template <class T> struct SUnsignedChannel
{
    // Holds every truncated value; 32 bits where that suffices, which vectorises.
    using Wide = std::conditional_t<sizeof(T) < 4, int32_t, int64_t>;
    static constexpr T kFull = std::numeric_limits<T>::max();
    static constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());

    static double Read(T v) { return static_cast<double>(v) / kMax; }

    static T Store(double n)
    {
        double y = n * kMax;
        y = y > kMax ? kMax : y;
        y = y < 0.0 ? 0.0 : y;
        y = std::isnan(y) ? 0.0 : y; // a NaN fails both tests above
        return static_cast<T>(static_cast<Wide>(y));
    }
};

template <> struct SChannel<ByteT> : SSignedChannel<ByteT, 0>
{
};
template <> struct SChannel<UByteT> : SUnsignedChannel<UByteT>
{
};
template <> struct SChannel<ShortT> : SSignedChannel<ShortT, 0>
{
};
template <> struct SChannel<UShortT> : SUnsignedChannel<UShortT>
{
};
template <> struct SChannel<IntT> : SSignedChannel<IntT, std::numeric_limits<IntT>::min()>
{
};
template <> struct SChannel<UIntT> : SUnsignedChannel<UIntT>
{
};

// Floating types hold the normalised value itself: no scale, no clamp.
template <> struct SChannel<FloatT>
{
    static constexpr FloatT kFull = 1.0f;
    static double Read(FloatT v) { return v; }
    // Rounds to the nearest single; beyond the single range gives an infinity.
    static FloatT Store(double n) { return static_cast<FloatT>(n); }
};

template <> struct SChannel<DoubleT>
{
    static constexpr DoubleT kFull = 1.0;
    static double Read(DoubleT v) { return v; }
    static DoubleT Store(double n) { return n; }
};

// One channel value of type SrcT as type DstT; equal types are copied unchanged.
template <class DstT, class SrcT> inline DstT ConvertValue(SrcT v)
{
    if constexpr (std::is_same_v<DstT, SrcT>)
        return v;
    else
        return SChannel<DstT>::Store(SChannel<SrcT>::Read(v));
}

// Every result of one pair with an 8- or 16-bit source, computed once by ConvertValue on first
// use, so a lookup gives exactly the value the rules give.
template <class DstT, class SrcT> class CValueTable
{
public:
    static const DstT* Get()
    {
        static const CValueTable table;
        return table.m_values;
    }

private:
    static constexpr std::size_t kSize = std::size_t(1) << (8 * sizeof(SrcT));

    CValueTable()
    {
        for (std::size_t i = 0; i < kSize; ++i)
            m_values[i] = ConvertValue<DstT, SrcT>(static_cast<SrcT>(i));
    }

    DstT m_values[kSize];
};

// floor(w x kNumerator / kDenominator) for 0 <= w <= kLimit < 2^16 in 32-bit integers, which
// loops vectorise: w x (kNumerator / kDenominator) plus (w x kFactor) >> kShift for the
// remainder r = kNumerator % kDenominator. kFactor = ceil(r 2^kShift / kDenominator) exceeds the
// true ratio by e / (kDenominator 2^kShift), e = kFactor kDenominator - r 2^kShift; while
// kLimit e < 2^kShift the excess stays below 1 / kDenominator, and w r / kDenominator lies at
// least that far below the next integer, so the shift floors to the same integer.
template <int64_t kNumerator, int64_t kDenominator, int64_t kLimit> struct SFloorQuotient
{
    static constexpr int64_t kWhole = kNumerator / kDenominator;
    static constexpr int64_t kRemainder = kNumerator % kDenominator;

    struct SMagic
    {
        int shift = -1;
        int64_t factor = 0;
    };

    // The largest shift from firstShift whose factor stays below factorLimit, keeps every
    // product below 2^32 and passes the test above; shift -1 where none does.
    static constexpr SMagic Find(int firstShift, int64_t factorLimit)
    {
        SMagic magic;
        for (int shift = firstShift; shift < 32; ++shift) {
            const int64_t scaled = kRemainder << shift;
            const int64_t factor = (scaled + kDenominator - 1) / kDenominator;
            if (factor < factorLimit && kLimit * factor < (int64_t(1) << 32) &&
                kLimit * (factor * kDenominator - scaled) < (int64_t(1) << shift))
                magic = {shift, factor};
        }
        return magic;
    }

    static constexpr SMagic kMagic = Find(0, int64_t(1) << 32);
    // For a quotient below 1 (kWhole 0), the same floor from the high half of a 16-bit
    // product: (w x factor) >> 16, shifted right by shift - 16 more.
    static constexpr SMagic kHigh16 = Find(16, int64_t(1) << 16);
    static_assert(kLimit < (int64_t(1) << 16) && kLimit * kWhole < (int64_t(1) << 32) &&
                      kMagic.shift >= 0,
                  "no exact 32-bit form");

    static uint32_t Of(uint32_t w)
    {
        return w * uint32_t(kWhole) + ((w * uint32_t(kMagic.factor)) >> kMagic.shift);
    }
};

// Between two integer types of at most 16 bits the rules give v x dstMax / srcMax rounded down
// for v > 0, and for v <= 0 the truncation of v x |dstMin| / |srcMin| (0 into an unsigned type;
// an integer division by a power of two): the double arithmetic never lands on the wrong side
// of an integer. The exhaustive sweeps over every 8- and 16-bit value prove it.
template <class DstT, class SrcT>
inline constexpr bool kExactQuotient =
    !std::is_same_v<DstT, SrcT> && std::is_integral_v<DstT> && std::is_integral_v<SrcT> &&
    sizeof(DstT) <= 2 && sizeof(SrcT) <= 2;

// How a loop turns one source element into one destination element: the rules directly, an
// exact integer quotient, a single-precision division, or the pair's table for another 8- or
// 16-bit source.
template <class DstT, class SrcT> struct SValueRule
{
    DstT operator()(SrcT v) const { return ConvertValue<DstT, SrcT>(v); }
};

template <class DstT, class SrcT>
requires(kExactQuotient<DstT, SrcT>) struct SValueRule<DstT, SrcT>
{
    static constexpr int64_t kSrcMax = std::numeric_limits<SrcT>::max();
    static constexpr int32_t kDstMinMagnitude = -int32_t(std::numeric_limits<DstT>::min());
    static constexpr int32_t kSrcMinMagnitude = -int32_t(std::numeric_limits<SrcT>::min());
    using Up = SFloorQuotient<std::numeric_limits<DstT>::max(), kSrcMax, kSrcMax>;

    DstT operator()(SrcT v) const
    {
        const int32_t w = v;
        const auto up = static_cast<int32_t>(Up::Of(static_cast<uint32_t>(w > 0 ? w : 0)));
        if constexpr (std::is_unsigned_v<SrcT> || std::is_unsigned_v<DstT>)
            return static_cast<DstT>(up);
        else
            return static_cast<DstT>(up + (w < 0 ? w : 0) * kDstMinMagnitude / kSrcMinMagnitude);
    }
};

// Into Float from an 8- or 16-bit integer, one single-precision division gives the rules'
// value. Source and divisor are exact singles. A quotient by 2^n is exact; one by 2^n - 1
// (n <= 16) repeats its bits with period n, so it never lies within a double's rounding of a
// midpoint between singles, and rounding the double quotient to a single gives the correctly
// rounded single quotient.
template <class SrcT>
requires(std::is_integral_v<SrcT> && sizeof(SrcT) <= 2) struct SValueRule<FloatT, SrcT>
{
    FloatT operator()(SrcT v) const
    {
        constexpr auto kMax = static_cast<FloatT>(SChannel<SrcT>::kMax);
        if constexpr (std::is_unsigned_v<SrcT>) {
            return static_cast<FloatT>(v) / kMax;
        } else {
            constexpr auto kMinMagnitude = static_cast<FloatT>(SChannel<SrcT>::kMinMagnitude);
            return static_cast<FloatT>(v) / (v > 0 ? kMax : kMinMagnitude);
        }
    }
};

template <class DstT, class SrcT>
requires(std::is_integral_v<DstT> && sizeof(DstT) > 2 && std::is_integral_v<SrcT> &&
         sizeof(SrcT) <= 2) struct SValueRule<DstT, SrcT>
{
    const DstT* m_pTable = CValueTable<DstT, SrcT>::Get();

    DstT operator()(SrcT v) const { return m_pTable[static_cast<std::make_unsigned_t<SrcT>>(v)]; }
};

} // namespace Vt::Conversion
