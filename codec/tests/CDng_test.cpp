/*
 * Tests the lossless JPEG coder that DNG files use, then the DNG codec. The JPEG part round-trips
 * every precision and component count, pins encoder output by size and FNV-1a fingerprint, and
 * decodes streams from SReference. SReference is a separate bit-level writer with fixed Huffman
 * tables, any predictor, point transform and restart interval. The JPEG part then checks the
 * message for each malformed stream. The DNG part round-trips Bayer frames, pins whole files,
 * compares raw values with external raw readers, and checks metadata and that flagged settings
 * apply to one encoding only. It also covers decode stages, uncompressed DNGs written with libtiff
 * through SPlainDng, and the messages for malformed files.
 */
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "Vt/Codec/CDng.h"
#include "Vt/Codec/CTiff.h"
#include "Vt/Testing/CLimitedAllocator.h"
#include "dng/CDng_Impl.h"
#include "dng/DngTags.h"
#include "dng/LosslessJpeg.h"
#include "dng/MemoryTiff.h"

namespace Vt::Codec {
namespace {

using namespace Testing;
using Dng::SLosslessJpegFrame;
using Vt::Testing::CatchChain;
using Vt::Testing::ThrownMessages;

// Every message chain from CDng starts with one of these texts.
const std::string kEncodeWrapper = "Error Encoding Image!";
const std::string kDecodeWrapper = "Error Decoding Image!";

template <class T> std::vector<T> Values(const IImage& image)
{
    // Reads GetByteCount() / sizeof(T) values from the start of the buffer, so padding between
    // rows would be read as values.
    const T* p = static_cast<const T*>(image.GetDataPtr());
    return std::vector<T>(p, p + image.GetByteCount() / sizeof(T));
}

// The first count messages of what f throws.
std::vector<std::string> Head(const std::vector<std::string>& messages, size_t count)
{
    // min keeps a chain shorter than count whole instead of reading past its end.
    return {messages.begin(), messages.begin() + std::min(count, messages.size())};
}

size_t Find(const Bytes& bytes, std::initializer_list<uint8_t> pattern, size_t from = 0)
{
    const auto at = std::search(bytes.begin() + from, bytes.end(), pattern.begin(), pattern.end());
    // A missing pattern fails the test but still returns the size of bytes.
    EXPECT_NE(at, bytes.end());
    return at - bytes.begin();
}

// ---------------------------------------------------------------------------------------------
// Lossless JPEG

// Appends to stream the lossless JPEG of samples, each row rowStride samples after the one before.
void EncodeJpeg(std::span<const uint16_t> samples, size_t rowStride,
                const SLosslessJpegFrame& frame, Bytes& stream)
{
    Dng::CLosslessJpegEncoder encoder;
    // Prepare must come before MaxBytes: the stream is first grown by that upper bound, then cut
    // back to where Write stopped.
    encoder.Prepare(samples, rowStride, frame);
    const size_t start = stream.size();
    stream.resize(start + encoder.MaxBytes());
    // Write returns a pointer past its last byte, so its distance from data() is the new total
    // length, including bytes before start.
    stream.resize(static_cast<size_t>(encoder.Write(stream.data() + start) - stream.data()));
}

// The same for rows that follow each other.
void EncodeJpeg(std::span<const uint16_t> samples, const SLosslessJpegFrame& frame, Bytes& stream)
{
    // With rows back to back, the stride is just width * components.
    EncodeJpeg(samples, size_t{frame.width} * frame.components, frame, stream);
}

std::vector<uint16_t> DecodeJpeg(std::span<const uint8_t> stream,
                                 SLosslessJpegFrame* frame = nullptr)
{
    std::vector<uint16_t> samples;
    // The callback gets the frame and one row per call and always returns true; the frame is
    // copied again on every row.
    Dng::DecodeLosslessJpeg(stream,
                            [&](const SLosslessJpegFrame& f, std::span<const uint16_t> row) {
                                if (frame != nullptr)
                                    *frame = f;
                                samples.insert(samples.end(), row.begin(), row.end());
                                return true;
                            });
    return samples;
}

TEST(LosslessJpeg, RoundTripsEveryPrecisionAndComponentCount)
{
    for (uint32_t precision : {2u, 8u, 12u, 16u}) {
        for (uint32_t components = 1; components <= 4; ++components) {
            for (auto [width, height] : {std::pair{1u, 1u}, {7u, 5u}, {33u, 2u}}) {
                SCOPED_TRACE(testing::Message() << precision << " bits, " << components
                                                << " components, " << width << " x " << height);
                // The largest sample value for the precision: 12 bits gives 4095.
                const uint32_t top = (1u << precision) - 1;
                // Noise, full-scale jumps and flat runs.
                std::vector<uint16_t> samples(size_t{width} * height * components);
                for (size_t k = 0; k < samples.size(); ++k)
                    samples[k] = static_cast<uint16_t>(k % 3 == 0   ? Noise(k) & top
                                                       : k % 3 == 1 ? (k / 3 % 2) * top
                                                                    : top / 2);
                const SLosslessJpegFrame frame{width, height, components, precision};
                Bytes stream;
                EncodeJpeg(samples, frame, stream);
                // The same rows spaced apart, with other samples between them.
                const size_t rowSamples = size_t{width} * components;
                // Each row is followed by 3 filler samples of value top, which the encoder must
                // skip.
                std::vector<uint16_t> spaced(samples.size() / rowSamples * (rowSamples + 3), top);
                for (size_t y = 0; y < height; ++y)
                    std::copy_n(samples.begin() + y * rowSamples, rowSamples,
                                spaced.begin() + y * (rowSamples + 3));
                Bytes spacedStream;
                EncodeJpeg(spaced, rowSamples + 3, frame, spacedStream);
                // The encoder's output must not depend on the row stride, only on the samples it
                // reads.
                EXPECT_EQ(spacedStream, stream);
                SLosslessJpegFrame decoded;
                EXPECT_EQ(DecodeJpeg(stream, &decoded), samples);
                EXPECT_EQ(decoded.width, width);
                EXPECT_EQ(decoded.height, height);
                EXPECT_EQ(decoded.components, components);
                EXPECT_EQ(decoded.precision, precision);
            }
        }
    }
    // Differences of half the range (category 16, no extra bits), and a constant image (one
    // category only).
    for (const std::vector<uint16_t>& samples :
         {std::vector<uint16_t>{0, 32768, 0, 32768, 65535, 32767, 65535, 0},
          std::vector<uint16_t>(8, 1234)}) {
        Bytes stream;
        EncodeJpeg(samples, {8, 1, 1, 16}, stream);
        EXPECT_EQ(DecodeJpeg(stream), samples);
    }
}

// FNV-1a of a stream: a short fingerprint of every byte.
uint64_t Fingerprint(const Bytes& bytes)
{
    // The standard 64-bit FNV offset basis and prime.
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// Any change to the Huffman tables, bit packing, stuffed zeros or padding changes a size or a
// fingerprint here, while the round trip at the end still has to hold.
TEST(LosslessJpeg, EncodesTheBytesOfEarlierBuilds)
{
    // Streams that earlier builds wrote, by size and fingerprint: their Huffman tables, bit
    // packing, stuffed zeros and padding. Odd widths, full-scale jumps, a smooth tile, a run of
    // all-ones extra bits (many 0xFF bytes), 12 bits and one value only.
    const struct
    {
        const char* name;
        SLosslessJpegFrame frame;
        std::function<uint16_t(size_t k)> value;
        size_t size;
        uint64_t fingerprint;
    } cases[] = {
        {"noise",
         {37, 9, 2, 16},
         [](size_t k) { return uint16_t(Noise(k)); },
         1395,
         0xc9fc062f638966c5ull},
        {"0 and 65535",
         {33, 5, 1, 16},
         [](size_t k) { return uint16_t(Noise(k) % 2 * 65535); },
         93,
         0x8e3ece2180bdf7a6ull},
        {"smooth",
         {128, 64, 2, 16},
         [](size_t k) { return uint16_t(k % 256 * 97 + k / 256 * 13 + Noise(k) % 32); },
         18474,
         0x739559332e920c40ull},
        {"0xFF bytes",
         {21, 11, 1, 16},
         [](size_t k) { return uint16_t(k % 5 == 4 ? Noise(k) : k * 32767); },
         649,
         0xd3532656e52c1835ull},
        {"12 bits",
         {15, 7, 3, 12},
         [](size_t k) { return uint16_t(Noise(k) & 0x0FFF); },
         574,
         0x8a4b7e97b51a37a5ull},
        {"flat", {5, 3, 4, 16}, [](size_t) { return uint16_t{65535}; }, 85, 0x0e58721df4351fccull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> samples(size_t{c.frame.width} * c.frame.height * c.frame.components);
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = c.value(k);
        Bytes stream;
        EncodeJpeg(samples, c.frame, stream);
        EXPECT_EQ(stream.size(), c.size);
        EXPECT_EQ(Fingerprint(stream), c.fingerprint);
        EXPECT_EQ(DecodeJpeg(stream), samples);
    }
}

// A lossless JPEG writer of its own for the decoder: fixed Huffman tables (table 0 codes
// category c as c in 5 bits, table 1 as 16 - c in 6 bits; with long codes, table 0 codes
// category c below 14 as c ones and a zero, and 14, 15, 16 in 16 bits), any predictor, point
// transform and restart interval (in rows), component identifiers that are not their indices.
struct SReference
{
    // Frame size, component count and bits per sample, as written into the frame header.
    uint32_t width;
    uint32_t height;
    uint32_t components;
    uint32_t precision;
    // Predictors 1 to 7; 1 uses the left neighbour.
    int predictor = 1;
    // Samples are shifted right by this many bits before prediction and coding.
    int pointTransform = 0;
    // Rows per restart interval; 0 writes no restart markers.
    uint32_t restartRows = 0;
    // When set, odd components use table 1 and even ones table 0.
    bool twoTables = false;
    // Replaces the tables with codes of 1 to 16 bits; both tables then hold that layout.
    bool longCodes = false;
};

// Writes, in order, the start marker, one or two Huffman tables, a lossless frame header, an
// optional restart interval, the scan header, the coded differences and the end marker.
Bytes ReferenceJpeg(const SReference& r, const std::vector<uint16_t>& samples)
{
    Bytes out = {0xFF, 0xD8};
    const auto put16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    for (int t = 0; t < (r.twoTables ? 2 : 1); ++t) {
        out.insert(out.end(), {0xFF, 0xC4});
        // The table segment length: 2 length bytes, 1 class and id byte, 16 counts and 17 symbols.
        put16(2 + 1 + 16 + 17);
        out.push_back(static_cast<uint8_t>(t));
        for (int l = 1; l <= 16; ++l)
            out.push_back(r.longCodes ? (l < 15 ? 1 : l == 16 ? 3 : 0) : l == 5 + t ? 17 : 0);
        for (int c = 0; c < 17; ++c)
            out.push_back(static_cast<uint8_t>(t == 0 ? c : 16 - c));
    }
    out.insert(out.end(), {0xFF, 0xC3});
    // Frame header length: 8 bytes plus 3 per component.
    put16(8 + 3 * r.components);
    out.push_back(static_cast<uint8_t>(r.precision));
    put16(r.height);
    put16(r.width);
    out.push_back(static_cast<uint8_t>(r.components));
    for (uint32_t c = 0; c < r.components; ++c)
        out.insert(out.end(), {static_cast<uint8_t>(10 + c), 0x11, 0});
    if (r.restartRows > 0) {
        out.insert(out.end(), {0xFF, 0xDD, 0, 4});
        // The interval counts pixels, one per coded unit here, so it is rows * width: 1 row of
        // width 4 gives 4.
        put16(r.restartRows * r.width);
    }
    out.insert(out.end(), {0xFF, 0xDA});
    // The component list runs in reverse order, so the decoder must match components by
    // identifier, not by position. Odd components select table 1 through the high nibble of their
    // table byte.
    put16(6 + 2 * r.components);
    out.push_back(static_cast<uint8_t>(r.components));
    for (uint32_t c = r.components; c-- > 0;) // in reverse order
        out.insert(out.end(), {static_cast<uint8_t>(10 + c),
                               static_cast<uint8_t>(r.twoTables ? (c % 2) << 4 : 0)});
    out.insert(out.end(),
               {static_cast<uint8_t>(r.predictor), 0, static_cast<uint8_t>(r.pointTransform)});

    uint64_t bits = 0;
    int count = 0;
    // Packs bits most significant first; every 0xFF byte is followed by a stuffed zero, as JPEG
    // requires.
    const auto put = [&](uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(static_cast<uint8_t>(bits));
                if (static_cast<uint8_t>(bits) == 0xFF)
                    out.push_back(0);
                bits = 0;
                count = 0;
            }
        }
    };
    // Pads the last byte with one bits before a marker.
    const auto flush = [&] {
        while (count != 0)
            put(1, 1);
    };
    const uint32_t n = r.components;
    const auto at = [&](uint32_t x, uint32_t y, uint32_t c) {
        return int32_t{samples[(size_t{y} * r.width + x) * n + c]} >> r.pointTransform;
    };
    for (uint32_t y = 0; y < r.height; ++y) {
        // Every interval but the first is preceded by padding and a marker numbered from 0, modulo
        // 8.
        const bool restart = r.restartRows > 0 && y % r.restartRows == 0;
        if (restart && y > 0) {
            flush();
            out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + (y / r.restartRows - 1) % 8)});
        }
        // The first row of each interval is predicted as the first row of the image.
        const bool firstRow = y == 0 || restart;
        for (uint32_t x = 0; x < r.width; ++x) {
            for (uint32_t c = 0; c < n; ++c) {
                int32_t predicted = 0;
                if (firstRow)
                    predicted =
                        x == 0 ? 1 << (r.precision - r.pointTransform - 1) : at(x - 1, y, c);
                else if (x == 0)
                    predicted = at(x, y - 1, c);
                else {
                    const int32_t a = at(x - 1, y, c), b = at(x, y - 1, c), d = at(x - 1, y - 1, c);
                    // a is the left neighbour, b the one above, d the one above-left; predictor p
                    // picks entry p - 1.
                    const int32_t byPredictor[] = {
                        a, b, d, a + b - d, a + ((b - d) >> 1), b + ((a - d) >> 1), (a + b) / 2};
                    predicted = byPredictor[r.predictor - 1];
                }
                // The difference is reduced to 16 bits, so 0 - 32768 stays -32768 and falls in
                // category 16.
                const auto difference = static_cast<int16_t>(at(x, y, c) - predicted);
                const int category =
                    std::bit_width(static_cast<uint32_t>(std::abs(int32_t{difference})));
                if (r.longCodes && category < 14)
                    put((2u << category) - 2, category + 1);
                else if (r.longCodes)
                    put(static_cast<uint32_t>(0xFFFC + category - 14), 16);
                else if (r.twoTables && c % 2 == 1)
                    put(static_cast<uint32_t>(16 - category), 6);
                else
                    put(static_cast<uint32_t>(category), 5);
                // Category 16 has no extra bits. A negative difference is sent as difference - 1
                // masked to the category, so -5 becomes -6 & 7 = 2.
                if (category > 0 && category < 16)
                    put(static_cast<uint32_t>(difference < 0 ? difference - 1 : difference) &
                            ((1u << category) - 1),
                        category);
            }
        }
    }
    flush();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(LosslessJpeg, DecodesEveryPredictorPointTransformAndRestartInterval)
{
    for (int predictor = 1; predictor <= 7; ++predictor) {
        // Odd predictors use point transform 3, a restart every predictor % 3 rows (0 means none),
        // and even predictors use two tables. Predictor 4, for example, has transform 0, a restart
        // each row and two tables.
        const SReference r{
            6, 5, 3, 12, predictor, predictor % 2 * 3, uint32_t(predictor % 3), predictor % 2 == 0};
        SCOPED_TRACE(predictor);
        std::vector<uint16_t> samples(size_t{r.width} * r.height * r.components);
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] =
                static_cast<uint16_t>((Noise(k) & 0x0FFF) >> r.pointTransform << r.pointTransform);
        EXPECT_EQ(DecodeJpeg(ReferenceJpeg(r, samples)), samples);
    }
}

