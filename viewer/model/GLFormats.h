#pragma once

#include <cstdint>

#include "Vt/CVtImage.h"

namespace Vt::KelvaneView {

// How a frame in host memory goes into a texture: the GL format and type of its pixels.
struct SUploadFormat
{
    uint32_t format;   // GL_RED, GL_RGB or GL_RGBA
    uint32_t type;     // GL_UNSIGNED_BYTE or GL_UNSIGNED_SHORT
    unsigned channels; // 1, 3 or 4
};
// Luminance and the Bayer layouts go in as GL_RED, RGB and RGBA as themselves, with 8- or 16-bit
// unsigned channels; any other pixel or data type throws "invalid pixel type" or "invalid data
// type".
SUploadFormat GetUploadFormat(EPixelType::ID pixel, EDataType::ID data);

// How a texture is read back: the image types for its internal format and the GL format and type.
struct SReadBackFormat
{
    EPixelType::ID pixel;
    EDataType::ID data;
    uint32_t format;
    uint32_t type;
};
// Throws "unknown internal texture Format" for an internal format outside the table.
SReadBackFormat GetReadBackFormat(int32_t internalFormat);

// True for the internal formats drawn through the grey program.
bool IsSingleChannelFormat(int32_t internalFormat);

// A frame in texture transfer mode is 1 x 1 pixel.
bool IsTextureFrame(const CVtImage& image);
// The texture name in the first four bytes of such a frame (fewer bytes are zero-extended).
uint32_t ReadTextureName(const CVtImage& image);

} // namespace Vt::KelvaneView
