#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ConversionRules.h"
#include "ConversionTarget.h"

namespace Vt::Conversion {

enum class EChannel : unsigned char { R, G, B, A, L };

// Pixel layouts, named after the EPixelType words: their channels in memory order. The Bayer
// layouts are read as Luminance.
struct RGB
{
    static constexpr EChannel kChannels[] = {EChannel::R, EChannel::G, EChannel::B};
};
struct RGBA
{
    static constexpr EChannel kChannels[] = {EChannel::R, EChannel::G, EChannel::B, EChannel::A};
};
struct BGR
{
    static constexpr EChannel kChannels[] = {EChannel::B, EChannel::G, EChannel::R};
};
struct BGRA
{
    static constexpr EChannel kChannels[] = {EChannel::B, EChannel::G, EChannel::R, EChannel::A};
};
struct Luminance
{
    static constexpr EChannel kChannels[] = {EChannel::L};
};
struct LuminanceAlpha
{
    static constexpr EChannel kChannels[] = {EChannel::L, EChannel::A};
};

template <class Layout> inline constexpr std::size_t kChannelCount = std::size(Layout::kChannels);

// A destination channel that no source channel feeds: it receives the type's full value.
inline constexpr int kFill = -1;

template <class Layout> constexpr int FindChannel(EChannel channel)
{
    for (std::size_t i = 0; i < kChannelCount<Layout>; ++i)
        if (Layout::kChannels[i] == channel)
            return static_cast<int>(i);
    return kFill;
}

// For each destination channel, the index of the source channel that feeds it or kFill.
// Colours go by name, a grey source feeds R, G and B, a colour source's luminance is its red
// channel alone, and a missing alpha is filled.
template <class DstLayout, class SrcLayout>
constexpr std::array<int, kChannelCount<DstLayout>> ChannelMap()
{
    constexpr int kGrey = FindChannel<SrcLayout>(EChannel::L);
    std::array<int, kChannelCount<DstLayout>> map{};
    for (std::size_t i = 0; i < map.size(); ++i) {
        const EChannel channel = DstLayout::kChannels[i];
        if (channel == EChannel::A)
            map[i] = FindChannel<SrcLayout>(EChannel::A);
        else if (kGrey != kFill)
            map[i] = kGrey;
        else if (channel == EChannel::L)
            map[i] = FindChannel<SrcLayout>(EChannel::R);
        else
            map[i] = FindChannel<SrcLayout>(channel);
    }
    return map;
}

template <int kSource, class DstT, class SrcT, class Rule>
inline DstT ChannelValue(const SrcT* pixel, const Rule& rule)
{
    if constexpr (kSource == kFill)
        return SChannel<DstT>::kFull;
    else
        return rule(pixel[kSource]);
}

// The scalar loop: count packed pixels of SrcLayout and SrcT into DstLayout and DstT, one pixel
// per step. The buffers do not overlap.
template <class DstLayout, class DstT, class SrcLayout, class SrcT>
inline bool ScalarLoop(uint32_t count, DstT* __restrict dst, const SrcT* __restrict src)
{
    static constexpr auto kMap = ChannelMap<DstLayout, SrcLayout>();
    constexpr std::size_t kDst = kChannelCount<DstLayout>;
    constexpr std::size_t kSrc = kChannelCount<SrcLayout>;
    const SValueRule<DstT, SrcT> rule;
    for (uint32_t i = 0; i < count; ++i, dst += kDst, src += kSrc) {
        [&]<std::size_t... c>(std::index_sequence<c...>)
        {
            ((dst[c] = ChannelValue<kMap[c], DstT>(src, rule)), ...);
        }
        (std::make_index_sequence<kDst>{});
    }
    return true;
}

// The pixels, fewer than 64 and at most count, after which a buffer of kPixelBytes-byte pixels
// starts a 64-byte cache line, or 0 where none of them does. Wide vector accesses that straddle
// two lines cost a loop over memory several percent.
template <std::size_t kPixelBytes> inline uint32_t PixelsToLine(uint32_t count, const void* buffer)
{
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    for (uint32_t pixels = 0; pixels < 64 && pixels < count; ++pixels)
        if ((start + pixels * kPixelBytes) % 64 == 0)
            return pixels;
    return 0;
}

#if defined(__x86_64__)
// The vector loops fetch both buffers this far ahead of their accesses: over memory the
// conversions ran 15 to 30 % faster than with the processor's own prefetching alone.
inline constexpr std::size_t kFetchAhead = 2048;

// Fetches into the cache the lines of the kBytes bytes that start kFetchAhead bytes after block.
// The address is computed as an integer, so no pointer past the buffer is formed; a prefetch
// does not fault. Called for consecutive blocks, it fetches every line they cover.
template <std::size_t kBytes> [[gnu::always_inline]] inline void FetchAhead(const void* block)
{
    const auto address = reinterpret_cast<std::uintptr_t>(block) + kFetchAhead;
    for (std::size_t b = 0; b < kBytes; b += 64)
        _mm_prefetch(reinterpret_cast<const char*>(address + b), _MM_HINT_T0);
}

// An 8-bit layout change without a change of type moves bytes only: 16-byte blocks of source
// pixels become blocks of destination pixels through one byte shuffle, with the filled alpha
// ORed in. From the AVX2 level on, 32-byte vectors work in blocks of 4 steps of 4 pixels in each
// 16-byte lane: each step gathers its lanes' source pixels from one load with a dword permute and
// shuffles them into destination pixels; two-source dword permutes then pack the steps' lanes
// into whole destination vectors, stored without overlap from the destination's first 64-byte
// line on. AVX-512 processors run the same 32-byte steps: over memory they ran faster than
// 64-byte ones.
template <class DstLayout, class SrcLayout, class T> struct SByteShuffle
{
    static constexpr std::size_t kDst = kChannelCount<DstLayout>;
    static constexpr std::size_t kSrc = kChannelCount<SrcLayout>;
    static constexpr auto kMap = ChannelMap<DstLayout, SrcLayout>();
    static constexpr bool kFills = [] {
        for (int source : kMap)
            if (source == kFill)
                return true;
        return false;
    }();

    // For each destination byte of a block of pixels, the source byte it takes, or -128 (zero).
    static constexpr std::array<signed char, 16> Indices(std::size_t pixels)
    {
        std::array<signed char, 16> indices{};
        for (std::size_t b = 0; b < indices.size(); ++b) {
            const int source = b < pixels * kDst ? kMap[b % kDst] : kFill;
            indices[b] = static_cast<signed char>(
                source == kFill ? -128 : static_cast<int>(b / kDst * kSrc) + source);
        }
        return indices;
    }

    // The full value in every filled alpha byte of a block of pixels.
    static constexpr std::array<signed char, 16> Fill(std::size_t pixels)
    {
        std::array<signed char, 16> fill{};
        for (std::size_t b = 0; b < pixels * kDst; ++b)
            fill[b] = kMap[b % kDst] == kFill ? static_cast<signed char>(SChannel<T>::kFull) : 0;
        return fill;
    }

    // A lane's bytes in both lanes of a 32-byte vector.
    static constexpr std::array<signed char, 32>
    InEveryLane(const std::array<signed char, 16>& lane)
    {
        std::array<signed char, 32> lanes{};
        for (std::size_t b = 0; b < lanes.size(); ++b)
            lanes[b] = lane[b % lane.size()];
        return lanes;
    }

    // A step of a 32-byte vector of kDwords dwords: 4 pixels in each lane, kDwords pixels in
    // all; a block is 4 steps, kSrc source and kDst destination vectors. Step k loads a vector
    // from SourceStart(k), in dwords, which holds its source pixels and stays inside the block,
    // and gathers each lane's pixels from it.
    static constexpr std::size_t kDwords = 8;
    static constexpr std::size_t SourceStart(std::size_t k)
    {
        const std::size_t start = k * kDwords / 4 * kSrc;
        return start < (kSrc - 1) * kDwords ? start : (kSrc - 1) * kDwords;
    }
    static constexpr std::array<std::array<int, kDwords>, 4> Gather()
    {
        std::array<std::array<int, kDwords>, 4> gather{};
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t d = 0; d < kDwords; ++d) {
                const std::size_t lane = d / 4, dword = d % 4 < kSrc ? d % 4 : 0;
                const std::size_t source = (k * kDwords / 4 + lane) * kSrc + dword;
                gather[k][d] = static_cast<int>(source - SourceStart(k));
            }
        return gather;
    }

