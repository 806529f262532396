#pragma once

#include <cstdint>
#include <limits>

#include "ConversionRules.h"
#include "Vt/CVtImageFormat.h"

// The destination layouts and channel types, as X-macro lists.
#define VT_FOR_EACH_TYPE(X, DP)                                                                    \
    X(DP, Byte)                                                                                    \
    X(DP, UByte) X(DP, Short) X(DP, UShort) X(DP, Int) X(DP, UInt) X(DP, Float) X(DP, Double)
#define VT_FOR_EACH_DESTINATION(X)                                                                 \
    VT_FOR_EACH_TYPE(X, RGB)                                                                       \
    VT_FOR_EACH_TYPE(X, RGBA)                                                                      \
    VT_FOR_EACH_TYPE(X, BGR)                                                                       \
    VT_FOR_EACH_TYPE(X, BGRA)                                                                      \
    VT_FOR_EACH_TYPE(X, Luminance)                                                                 \
    VT_FOR_EACH_TYPE(X, LuminanceAlpha)

namespace Vt {

// The named conversion loops: count pixels from src into dst; always true.
#define VT_CONVERSION(DP, DT, SP, ST)                                                              \
    bool Convert##DP##DT##From##SP##ST(uint32_t count, Conversion::DT##T* dst,                     \
                                       const Conversion::ST##T* src);
#include "ConversionNames.inc"
#undef VT_CONVERSION

// The second-level converters, one per destination layout and type; called by ConvertPixels.
#define VT_DECLARE_CONVERTER(DP, DT)                                                               \
    bool ConvertPixelsTo##DP##DT(const void* src, const CVtImageFormat* srcFormat, void* dst);
VT_FOR_EACH_DESTINATION(VT_DECLARE_CONVERTER)
#undef VT_DECLARE_CONVERTER

namespace Conversion {

// The pixel count of a format: width times height. False for a negative size or a count that
// does not fit in 32 bits.
inline bool GetPixelCount(const CVtImageFormat& format, uint32_t& count)
{
    if (format.m_iWidth < 0 || format.m_iHeight < 0)
        return false;
    const uint64_t pixels = uint64_t(uint32_t(format.m_iWidth)) * uint32_t(format.m_iHeight);
    if (pixels > std::numeric_limits<uint32_t>::max())
        return false;
    count = static_cast<uint32_t>(pixels);
    return true;
}

} // namespace Conversion
} // namespace Vt