TEST(LosslessJpeg, DecodesCodesOfEveryLength)
{
    // Differences of every category, so codes of 1 to 16 bits, with and without their extra
    // bits in reach of one lookup.
    for (int predictor : {1, 4}) {
        SReference r{23, 9, 2, 16, predictor};
        r.longCodes = true;
        std::vector<uint16_t> samples(size_t{r.width} * r.height * r.components);
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<uint16_t>(Noise(k) >> (Noise(k + 1) % 17));
        EXPECT_EQ(DecodeJpeg(ReferenceJpeg(r, samples)), samples) << predictor;
    }
}

TEST(LosslessJpeg, RefusesMalformedStreams)
{
    // 4 x 3 pixels, 2 components, 16 bits, predictor 1, no point transform, a restart every row,
    // two tables.
    const SReference reference{4, 3, 2, 16, 1, 0, 1, true};
    std::vector<uint16_t> samples(4 * 3 * 2);
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<uint16_t>(Noise(k));
    const Bytes valid = ReferenceJpeg(reference, samples);
    ASSERT_EQ(DecodeJpeg(valid), samples);
    const size_t sof = Find(valid, {0xFF, 0xC3});
    const size_t sos = Find(valid, {0xFF, 0xDA});
    // The scan header is 12 bytes for 2 components, so data is the first coded byte and data - 3
    // the predictor byte.
    const size_t data = sos + 2 + 6 + 2 * 2;
    const auto changed = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes copy = valid;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + at);
        return copy;
    };
    const struct
    {
        const char* what;
        Bytes stream;
        const char* message;
    } cases[] = {
        {"no start marker", changed(1, {0xD9}), "Lossless JPEG stream is malformed"},
        {"baseline frame", changed(sof + 1, {0xC0}), "JPEG stream is not lossless (SOF3)"},
        {"too many short codes", changed(2 + 4 + 1, {3}), "Lossless JPEG Huffman table is invalid"},
        {"subsampled component", changed(sof + 2 + 8 + 1, {0x21}),
         "Lossless JPEG layout is not supported"},
        {"height from a later marker", changed(sof + 5, {0, 0}),
         "Lossless JPEG layout is not supported"},
        {"undefined table", changed(sos + 2 + 3 + 2, {0x30}), "Lossless JPEG stream is malformed"},
        {"predictor 0", changed(data - 3, {0}), "Lossless JPEG stream is malformed"},
        {"wrong restart marker", changed(Find(valid, {0xFF, 0xD0}, data) + 1, {0xD3}),
         "Lossless JPEG data are corrupt"},
        {"data cut short", Bytes(valid.begin(), valid.begin() + data + 3),
         "Lossless JPEG data end early"},
        {"empty", Bytes{}, "Lossless JPEG stream is malformed"},
    };
    // The decoder is called directly, so each case gives exactly one message, with no wrapper.
    for (const auto& c : cases)
        EXPECT_EQ(ThrownMessages([&] { DecodeJpeg(c.stream); }),
                  std::vector<std::string>{c.message})
            << c.what;
}