    // Each step leaves kDst dwords at the start of each lane; destination vector j takes the
    // dwords of step `step` from a pair of steps that begins at PackBase(j, step). A one-channel
    // vector takes 4 steps, packed in pairs into its lower and upper halves.
    static constexpr std::size_t PackBase(std::size_t j, std::size_t step)
    {
        return kDst == 1 ? step & ~std::size_t(1) : 4 * j / kDst;
    }
    static constexpr std::array<std::array<int, kDwords>, kDst> Pack()
    {
        std::array<std::array<int, kDwords>, kDst> pack{};
        constexpr std::size_t kPerStep = kDwords / 4 * kDst;
        for (std::size_t j = 0; j < kDst; ++j)
            for (std::size_t d = 0; d < kDwords; ++d) {
                const std::size_t dword = j * kDwords + d, step = dword / kPerStep;
                const std::size_t lane = dword % kPerStep / kDst, channel = dword % kDst;
                pack[j][d] =
                    static_cast<int>((step - PackBase(j, step)) * kDwords + lane * 4 + channel);
            }
        return pack;
    }

    static constexpr uint32_t kPixels = 16 / (kDst > kSrc ? kDst : kSrc);
    static constexpr std::array<signed char, 16> kIndices = Indices(kPixels);
    static constexpr std::array<signed char, 16> kFillBytes = Fill(kPixels);
    static constexpr std::array<signed char, 32> kLaneIndices = InEveryLane(Indices(4));
    static constexpr std::array<signed char, 32> kLaneFillBytes = InEveryLane(Fill(4));
    static constexpr auto kGather = Gather();
    static constexpr auto kPack = Pack();

