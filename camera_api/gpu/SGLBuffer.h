#pragma once

#include <cstdint>

namespace Vt::Kelvane {

// One OpenGL buffer object used as pixel buffer.
struct SGLBuffer
{
    uint32_t name = 0;   // 0 = none
    uint32_t size = 0;   // bytes
    uint32_t target = 0; // GL_PIXEL_PACK_BUFFER or GL_PIXEL_UNPACK_BUFFER
};

} // namespace Vt::Kelvane