// ---------------------------------------------------------------------------------------------
// DNG codec

// Noise in the range of 16-bit and 8-bit channels.
double Noise16(size_t k)
{
    // Noise is reduced modulo the channel range, so every value fits the channel type.
    return Noise(k) % 65536;
}

double Noise8(size_t k)
{
    return Noise(k) % 256;
}

constexpr EPixelType::ID kBayerLayouts[] = {EPixelType::BayerRG, EPixelType::BayerBG,
                                            EPixelType::BayerGR, EPixelType::BayerGB};

// A raw frame: the first row has same-colour neighbours half the range apart, the second is at
// full scale, the rest noise.
ImagePtr RawFrame(int width, int height, EPixelType::ID pixel)
{
    // In row 0, x / 2 % 2 gives 0, 0, 32768, 32768, so samples two apart, which share a colour,
    // differ by half the range. Row 1 is all 65535.
    return MakeImage<uint16_t>(width, height, pixel, EDataType::UShort, [=](size_t k) {
        const size_t x = k % width;
        const size_t y = k / width;
        return y == 0 ? double(x / 2 % 2 * 32768) : y == 1 ? 65535.0 : Noise16(k);
    });
}

TEST(CDng, RoundTripsEveryLayoutAndShapeExactly)
{
    CDng dng;
    EXPECT_STREQ(dng.GetName(), "Dng");
    // GetName returns the kName pointer itself, not just equal text.
    EXPECT_EQ(dng.GetName(), CDng_Impl::kName);
    // One strip (odd and even widths), several tiles with partial ones, the smallest images.
    for (auto [width, height] : {std::pair{24, 22}, {23, 25}, {600, 270}, {1, 1}, {2, 3}}) {
        for (EPixelType::ID pixel : kBayerLayouts) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << " " << pixel);
            const auto image = RawFrame(width, height, pixel);
            CVtImage decoded;
            Decode(dng, Encode(dng, *image), decoded);
            EXPECT_TRUE(SamePixels(decoded, *image));
        }
    }
    // A file of an earlier build.
    CVtImage decoded;
    Decode(dng, ReadFile(DataFile("ljpeg16.dng")), decoded);
    EXPECT_TRUE(SameFormat(decoded, 8, 6, EPixelType::BayerRG, EDataType::UShort));
    EXPECT_EQ(Values<uint16_t>(decoded), Values<uint16_t>(*Seed16Image()));
}

