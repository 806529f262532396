#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Vt::Kelvane {

// The fixed-pattern-noise (FPN) area of a Q7/Q14 EEPROM: at kFPNAddress an i32 total size (the
// size field included), then the blob. The blob, little-endian:
//   0          u32 n, f32 minimum A, f32 maximum A, u32 m, 112 reserved bytes
//   128        table A: n x m bytes of 16-bit codes
//   128 + n*m  u32 count, f32 minimum B, f32 maximum B, 116 reserved bytes
//   256 + n*m  table B: count 16-bit codes
// Entry i of a table is code[i] * (maximum - minimum) / 65535 + minimum; count entries are
// decoded from each table.
inline constexpr uint32_t kFPNAddress = 0x40;
inline constexpr uint32_t kFPNSizeField = 4;
inline constexpr uint32_t kFPNHeaderBytes = 128;

struct EFPNDecode
{
    enum ID {
        Ok,
        Malformed, // the counts do not fit the blob; both tables stay empty
    };
};

// Decodes blob into both tables (cleared first). Count 0 leaves them empty and is Ok. Every
// count and size is checked against the blob's length before anything is read.
EFPNDecode::ID DecodeFPNData(std::vector<float>* tableB, std::vector<float>* tableA,
                             std::span<const uint8_t> blob);

} // namespace Vt::Kelvane
