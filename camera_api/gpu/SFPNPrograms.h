#pragma once

#include <cstdint>

namespace Vt::Kelvane {

// The fixed-pattern-noise programs of the pipeline and their frame buffer (GL names, 0 = none).
struct SFPNPrograms
{
    uint32_t framebuffer = 0;
    uint32_t monoProgram = 0;
    uint32_t colourProgram = 0;
};

} // namespace Vt::Kelvane
