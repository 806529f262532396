#pragma once

#include <cstddef>
#include <cstdint>

namespace Vt::Kelvane {

// The 264-byte camera configuration record (little-endian, as stored in a camera's EEPROM).
struct SCamConfig
{
    char name[128];         // NUL-terminated
    char serialNumber[128]; // NUL-terminated
    uint8_t colorDepth;     // bits per pixel of the raw data
    uint8_t color;          // nonzero for a colour (Bayer) sensor
    uint16_t pixelX;        // image width
    uint16_t pixelY;        // image height including the 4 header lines
    uint16_t bayerPattern;  // 0 to 3: raw pixel type 0x2001 + pattern
};

static_assert(sizeof(SCamConfig) == 264);
static_assert(offsetof(SCamConfig, serialNumber) == 128);
static_assert(offsetof(SCamConfig, colorDepth) == 256);
static_assert(offsetof(SCamConfig, color) == 257);
static_assert(offsetof(SCamConfig, pixelX) == 258);
static_assert(offsetof(SCamConfig, pixelY) == 260);
static_assert(offsetof(SCamConfig, bayerPattern) == 262);

} // namespace Vt::Kelvane
