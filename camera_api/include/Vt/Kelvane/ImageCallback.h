#pragma once

#include "Vt/Kelvane/EImageStatus.h"

namespace Vt::Kelvane {

// A client's image callback: context, width, height, pixel type and data type (EPixelType and
// EDataType values) and the pixel data, which belong to the library and are valid during the
// call only. It runs on the library's processing thread; its result is ignored.
using ImageCallback = EImageStatus::ID (*)(void* context, unsigned width, unsigned height,
                                           unsigned pixelType, unsigned dataType, void* data);

} // namespace Vt::Kelvane
