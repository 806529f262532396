#include "LosslessJpeg.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "CodecSupport.h"

namespace Vt::Codec::Dng {

namespace {

// Difference categories 0..16 and one reserved symbol that keeps the all-ones code unused.
constexpr int kCategories = 17;
constexpr int kReserved = kCategories;
constexpr int kMaxCodeLength = 16;

// The code of a sample whose difference from its prediction is difference (modulo 2^16): its
// category (bits 16 and up), the bit length of the difference's magnitude (16 only for -32768),
// and its extra bits (the low 16: the difference, less one when negative, of which the
// category's width is kept; none for 16). Written so that loops over it vectorise: the bit
// length is the exponent of the magnitude as a float, which holds it exactly, and the width's
// mask one less than 2^(category mod 16), made as a float too.
inline uint32_t CodeOf(uint16_t difference)
{
    const int32_t signedDifference = static_cast<int16_t>(difference);
    const auto magnitude =
        static_cast<float>(signedDifference < 0 ? -signedDifference : signedDifference);
    const int32_t category =
        std::max(static_cast<int32_t>(std::bit_cast<uint32_t>(magnitude) >> 23) - 126, 0);
    const auto width = static_cast<int32_t>(
        std::bit_cast<float>(static_cast<uint32_t>((category & 15) + 127) << 23));
    return static_cast<uint32_t>(category) << 16 |
           (static_cast<uint32_t>(difference - (difference >> 15)) &
            static_cast<uint32_t>(width - 1));
}

// The codes of one row's samples after the first components ones, each predicted from the
// sample components to its left.
template <uint32_t kComponents>
void CodeRow(const uint16_t* __restrict row, size_t count, uint32_t* __restrict out)
{
    for (size_t i = kComponents; i < count; ++i)
        out[i] = CodeOf(static_cast<uint16_t>(row[i] - row[i - kComponents]));
}

// Every sample's code (CodeOf) in stream order, and the count of each category. Predictor 1:
// the component's sample to the left, the one above at the start of a row, 2^(precision-1) at
// the very start. pair is kept working memory, sized here for a row's pairs of samples.
using CWords = std::vector<uint32_t, CDefaultInitAllocator<uint32_t>>; // not cleared on resize
void Categorise(std::span<const uint16_t> samples, size_t rowStride,
                const SLosslessJpegFrame& frame, uint32_t* coded, CWords& pair,
                std::array<uint64_t, kCategories>& histogram)
{
    const size_t stride = size_t{frame.width} * frame.components;
    const auto first = static_cast<uint16_t>(1u << (frame.precision - 1));
    // Counts of the categories of neighbouring samples taken as pairs (a pair's first category
    // times kCategories plus its second), two sets taking turns: half the counting of single
    // categories, and runs of one pair seldom wait on one counter. An odd row's last sample counts
    // alone.
    std::array<std::array<uint64_t, kCategories * kCategories>, 2> pairs{};
    std::array<uint64_t, kCategories> single{};
    const size_t pairCount = stride / 2;
    pair.resize(pairCount);
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint16_t* row = samples.data() + y * rowStride;
        uint32_t* out = coded + y * stride;
        for (uint32_t c = 0; c < frame.components; ++c)
            out[c] =
                CodeOf(static_cast<uint16_t>(row[c] - (y == 0 ? first : (row - rowStride)[c])));
        if (frame.components == 2) {
            CodeRow<2>(row, stride, out);
        } else if (frame.components == 1) {
            CodeRow<1>(row, stride, out);
        } else {
            for (size_t i = frame.components; i < stride; ++i)
                out[i] = CodeOf(static_cast<uint16_t>(row[i] - row[i - frame.components]));
        }
        // Each pair's counter first, a loop that vectorises.
        for (size_t j = 0; j < pairCount; ++j)
            pair[j] = (out[2 * j] >> 16) * kCategories + (out[2 * j + 1] >> 16);
        size_t j = 0;
        for (; j + 1 < pairCount; j += 2) {
            ++pairs[0][pair[j]];
            ++pairs[1][pair[j + 1]];
        }
        if (j < pairCount)
            ++pairs[0][pair[j]];
        if (stride % 2 != 0)
            ++single[out[stride - 1] >> 16];
    }
    histogram = single;
    for (const auto& counts : pairs) {
        for (int a = 0; a < kCategories; ++a) {
            for (int b = 0; b < kCategories; ++b) {
                histogram[a] += counts[a * kCategories + b];
                histogram[b] += counts[a * kCategories + b];
            }
        }
    }
}

// A Huffman table for the category counts: the code lengths of the count table's optimal code,
// limited to 16 bits, as in the JPEG standard's Annex K.
struct SHuffmanTable
{
    std::array<uint8_t, kMaxCodeLength + 1> counts{}; // codes per length 1..16
    std::array<uint8_t, kCategories> values{};        // categories by increasing code length
    int valueCount = 0;
    std::array<uint16_t, kCategories> code{};
    std::array<uint8_t, kCategories> length{};
};

SHuffmanTable BuildTable(const std::array<uint64_t, kCategories>& histogram)
{
    std::array<uint64_t, kCategories + 1> frequency{};
    std::copy(histogram.begin(), histogram.end(), frequency.begin());
    frequency[kReserved] = 1;
    std::array<int, kCategories + 1> codeSize{};
    std::array<int, kCategories + 1> others;
    others.fill(-1);
    for (;;) {
        // The two least frequent symbols; ties go to the larger symbol.
        int c1 = -1;
        int c2 = -1;
        for (int i = 0; i <= kReserved; ++i) {
            if (frequency[i] == 0)
                continue;
            if (c1 < 0 || frequency[i] <= frequency[c1]) {
                c2 = c1;
                c1 = i;
            } else if (c2 < 0 || frequency[i] <= frequency[c2]) {
                c2 = i;
            }
        }
        if (c2 < 0)
            break;
        frequency[c1] += frequency[c2];
        frequency[c2] = 0;
        for (++codeSize[c1]; others[c1] >= 0; ++codeSize[c1])
            c1 = others[c1];
        others[c1] = c2;
        for (++codeSize[c2]; others[c2] >= 0; ++codeSize[c2])
            c2 = others[c2];
    }
    std::array<int, 2 * kMaxCodeLength + 2> bits{};
    for (int i = 0; i <= kReserved; ++i)
        ++bits[codeSize[i]];
    bits[0] = 0;
    for (int i = static_cast<int>(bits.size()) - 1; i > kMaxCodeLength; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = kMaxCodeLength;
    while (bits[longest] == 0)
        --longest;
    bits[longest] -= 1; // the reserved symbol's code

    SHuffmanTable table;
    for (int l = 1; l <= kMaxCodeLength; ++l)
        table.counts[l] = static_cast<uint8_t>(bits[l]);
    // Symbols in order of their original code size; lengths come from the limited counts.
    for (int size = 1; size < static_cast<int>(bits.size()); ++size)
        for (int i = 0; i < kCategories; ++i)
            if (codeSize[i] == size)
                table.values[table.valueCount++] = static_cast<uint8_t>(i);
    uint32_t code = 0;
    int k = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l, code <<= 1) {
        for (int n = 0; n < bits[l]; ++n, ++k, ++code) {
            table.code[table.values[k]] = static_cast<uint16_t>(code);
            table.length[table.values[k]] = static_cast<uint8_t>(l);
        }
    }
    return table;
}

// Entropy-coded bits with 0xFF bytes stuffed, written to room that holds them and 8 bytes more.
// Every code's whole bytes are stored at once; only a 0xFF byte among them takes the slow path.
class CBitWriter
{
public:
    explicit CBitWriter(uint8_t* out) : m_p(out) {}