    // A one-channel source (grey into a colour layout) runs in blocks of 32 pixels, one 32-byte
    // source vector loaded once. Each 16-byte lane of destination vector j needs at most 6
    // consecutive pixels, all inside the 4 dwords from SpreadStart(j, lane): a dword permute
    // gathers those into the lane and a byte shuffle spreads them.
    static constexpr bool kSpreads = kSrc == 1 && kDst > 1;
    static constexpr std::size_t SpreadStart(std::size_t j, std::size_t lane)
    {
        return (j * 32 + lane * 16) / kDst / 4;
    }
    static constexpr std::array<std::array<int, kDwords>, kDst> SpreadGather()
    {
        std::array<std::array<int, kDwords>, kDst> gather{};
        for (std::size_t j = 0; j < kDst; ++j)
            for (std::size_t d = 0; d < kDwords; ++d) {
                const std::size_t dword = SpreadStart(j, d / 4) + d % 4;
                gather[j][d] = static_cast<int>(dword < kDwords ? dword : kDwords - 1);
            }
        return gather;
    }
    // For each destination vector, the byte shuffle's indices, or with fill its filled alpha.
    static constexpr std::array<std::array<signed char, 32>, kDst> SpreadBytes(bool fill)
    {
        std::array<std::array<signed char, 32>, kDst> bytes{};
        for (std::size_t j = 0; j < kDst; ++j)
            for (std::size_t b = 0; b < 32; ++b) {
                const std::size_t byte = j * 32 + b;
                const int offset = static_cast<int>(byte / kDst - 4 * SpreadStart(j, b / 16));
                if (offset < 0 || offset >= 16)
                    throw "a lane's pixels outside its dwords";
                const bool filled = kMap[byte % kDst] == kFill;
                bytes[j][b] = static_cast<signed char>(
                    fill ? (filled ? SChannel<T>::kFull : 0) : (filled ? -128 : offset));
            }
        return bytes;
    }
    static constexpr auto kSpreadGather = SpreadGather();
    static constexpr auto kSpreadIndices = SpreadBytes(false);
    static constexpr auto kSpreadFill = SpreadBytes(true);

    // The pixels that must remain for a 16-byte block's loads and stores to stay inside both
    // buffers.
    static constexpr uint32_t kReach16 =
        (16 + (kDst < kSrc ? kDst : kSrc) - 1) / (kDst < kSrc ? kDst : kSrc);

