#pragma once

#include <cstdint>

#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"

namespace Vt {

using Interop::Runtime28::EDataType;
using Interop::Runtime28::EPixelType;

// Channel count of a pixel type; 0 for a value that is no pixel type.
unsigned GetChannelCount(EPixelType::ID pixel);
// Bytes per channel of a data type; 0 for a value that is no channel type.
unsigned GetBytesPerChannel(EDataType::ID data);

// Width, height, data type and pixel type of a tightly packed image, in that field order.
class CVtImageFormat
{
public:
    CVtImageFormat();
    // The pixel type comes before the data type here, while the fields store the data type first.
    CVtImageFormat(int width, int height, EPixelType::ID pixel, EDataType::ID data);
    ~CVtImageFormat() {}

    bool operator!=(const CVtImageFormat& other) const;
    bool operator==(const CVtImageFormat& other) const { return !(*this != other); }

    unsigned GetChannelCount() const;
    unsigned GetBytesPerPixel() const;
    // width x height x bytes per pixel; 0 for an unsupported type, a size below 1 or a count
    // that does not fit in 32 bits.
    uint32_t GetByteCount() const;

    int32_t m_iWidth;
    int32_t m_iHeight;
    EDataType::ID m_eDataType;
    EPixelType::ID m_ePixelType;
};

static_assert(sizeof(CVtImageFormat) == 16);

} // namespace Vt