TEST(CDng, WritesExactlyItsFileIntoTheOutputBlock)
{
    CDng dng;
    // A reused block holds the new file only, whatever the earlier one left.
    const auto small = RawFrame(24, 22, EPixelType::BayerGB);
    // Encoding the large frame first leaves a longer block, which the small encoding must shrink
    // to its own length.
    CVtArrayUChar block;
    dng.Encode(block, *RawFrame(600, 270, EPixelType::BayerRG));
    dng.Encode(block, *small);
    EXPECT_EQ(block.Length(), Encode(dng, *small).size());
    CVtImage decoded;
    Decode(dng, ToBytes(block), decoded);
    EXPECT_TRUE(SamePixels(decoded, *small));

    // A block that cannot grow to the file's length fails the encode and is left empty.
    using Allocator = Vt::Testing::CLimitedAllocator<unsigned char>;
    const auto large = RawFrame(600, 270, EPixelType::BayerRG);
    // The limit is one byte below the file's length, so the block's last growth fails.
    Allocator::s_limitBytes = Encode(dng, *large).size() - 1;
    CVtArrayBase<unsigned char, Allocator> limited;
    const auto messages = ThrownMessages([&] { dng.Encode(limited, *large); });
    // The limit is reset before the assertions, so a failed ASSERT does not leave the allocator
    // limited for later tests.
    Allocator::s_limitBytes = Allocator::kLimitBytes;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Error Encoding Image!");
    EXPECT_EQ(limited.Length(), 0u);
}

TEST(CDng, WritesTheFilesOfEarlierBuilds)
{
    // Whole files that earlier builds wrote, by size and fingerprint, with the time of writing
    // blanked: thumbnail, directories and lossless streams. Tiles with partial ones at the right
    // and bottom; one strip of an odd width, with a linearisation table and a neutral.
    CDng dng;
    const struct
    {
        int width;
        int height;
        EPixelType::ID pixel;
        bool withTable;
        size_t size;
        uint64_t fingerprint;
    } cases[] = {
        {600, 270, EPixelType::BayerRG, false, 663016, 0x50e3227254543d82ull},
        {23, 25, EPixelType::BayerGB, true, 10724, 0x5ed9e6a9989a2330ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        if (c.withTable) {
            CVtArrayUShort table;
            table.New(4096);
            // 4096 entries of v * 13; the largest, 4095 * 13 = 53235, fits 16 bits.
            for (uint32_t v = 0; v < 4096; ++v)
                static_cast<uint16_t*>(table.GetDataPtr())[v] = static_cast<uint16_t>(v * 13);
            dng.SetLinearizationTable(table);
            dng.SetCameraNeutral(0.5, 1.0, 0.625);
        }
        Bytes file = Encode(dng, *RawFrame(c.width, c.height, c.pixel));
        std::string written;
        {
            const Dng::CMemoryTiff tiff(file);
            ASSERT_NE(tiff.Get(), nullptr);
            const char* time = nullptr;
            ASSERT_EQ(TIFFGetField(tiff.Get(), Dng::kTagPreviewDateTime, &time), 1);
            written = time;
        }
        const auto time = std::search(file.begin(), file.end(), written.begin(), written.end());
        ASSERT_NE(time, file.end());
        // The first place the time text appears is zeroed, so the fingerprint does not depend on
        // when the file was written.
        std::fill_n(time, written.size(), 0);
        EXPECT_EQ(file.size(), c.size);
        EXPECT_EQ(Fingerprint(file), c.fingerprint);
    }
}

// The colours of a layout's 2 x 2 cell, row by row.
std::string Cell(EPixelType::ID pixel)
{
    switch (pixel) {
    case EPixelType::BayerRG:
        return "RGGB";
    case EPixelType::BayerBG:
        return "BGGR";
    case EPixelType::BayerGR:
        return "GRBG";
    default:
        // BayerGB and any other value fall here.
        return "GBRG";
    }
}

TEST(CDng, IndependentReadersDecodeExactlyOurRawValues)
{
    CScratchFolder folder;
    CDng dng;
    struct SCase
    {
        std::string name;
        ImagePtr input;
        ImagePtr expected; // raw values
        int thumbnailWidth;
        int thumbnailHeight;
    };
    std::vector<SCase> cases;
    for (EPixelType::ID pixel : kBayerLayouts) {
        // 16-bit frames as they are; 8-bit frames as Luminance with the layout, stored * 257.
        cases.push_back({"bits16_" + std::to_string(pixel), RawFrame(24, 22, pixel),
                         RawFrame(24, 22, pixel), 12, 11});
        auto bits8 = MakeImage<uint8_t>(24, 22, EPixelType::Luminance, EDataType::UByte, Noise8);
        auto scaled = MakeImage<uint16_t>(24, 22, pixel, EDataType::UShort,
                                          [](size_t k) { return Noise8(k) * 257; });
        cases.push_back(
            {"bits8_" + std::to_string(pixel), std::move(bits8), std::move(scaled), 12, 11});
    }
    // Tiles, partial ones at the right and bottom, and a thumbnail of two cells per pixel.
    cases.push_back({"tiled", RawFrame(600, 40, EPixelType::BayerGB),
                     RawFrame(600, 40, EPixelType::BayerGB), 150, 10});
    cases.push_back({"odd", RawFrame(23, 25, EPixelType::BayerBG),
                     RawFrame(23, 25, EPixelType::BayerBG), 12, 13});

    std::string files;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EPixelType::ID pixel{};
        EDataType::ID data{};
        c.expected->GetType(&pixel, &data);
        // Gives luminance inputs their layout; Bayer inputs already carry the same one.
        dng.SetBayerPattern(pixel);
        const auto path = folder / (c.name + ".dng").c_str();
        WriteFile(path, Encode(dng, *c.input));
        files += " " + path.string();

        const std::string cell = Cell(pixel);
        // dcraw prints the cell as two halves joined by a slash; raw-identify prints it four times
        // over.
        EXPECT_NE(RunTool("dcraw -i -v " + path.string())
                      .find("Filter pattern: " + cell.substr(0, 2) + "/" + cell.substr(2)),
                  std::string::npos);
        EXPECT_NE(RunTool("raw-identify -v " + path.string())
                      .find("Filter pattern: " + cell + cell + cell + cell + "\n"),
                  std::string::npos);
        // The two tools write their raw values as name.pgm and name.dng.pgm, which the loop below
        // reads.
        RunTool("dcraw -D -4 " + path.string());
        RunTool("unprocessed_raw " + path.string());
        for (const char* output : {".pgm", ".dng.pgm"}) {
            CVtImage theirs;
            ReadPnm(folder / (c.name + output).c_str(), theirs);
            EXPECT_EQ(Values<uint16_t>(theirs), Values<uint16_t>(*c.expected)) << output;
        }
        CVtImage ours;
        Decode(dng, ReadFile(path), ours);
        EXPECT_TRUE(SamePixels(ours, *c.expected));
    }
    // One line per file: validation result and thumbnail size.
    std::istringstream lines(
        RunTool("exiftool -q -T -validate -IFD0:ImageWidth -IFD0:ImageHeight" + files));
    for (const SCase& c : cases) {
        std::string line;
        std::getline(lines, line);
        // The validation result comes first, then the IFD0 size, which is the thumbnail's size.
        EXPECT_EQ(line, "OK\t" + std::to_string(c.thumbnailWidth) + "\t" +
                            std::to_string(c.thumbnailHeight))
            << c.name;
    }
}

