#pragma once

#include <cstdint>
#include <span>

namespace Vt::Kelvane {

// The frame headers of the camera models: the first bytes of every frame, in its first header
// line. The decoders read nothing outside the bytes they are given and refuse too few.
//
// Q40: the marker 0A AA 00 A5; the width's high and low bytes at 76 and 78, the height's at 92
// and 94; the HDR flag at 38 + width, in the second header line.
// Q7 and Q14: the marker F0 F0 F0 F0 (Q7) or FF 00 FF 00 (Q14); the Q14's time stamp, a u64
// big-endian, at 32; width and height as u16 big-endian at 40 and 42 (the Q7's height one short).
inline constexpr uint32_t kQ40FrameHeaderBytes = 95;
inline constexpr uint32_t kQ7Q14FrameHeaderBytes = 44;

// What a header says.
struct SFrameHeader
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t timeStamp = 0; // Q14 only
};

// False (header unchanged) without the marker or for fewer bytes than a header.
bool DecodeQ40FrameHeader(std::span<const unsigned char> bytes, SFrameHeader* header);
bool DecodeQ7Q14FrameHeader(std::span<const unsigned char> bytes, bool q14, SFrameHeader* header);
// The HDR flag of a Q40 frame whose lines are width bytes; false when the frame ends before it.
bool ReadQ40HdrFlag(std::span<const unsigned char> frame, uint32_t width);

} // namespace Vt::Kelvane
