#pragma once

#include <cstdint>

#include "Vt/CVtImage.h"
#include "Vt/CVtImageFormat.h"

namespace Vt {

// Converts the pixels of srcFormat (width x height packed pixels) into the layout and channel
// type of dstFormat; dst must hold width x height such pixels (dstFormat's size is not read).
// Sources: RGB, RGBA, BGR, BGRA, Luminance, LuminanceAlpha and the Bayer layouts (read as
// Luminance); destinations: the first six; channel types: the eight of EDataType. Anything
// else, a negative size, a pixel count beyond 32 bits or a null pointer with pixels to convert
// is refused with false before anything is written. An empty size converts nothing: true.
bool ConvertPixels(void* dst, const void* src, const CVtImageFormat* dstFormat,
                   const CVtImageFormat* srcFormat);

// Recreates destination as Luminance Float of the source's size and fills it from source.
// False for an empty source or destination == source (destination untouched), or when the
// destination cannot be created or the source's type is refused (destination left empty).
bool ConvertToLuminanceFloat(IImage* destination, IImage* source);

// The store rules of the integer channel types: n (the normalised value) is scaled by the
// type's maximum (by the magnitude of the minimum when n <= 0 for a signed type), clamped to
// the type's range and truncated toward zero. A NaN stores 0, except -2147483648 into Int.
void StoreNormalizedByte(int8_t* destination, double n);
void StoreNormalizedUByte(uint8_t* destination, double n);
void StoreNormalizedShort(int16_t* destination, double n);
void StoreNormalizedUShort(uint16_t* destination, double n);
void StoreNormalizedInt(int32_t* destination, double n);
void StoreNormalizedUInt(uint32_t* destination, double n);

} // namespace Vt
