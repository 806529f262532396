#pragma once

namespace Vt::Kelvane {

// Where delivered frames live.
struct EImageTransferMode
{
    enum ID : unsigned {
        Memory = 0,  // in host memory
        Texture = 1, // as textures of the library's shared OpenGL context
    };
};

} // namespace Vt::Kelvane