    // Each converts whole blocks from the start; answers the pixels done, the rest is the
    // caller's.
    [[gnu::target("ssse3")]] static uint32_t Run16(uint32_t count, T* __restrict dst,
                                                   const T* __restrict src)
    {
        const __m128i indices = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIndices.data()));
        const __m128i fill = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFillBytes.data()));
        uint32_t i = 0;
        for (; count >= kReach16 && i <= count - kReach16; i += kPixels) {
            FetchAhead<16>(src + i * kSrc);
            FetchAhead<16>(dst + i * kDst);
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * kSrc));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * kDst),
                             _mm_or_si128(_mm_shuffle_epi8(in, indices), fill));
        }
        return i;
    }

    // AVX2 has no two-source dword permute: each source's permute, blended by the index's
    // fourth bit.
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Permute2(__m256i a, __m256i index,
                                                                        __m256i b)
    {
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(a, index)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(b, index)),
                             _mm256_castsi256_ps(_mm256_slli_epi32(index, 28))));
    }

    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Load(const void* p)
    {
        return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    }

    [[gnu::target("avx2")]] static uint32_t Run32(uint32_t count, T* __restrict dst,
                                                  const T* __restrict src)
    {
        const __m256i indices = Load(kLaneIndices.data());
        const __m256i fill = Load(kLaneFillBytes.data());
        uint32_t i = 0;
        for (; count >= 32 && i <= count - 32; i += 32) {
            FetchAhead<32 * kSrc>(src + i * kSrc);
            FetchAhead<32 * kDst>(dst + i * kDst);
            __m256i step[4];
#pragma GCC unroll 4
            for (std::size_t k = 0; k < 4; ++k) {
                __m256i pixels = Load(src + i * kSrc + 4 * SourceStart(k));
                if constexpr (kSrc != 4)
                    pixels = _mm256_permutevar8x32_epi32(pixels, Load(kGather[k].data()));
                step[k] = _mm256_shuffle_epi8(pixels, indices);
                if constexpr (kFills)
                    step[k] = _mm256_or_si256(step[k], fill);
            }
#pragma GCC unroll 4
            for (std::size_t j = 0; j < kDst; ++j) {
                __m256i out = step[j];
                if constexpr (kDst == 1) {
                    const __m256i pack = Load(kPack[0].data());
                    out = _mm256_blend_epi32(Permute2(step[0], pack, step[1]),
                                             Permute2(step[2], pack, step[3]), 0xF0);
                } else if constexpr (kDst != 4) {
                    const std::size_t base = PackBase(j, 0);
                    out = Permute2(step[base], Load(kPack[j].data()),
                                   step[base + 1 < 4 ? base + 1 : base]);
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * kDst + j * 32), out);
            }
        }
        return i;
    }

    [[gnu::target("avx2")]] static uint32_t Spread32(uint32_t count, T* __restrict dst,
                                                     const T* __restrict src)
    {
        uint32_t i = 0;
        for (; count >= 32 && i <= count - 32; i += 32) {
            FetchAhead<32>(src + i);
            FetchAhead<32 * kDst>(dst + i * kDst);
            const __m256i pixels = Load(src + i);
#pragma GCC unroll 4
            for (std::size_t j = 0; j < kDst; ++j) {
                __m256i out = _mm256_shuffle_epi8(
                    _mm256_permutevar8x32_epi32(pixels, Load(kSpreadGather[j].data())),
                    Load(kSpreadIndices[j].data()));
                if constexpr (kFills)
                    out = _mm256_or_si256(out, Load(kSpreadFill[j].data()));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * kDst + j * 32), out);
            }
        }
        return i;
    }

    // The blocks of one level: from the AVX2 level on 32-byte blocks from the destination's first
    // 64-byte line on, then 16-byte blocks and the scalar loop for the rest.
    template <ETarget::ID kTarget>
    static bool Run(uint32_t count, T* __restrict dst, const T* __restrict src)
    {
        uint32_t done = 0;
        const auto narrow = [&](uint32_t end) {
            done +=
                Run16(end - done, dst + std::size_t(done) * kDst, src + std::size_t(done) * kSrc);
            ScalarLoop<DstLayout, T, SrcLayout, T>(end - done, dst + std::size_t(done) * kDst,
                                                   src + std::size_t(done) * kSrc);
            done = end;
        };
        if constexpr (kTarget >= ETarget::V3) {
            narrow(PixelsToLine<kDst>(count, dst));
            T* const to = dst + std::size_t(done) * kDst;
            const T* const from = src + std::size_t(done) * kSrc;
            if constexpr (kSpreads)
                done += Spread32(count - done, to, from);
            else
                done += Run32(count - done, to, from);
        }
        narrow(count);
        return true;
    }
};

