/*
 * Builds, for one destination layout, converters that read a source format, count its pixels and
 * pick a typed loop by the source's pixel class and then its data type. VT_DEFINE_LEAF turns each
 * row of ConversionNames.inc into a named pair function and an SLeaf specialisation, and RunPair
 * calls that function when it exists. Pairs without a row fall back to ConvertLoop directly. The
 * VT_IF_ guards keep only rows for the layout the including file enabled. VT_DEFINE_CONVERTERS
 * then wraps ConvertPixelsTo once for each type that VT_FOR_EACH_TYPE supplies.
 */
#pragma once

// Defines, for one destination layout, its named loops and its eight second-level converters.
// A ConvertTo<Layout>.cpp defines VT_IF_<Layout>(...) as __VA_ARGS__, includes this header and
// then writes VT_DEFINE_CONVERTERS(<Layout>).

#include <cstdint>

#include "Conversions.h"
#include "ConvertLoop.h"

namespace Vt::Conversion {

// The named loop of a pair, where the name table has one.
template <class DP, class DT, class SP, class ST> struct SLeaf
{
    // This is the default for pairs the name table leaves out. RunPair tests it at compile time,
    // so false selects ConvertLoop and no Run member is needed.
    static constexpr bool kNamed = false;
};

} // namespace Vt::Conversion

#ifndef VT_IF_RGB
// Each layout the including file left undefined expands its argument to nothing, so its rows from
// the name table produce no code in this translation unit.
#define VT_IF_RGB(...)
#endif
#ifndef VT_IF_RGBA
#define VT_IF_RGBA(...)
#endif
#ifndef VT_IF_BGR
#define VT_IF_BGR(...)
#endif
#ifndef VT_IF_BGRA
#define VT_IF_BGRA(...)
#endif
#ifndef VT_IF_Luminance
#define VT_IF_Luminance(...)
#endif
#ifndef VT_IF_LuminanceAlpha
#define VT_IF_LuminanceAlpha(...)
#endif

