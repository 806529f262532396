/*
 * Converts a Q40 sensor window between host-order fields and the 24-byte big-endian record its
 * firmware takes. Encode writes ten 16-bit fields high byte first at offsets 0 to 18, the binning
 * bytes at 20 and 21 and the line parameter at 22. Decode reads the same layout, so decoding an
 * encoded window gives back every field.
 */
#pragma once

#include <cstdint>

namespace Vt::Kelvane {

// The sensor window of a Q40 as its firmware takes it: a 24-byte record with big-endian 16-bit
// fields. The device keeps it in host order; Encode and Decode convert.
struct SSensorWindow
{
    static constexpr uint32_t kBytes = 24;

    uint16_t xStart = 0;
    uint16_t yStart = 0;
    uint16_t xEnd = 0;
    uint16_t yEnd = 0;
    uint16_t outputWidth = 0;
    uint16_t outputHeight = 0;
    // Carried through unchanged both ways, at offsets 12 and 14.
    uint16_t reserved[2] = {};
    uint16_t outputWidth2 = 0; // second copy
    uint16_t outputHeight2 = 0;
    uint8_t binningX = 0;
    uint8_t binningY = 0;
    uint16_t lineParameter = 0;

    // bytes must hold kBytes; for example, an xStart of 0x0280 becomes bytes 0x02, 0x80.
    void Encode(uint8_t bytes[kBytes]) const
    {
        const uint16_t fields[] = {xStart,       yStart,        xEnd,        yEnd,
                                   outputWidth,  outputHeight,  reserved[0], reserved[1],
                                   outputWidth2, outputHeight2};
        for (unsigned i = 0; i < 10; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(fields[i]);
        }
        bytes[20] = binningX;
        bytes[21] = binningY;
        bytes[22] = static_cast<uint8_t>(lineParameter >> 8);
        bytes[23] = static_cast<uint8_t>(lineParameter);
    }
    static SSensorWindow Decode(const uint8_t bytes[kBytes])
    {
        const auto at = [&](unsigned offset) {
            // bytes[offset] is promoted to int before the shift, so the high byte survives until
            // the cast to 16 bits.
            return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
        };
        SSensorWindow window;
        window.xStart = at(0);
        window.yStart = at(2);
        window.xEnd = at(4);
        window.yEnd = at(6);
        window.outputWidth = at(8);
        window.outputHeight = at(10);
        window.reserved[0] = at(12);
        window.reserved[1] = at(14);
        window.outputWidth2 = at(16);
        window.outputHeight2 = at(18);
        window.binningX = bytes[20];
        window.binningY = bytes[21];
        window.lineParameter = at(22);
        return window;
    }
};

} // namespace Vt::Kelvane
