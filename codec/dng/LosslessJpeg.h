#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace Vt::Codec::Dng {

// The frame of a lossless JPEG (SOF3) stream: rows of width pixels, each of components
// interleaved samples of precision bits.
struct SLosslessJpegFrame
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    uint32_t precision = 0;
};

// Writes lossless JPEG streams of frame.height rows taken from samples (width x components
// interleaved samples per row, each below 2^precision; each row rowStride samples after the one
// before): predictor 1, no point transform, one Huffman table made for these samples. In two
// steps, so that the caller can give room for the stream where it is to stay once the most bytes
// it can take are known. Keeps its working memory from one stream to the next.
class CLosslessJpegEncoder
{
public:
    CLosslessJpegEncoder();
    ~CLosslessJpegEncoder();
    CLosslessJpegEncoder(const CLosslessJpegEncoder&) = delete;
    CLosslessJpegEncoder& operator=(const CLosslessJpegEncoder&) = delete;

    // Reads the samples and chooses the table.
    void Prepare(std::span<const uint16_t> samples, size_t rowStride,
                 const SLosslessJpegFrame& frame);
    // The most bytes that the prepared stream takes.
    size_t MaxBytes() const;
    // Writes the prepared stream to out, which has room for MaxBytes(); returns its end.
    uint8_t* Write(uint8_t* out) const;

private:
    struct SState;
    std::unique_ptr<SState> m_state;
};

// Receives the frame and each decoded row (width x components samples, point transform undone);
// returns false when it needs no further rows.
using LosslessJpegRowSink =
    std::function<bool(const SLosslessJpegFrame& frame, std::span<const uint16_t> row)>;

// Decodes a lossless JPEG row by row into sink, until the last row or until sink declines; two
// rows of memory whatever the frame claims. Throws CVtException for a stream that is malformed,
// not lossless, or ends before the rows that sink asked for.
void DecodeLosslessJpeg(std::span<const uint8_t> stream, const LosslessJpegRowSink& sink);

} // namespace Vt::Codec::Dng