// Float elements into an 8- or 16-bit integer type by SChannel::Store: scale, clamp, truncate.
// The clamps take the operand order of the processor's minimum and maximum, which return the
// second operand when one is a NaN. The AVX2 steps scale in double, where the product of a single
// and a scale of at most 16 bits is exact: the upper clamp keeps a NaN and the lower one turns it
// into 0. The AVX-512 steps scale in single precision rounded toward zero, which never crosses an
// integer, so truncating the rounded product gives the truncated exact one; a NaN truncates to
// the minimum int32, which the lower clamp, an integer one, raises to 0 (unsigned), and signed
// types, whose 0 lies inside, clear their NaNs before.
template <class T> struct SFloatToInteger
{
    using Channel = SChannel<T>;
    static constexpr bool kSigned = std::is_signed_v<T>;

    // The scale of values at or below 0, and the lower clamp.
    static constexpr double NegativeScale()
    {
        if constexpr (kSigned)
            return Channel::kMinMagnitude;
        else
            return Channel::kMax;
    }
    static constexpr double kLow = kSigned ? -NegativeScale() : 0.0;

    // Four int32 of the rules' values from four floats without NaN when signed.
    [[gnu::target("avx2"), gnu::always_inline]] static __m128i Quad(__m128 f)
    {
        const __m256d max = _mm256_set1_pd(Channel::kMax);
        const __m256d n = _mm256_cvtps_pd(f);
        __m256d scale = max;
        if constexpr (kSigned)
            scale = _mm256_blendv_pd(_mm256_set1_pd(NegativeScale()), max,
                                     _mm256_cmp_pd(n, _mm256_setzero_pd(), _CMP_GT_OQ));
        const __m256d y = _mm256_min_pd(max, _mm256_mul_pd(n, scale));
        return _mm256_cvttpd_epi32(_mm256_max_pd(y, _mm256_set1_pd(kLow)));
    }

    // Eight elements as 16-bit integers; the packs saturate nothing, the values being clamped.
    [[gnu::target("avx2"), gnu::always_inline]] static __m128i Eight(const float* src)
    {
        __m256 f = _mm256_loadu_ps(src);
        if constexpr (kSigned)
            f = _mm256_and_ps(f, _mm256_cmp_ps(f, f, _CMP_ORD_Q));
        const __m128i a = Quad(_mm256_castps256_ps128(f));
        const __m128i b = Quad(_mm256_extractf128_ps(f, 1));
        if constexpr (std::is_same_v<T, uint16_t>)
            return _mm_packus_epi32(a, b);
        else
            return _mm_packs_epi32(a, b);
    }

    // Each converts whole steps of 16 elements from the start; answers the elements done, the
    // rest is the caller's.
    [[gnu::target("avx2")]] static std::size_t Run32(std::size_t count, T* __restrict dst,
                                                     const float* __restrict src)
    {
        std::size_t i = 0;
        for (; count >= 16 && i <= count - 16; i += 16) {
            FetchAhead<16 * sizeof(float)>(src + i);
            FetchAhead<16 * sizeof(T)>(dst + i);
            const __m128i first = Eight(src + i);
            const __m128i second = Eight(src + i + 8);
            if constexpr (sizeof(T) == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), first);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), second);
            } else if constexpr (kSigned) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                                 _mm_packs_epi16(first, second));
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                                 _mm_packus_epi16(first, second));
            }
        }
        return i;
    }

    [[gnu::target("avx512f,avx512bw,avx512dq")]] static std::size_t
    Run64(std::size_t count, T* __restrict dst, const float* __restrict src)
    {
        const __m512 max = _mm512_set1_ps(float(Channel::kMax));
        const __m512 negativeScale = _mm512_set1_ps(float(NegativeScale()));
        const __m512i low = _mm512_set1_epi32(int32_t(kLow));
        constexpr int kTowardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        // The zero-masking forms with every lane set, as elsewhere, leave no lane undefined.
        constexpr __mmask16 kAll = 0xFFFF;
        std::size_t i = 0;
        for (; count >= 16 && i <= count - 16; i += 16) {
            FetchAhead<16 * sizeof(float)>(src + i);
            FetchAhead<16 * sizeof(T)>(dst + i);
            const __m512 n = _mm512_loadu_ps(src + i);
            __m512 y;
            if constexpr (kSigned) {
                const __m512 scale = _mm512_mask_blend_ps(
                    _mm512_cmp_ps_mask(n, _mm512_setzero_ps(), _CMP_GT_OQ), negativeScale, max);
                y = _mm512_maskz_mul_round_ps(_mm512_cmp_ps_mask(n, n, _CMP_ORD_Q), n, scale,
                                              kTowardZero);
            } else {
                y = _mm512_maskz_mul_round_ps(kAll, n, max, kTowardZero);
            }
            y = _mm512_maskz_min_ps(kAll, max, y);
            const __m512i values =
                _mm512_maskz_max_epi32(kAll, _mm512_maskz_cvttps_epi32(kAll, y), low);
            if constexpr (sizeof(T) == 2)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                                    _mm512_maskz_cvtepi32_epi16(kAll, values));
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                                 _mm512_maskz_cvtepi32_epi8(kAll, values));
        }
        return i;
    }
};

