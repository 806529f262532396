#include "LosslessJpeg.h"

#include <algorithm>
#include <array>
#include <bit>

namespace Vt::Codec::Dng {

namespace {

// Difference categories 0..16 and one reserved symbol that keeps the all-ones code unused.
constexpr int kCategories = 17;
constexpr int kReserved = kCategories;
constexpr int kMaxCodeLength = 16;

// The category of a difference and its extra bits (none for category 16, which is -32768).
struct SCategory
{
    int ssss;
    uint32_t bits;
};

inline SCategory Categorise(int32_t difference)
{
    if (difference == 0)
        return {0, 0};
    const uint32_t magnitude = static_cast<uint32_t>(difference < 0 ? -difference : difference);
    const int ssss = std::bit_width(magnitude);
    if (ssss == 16)
        return {16, 0};
    const int32_t extra = difference < 0 ? difference - 1 : difference;
    return {ssss, static_cast<uint32_t>(extra) & ((1u << ssss) - 1)};
}

// The difference of every sample from its prediction, modulo 2^16, in stream order. Predictor 1:
// the component's sample to the left, the one above at the start of a row, 2^(precision-1) at
// the very start.
void Differences(std::span<const uint16_t> samples, const SLosslessJpegFrame& frame,
                 std::vector<int16_t>& differences)
{
    const size_t stride = size_t{frame.width} * frame.components;
    differences.resize(stride * frame.height);
    int16_t* out = differences.data();
    const auto first = static_cast<uint16_t>(1u << (frame.precision - 1));
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint16_t* row = samples.data() + y * stride;
        for (uint32_t c = 0; c < frame.components; ++c)
            *out++ = static_cast<int16_t>(row[c] - (y == 0 ? first : (row - stride)[c]));
        for (size_t i = frame.components; i < stride; ++i)
            *out++ = static_cast<int16_t>(row[i] - row[i - frame.components]);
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

// Entropy-coded bits with 0xFF bytes stuffed, appended to a stream that has room for count
// codes of at most 32 bits each.
class CBitWriter
{
public:
    CBitWriter(std::vector<uint8_t>& out, size_t count) : m_out(out), m_start(out.size())
    {
        // Each code makes at most four bytes, each of them at most two with stuffing.
        m_out.resize(m_start + count * 8 + 2);
        m_p = m_out.data() + m_start;
    }

    // bits holds count (at most 32) bits.
    void Put(uint32_t bits, int count)
    {
        m_accumulator = (m_accumulator << count) | bits;
        m_count += count;
        while (m_count >= 8) {
            m_count -= 8;
            const auto byte = static_cast<uint8_t>(m_accumulator >> m_count);
            *m_p++ = byte;
            if (byte == 0xFF)
                *m_p++ = 0x00;
        }
    }

    // Pads the last byte with one bits and trims the stream to what was written.
    void Flush()
    {
        if (m_count > 0)
            Put((1u << (8 - m_count)) - 1, 8 - m_count);
        m_out.resize(static_cast<size_t>(m_p - m_out.data()));
    }

private:
    std::vector<uint8_t>& m_out;
    size_t m_start;
    uint8_t* m_p;
    uint64_t m_accumulator = 0;
    int m_count = 0;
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

} // namespace

void EncodeLosslessJpeg(std::span<const uint16_t> samples, const SLosslessJpegFrame& frame,
                        std::vector<uint8_t>& stream)
{
    std::vector<int16_t> differences;
    Differences(samples, frame, differences);
    std::array<uint64_t, kCategories> histogram{};
    for (const int16_t difference : differences)
        ++histogram[Categorise(difference).ssss];
    const SHuffmanTable table = BuildTable(histogram);

    PutMarker(stream, 0xD8); // SOI
    PutMarker(stream, 0xC4); // DHT
    Put16(stream, 2 + 1 + kMaxCodeLength + table.valueCount);
    stream.push_back(0x00); // DC class, table 0
    stream.insert(stream.end(), table.counts.begin() + 1, table.counts.end());
    stream.insert(stream.end(), table.values.begin(), table.values.begin() + table.valueCount);
    PutMarker(stream, 0xC3); // SOF3
    Put16(stream, 8 + 3 * frame.components);
    stream.push_back(static_cast<uint8_t>(frame.precision));
    Put16(stream, frame.height);
    Put16(stream, frame.width);
    stream.push_back(static_cast<uint8_t>(frame.components));
    for (uint32_t c = 0; c < frame.components; ++c) {
        stream.push_back(static_cast<uint8_t>(c + 1));
        stream.push_back(0x11); // no subsampling
        stream.push_back(0x00);
    }
    PutMarker(stream, 0xDA); // SOS
    Put16(stream, 6 + 2 * frame.components);
    stream.push_back(static_cast<uint8_t>(frame.components));
    for (uint32_t c = 0; c < frame.components; ++c) {
        stream.push_back(static_cast<uint8_t>(c + 1));
        stream.push_back(0x00); // Huffman table 0
    }
    stream.push_back(1); // predictor 1
    stream.push_back(0);
    stream.push_back(0); // no point transform

    CBitWriter writer(stream, differences.size());
    for (const int16_t difference : differences) {
        const SCategory category = Categorise(difference);
        const int extra = category.ssss < 16 ? category.ssss : 0;
        writer.Put(uint32_t{table.code[category.ssss]} << extra | category.bits,
                   table.length[category.ssss] + extra);
    }
    writer.Flush();
    PutMarker(stream, 0xD9); // EOI
}

} // namespace Vt::Codec::Dng