    // bits holds count bits, at least 1 and at most kMaxPut.
    static constexpr int kMaxPut = 56;
    void Put(uint64_t bits, int count)
    {
        m_bits = m_bits << count | bits;
        m_count += count;
        // The bits so far, first bit at the top; at most 63, so the whole bytes are 7 at most.
        const uint64_t aligned = m_bits << (64 - m_count);
        const int bytes = m_count >> 3;
        m_count &= 7;
        // A byte that is not whole has a zero bit at its end, so any 0xFF byte is a whole one.
        const uint64_t inverse = ~aligned;
        if (((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) == 0) [[likely]] {
            const uint64_t bigEndian =
                std::endian::native == std::endian::little ? __builtin_bswap64(aligned) : aligned;
            std::memcpy(m_p, &bigEndian, sizeof(bigEndian));
            m_p += bytes;
            return;
        }
        for (int i = 0; i < bytes; ++i)
            _PutByte(static_cast<uint8_t>(aligned >> (56 - 8 * i)));
    }

    // Writes the last byte padded with one bits; returns the end of the bytes.
    uint8_t* Flush()
    {
        if (m_count > 0)
            Put((1u << (8 - m_count)) - 1, 8 - m_count);
        return m_p;
    }

private:
    void _PutByte(uint8_t byte)
    {
        *m_p++ = byte;
        if (byte == 0xFF)
            *m_p++ = 0x00;
    }

    uint8_t* m_p;
    uint64_t m_bits = 0;
    int m_count = 0; // bits not yet written, at the low end of m_bits; fewer than 8 between puts
};

void PutMarker(std::vector<uint8_t>& out, uint8_t marker)
{
    out.push_back(0xFF);
    out.push_back(marker);
}

void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The markers up to the entropy-coded bits.
std::vector<uint8_t> Header(const SLosslessJpegFrame& frame, const SHuffmanTable& table)
{
    std::vector<uint8_t> header;
    PutMarker(header, 0xD8); // SOI
    PutMarker(header, 0xC4); // DHT
    Put16(header, 2 + 1 + kMaxCodeLength + table.valueCount);
    header.push_back(0x00); // DC class, table 0
    header.insert(header.end(), table.counts.begin() + 1, table.counts.end());
    header.insert(header.end(), table.values.begin(), table.values.begin() + table.valueCount);
    PutMarker(header, 0xC3); // SOF3
    Put16(header, 8 + 3 * frame.components);
    header.push_back(static_cast<uint8_t>(frame.precision));
    Put16(header, frame.height);
    Put16(header, frame.width);
    header.push_back(static_cast<uint8_t>(frame.components));
    for (uint32_t c = 0; c < frame.components; ++c) {
        header.push_back(static_cast<uint8_t>(c + 1));
        header.push_back(0x11); // no subsampling
        header.push_back(0x00);
    }
    PutMarker(header, 0xDA); // SOS
    Put16(header, 6 + 2 * frame.components);
    header.push_back(static_cast<uint8_t>(frame.components));
    for (uint32_t c = 0; c < frame.components; ++c) {
        header.push_back(static_cast<uint8_t>(c + 1));
        header.push_back(0x00); // Huffman table 0
    }
    header.push_back(1); // predictor 1
    header.push_back(0);
    header.push_back(0); // no point transform
    return header;
}

} // namespace

struct CLosslessJpegEncoder::SState
{
    size_t count = 0; // samples
    CWords coded;     // CodeOf each sample
    CWords pairs;     // one row's pair counters
    std::vector<uint8_t> header;
    // Each category's code followed by room for its extra bits, and the length of both.
    std::array<uint32_t, kCategories> codes{};
    std::array<uint32_t, kCategories> lengths{};
    uint64_t totalBits = 0;
};

CLosslessJpegEncoder::CLosslessJpegEncoder() : m_state(std::make_unique<SState>()) {}

CLosslessJpegEncoder::~CLosslessJpegEncoder() = default;

void CLosslessJpegEncoder::Prepare(std::span<const uint16_t> samples, size_t rowStride,
                                   const SLosslessJpegFrame& frame)
{
    SState& s = *m_state;
    s.count = size_t{frame.width} * frame.height * frame.components;
    s.coded.resize(s.count);
    std::array<uint64_t, kCategories> histogram{};
    Categorise(samples, rowStride, frame, s.coded.data(), s.pairs, histogram);
    const SHuffmanTable table = BuildTable(histogram);
    s.header = Header(frame, table);
    s.totalBits = 0;
    for (int c = 0; c < kCategories; ++c) {
        const int extra = c < 16 ? c : 0;
        s.codes[c] = uint32_t{table.code[c]} << extra;
        s.lengths[c] = table.length[c] + extra;
        s.totalBits += histogram[c] * s.lengths[c];
    }
}

size_t CLosslessJpegEncoder::MaxBytes() const
{
    // Each byte of the bits may need a stuffed zero after it; the bit writer's 8 bytes more hold
    // the end marker.
    return m_state->header.size() + (m_state->totalBits + 7) / 8 * 2 + 8;
}

uint8_t* CLosslessJpegEncoder::Write(uint8_t* out) const
{
    const SState& s = *m_state;
    out = std::copy(s.header.begin(), s.header.end(), out);
    CBitWriter writer(out);
    // Locals: the writer's byte stores could change anything reached through s.
    const uint32_t* coded = s.coded.data();
    const size_t count = s.count;
    const auto bitsOf = [&](uint32_t sample) {
        const uint32_t category = sample >> 16;
        return std::pair<uint64_t, int>{s.codes[category] | (sample & 0xFFFF),
                                        static_cast<int>(s.lengths[category])};
    };
    // Two samples' bits together; four where they fit.
    const auto putPair = [&](size_t at) {
        const auto [bits0, length0] = bitsOf(coded[at]);
        const auto [bits1, length1] = bitsOf(coded[at + 1]);
        if (length0 + length1 <= CBitWriter::kMaxPut) [[likely]] {
            return std::pair<uint64_t, int>{bits0 << length1 | bits1, length0 + length1};
        }
        writer.Put(bits0, length0);
        return std::pair<uint64_t, int>{bits1, length1};
    };
    size_t i = 0;
    for (; i + 3 < count; i += 4) {
        auto [bits0, length0] = putPair(i);
        const auto [bits1, length1] = putPair(i + 2);
        if (length0 + length1 <= CBitWriter::kMaxPut) [[likely]] {
            writer.Put(bits0 << length1 | bits1, length0 + length1);
        } else {
            writer.Put(bits0, length0);
            writer.Put(bits1, length1);
        }
    }
    for (; i < count; ++i) {
        const auto [bits, length] = bitsOf(coded[i]);
        writer.Put(bits, length);
    }
    uint8_t* end = writer.Flush();
    *end++ = 0xFF;
    *end++ = 0xD9; // EOI
    return end;
}

} // namespace Vt::Codec::Dng
