#include "Vt/CVtImage.h"

#include <cstring>

namespace Vt {

bool CVtImage::ConvertType(IImage* destination, IImage* source, EPixelType::ID pixel,
                           EDataType::ID data, bool create)
{
    if (destination == nullptr || source == nullptr || !source->IsValid())
        return false;
    int width = 0;
    int height = 0;
    source->GetSize(&width, &height);
    if (create && destination != source && !destination->Create(width, height, pixel, data))
        return false;
    const CVtImageFormat wanted(width, height, pixel, data);
    // The destination must hold a buffer of exactly the requested size and types.
    if (!destination->IsValid() || *destination->GetFormat() != wanted)
        return false;
    if (*source->GetFormat() == wanted) {
        if (destination != source)
            std::memcpy(destination->GetDataPtr(), source->GetDataPtr(),
                        source->GetByteCount());
        return true;
    }
    // Conversions between different layouts or channel types arrive with the pixel conversion.
    return false;
}

} // namespace Vt
