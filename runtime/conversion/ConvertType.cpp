#include "Vt/CVtImage.h"

#include <cstring>

#include "Vt/PixelConversion.h"

namespace Vt {

bool CVtImage::ConvertType(IImage* destination, IImage* source, EPixelType::ID pixel,
                           EDataType::ID data, bool create)
{
    if (destination == nullptr || source == nullptr || destination == source || !source->IsValid())
        return false;
    int width = 0;
    int height = 0;
    EPixelType::ID srcPixel{};
    EDataType::ID srcData{};
    source->GetSize(&width, &height);
    source->GetType(&srcPixel, &srcData);
    if (width < 0 || height < 0)
        return false;
    const CVtImageFormat srcFormat(width, height, srcPixel, srcData);
    const CVtImageFormat dstFormat(width, height, pixel, data);

    if (create) {
        if (!destination->Create(width, height, pixel, data))
            return false;
    } else if (!destination->IsValid() || *destination->GetFormat() != dstFormat) {
        // Without the create flag the destination must already have exactly the wanted format,
        // so nothing is written past its buffer.
        return false;
    }

    void* dst = destination->GetDataPtr();
    const void* src = source->GetDataPtr();
    if (pixel == srcPixel && data == srcData) {
        std::memcpy(dst, src, srcFormat.GetByteCount());
        return true;
    }
    if (ConvertPixels(dst, src, &dstFormat, &srcFormat))
        return true;
    // A refused pair writes nothing: leave no image of uninitialised pixels behind.
    if (create)
        destination->Delete();
    return false;
}

} // namespace Vt