// From a 16-bit integer type into an 8-bit one by SValueRule's quotient, 16 bits per element:
// the positive side as the high half of a 16-bit product (SFloorQuotient::kHigh16), shifted;
// from Short into Byte the negative side, truncated toward zero over 256, added. The values
// lie in -128 to 255, which the packs and narrowing stores keep.
template <class DstT, class SrcT> struct SHalving
{
    using Up = typename SValueRule<DstT, SrcT>::Up;
    static constexpr bool kNegative = std::is_signed_v<SrcT> && std::is_signed_v<DstT>;
    static_assert(Up::kWhole == 0 && Up::kHigh16.shift >= 16, "no 16-bit form");
    static_assert(!kNegative || SValueRule<DstT, SrcT>::kSrcMinMagnitude ==
                                    256 * SValueRule<DstT, SrcT>::kDstMinMagnitude,
                  "the negative side is not a quotient by 256");

    [[gnu::target("avx2"), gnu::always_inline]] static __m256i Values(__m256i w)
    {
        __m256i positive = w;
        if constexpr (std::is_signed_v<SrcT>)
            positive = _mm256_max_epi16(w, _mm256_setzero_si256());
        __m256i values = _mm256_srli_epi16(
            _mm256_mulhi_epu16(positive, _mm256_set1_epi16(int16_t(Up::kHigh16.factor))),
            Up::kHigh16.shift - 16);
        if constexpr (kNegative) {
            // trunc(n / 256) = (n + 255) >> 8 for n <= 0.
            const __m256i negative = _mm256_min_epi16(w, _mm256_setzero_si256());
            values = _mm256_add_epi16(
                values, _mm256_srai_epi16(_mm256_add_epi16(negative, _mm256_set1_epi16(255)), 8));
        }
        return values;
    }

    [[gnu::target("avx512f,avx512bw"), gnu::always_inline]] static __m512i Values(__m512i w)
    {
        __m512i positive = w;
        if constexpr (std::is_signed_v<SrcT>)
            positive = _mm512_max_epi16(w, _mm512_setzero_si512());
        __m512i values = _mm512_srli_epi16(
            _mm512_mulhi_epu16(positive, _mm512_set1_epi16(int16_t(Up::kHigh16.factor))),
            Up::kHigh16.shift - 16);
        if constexpr (kNegative) {
            // trunc(n / 256) = (n + 255) >> 8 for n <= 0.
            const __m512i negative = _mm512_min_epi16(w, _mm512_setzero_si512());
            values = _mm512_add_epi16(
                values, _mm512_srai_epi16(_mm512_add_epi16(negative, _mm512_set1_epi16(255)), 8));
        }
        return values;
    }

    // Each converts whole steps of 32 elements from the start; answers the elements done, the
    // rest is the caller's.
    [[gnu::target("avx2")]] static std::size_t Run32(std::size_t count, DstT* __restrict dst,
                                                     const SrcT* __restrict src)
    {
        std::size_t i = 0;
        for (; count >= 32 && i <= count - 32; i += 32) {
            FetchAhead<32 * sizeof(SrcT)>(src + i);
            FetchAhead<32>(dst + i);
            const __m256i a = Values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
            const __m256i b =
                Values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 16)));
            __m256i packed;
            if constexpr (std::is_signed_v<DstT>)
                packed = _mm256_packs_epi16(a, b);
            else
                packed = _mm256_packus_epi16(a, b);
            // The packs interleave the two sources' 128-bit lanes.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                                _mm256_permute4x64_epi64(packed, 0xD8));
        }
        return i;
    }

    [[gnu::target("avx512f,avx512bw")]] static std::size_t
    Run64(std::size_t count, DstT* __restrict dst, const SrcT* __restrict src)
    {
        std::size_t i = 0;
        for (; count >= 32 && i <= count - 32; i += 32) {
            FetchAhead<32 * sizeof(SrcT)>(src + i);
            FetchAhead<32>(dst + i);
            const __m512i values = Values(_mm512_loadu_si512(src + i));
            // The zero-masking form with every lane set leaves no lane undefined.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                                _mm512_maskz_cvtepi16_epi8(~__mmask32(0), values));
        }
        return i;
    }
};
#endif

// From a 16-bit integer type into an 8-bit one: the pairs of SHalving's vector steps.
template <class DstT, class SrcT>
inline constexpr bool kHalving = sizeof(DstT) == 1 && sizeof(SrcT) == 2 &&
                                 std::is_integral_v<DstT> && std::is_integral_v<SrcT>;

// From Float into an 8- or 16-bit type: the pairs of SFloatToInteger's vector steps.
template <class DstT, class SrcT>
inline constexpr bool kFloatToNarrow =
    std::is_same_v<SrcT, FloatT> && std::is_integral_v<DstT> && sizeof(DstT) <= 2;

// From an 8- or 16-bit integer type into another or into Float: the compiler vectorises the
// scalar loop of these rules.
template <class DstT, class SrcT>
inline constexpr bool kFromNarrow = std::is_integral_v<SrcT> && sizeof(SrcT) <= 2 &&
                                    (kExactQuotient<DstT, SrcT> || std::is_same_v<DstT, FloatT>);

#if defined(__x86_64__)
// The scalar loop of such a pair in blocks of one 64-byte line of source, each fetching ahead.
// Converts whole blocks from the start; answers the elements done, the rest is the caller's.
template <class DstT, class SrcT>
inline std::size_t FetchingRun(std::size_t count, DstT* __restrict dst, const SrcT* __restrict src)
{
    constexpr std::size_t kBlock = 64 / sizeof(SrcT);
    std::size_t i = 0;
    for (; count >= kBlock && i <= count - kBlock; i += kBlock) {
        FetchAhead<kBlock * sizeof(SrcT)>(src + i);
        FetchAhead<kBlock * sizeof(DstT)>(dst + i);
        ScalarLoop<Luminance, DstT, Luminance, SrcT>(kBlock, dst + i, src + i);
    }
    return i;
}

