/*
 * Connects OpenJPEG to memory. CreateCodec routes a codec's first error into an SMessages and
 * drops warnings and info. CreateReadStream serves a fixed block through an SReadSource whose
 * position moves with each read, skip and seek. CreateWriteStream hands writes to a COutputStream
 * at the position an SWriteSink keeps, which skips and seeks move. Only pointers to the SMessages,
 * SReadSource and SWriteSink are stored, so each must outlive the codec or stream that uses it.
 */
#include "OpjGlue.h"

#include <cstring>

#include "Vt/CPopulatingAllocator.h"

namespace Vt::Codec::Opj {

namespace {

// This is the value the read and write callbacks return for a failure or for end of data.
constexpr OPJ_SIZE_T kFailed = static_cast<OPJ_SIZE_T>(-1);

void OnError(const char* message, void* userData)
{
    auto* messages = static_cast<SMessages*>(userData);
    // Only the first error is kept; later ones are dropped.
    if (messages->text[0] != '\0' || message == nullptr)
        return;
    std::strncpy(messages->text, message, sizeof(messages->text) - 1);
    const size_t length = std::strlen(messages->text);
    // One trailing newline is removed from the copied text.
    if (length > 0 && messages->text[length - 1] == '\n')
        messages->text[length - 1] = '\0';
}

void OnNothing(const char*, void*) {}

OPJ_SIZE_T OnRead(void* buffer, OPJ_SIZE_T count, void* userData)
{
    auto* source = static_cast<SReadSource*>(userData);
    // With nothing left, this reports end of data rather than a zero-byte read.
    if (source->position >= source->size)
        return kFailed;
    const size_t available = source->size - source->position;
    const size_t n = count < available ? count : available;
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return n;
}

OPJ_OFF_T OnReadSkip(OPJ_OFF_T count, void* userData)
{
    auto* source = static_cast<SReadSource*>(userData);
    const auto position = static_cast<OPJ_OFF_T>(source->position);
    const auto size = static_cast<OPJ_OFF_T>(source->size);
    // Targets from 0 to size are allowed: at position 10 of 100, counts of -10 and 90 pass and 91
    // fails. A failure moves the position to the end, so later reads report end of data.
    if (count < -position || count > size - position) {
        source->position = source->size;
        return -1;
    }
    source->position = static_cast<size_t>(position + count);
    return count;
}

OPJ_BOOL OnReadSeek(OPJ_OFF_T position, void* userData)
{
    auto* source = static_cast<SReadSource*>(userData);
    // Seeking to exactly size is allowed and leaves nothing to read.
    if (position < 0 || static_cast<uint64_t>(position) > source->size)
        return OPJ_FALSE;
    source->position = static_cast<size_t>(position);
    return OPJ_TRUE;
}

OPJ_SIZE_T OnWrite(void* buffer, OPJ_SIZE_T count, void* userData)
{
    auto* sink = static_cast<SWriteSink*>(userData);
    if (!sink->stream->WriteAt(sink->position, buffer, count))
        return kFailed;
    sink->position += count;
    return count;
}

OPJ_BOOL OnWriteSeek(OPJ_OFF_T position, void* userData)
{
    auto* sink = static_cast<SWriteSink*>(userData);
    if (position < 0)
        return OPJ_FALSE;
    sink->position = static_cast<uint64_t>(position);
    return OPJ_TRUE;
}

OPJ_OFF_T OnWriteSkip(OPJ_OFF_T count, void* userData)
{
    auto* sink = static_cast<SWriteSink*>(userData);
    const OPJ_OFF_T target = static_cast<OPJ_OFF_T>(sink->position) + count;
    // A skip is a seek relative to the current position, so a skip that lands before 0 fails.
    return OnWriteSeek(target, userData) ? count : -1;
}

} // namespace

CCodecPtr CreateCodec(OPJ_CODEC_FORMAT format, bool compress, SMessages& messages)
{
    // Handlers are set only on a codec that was created; a null codec is returned unchanged.
    CCodecPtr codec(compress ? opj_create_compress(format) : opj_create_decompress(format));
    if (codec != nullptr) {
        opj_set_error_handler(codec.get(), OnError, &messages);
        opj_set_warning_handler(codec.get(), OnNothing, nullptr);
        opj_set_info_handler(codec.get(), OnNothing, nullptr);
    }
    return codec;
}

CImagePtr CreateImage(unsigned components, opj_image_cmptparm_t* parameters, OPJ_COLOR_SPACE space)
{
    // The library's own image creation clears every plane, which faults each page in on its own.
    CImagePtr image(opj_image_tile_create(components, parameters, space));
    if (image == nullptr)
        return nullptr;
    for (unsigned c = 0; c < components; ++c) {
        opj_image_comp_t& component = image->comps[c];
        // Each sample takes 4 bytes, so a 1000 by 1000 plane takes 4,000,000 bytes.
        const size_t bytes = sizeof(OPJ_INT32) * component.w * component.h;
        component.data = static_cast<OPJ_INT32*>(opj_image_data_alloc(bytes));
        if (component.data == nullptr)
            return nullptr;
        PopulatePages(component.data, bytes);
    }
    return image;
}

CStreamPtr CreateReadStream(SReadSource& source)
{
    CStreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_STREAM_READ));
    if (stream != nullptr) {
        opj_stream_set_user_data(stream.get(), &source, nullptr);
        // This gives the library the block's full length.
        opj_stream_set_user_data_length(stream.get(), source.size);
        opj_stream_set_read_function(stream.get(), OnRead);
        opj_stream_set_skip_function(stream.get(), OnReadSkip);
        opj_stream_set_seek_function(stream.get(), OnReadSeek);
    }
    return stream;
}

CStreamPtr CreateWriteStream(SWriteSink& sink)
{
    CStreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_STREAM_WRITE));
    if (stream != nullptr) {
        opj_stream_set_user_data(stream.get(), &sink, nullptr);
        opj_stream_set_write_function(stream.get(), OnWrite);
        opj_stream_set_skip_function(stream.get(), OnWriteSkip);
        opj_stream_set_seek_function(stream.get(), OnWriteSeek);
    }
    return stream;
}

} // namespace Vt::Codec::Opj
