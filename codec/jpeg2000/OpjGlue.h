#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openjpeg.h>

#include "CodecSupport.h"

namespace Vt::Codec::Opj {

struct SCodecDeleter
{
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct SStreamDeleter
{
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct SImageDeleter
{
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CCodecPtr = std::unique_ptr<opj_codec_t, SCodecDeleter>;
using CStreamPtr = std::unique_ptr<opj_stream_t, SStreamDeleter>;
using CImagePtr = std::unique_ptr<opj_image_t, SImageDeleter>;

// The first error message that one codec reported, without its line end.
struct SMessages
{
    char text[256] = {};
};

// A read position over bytes that the caller keeps alive.
struct SReadSource
{
    const uint8_t* data;
    size_t size;
    size_t position;
};

// A write position in an output stream; skipping or seeking past the end leaves a gap that
// the next write fills with zeros.
struct SWriteSink
{
    COutputStream* stream;
    uint64_t position = 0;
};

// A codec whose errors go to messages and whose warnings and notes are dropped.
CCodecPtr CreateCodec(OPJ_CODEC_FORMAT format, bool compress, SMessages& messages);

// An image for the encoder with a plane of w * h values for each component. The planes are not
// cleared (the caller writes every value), and their pages come populated; null when memory runs
// out.
CImagePtr CreateImage(unsigned components, opj_image_cmptparm_t* parameters, OPJ_COLOR_SPACE space);

// Memory streams over source or sink; they stay valid while those live.
CStreamPtr CreateReadStream(SReadSource& source);
CStreamPtr CreateWriteStream(SWriteSink& sink);

} // namespace Vt::Codec::Opj
