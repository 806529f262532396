/*
 * Bridges the libjpeg C interface to in-memory streams and to C++ error handling. An SError is
 * installed on each handle, so library errors and end-of-data warnings jump back out of whichever
 * noexcept trampoline armed the jump buffer with setjmp. That trampoline then returns false. The
 * trampolines are the two creation traps, Compress, ReadHeader and Decompress. An SDestination
 * lets compression write straight into a COutputStream and reserves more room each time the
 * library fills it. Decompress turns CMYK rows into RGB through a scratch row.
 */
#include "JpegGlue.h"

#include <cstring>

#include <jerror.h>

namespace Vt::Codec::Jpeg {

namespace {

constexpr size_t kFirstBufferBytes = 64 * 1024;

SError& ErrorOf(j_common_ptr cinfo)
{
    // This cast is valid because CreateCompress and CreateDecompress point err at SError::pub,
    // which is the first member.
    return *reinterpret_cast<SError*>(cinfo->err);
}

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    // The text is formatted before the jump, while cinfo still holds the message code and its
    // parameters.
    SError& error = ErrorOf(cinfo);
    (*cinfo->err->format_message)(cinfo, error.text);
    std::longjmp(error.jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    const int code = cinfo->err->msg_code;
    // A level of -1 marks a warning; every other message goes on to the standard emitter that
    // Install saved.
    if (level == -1 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        OnError(cinfo);
    ErrorOf(cinfo).standardEmit(cinfo, level);
}

void Install(SError& error)
{
    jpeg_std_error(&error.pub);
    // The old emitter is saved before emit_message is replaced, so OnMessage can pass messages on
    // without calling itself.
    error.standardEmit = error.pub.emit_message;
    error.pub.error_exit = OnError;
    error.pub.emit_message = OnMessage;
    // The text is cleared so that a handle failing without a formatted message reports empty text.
    error.text[0] = '\0';
}

SDestination& DestinationOf(j_compress_ptr cinfo)
{
    return *reinterpret_cast<SDestination*>(cinfo->dest);
}

// Points the library at the stream's free room, growing the stream to at least end bytes.
void OfferRoom(j_compress_ptr cinfo, size_t end)
{
    COutputStream& stream = *DestinationOf(cinfo).stream;
    // ERREXIT1 ends in OnError, so a failed reservation leaves the current library call through
    // the jump.
    if (!stream.Reserve(end))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    cinfo->dest->next_output_byte = stream.Data() + stream.Length();
    cinfo->dest->free_in_buffer = stream.Capacity() - stream.Length();
}

void OnInitDestination(j_compress_ptr cinfo)
{
    // A stream reused for another image starts again from empty.
    DestinationOf(cinfo).stream->SetLength(0);
    OfferRoom(cinfo, kFirstBufferBytes);
}

// Called when the room is full: all of it is stream now.
boolean OnEmptyBuffer(j_compress_ptr cinfo)
{
    COutputStream& stream = *DestinationOf(cinfo).stream;
    stream.SetLength(stream.Capacity());
    // Asking for one byte past the capacity forces growth: a stream full at 65536 bytes must
    // reserve at least 65537.
    OfferRoom(cinfo, stream.Capacity() + 1);
    return TRUE;
}

void OnTermDestination(j_compress_ptr cinfo)
{
    COutputStream& stream = *DestinationOf(cinfo).stream;
    // The bytes written are the capacity less the room the library left unused.
    stream.SetLength(stream.Capacity() - cinfo->dest->free_in_buffer);
}

// One row of CMYK samples as RGB. Streams with the Adobe marker (every one the library writes,
// YCCK included) store the inks inverted, 255 meaning none; others store them as they are.
void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb, size_t width, bool inverted)
{
    for (size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned white = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            // The product of ink and white is rounded: ink 200 and white 128 give (25600 + 127) /
            // 255 = 100.
            rgb[c] = static_cast<uint8_t>((ink * white + 127) / 255);
        }
    }
}

// Creation can fail too (out of memory), so it runs under its own trap.
bool CreateCompressTrap(jpeg_compress_struct* cinfo) noexcept
{
    // setjmp returns non-zero only when OnError jumps back; the jump crosses just this frame and
    // library frames, which hold no C++ objects needing destruction.
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    jpeg_create_compress(cinfo);
    return true;
}

bool CreateDecompressTrap(jpeg_decompress_struct* cinfo) noexcept
{
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    jpeg_create_decompress(cinfo);
    return true;
}

} // namespace

SDestination::SDestination(COutputStream& output) : pub{}, stream(&output)
{
    pub.init_destination = OnInitDestination;
    pub.empty_output_buffer = OnEmptyBuffer;
    pub.term_destination = OnTermDestination;
}

void SCompressDeleter::operator()(jpeg_compress_struct* cinfo) const
{
    jpeg_destroy_compress(cinfo);
    delete cinfo;
}

void SDecompressDeleter::operator()(jpeg_decompress_struct* cinfo) const
{
    jpeg_destroy_decompress(cinfo);
    delete cinfo;
}

CCompressPtr CreateCompress(SError& error)
{
    Install(error);
    CCompressPtr cinfo(new jpeg_compress_struct{});
    // err is set before creation because creation itself reports through it.
    cinfo->err = &error.pub;
    if (!CreateCompressTrap(cinfo.get()))
        return nullptr;
    return cinfo;
}

CDecompressPtr CreateDecompress(SError& error)
{
    Install(error);
    CDecompressPtr cinfo(new jpeg_decompress_struct{});
    cinfo->err = &error.pub;
    if (!CreateDecompressTrap(cinfo.get()))
        return nullptr;
    return cinfo;
}

bool Compress(jpeg_compress_struct* cinfo, const SCompressJob& job) noexcept
{
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    cinfo->image_width = job.width;
    cinfo->image_height = job.height;
    cinfo->input_components = job.components;
    cinfo->in_color_space = job.colourSpace;
    // jpeg_set_defaults reads in_color_space, so the input description has to be set first.
    jpeg_set_defaults(cinfo);
    // TRUE keeps the quantization tables within baseline limits.
    jpeg_set_quality(cinfo, job.quality, TRUE);
    cinfo->dest = &job.destination->pub;
    jpeg_start_compress(cinfo, TRUE);
    const size_t rowBytes = size_t{job.width} * static_cast<size_t>(job.components);
    while (cinfo->next_scanline < cinfo->image_height) {
        // The library only reads input rows, so const is dropped just to fit JSAMPROW; with width
        // 640 and 3 components, row 2 starts at byte 3840.
        auto row = const_cast<JSAMPROW>(job.pixels + cinfo->next_scanline * rowBytes);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool ReadHeader(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size) noexcept
{
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    // jpeg_mem_src reads data in place, so data must stay valid until Decompress finishes.
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // This fills output_width, output_height and output_components, so the caller can size its
    // buffer and choose the CMYK path before calling Decompress.
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

bool Decompress(jpeg_decompress_struct* cinfo, uint8_t* pixels, size_t rowBytes,
                uint8_t* cmykRow) noexcept
{
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t* target = pixels + cinfo->output_scanline * rowBytes;
        // CMYK scanlines take four bytes a pixel against three in the target row, so they are read
        // into the scratch row first.
        JSAMPROW row = cmykRow != nullptr ? cmykRow : target;
        jpeg_read_scanlines(cinfo, &row, 1);
        if (cmykRow != nullptr)
            CmykToRgb(cmykRow, target, cinfo->output_width, cinfo->saw_Adobe_marker);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace Vt::Codec::Jpeg
