#include "PngGlue.h"

#include <bit>
#include <csetjmp>
#include <cstring>

namespace Vt::Codec::Png {

namespace {

// Keeps the message with the handle and returns to the armed trampoline.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    auto* error = static_cast<SError*>(png_get_error_ptr(png));
    std::strncpy(error->text, message != nullptr ? message : "", sizeof(error->text) - 1);
    png_longjmp(png, 1);
}

// Appends to the stream; a block that cannot grow becomes a libpng error.
void OnWrite(png_structp png, png_bytep data, size_t length)
{
    auto* stream = static_cast<COutputStream*>(png_get_io_ptr(png));
    if (!stream->WriteAt(stream->Length(), data, length))
        png_error(png, "Out of memory for the encoded stream");
}

// Copies the next bytes. A read past the end is an error at once: filling it with zeros instead
// would let a damaged chunk length make libpng skip through gigabytes of zeros.
void OnRead(png_structp png, png_bytep data, size_t length)
{
    auto* reader = static_cast<SReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->position)
        png_error(png, "Read past the end of the data");
    std::memcpy(data, reader->data + reader->position, length);
    reader->position += length;
}

} // namespace

CWritePtr CreateWrite(SError& error)
{
    CWritePtr png(png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnError, nullptr));
    if (png != nullptr)
        png.get_deleter().info = png_create_info_struct(png.get());
    return png;
}

CReadPtr CreateRead(SError& error)
{
    CReadPtr png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnError, nullptr));
    if (png != nullptr)
        png.get_deleter().info = png_create_info_struct(png.get());
    return png;
}

bool SetWriteTarget(png_structp png, COutputStream* stream) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, stream, OnWrite, nullptr);
    return true;
}

bool WriteHeader(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                 int bitDepth, int colourType) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    return true;
}

bool WriteRows(png_structp png, png_bytepp rows) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_image(png, rows);
    return true;
}

bool WriteEnd(png_structp png) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, nullptr);
    return true;
}

bool SetReadSource(png_structp png, SReader* reader) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, reader, OnRead);
    // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread: the codec uses none, and
    // a damaged length cannot make libpng allocate a buffer for it.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    return true;
}

bool ReadHeader(png_structp png, png_infop info) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

bool PrepareRows(png_structp png, png_infop info, int bitDepth, size_t* rowBytes) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

} // namespace Vt::Codec::Png
