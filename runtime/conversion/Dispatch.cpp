/*
 * Routes a conversion to the generated loop for its destination layout and channel type, after
 * checking the formats and pointers. The pixel count comes from the source format alone. The
 * destination layout chooses an outer case and its data type an inner one, and each case calls the
 * matching ConvertPixelsTo function with the source, its format and the destination. An unlisted
 * layout or type returns false, and ConvertToLuminanceFloat hands its work to
 * CVtImage::ConvertType.
 */
#include "Vt/PixelConversion.h"

#include "Conversions.h"

namespace Vt {

bool ConvertPixels(void* dst, const void* src, const CVtImageFormat* dstFormat,
                   const CVtImageFormat* srcFormat)
{
    // Starting at zero means a source of empty size reaches the pointer check with nothing to
    // convert.
    uint32_t count = 0;
    if (dstFormat == nullptr || srcFormat == nullptr ||
        !Conversion::GetPixelCount(*srcFormat, count))
        return false;
    // Null buffers are refused only when there are pixels, so an empty image with no storage still
    // dispatches to its loop with a count of 0.
    if (count != 0 && (dst == nullptr || src == nullptr))
        return false;

// One data-type case: for DP RGB and DT Float it expands to a return of
// ConvertPixelsToRGBFloat(src, srcFormat, dst).
#define VT_TYPE_CASE(DP, DT)                                                                       \
    case EDataType::DT:                                                                            \
        return ConvertPixelsTo##DP##DT(src, srcFormat, dst);
// One destination-layout case; a data type that VT_FOR_EACH_TYPE does not list leaves the inner
// switch and returns false.
#define VT_LAYOUT_CASE(DP)                                                                         \
    case EPixelType::DP:                                                                           \
        switch (dstFormat->m_eDataType) {                                                          \
            VT_FOR_EACH_TYPE(VT_TYPE_CASE, DP)                                                     \
        }                                                                                          \
        return false;

    switch (dstFormat->m_ePixelType) {
        VT_LAYOUT_CASE(RGB)
        VT_LAYOUT_CASE(RGBA)
        VT_LAYOUT_CASE(BGR)
        VT_LAYOUT_CASE(BGRA)
        VT_LAYOUT_CASE(Luminance)
        VT_LAYOUT_CASE(LuminanceAlpha)
    default: // the Bayer layouts are never a destination
        return false;
    }
#undef VT_LAYOUT_CASE
#undef VT_TYPE_CASE
}

bool ConvertToLuminanceFloat(IImage* destination, IImage* source)
{
    // Only the destination format is fixed here, as Luminance Float; both images and the final
    // true go to CVtImage::ConvertType as given.
    return CVtImage::ConvertType(destination, source, EPixelType::Luminance, EDataType::Float,
                                 true);
}

} // namespace Vt
