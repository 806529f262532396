/*
 * Derives channel counts, bytes per channel and per pixel, and the total byte count of an image
 * from its width, height, pixel type and data type. A byte count of 0 is the single signal for a
 * format that cannot be stored: an unknown pixel or data type, a side below 1, or a total past 32
 * bits.
 */
#include "Vt/CVtImageFormat.h"

#include <limits>

namespace Vt {

unsigned GetChannelCount(EPixelType::ID pixel)
{
    switch (pixel) {
    case EPixelType::RGB:
    case EPixelType::BGR:
        return 3;
    case EPixelType::RGBA:
    case EPixelType::BGRA:
        return 4;
    case EPixelType::LuminanceAlpha:
        return 2;
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return 1;
    }
    // Unknown pixel types give 0 channels, which makes the byte count 0.
    return 0;
}

unsigned GetBytesPerChannel(EDataType::ID data)
{
    // Size classes indexed by data type - 0x1400: 0 one byte, 1 two, 2 four, 3 eight,
    // 4 not supported.
    static constexpr unsigned char kSizeClass[11] = {0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 3};
    static constexpr unsigned kBytes[5] = {1, 2, 4, 8, 0};
    // Unsigned subtraction: a value below 0x1400 wraps to a huge index and, like one past the
    // table, gives 0.
    const unsigned index = static_cast<unsigned>(data) - 0x1400u;
    return index < 11 ? kBytes[kSizeClass[index]] : 0;
}

CVtImageFormat::CVtImageFormat()
    : m_iWidth(0), m_iHeight(0), m_eDataType(EDataType::ID(0)), m_ePixelType(EPixelType::ID(0))
{
}

CVtImageFormat::CVtImageFormat(int width, int height, EPixelType::ID pixel, EDataType::ID data)
    : m_iWidth(width), m_iHeight(height), m_eDataType(data), m_ePixelType(pixel)
{
}

bool CVtImageFormat::operator!=(const CVtImageFormat& other) const
{
    return m_iWidth != other.m_iWidth || m_iHeight != other.m_iHeight ||
           m_eDataType != other.m_eDataType || m_ePixelType != other.m_ePixelType;
}

unsigned CVtImageFormat::GetChannelCount() const
{
    return Vt::GetChannelCount(m_ePixelType);
}

unsigned CVtImageFormat::GetBytesPerPixel() const
{
    return GetChannelCount() * GetBytesPerChannel(m_eDataType);
}

// Computed in 64 bits: a count that would wrap in 32 bits is refused, never truncated.
uint32_t CVtImageFormat::GetByteCount() const
{
    if (m_iWidth < 1 || m_iHeight < 1)
        return 0;
    // Example: 65536 by 65536 pixels of four one-byte channels need 2^34 bytes, more than 32 bits
    // hold, so 0 is returned.
    const uint64_t bytes = uint64_t(uint32_t(m_iWidth)) * uint64_t(uint32_t(m_iHeight)) *
                           GetBytesPerPixel();
    return bytes <= std::numeric_limits<uint32_t>::max() ? uint32_t(bytes) : 0;
}

} // namespace Vt
