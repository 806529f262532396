#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <png.h>

#include "CodecSupport.h"

namespace Vt::Codec::Png {

// The text of the last libpng error of one handle; OnError fills it before it jumps back.
struct SError
{
    char text[256] = {};
};

// Destroys a write structure together with the info structure that the deleter holds.
struct SWriteDeleter
{
    png_infop info = nullptr;
    void operator()(png_structp png) { png_destroy_write_struct(&png, &info); }
};
struct SReadDeleter
{
    png_infop info = nullptr;
    void operator()(png_structp png) { png_destroy_read_struct(&png, &info, nullptr); }
};
using CWritePtr = std::unique_ptr<png_struct, SWriteDeleter>;
using CReadPtr = std::unique_ptr<png_struct, SReadDeleter>;

// What the read callback reads from: the input block and the read position.
struct SReader
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Handles whose errors go to error and whose warnings keep libpng's standard printing. Null when
// libpng cannot create them.
CWritePtr CreateWrite(SError& error);
CReadPtr CreateRead(SError& error);

// The trampolines: each arms the handle's jump buffer, runs one call sequence and reports a
// libpng error as false (its text is in the handle's SError). Only trivially destructible values
// live in their frames.
bool SetWriteTarget(png_structp png, COutputStream* stream) noexcept;
bool WriteHeader(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                 int bitDepth, int colourType) noexcept;
bool WriteRows(png_structp png, png_bytepp rows) noexcept;
bool WriteEnd(png_structp png) noexcept;

bool SetReadSource(png_structp png, SReader* reader) noexcept;
bool ReadHeader(png_structp png, png_infop info) noexcept;
// Turns on byte swapping for 16 bits and interlace handling, then gives the row length.
bool PrepareRows(png_structp png, png_infop info, int bitDepth, size_t* rowBytes) noexcept;
bool ReadRows(png_structp png, png_infop info, png_bytepp rows) noexcept;

} // namespace Vt::Codec::Png