TEST(CDng, RefusesImagesItCannotStore)
{
    CVtMatrix<float> wide;
    wide.New(3, 4);
    CVtArrayUShort tooLong;
    tooLong.New(65537);
    const CVtArrayUShort empty;
    // 8-bit Bayer input is refused, while 8-bit Luminance with a layout is accepted; tables of 0
    // and 65537 values lie just outside 1 to 65536.
    const struct
    {
        const char* what;
        ImagePtr image;
        std::function<void(CDng&)> prepare;
        const char* message;
    } cases[] = {
        {"grey without a layout",
         MakeImage<uint16_t>(4, 2, EPixelType::Luminance, EDataType::UShort, Noise16), nullptr,
         "Bayer Pattern is invalid!"},
        {"grey with a colour layout",
         MakeImage<uint8_t>(4, 2, EPixelType::Luminance, EDataType::UByte, Noise8),
         [](CDng& d) { d.SetBayerPattern(EPixelType::RGB); }, "Bayer Pattern is invalid!"},
        {"8-bit Bayer", MakeImage<uint8_t>(4, 2, EPixelType::BayerRG, EDataType::UByte, Noise8),
         nullptr, "Image convertion failed!"},
        {"empty", std::make_unique<CVtImage>(), nullptr, "Image convertion failed!"},
        {"RGB", MakeImage<uint16_t>(4, 2, EPixelType::RGB, EDataType::UShort, Noise16), nullptr,
         "Saving RBG Images is not implemented yet!"},
        {"8-bit BGRA", MakeImage<uint8_t>(4, 2, EPixelType::BGRA, EDataType::UByte, Noise8),
         nullptr, "Saving RBG Images is not implemented yet!"},
        {"3 x 4 matrix", RawFrame(4, 2, EPixelType::BayerRG),
         [&](CDng& d) { d.SetColorMatrix1(wide); }, "Color matrix is not 3 x 3"},
        {"long table", RawFrame(4, 2, EPixelType::BayerRG),
         [&](CDng& d) { d.SetLinearizationTable(tooLong); },
         "Linearization table must hold 1 to 65536 values"},
        {"empty table", RawFrame(4, 2, EPixelType::BayerRG),
         [&](CDng& d) { d.SetLinearizationTable(empty); },
         "Linearization table must hold 1 to 65536 values"},
    };
    for (const auto& c : cases) {
        // A new codec for each case keeps one case's settings out of the next.
        CDng dng;
        if (c.prepare)
            c.prepare(dng);
        EXPECT_EQ(EncodeMessages(dng, *c.image),
                  (std::vector<std::string>{kEncodeWrapper, c.message}))
            << c.what;
    }
    CDng dng;
    const auto thrown = CatchChain([&] {
        CVtArrayUChar block;
        dng.Encode(block, *MakeImage<uint16_t>(2, 2, EPixelType::RGB, EDataType::UShort, Noise16));
    });
    // The first throw site recorded is the implementation's Encode in its own file.
    EXPECT_EQ(thrown.functions[0], "Vt::Codec::CDng_Impl::Encode");
    EXPECT_EQ(thrown.files[0], "vt.codec.dng.impl");

    // The has-flags apply to the failed encoding only.
    dng.SetWhiteLevel(100);
    EXPECT_EQ(
        EncodeMessages(dng, *MakeImage<uint16_t>(2, 2, EPixelType::RGB, EDataType::UShort, Noise16))
            .size(),
        2u);
    CVtImage decoded;
    Decode(dng, Encode(dng, *RawFrame(4, 2, EPixelType::BayerRG)), decoded);
    int32_t white = 0;
    dng.GetWhiteLevel(white);
    EXPECT_EQ(white, 65535);

    // An empty facade refuses every operation.
    dng.Release();
    EXPECT_EQ(ThrownMessages([&] { dng.SetWhiteLevel(1); }),
              std::vector<std::string>{"Nullptr --> Object not initialized"});
}

using Matrix3 = std::array<float, 9>;

// A 3 x 3 matrix of distinct values, some negative.
Matrix3 Values3(float first)
{
    Matrix3 values;
    for (int i = 0; i < 9; ++i)
        values[i] = first + 0.125f * i - (i % 4 == 0 ? 1.5f : 0.0f);
    return values;
}

void SetMatrix(CVtMatrix<float>& matrix, const Matrix3& values)
{
    matrix.New(3, 3);
    // The nine values are copied in order, row by row, into the matrix buffer.
    std::copy(values.begin(), values.end(), static_cast<float*>(matrix.GetDataPtr()));
}

void ExpectMatrix(const CVtMatrix<float>& matrix, const Matrix3& expected)
{
    size_t rows = 0;
    size_t columns = 0;
    matrix.GetDimensions(rows, columns);
    ASSERT_EQ(rows, 3u);
    ASSERT_EQ(columns, 3u);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(static_cast<const float*>(matrix.GetDataPtr())[i], expected[i], 1e-6) << i;
}

