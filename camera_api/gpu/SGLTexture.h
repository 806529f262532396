#pragma once

#include <cstdint>

namespace Vt::Kelvane {

// One OpenGL 2D texture and the size and format it was last given. Valid while it has a name.
struct SGLTexture
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;         // GL pixel format of the data: GL_RED, GL_RGB, GL_RGBA
    uint32_t type = 0;           // GL data type: GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_FLOAT
    uint32_t internalFormat = 0; // sized GL internal format
    uint32_t name = 0;           // 0 = none
    bool mipmap = false;         // minified with mipmaps

    bool IsValid() const { return name != 0; }
    bool Holds(uint32_t pixelFormat, uint32_t dataType, uint32_t internal, uint32_t w,
               uint32_t h) const
    {
        return IsValid() && width == w && height == h && format == pixelFormat &&
               type == dataType && internalFormat == internal;
    }
};

} // namespace Vt::Kelvane