// Emits the named free function and the SLeaf specialisation that forwards to it. For example,
// DP=RGB, DT=UByte, SP=BGR, ST=Float pastes to ConvertRGBUByteFromBGRFloat, which takes UByteT*
// and const FloatT*. The specialisation is expanded before RunPair is defined, so RunPair sees it.
#define VT_DEFINE_LEAF(DP, DT, SP, ST)                                                             \
    namespace Vt {                                                                                 \
    bool Convert##DP##DT##From##SP##ST(uint32_t count, Conversion::DT##T* dst,                     \
                                       const Conversion::ST##T* src)                               \
    {                                                                                              \
        return Conversion::ConvertLoop<Conversion::DP, Conversion::DT##T, Conversion::SP,          \
                                       Conversion::ST##T>(count, dst, src);                        \
    }                                                                                              \
    template <>                                                                                    \
    struct Conversion::SLeaf<Conversion::DP, Conversion::DT##T, Conversion::SP, Conversion::ST##T> \
    {                                                                                              \
        static constexpr bool kNamed = true;                                                       \
        static bool Run(uint32_t count, Conversion::DT##T* dst, const Conversion::ST##T* src)      \
        {                                                                                          \
            return Convert##DP##DT##From##SP##ST(count, dst, src);                                 \
        }                                                                                          \
    };                                                                                             \
    }

// Routes each row through the destination's guard, so only rows whose DP this file enabled become
// leaves.
#define VT_CONVERSION(DP, DT, SP, ST) VT_IF_##DP(VT_DEFINE_LEAF(DP, DT, SP, ST))
#include "ConversionNames.inc"
#undef VT_CONVERSION

namespace Vt::Conversion {

// One pair: its named loop, or else the converter's own loop (a copy between equal integer
// types, or the RGB and BGR Short and Int stores from Float and Double colour sources).
template <class DP, class DT, class SP, class ST>
bool RunPair(uint32_t count, void* dst, const void* src)
{
    // The untyped buffers are reinterpreted as arrays of the pair's element types. dst must hold
    // count pixels of the destination layout and type.
    auto* d = static_cast<DT*>(dst);
    const auto* s = static_cast<const ST*>(src);
    if constexpr (SLeaf<DP, DT, SP, ST>::kNamed)
        return SLeaf<DP, DT, SP, ST>::Run(count, d, s);
    else
        return ConvertLoop<DP, DT, SP, ST>(count, d, s);
}

// Second dispatch step: the source class SP is fixed, and the run-time data type picks ST.
template <class DP, class DT, class SP>
bool ConvertFromClass(EDataType::ID srcType, uint32_t count, void* dst, const void* src)
{
    switch (srcType) {
    case EDataType::Byte:
        return RunPair<DP, DT, SP, ByteT>(count, dst, src);
    case EDataType::UByte:
        return RunPair<DP, DT, SP, UByteT>(count, dst, src);
    case EDataType::Short:
        return RunPair<DP, DT, SP, ShortT>(count, dst, src);
    case EDataType::UShort:
        return RunPair<DP, DT, SP, UShortT>(count, dst, src);
    case EDataType::Int:
        return RunPair<DP, DT, SP, IntT>(count, dst, src);
    case EDataType::UInt:
        return RunPair<DP, DT, SP, UIntT>(count, dst, src);
    case EDataType::Float:
        return RunPair<DP, DT, SP, FloatT>(count, dst, src);
    case EDataType::Double:
        return RunPair<DP, DT, SP, DoubleT>(count, dst, src);
    }
    // A data type outside the eight cases returns false without touching dst.
    return false;
}

// The second-level converter of one destination layout and type: picks the pair's loop by the
// source's class and type, refusing anything else before writing.
template <class DP, class DT>
bool ConvertPixelsTo(const void* src, const CVtImageFormat* srcFormat, void* dst)
{
    uint32_t count = 0;
    // A null format, or one whose pixel count cannot be obtained, is refused before anything is
    // written.
    if (srcFormat == nullptr || !GetPixelCount(*srcFormat, count))
        return false;
    const EDataType::ID type = srcFormat->m_eDataType;
    switch (srcFormat->m_ePixelType) {
    case EPixelType::RGB:
        return ConvertFromClass<DP, DT, RGB>(type, count, dst, src);
    case EPixelType::RGBA:
        return ConvertFromClass<DP, DT, RGBA>(type, count, dst, src);
    case EPixelType::BGR:
        return ConvertFromClass<DP, DT, BGR>(type, count, dst, src);
    case EPixelType::BGRA:
        return ConvertFromClass<DP, DT, BGRA>(type, count, dst, src);
    case EPixelType::LuminanceAlpha:
        return ConvertFromClass<DP, DT, LuminanceAlpha>(type, count, dst, src);
    case EPixelType::Luminance:
    // Bayer mosaics are read as one-channel data, the same as Luminance.
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return ConvertFromClass<DP, DT, Luminance>(type, count, dst, src);
    }
    // Any other pixel class is refused without writing.
    return false;
}

} // namespace Vt::Conversion

// Pasting names the wrapper after its layout and type; for example, DP=BGRA with DT=Float gives
// ConvertPixelsToBGRAFloat.
#define VT_DEFINE_CONVERTER(DP, DT)                                                                \
    namespace Vt {                                                                                 \
    bool ConvertPixelsTo##DP##DT(const void* src, const CVtImageFormat* srcFormat, void* dst)      \
    {                                                                                              \
        return Conversion::ConvertPixelsTo<Conversion::DP, Conversion::DT##T>(src, srcFormat,      \
                                                                              dst);                \
    }                                                                                              \
    }
// Expands VT_DEFINE_CONVERTER once per type that VT_FOR_EACH_TYPE supplies, passing DP along.
#define VT_DEFINE_CONVERTERS(DP) VT_FOR_EACH_TYPE(VT_DEFINE_CONVERTER, DP)