TEST(CDng, MetadataRoundTripsAndFlaggedValuesApplyOnce)
{
    CScratchFolder folder;
    CDng dng;
    // Before any decoding the getters report nothing.
    EXPECT_FALSE(dng.HasCameraNeutral() || dng.HasLinearizationTable() ||
                 dng.HasCalibrationIlluminant1() || dng.HasCalibrationIlluminant2() ||
                 dng.HasColorMatrix1() || dng.HasColorMatrix2() || dng.HasHueSatMap());
    // The text starts as x, so a getter that left it untouched would show.
    CVtString text("x");
    dng.GetExifMake(text);
    EXPECT_STREQ(text.ToCString(), "");

    dng.SetExifMake("Veltano");
    dng.SetExifModel("Q40 USB");
    dng.SetExifSoftware("Viewer 2.0");
    dng.SetWhiteLevel(4095);
    dng.SetCameraNeutral(0.5, 1.0, 0.625);
    CVtArrayUShort table;
    table.New(3);
    std::copy_n(std::array<uint16_t, 3>{0, 2000, 4095}.begin(), 3,
                static_cast<uint16_t*>(table.GetDataPtr()));
    dng.SetLinearizationTable(table);
    CVtMatrix<float> matrix;
    SetMatrix(matrix, Values3(0.25f));
    dng.SetColorMatrix1(matrix);
    SetMatrix(matrix, Values3(-0.75f));
    // This call also sets both illuminants: the decode below reports 17 for the first and 21 for
    // the second.
    dng.SetColorMatrix2(17, 21, matrix);
    CVtArrayDouble deltas;
    // 4 hue by 2 saturation by 1 value divisions, with 3 values each, is 24.
    deltas.New(4 * 2 * 1 * 3);
    for (size_t i = 0; i < deltas.Length(); ++i)
        static_cast<double*>(deltas.GetDataPtr())[i] = i % 3 == 0 ? -10.0 + i : 1.0 + i / 64.0;
    dng.SetHueSatMap(4, 2, 1, deltas);

    const Bytes stream = Encode(dng, *RawFrame(24, 22, EPixelType::BayerRG));
    WriteFile(folder / "meta.dng", stream);
    // One tab-separated line, in the order of the requested tags, ending with the validation
    // result.
    EXPECT_EQ(RunTool("exiftool -q -T -UniqueCameraModel -Make -Model -Software -WhiteLevel "
                      "-AsShotNeutral -CalibrationIlluminant1# -CalibrationIlluminant2# "
                      "-ProfileHueSatMapDims -validate " +
                      (folder / "meta.dng").string()),
              "VelTano Q40\tVeltano\tQ40 USB\tViewer 2.0\t4095\t0.5 1 0.625\t17\t21\t4 2 1\tOK\n");

    CVtImage decoded;
    Decode(dng, stream, decoded);
    dng.GetExifMake(text);
    EXPECT_STREQ(text.ToCString(), "Veltano");
    dng.GetExifModel(text);
    EXPECT_STREQ(text.ToCString(), "Q40 USB");
    dng.GetExifSoftware(text);
    EXPECT_STREQ(text.ToCString(), "Viewer 2.0");
    int32_t value = 0;
    dng.GetWhiteLevel(value);
    EXPECT_EQ(value, 4095);
    ASSERT_TRUE(dng.HasCameraNeutral());
    double neutral[3] = {};
    dng.GetCameraNeutral(neutral[0], neutral[1], neutral[2]);
    EXPECT_EQ(std::vector<double>(neutral, neutral + 3), (std::vector<double>{0.5, 1.0, 0.625}));
    ASSERT_TRUE(dng.HasLinearizationTable());
    CVtArrayUShort readTable;
    dng.GetLinearizationTable(readTable);
    EXPECT_EQ(ToBytes(readTable), ToBytes(table));
    ASSERT_TRUE(dng.HasCalibrationIlluminant1() && dng.HasCalibrationIlluminant2());
    dng.GetCalibrationIlluminant1(value);
    EXPECT_EQ(value, 17);
    dng.GetCalibrationIlluminant2(value);
    EXPECT_EQ(value, 21);
    ASSERT_TRUE(dng.HasColorMatrix1() && dng.HasColorMatrix2());
    dng.GetColorMatrix1(matrix);
    ExpectMatrix(matrix, Values3(0.25f));
    dng.GetColorMatrix2(matrix);
    ExpectMatrix(matrix, Values3(-0.75f));
    ASSERT_TRUE(dng.HasHueSatMap());
    int32_t divisions[3] = {};
    CVtArrayDouble readDeltas;
    dng.GetHueSatMap(divisions[0], divisions[1], divisions[2], readDeltas);
    EXPECT_EQ(std::vector<int32_t>(divisions, divisions + 3), (std::vector<int32_t>{4, 2, 1}));
    ASSERT_EQ(readDeltas.Length(), deltas.Length());
    for (size_t i = 0; i < deltas.Length(); ++i)
        EXPECT_FLOAT_EQ(static_cast<const double*>(readDeltas.GetDataPtr())[i],
                        static_cast<const double*>(deltas.GetDataPtr())[i]);

    // The next encoding keeps the texts but none of the flagged values: white 65535, identity
    // matrices under unknown illuminants, no neutral, no table, no map. A map of the wrong size
    // is not stored either.
    dng.SetHueSatMap(4, 2, 2, deltas);
    Decode(dng, Encode(dng, *RawFrame(24, 22, EPixelType::BayerRG)), decoded);
    dng.GetExifMake(text);
    EXPECT_STREQ(text.ToCString(), "Veltano");
    dng.GetWhiteLevel(value);
    EXPECT_EQ(value, 65535);
    EXPECT_FALSE(dng.HasCameraNeutral() || dng.HasLinearizationTable() || dng.HasHueSatMap());
    ASSERT_TRUE(dng.HasColorMatrix1() && dng.HasCalibrationIlluminant1());
    dng.GetColorMatrix1(matrix);
    // Without a matrix set, the file holds the identity matrix under illuminant 0.
    ExpectMatrix(matrix, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    dng.GetCalibrationIlluminant1(value);
    EXPECT_EQ(value, 0);
    dng.GetLinearizationTable(readTable);
    EXPECT_EQ(readTable.Length(), 0u);
}

TEST(CDng, WritesALinearizationTableOnlyWhenGiven)
{
    CScratchFolder folder;
    CDng dng;
    const auto frame = RawFrame(24, 22, EPixelType::BayerRG);
    // Without a table, raw values of 32768 and above reach other readers unchanged (see the
    // independent readers' test); a full 16-bit table reaches them and us whole.
    CVtArrayUShort table;
    table.New(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        static_cast<uint16_t*>(table.GetDataPtr())[v] = static_cast<uint16_t>(65535 - v / 2);
    dng.SetLinearizationTable(table);
    const Bytes stream = Encode(dng, *frame);
    WriteFile(folder / "table.dng", stream);
    RunTool("unprocessed_raw " + (folder / "table.dng").string());
    CVtImage theirs;
    ReadPnm(folder / "table.dng.pgm", theirs);
    const std::vector<uint16_t> raw = Values<uint16_t>(*frame);
    std::vector<uint16_t> mapped;
    for (uint16_t v : raw)
        mapped.push_back(static_cast<uint16_t>(65535 - v / 2));
    // The external reader applies the table, while our decoder at stage 0 returns the raw values
    // unmapped.
    EXPECT_EQ(Values<uint16_t>(theirs), mapped);

    CVtImage decoded;
    Decode(dng, stream, decoded);
    EXPECT_EQ(Values<uint16_t>(decoded), raw);
    ASSERT_TRUE(dng.HasLinearizationTable());
    CVtArrayUShort readTable;
    dng.GetLinearizationTable(readTable);
    EXPECT_EQ(ToBytes(readTable), ToBytes(table));

    // This encoding has no table, since the earlier one used up the setting.
    Decode(dng, Encode(dng, *frame), decoded);
    EXPECT_FALSE(dng.HasLinearizationTable());
}

TEST(CDng, DecodeStagesGiveRawLinearAndRgbImages)
{
    CDng dng;
    // Red 1000, green 2000, blue 3000 in a GR layout; black 0 and white 65535 keep them linear.
    const auto flat =
        MakeImage<uint16_t>(6, 4, EPixelType::BayerGR, EDataType::UShort, [](size_t k) {
            const size_t x = k % 6;
            const size_t y = k / 6;
            // GR layout: even rows alternate green, red and odd rows blue, green, so values are
            // 2000, 1000 and 3000, 2000.
            return (y % 2 == 0 ? (x % 2 == 0 ? 2 : 1) : (x % 2 == 0 ? 3 : 2)) * 1000.0;
        });
    const Bytes stream = Encode(dng, *flat);
    CVtImage decoded;
    // Black 0 and white 65535 make linearisation change nothing, so stages 0, 1 and 7 all return
    // the Bayer frame unchanged.
    for (int32_t stage : {0, 1, 7}) {
        dng.SetDecodeStage(stage);
        Decode(dng, stream, decoded);
        EXPECT_TRUE(SamePixels(decoded, *flat)) << stage;
    }
    dng.SetDecodeStage(2);
    Decode(dng, stream, decoded);
    ASSERT_TRUE(SameFormat(decoded, 6, 4, EPixelType::RGB, EDataType::UShort));
    // At stage 2 every pixel gets red 1000, green 2000 and blue 3000, the values of its flat
    // colour planes.
    EXPECT_EQ(Values<uint16_t>(decoded), [] {
        std::vector<uint16_t> rgb;
        for (int i = 0; i < 24; ++i)
            rgb.insert(rgb.end(), {1000, 2000, 3000});
        return rgb;
    }());
}

// A DNG written with libtiff alone: one uncompressed raw image in the first directory, with
// tags as given (empty ones are left out).
struct SPlainDng
{
    // The defaults give a 24 x 22 16-bit image with a 2 x 2 cell.
    uint32_t width = 24;
    uint32_t height = 22;
    uint16_t bits = 16;
    uint16_t photometric = PHOTOMETRIC_CFA;
    std::vector<uint16_t> repeat = {2, 2};
    // Pattern entries index the colour planes; with the default plane order this reads red green /
    // green blue.
    std::vector<uint8_t> pattern = {0, 1, 1, 2};
    std::vector<uint8_t> planeColours;
    std::vector<uint16_t> table;
    std::vector<uint16_t> blackRepeat;
    std::vector<float> black;
    // 0 leaves the white level out.
    uint32_t white = 0;
    std::vector<uint32_t> activeArea;
    std::vector<uint8_t> exifPattern;
    // The only text tag, which the decoder reports as the make.
    const char* make = "Plain";
    // When false, the DNG version tag is left out, so the file is a plain TIFF.
    bool dngVersion = true;
};

Bytes PlainDng(const CScratchFolder& folder, const SPlainDng& d,
               const std::function<uint32_t(uint32_t x, uint32_t y)>& value)
{
    const std::string path = (folder / "plain.dng").string();
    // TIFFOpen needs a path, so the file is written in the scratch folder and read back as bytes.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    uint64_t exif = 0;
    // The EXIF directory is written first as a custom directory. A new main directory is then
    // created and points to it by its offset.
    if (!d.exifPattern.empty()) {
        TIFFCreateEXIFDirectory(tif);
        TIFFSetField(tif, EXIFTAG_CFAPATTERN, static_cast<int>(d.exifPattern.size()),
                     d.exifPattern.data());
        TIFFWriteCustomDirectory(tif, &exif);
        TIFFFreeDirectory(tif);
        TIFFCreateDirectory(tif);
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, d.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, d.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, d.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d.photometric);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    TIFFSetField(tif, TIFFTAG_MAKE, d.make);
    const uint8_t version[4] = {1, 4, 0, 0};
    if (d.dngVersion)
        TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    if (!d.repeat.empty()) {
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, d.repeat.data());
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, static_cast<int>(d.pattern.size()), d.pattern.data());
    }
    if (!d.planeColours.empty())
        TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, static_cast<int>(d.planeColours.size()),
                     d.planeColours.data());
    if (!d.table.empty())
        TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, static_cast<int>(d.table.size()),
                     d.table.data());
    if (!d.blackRepeat.empty())
        TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, d.blackRepeat.data());
    if (!d.black.empty())
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, static_cast<int>(d.black.size()), d.black.data());
    if (d.white != 0)
        TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &d.white);
    if (!d.activeArea.empty())
        TIFFSetField(tif, TIFFTAG_ACTIVEAREA, d.activeArea.data());
    // Bytes per row for the bit depth. For depths other than 8 and 16 the row stays zero, and only
    // its length follows bits: 24 * 12 bits is 36 bytes.
    const size_t bytes = (d.width * d.bits + 7) / 8;
    std::vector<uint8_t> row(bytes);
    for (uint32_t y = 0; y < d.height; ++y) {
        for (uint32_t x = 0; x < d.width; ++x) {
            if (d.bits == 8)
                row[x] = static_cast<uint8_t>(value(x, y));
            else if (d.bits == 16)
                reinterpret_cast<uint16_t*>(row.data())[x] = static_cast<uint16_t>(value(x, y));
        }
        // With 5 rows per strip, 22 rows give four strips of 5 and one of 2.
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return ReadFile(path);
}

