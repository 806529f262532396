/*
 * Builds minimal Q40 frames and Q7/Q14 headers byte by byte. It checks that the decoders read
 * width, height, the Q14 time stamp and the Q40 HDR flag, and that a short buffer or a wrong
 * marker fails without touching the record.
 */
#include "device/FrameHeaders.h"

#include <vector>

#include <gtest/gtest.h>

namespace Vt::Kelvane {
namespace {

using Bytes = std::vector<unsigned char>;

// A Q40 frame's first header line of width bytes, with the HDR byte in the second line.
Bytes Q40Frame(uint32_t width, uint32_t height, bool hdr)
{
    // Multiplied in size_t, so 4 × width cannot wrap in 32 bits.
    Bytes frame(4 * size_t{width}, 0x11);
    const unsigned char marker[] = {0x0A, 0xAA, 0x00, 0xA5};
    std::copy(marker, marker + 4, frame.begin());
    // Width and height are big-endian with one byte between the high and low byte: 0x0123 puts
    // 0x01 at 76 and 0x23 at 78.
    frame[76] = static_cast<unsigned char>(width >> 8);
    frame[78] = static_cast<unsigned char>(width);
    frame[92] = static_cast<unsigned char>(height >> 8);
    frame[94] = static_cast<unsigned char>(height);
    // The flag is byte 38 of the second line, which starts at offset width.
    frame[38 + width] = hdr ? 1 : 0;
    return frame;
}

Bytes Q7Q14Header(bool q14, uint64_t stamp, uint16_t width, uint16_t height)
{
    Bytes header(kQ7Q14FrameHeaderBytes, 0x22);
    std::fill_n(header.begin(), 4, 0xF0);
    if (q14) {
        const unsigned char marker[] = {0xFF, 0x00, 0xFF, 0x00};
        std::copy(marker, marker + 4, header.begin());
    }
    // Big-endian at bytes 32 to 39: 0x0102030405060708 puts 0x01 at 32 and 0x08 at 39.
    for (int i = 0; i < 8; ++i)
        header[32 + i] = static_cast<unsigned char>(stamp >> (56 - 8 * i));
    header[40] = static_cast<unsigned char>(width >> 8);
    header[41] = static_cast<unsigned char>(width);
    header[42] = static_cast<unsigned char>(height >> 8);
    header[43] = static_cast<unsigned char>(height);
    return header;
}

TEST(FrameHeaders, Q40HeaderNeedsTheMarkerAndAllItsBytes)
{
    const Bytes frame = Q40Frame(0x0123, 0x0456, true);
    SFrameHeader header;
    ASSERT_TRUE(DecodeQ40FrameHeader(frame, &header));
    EXPECT_EQ(header.width, 0x0123u);
    EXPECT_EQ(header.height, 0x0456u);
    EXPECT_TRUE(DecodeQ40FrameHeader({frame.data(), kQ40FrameHeaderBytes}, &header));
    // Every shorter prefix, and a damaged marker, leave the record as it was.
    header.width = 77;
    for (size_t length = 0; length < kQ40FrameHeaderBytes; ++length)
        EXPECT_FALSE(DecodeQ40FrameHeader({frame.data(), length}, &header)) << length;
    Bytes damaged = frame;
    damaged[3] = 0xA4;
    EXPECT_FALSE(DecodeQ40FrameHeader(damaged, &header));
    EXPECT_EQ(header.width, 77u);
}

TEST(FrameHeaders, Q40HdrFlagLiesInTheSecondLine)
{
    for (const bool hdr : {false, true}) {
        const Bytes frame = Q40Frame(100, 8, hdr);
        EXPECT_EQ(ReadQ40HdrFlag(frame, 100), hdr);
        // A frame that ends before the flag has none.
        EXPECT_FALSE(ReadQ40HdrFlag({frame.data(), 138}, 100));
        // 38 + 0xFFFFFFFF wraps to 37 in 32 bits, yet the flag must still count as beyond the
        // frame.
        EXPECT_FALSE(ReadQ40HdrFlag(frame, 0xFFFFFFFF));
    }
}

TEST(FrameHeaders, Q7Q14HeaderNeedsItsModelsMarkerAndAllItsBytes)
{
    for (const bool q14 : {false, true}) {
        SCOPED_TRACE(q14 ? "Q14" : "Q7");
        const Bytes bytes = Q7Q14Header(q14, 0x0102030405060708, 0x0123, 0x0456);
        SFrameHeader header;
        ASSERT_TRUE(DecodeQ7Q14FrameHeader(bytes, q14, &header));
        EXPECT_EQ(header.width, 0x0123u);
        EXPECT_EQ(header.height, 0x0456u);
        // A Q7 header yields no time stamp, so it stays 0 even though bytes 32 to 39 are filled.
        EXPECT_EQ(header.timeStamp, q14 ? 0x0102030405060708u : 0u);
        header.width = 77;
        // The other model's marker fails and, like every short prefix below, leaves width at 77.
        EXPECT_FALSE(DecodeQ7Q14FrameHeader(bytes, !q14, &header));
        for (size_t length = 0; length < kQ7Q14FrameHeaderBytes; ++length)
            EXPECT_FALSE(DecodeQ7Q14FrameHeader({bytes.data(), length}, q14, &header)) << length;
        EXPECT_EQ(header.width, 77u);
    }
}

} // namespace
} // namespace Vt::Kelvane