// Whether level kTarget has vector steps for a change of type within one layout: from a 16-bit
// integer type into an 8-bit one and from Float into an 8- or 16-bit type from the AVX2 level
// up; the fetching run for the other changes from an 8- or 16-bit integer type from the SSSE3
// level up.
template <ETarget::ID kTarget, class DstT, class SrcT>
inline constexpr bool kElementSteps = (kTarget >= ETarget::V3 &&
                                       (kHalving<DstT, SrcT> || kFloatToNarrow<DstT, SrcT>)) ||
                                      (kTarget >= ETarget::V2 && kFromNarrow<DstT, SrcT>);

// Those steps over a run of count elements; answers the elements done, the rest is the caller's.
template <ETarget::ID kTarget, class DstT, class SrcT>
inline std::size_t ElementSteps(std::size_t count, DstT* __restrict dst, const SrcT* __restrict src)
{
    if constexpr (kTarget >= ETarget::V4 && kHalving<DstT, SrcT>)
        return SHalving<DstT, SrcT>::Run64(count, dst, src);
    else if constexpr (kTarget >= ETarget::V3 && kHalving<DstT, SrcT>)
        return SHalving<DstT, SrcT>::Run32(count, dst, src);
    else if constexpr (kTarget >= ETarget::V4 && kFloatToNarrow<DstT, SrcT>)
        return SFloatToInteger<DstT>::Run64(count, dst, src);
    else if constexpr (kTarget >= ETarget::V3 && kFloatToNarrow<DstT, SrcT>)
        return SFloatToInteger<DstT>::Run32(count, dst, src);
    else
        return FetchingRun(count, dst, src);
}
#endif

// The loop body of one instruction-set level: a change of type within one layout takes the
// level's vector steps where it has them, 8-bit layout changes byte shuffles as wide as the level
// has from the SSSE3 level up, then narrower ones; the scalar loop takes everything else and the
// remainder.
template <ETarget::ID kTarget, class DstLayout, class DstT, class SrcLayout, class SrcT>
inline bool TargetLoop(uint32_t count, DstT* __restrict dst, const SrcT* __restrict src)
{
#if defined(__x86_64__)
    if constexpr (std::is_same_v<DstLayout, SrcLayout> && kElementSteps<kTarget, DstT, SrcT>) {
        // The same layout converts element by element: a run of Luminance elements.
        const std::size_t elements = std::size_t(count) * kChannelCount<SrcLayout>;
        const std::size_t done = ElementSteps<kTarget>(elements, dst, src);
        return ScalarLoop<Luminance, DstT, Luminance, SrcT>(static_cast<uint32_t>(elements - done),
                                                            dst + done, src + done);
    }
    if constexpr (kTarget >= ETarget::V2 && std::is_same_v<DstT, SrcT> && sizeof(DstT) == 1)
        return SByteShuffle<DstLayout, SrcLayout, DstT>::template Run<kTarget>(count, dst, src);
#endif
    return ScalarLoop<DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);
}

// Pixels per chunk of a change of both type and layout from Float: its scratch stays in cache.
inline constexpr uint32_t kChunkPixels = 1024;

// The loop of one level. A change of type runs its first pixels one at a time, so that its
// vector steps meet whole cache lines of the wider buffer; within one layout it converts a run
// of elements, which the vectoriser takes without regrouping channels. From Float into an 8- or
// 16-bit type of another layout, chunks of pixels change type within the source layout, where
// the vector steps run, into a scratch chunk, and then change layout.
template <ETarget::ID kTarget, class DstLayout, class DstT, class SrcLayout, class SrcT>
inline bool LevelLoop(uint32_t count, DstT* __restrict dst, const SrcT* __restrict src)
{
    if constexpr (!std::is_same_v<DstT, SrcT>) {
        constexpr std::size_t kDst = kChannelCount<DstLayout>;
        constexpr std::size_t kSrc = kChannelCount<SrcLayout>;
        if constexpr (std::is_same_v<DstLayout, SrcLayout> && kDst > 1) {
            const std::size_t elements = std::size_t(count) * kDst;
            if (elements <= UINT32_MAX)
                return LevelLoop<kTarget, Luminance, DstT, Luminance, SrcT>(
                    static_cast<uint32_t>(elements), dst, src);
        }
        if constexpr (kTarget >= ETarget::V3 && !std::is_same_v<DstLayout, SrcLayout> &&
                      kFloatToNarrow<DstT, SrcT>) {
            alignas(64) DstT scratch[kChunkPixels * kSrc];
            for (uint32_t done = 0; done < count;) {
                const uint32_t n = count - done < kChunkPixels ? count - done : kChunkPixels;
                LevelLoop<kTarget, SrcLayout, DstT, SrcLayout, SrcT>(
                    n, scratch, src + std::size_t(done) * kSrc);
                TargetLoop<kTarget, DstLayout, DstT, SrcLayout, DstT>(
                    n, dst + std::size_t(done) * kDst, scratch);
                done += n;
            }
            return true;
        }
        // The buffer of the wider pixels.
        const uint32_t lead = kDst * sizeof(DstT) >= kSrc * sizeof(SrcT)
                                  ? PixelsToLine<kDst * sizeof(DstT)>(count, dst)
                                  : PixelsToLine<kSrc * sizeof(SrcT)>(count, src);
        ScalarLoop<DstLayout, DstT, SrcLayout, SrcT>(lead, dst, src);
        count -= lead;
        dst += std::size_t(lead) * kDst;
        src += std::size_t(lead) * kSrc;
    }
    return TargetLoop<kTarget, DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);
}

