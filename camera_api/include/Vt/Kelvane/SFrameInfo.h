#pragma once

#include <cstdint>

namespace Vt::Kelvane {

// What the frame header said about one frame; it travels with the frame's image.
struct SFrameInfo
{
    uint32_t reserved[3] = {};
    uint32_t width = 0;
    uint32_t height = 0;
    // The part of the frame that processing delivers.
    uint32_t windowLeft = 0;
    uint32_t windowTop = 0;
    uint32_t windowRight = 0;
    uint32_t windowBottom = 0;
    uint32_t sensorBits = 0; // the camera's colour depth
    uint8_t sampleBits = 0;  // 8 once filled from a header
    uint8_t flags[3] = {};
    uint32_t imageFormat = 0; // EImageFormat::ID when the header was parsed
    uint8_t hdr = 0;          // the frame carries two exposures
    uint8_t flags2[2] = {};
};

} // namespace Vt::Kelvane