TEST(CDng, ReadsUncompressedDngsWrittenWithLibtiff)
{
    CScratchFolder folder;
    CDng dng;
    // Colour planes listed blue, green, red: the pattern 2 1 1 0 is red green / green blue. Black
    // 100 and 200 in alternate columns, white 4000, a table that doubles the first 2500 values,
    // and an active area without the first two rows and columns.
    SPlainDng plain;
    plain.planeColours = {2, 1, 0};
    plain.pattern = {2, 1, 1, 0};
    plain.blackRepeat = {1, 2};
    plain.black = {100.0f, 200.0f};
    plain.white = 4000;
    for (uint16_t v = 0; v < 2500; ++v)
        plain.table.push_back(static_cast<uint16_t>(2 * v));
    // Top, left, bottom, right: rows 2 to 21 and columns 2 to 23, so 20 rows of 22 samples.
    plain.activeArea = {2, 2, 22, 24};
    // Values run to 2599, past the 2500 table entries, so the clamp to the last entry is
    // exercised.
    const auto raw = [](uint32_t x, uint32_t y) { return (x * 97 + y * 1013) % 2600; };
    const Bytes stream = PlainDng(folder, plain, raw);

    CVtImage decoded;
    Decode(dng, stream, decoded);
    // Stage 0 returns the whole frame: raw values, with no table mapping and no cropping.
    ASSERT_TRUE(SameFormat(decoded, 24, 22, EPixelType::BayerRG, EDataType::UShort));
    for (uint32_t y = 0; y < 22; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            ASSERT_EQ(Values<uint16_t>(decoded)[y * 24 + x], raw(x, y)) << x << " " << y;
    int32_t white = 0;
    dng.GetWhiteLevel(white);
    EXPECT_EQ(white, 4000);
    CVtString make;
    dng.GetExifMake(make);
    EXPECT_STREQ(make.ToCString(), "Plain");
    EXPECT_TRUE(dng.HasLinearizationTable());
    // The file holds no colour matrix or illuminant, so neither is reported.
    EXPECT_FALSE(dng.HasColorMatrix1() || dng.HasCalibrationIlluminant1());

    dng.SetDecodeStage(1);
    Decode(dng, stream, decoded);
    // Stage 1 crops to the active area. Cutting 2 rows and 2 columns keeps the cell's phase, so
    // the layout stays RG.
    ASSERT_TRUE(SameFormat(decoded, 22, 20, EPixelType::BayerRG, EDataType::UShort));
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 22; ++x) {
            const double black = x % 2 == 0 ? 100.0 : 200.0;
            const double mapped = 2.0 * std::min(raw(x + 2, y + 2), 2499u);
            // For x = 0, y = 0: raw(2, 2) is 194 + 2026 = 2220 and maps to 4440. (4440 - 100) /
            // 3900 exceeds 1, so the result clamps to 65535. Black alternates with the cropped
            // column x, whose parity matches x + 2.
            const double linear = std::clamp((mapped - black) / (4000.0 - black), 0.0, 1.0);
            ASSERT_EQ(Values<uint16_t>(decoded)[y * 22 + x], std::lround(linear * 65535))
                << x << " " << y;
        }
    }

    // The committed files, made with ImageMagick and tiffset from the seed pictures.
    dng.SetDecodeStage(0);
    Decode(dng, ReadFile(DataFile("bayer16.dng")), decoded);
    EXPECT_TRUE(SamePixels(
        decoded, *MakeImage<uint16_t>(8, 6, EPixelType::BayerGB, EDataType::UShort, [](size_t k) {
            return (k % 8 * 8191 + k / 8 * 1237) % 65536;
        })));
    Decode(dng, ReadFile(DataFile("bayer8.dng")), decoded);
    EXPECT_TRUE(SamePixels(
        decoded, *MakeImage<uint8_t>(8, 6, EPixelType::BayerRG, EDataType::UByte,
                                     [](size_t k) { return (k % 8 * 32 + k / 8 * 5) % 256; })));

    // 8 bits, a linear raw image whose layout comes from the EXIF pattern (columns and rows
    // first) alone.
    SPlainDng exifOnly;
    exifOnly.bits = 8;
    exifOnly.photometric = 34892;
    exifOnly.repeat.clear();
    // The first four bytes give a 2 x 2 cell; 1, 2, 0, 1 reads green blue / red green, which is
    // BayerGB.
    exifOnly.exifPattern = {2, 0, 2, 0, 1, 2, 0, 1};
    Decode(dng, PlainDng(folder, exifOnly, [](uint32_t x, uint32_t y) { return x * 10 + y; }),
           decoded);
    ASSERT_TRUE(SameFormat(decoded, 24, 22, EPixelType::BayerGB, EDataType::UByte));
    // x = 5, y = 3 gives 5 * 10 + 3 = 53, found at index 3 * 24 + 5.
    EXPECT_EQ(Values<uint8_t>(decoded)[3 * 24 + 5], 53);
}