// The loop built for the baseline and for each vector level; flatten puts everything the loop
// calls into it, so all of it is compiled for that level.
template <class DstLayout, class DstT, class SrcLayout, class SrcT>
[[gnu::flatten, gnu::noinline]] bool BaselineLoop(uint32_t count, DstT* dst, const SrcT* src)
{
    return LevelLoop<ETarget::Baseline, DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);
}

#define VT_DEFINE_TARGET_LOOP(Name, isa)                                                           \
    template <class DstLayout, class DstT, class SrcLayout, class SrcT>                            \
    [[gnu::target(isa), gnu::flatten, gnu::noinline]] bool Name##Loop(uint32_t count, DstT* dst,   \
                                                                      const SrcT* src)             \
    {                                                                                              \
        return LevelLoop<ETarget::Name, DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);        \
    }
VT_FOR_EACH_VECTOR_TARGET(VT_DEFINE_TARGET_LOOP)
#undef VT_DEFINE_TARGET_LOOP

// The loop of the active level over count pixels.
template <class DstLayout, class DstT, class SrcLayout, class SrcT>
bool ActiveLoop(uint32_t count, DstT* dst, const SrcT* src)
{
    switch (ActiveTarget()) {
#define VT_TARGET_CASE(Name, isa)                                                                  \
    case ETarget::Name:                                                                            \
        return Name##Loop<DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);
        VT_FOR_EACH_VECTOR_TARGET(VT_TARGET_CASE)
#undef VT_TARGET_CASE
    default:
        return BaselineLoop<DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);
    }
}

// Conversions that move at least kRunBytes (source and destination) run in runs of kRunPixels
// whose last kRunTail pixels take the scalar loop. Over memory the pairs ran about 3 % faster
// than in one loop, measured in one process; runs without the scalar end gained nothing. In
// cache the runs' fixed cost shows, so smaller conversions take one loop, as do those from Float
// into an 8- or 16-bit type, whose scalar loop costs more than the runs gain.
inline constexpr std::size_t kRunBytes = std::size_t(32) << 20;
inline constexpr uint32_t kRunPixels = 4096;
inline constexpr uint32_t kRunTail = 16;

// The one conversion loop: count packed pixels of SrcLayout and SrcT into DstLayout and DstT,
// built for each instruction-set level and run at the active one. The buffers do not overlap.
// Every generated conversion is an instance of it.
template <class DstLayout, class DstT, class SrcLayout, class SrcT>
bool ConvertLoop(uint32_t count, DstT* dst, const SrcT* src)
{
    constexpr std::size_t kDst = kChannelCount<DstLayout>;
    constexpr std::size_t kSrc = kChannelCount<SrcLayout>;
    constexpr std::size_t kPixelBytes = kDst * sizeof(DstT) + kSrc * sizeof(SrcT);
    if (kFloatToNarrow<DstT, SrcT> || count * kPixelBytes < kRunBytes)
        return ActiveLoop<DstLayout, DstT, SrcLayout, SrcT>(count, dst, src);
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = count - done < kRunPixels ? count - done : kRunPixels;
        const uint32_t vector = run > kRunTail ? run - kRunTail : 0;
        DstT* const to = dst + std::size_t(done) * kDst;
        const SrcT* const from = src + std::size_t(done) * kSrc;
        ActiveLoop<DstLayout, DstT, SrcLayout, SrcT>(vector, to, from);
        ScalarLoop<DstLayout, DstT, SrcLayout, SrcT>(run - vector, to + std::size_t(vector) * kDst,
                                                     from + std::size_t(vector) * kSrc);
        done += run;
    }
    return true;
}

} // namespace Vt::Conversion
