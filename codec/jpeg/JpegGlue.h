#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "CodecSupport.h"

namespace Vt::Codec::Jpeg {

// One handle's error manager: the library's standard one with its fatal-error exit replaced by
// a jump back to the armed trampoline, after the message has been formatted into text. The
// warnings that the data ended before the image was complete (end of the stream, or a marker in
// the middle of the entropy-coded data) count as fatal errors, so a truncated stream fails.
struct SError
{
    jpeg_error_mgr pub;
    void (*standardEmit)(j_common_ptr, int);
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// A destination of our own: the library writes straight into stream, which grows when full.
struct SDestination
{
    jpeg_destination_mgr pub;
    COutputStream* stream;

    explicit SDestination(COutputStream& output);
};

struct SCompressDeleter
{
    void operator()(jpeg_compress_struct* cinfo) const;
};
struct SDecompressDeleter
{
    void operator()(jpeg_decompress_struct* cinfo) const;
};
using CCompressPtr = std::unique_ptr<jpeg_compress_struct, SCompressDeleter>;
using CDecompressPtr = std::unique_ptr<jpeg_decompress_struct, SDecompressDeleter>;

// What Compress needs: rows of width x components bytes, one after the other.
struct SCompressJob
{
    unsigned width;
    unsigned height;
    int components;
    J_COLOR_SPACE colourSpace;
    int quality;
    const uint8_t* pixels;
    SDestination* destination;
};

// Creates a handle reporting to error; null only when the library fails (error.text says why).
CCompressPtr CreateCompress(SError& error);
CDecompressPtr CreateDecompress(SError& error);

// The trampolines: each arms the error manager's jump buffer, runs one call sequence and
// reports a library error as false with its text in the handle's SError.
bool Compress(jpeg_compress_struct* cinfo, const SCompressJob& job) noexcept;
// Reads the header of data, requiring an image, and computes the output dimensions.
bool ReadHeader(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size) noexcept;
// Decompresses every scanline into rows of rowBytes bytes from pixels on. CMYK output goes
// through cmykRow (output_width x 4 bytes) and is stored as RGB; cmykRow is null for any other.
bool Decompress(jpeg_decompress_struct* cinfo, uint8_t* pixels, size_t rowBytes,
                uint8_t* cmykRow) noexcept;

} // namespace Vt::Codec::Jpeg