// Sets the value of a one-value LONG or SHORT entry of the directory at offset (little-endian).
void PatchEntry(Bytes& file, uint32_t directory, uint16_t tag, uint32_t value)
{
    // Reads a little-endian value of the given byte count at an offset.
    const auto read = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | file[at + i];
        return v;
    };
    // Each entry is 12 bytes: tag, type, count, then the value at offset 8. Writing 4 bytes low
    // byte first also sets a one-value SHORT, whose value takes the first two.
    for (uint32_t i = 0; i < read(directory, 2); ++i) {
        const size_t entry = directory + 2 + i * 12;
        if (read(entry, 2) == tag) {
            for (int b = 0; b < 4; ++b)
                file[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
            return;
        }
    }
    ADD_FAILURE() << "no tag " << tag;
}

uint32_t RawDirectory(const Bytes& file)
{
    // The first directory's SubIFD entry holds the raw directory's offset.
    const uint32_t first = file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
    // Searches from the first directory for tag 330 with type LONG and count 1; its value, 8 bytes
    // on, is the raw directory's offset.
    const size_t at = Find(file, {0x4A, 0x01, 0x04, 0x00, 0x01, 0, 0, 0}, first);
    return file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | uint32_t{file[at + 11]} << 24;
}

TEST(CDng, MalformedFilesFailWithAClearError)
{
    CScratchFolder folder;
    CDng dng;
    const Bytes ours = Encode(dng, *RawFrame(24, 22, EPixelType::BayerRG));
    const uint32_t raw = RawDirectory(ours);
    // The first JPEG start marker directly followed by a Huffman table, which begins the lossless
    // stream.
    const size_t jpeg = Find(ours, {0xFF, 0xD8, 0xFF, 0xC4});
    const auto changed = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes copy = ours;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + at);
        return copy;
    };
    const auto patched = [&](uint16_t tag, uint32_t value) {
        Bytes copy = ours;
        PatchEntry(copy, raw, tag, value);
        return copy;
    };
    const auto plain = [&](const std::function<void(SPlainDng&)>& change) {
        SPlainDng d;
        change(d);
        return PlainDng(folder, d, [](uint32_t x, uint32_t) { return x; });
    };
    CTiff tiff;
    const struct
    {
        const char* what;
        Bytes stream;
        const char* message;
    } cases[] = {
        {"PNG", ReadFile(DataFile("rgb8.png")), "Dng Filestream is invalid!"},
        {"empty", Bytes{}, "Dng Filestream is invalid!"},
        {"plain TIFF",
         Encode(tiff, *MakeImage<uint8_t>(4, 2, EPixelType::Luminance, EDataType::UByte, Noise8)),
         "Dng Filestream is invalid!"},
        {"cut before the raw directory", Bytes(ours.begin(), ours.begin() + raw),
         "Dng Filestream is invalid!"},
        {"data beyond the end", patched(TIFFTAG_STRIPOFFSETS, ours.size() + 16),
         "Could not read image!"},
        {"byte count beyond the end", patched(TIFFTAG_STRIPBYTECOUNTS, ours.size() * 2),
         "Could not read image!"},
        {"baseline JPEG", changed(Find(ours, {0xFF, 0xC3}, jpeg) + 1, {0xC0}),
         "JPEG stream is not lossless (SOF3)"},
        {"Huffman table overflow", changed(jpeg + 7, {9}),
         "Lossless JPEG Huffman table is invalid"},
        {"JPEG data cut short", changed(Find(ours, {0xFF, 0xDA}, jpeg) + 20, {0xFF, 0xD9}),
         "Lossless JPEG data end early"},
        {"JPEG of fewer rows", changed(Find(ours, {0xFF, 0xC3}, jpeg) + 5, {0, 21}),
         "Lossless JPEG stream holds fewer samples than its tile"},
        {"no DNG version", plain([](SPlainDng& d) { d.dngVersion = false; }),
         "Dng Filestream is invalid!"},
        {"white below black", plain([](SPlainDng& d) {
             d.black = {500.0f};
             d.white = 400;
         }),
         "Dng Filestream is invalid!"},
        {"active area outside", plain([](SPlainDng& d) {
             d.activeArea = {0, 0, 23, 24};
         }),
         "Dng Filestream is invalid!"},
        {"3 x 3 pattern", plain([](SPlainDng& d) {
             d.repeat = {3, 3};
             d.pattern = {0, 1, 2, 1, 2, 0, 2, 0, 1};
         }),
         "File does not contain a bayer image!"},
        {"no Bayer cell", plain([](SPlainDng& d) {
             d.pattern = {0, 0, 1, 2};
         }),
         "Invalid Bayer Pattern!"},
        {"linear raw without EXIF pattern", plain([](SPlainDng& d) {
             d.photometric = 34892;
             d.repeat.clear();
         }),
         "No Bayer Pattern found!"},
        {"12-bit samples", plain([](SPlainDng& d) { d.bits = 12; }), "Pixeltype is not supported!"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> messages = DecodeMessages(dng, c.stream);
        // Only the wrapper and the first cause are compared, because later messages in the chain
        // depend on the library that failed.
        EXPECT_EQ(Head(messages, 2), (std::vector<std::string>{kDecodeWrapper, c.message}))
            << c.what;
    }
    const auto thrown = CatchChain([&] {
        CVtImage image;
        Decode(dng, plain([](SPlainDng& d) { d.pattern = {0, 0, 1, 2}; }), image);
    });
    // The chain names the public Decode, then the function that refused the pattern.
    EXPECT_EQ(thrown.functions,
              (std::vector<std::string>{"Vt::Codec::CDng_Impl::Decode",
                                        "Vt::Codec::CDng_Impl::_GetBayerPattern"}));
}

} // namespace
} // namespace Vt::Codec
