#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "ConversionRules.h"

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

// The one conversion loop: count packed pixels of SrcLayout and SrcT into DstLayout and DstT.
// The buffers do not overlap. Every generated conversion is an instance of it.
template <class DstLayout, class DstT, class SrcLayout, class SrcT>
bool ConvertLoop(uint32_t count, DstT* __restrict dst, const SrcT* __restrict src)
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

} // namespace Vt::Conversion
