#include "LosslessJpeg.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "DngTexts.h"
#include "Vt/CVtException.h"

namespace Vt::Codec::Dng {

namespace {

constexpr const char* kFile = "vt.codec.dng.ljpeg";
constexpr const char* kFunction = "Vt::Codec::Dng::DecodeLosslessJpeg";
constexpr int kLookupBits = 12;

[[noreturn]] void Fail(const char* text)
{
    VT_THROW(kFile, kFunction, text);
}

// Big-endian reads over the marker segments, bounded by the stream.
class CSegmentReader
{
public:
    explicit CSegmentReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    uint8_t U8()
    {
        if (m_at >= m_bytes.size())
            Fail(Text::kJpegMalformed);
        return m_bytes[m_at++];
    }
    uint32_t U16()
    {
        const uint32_t high = U8();
        return high << 8 | U8();
    }
    void Skip(size_t count)
    {
        if (count > m_bytes.size() - m_at)
            Fail(Text::kJpegMalformed);
        m_at += count;
    }
    size_t Position() const { return m_at; }
    std::span<const uint8_t> Rest() const { return m_bytes.subspan(m_at); }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
};

// The entropy-coded bits of a scan: 0xFF 0x00 gives 0xFF; any other marker ends the data. Bits
// past the end read as zero, and using one of them fails.
class CBitReader
{
public:
    explicit CBitReader(std::span<const uint8_t> data)
        : m_p(data.data()), m_end(data.data() + data.size())
    {
    }

    // Buffers at least 32 bits.
    void Need32()
    {
        if (m_count < 32)
            _Fill();
    }

    // The next 16 bits; at least 16 must be buffered.
    uint32_t Peek16() const { return static_cast<uint32_t>(m_bits >> (m_count - 16)) & 0xFFFF; }

    void Consume(int count)
    {
        m_count -= count;
        if (m_count < m_padding)
            Fail(Text::kJpegTruncated);
    }

    // The next count bits (at most 16); at least count must be buffered.
    uint32_t Get(int count)
    {
        const auto value = static_cast<uint32_t>(m_bits >> (m_count - count)) & ((1u << count) - 1);
        Consume(count);
        return value;
    }

    // Expects restart marker index (0..7) after the fill bits of the last byte.
    void Restart(int index)
    {
        _Fill();
        if (!m_bAtMarker || m_count - m_padding >= 8)
            Fail(Text::kJpegCorrupt);
        while (m_p + 1 < m_end && m_p[1] == 0xFF)
            ++m_p;
        if (m_p + 1 >= m_end || m_p[1] != 0xD0 + index)
            Fail(Text::kJpegCorrupt);
        m_p += 2;
        m_bits = 0;
        m_count = 0;
        m_padding = 0;
        m_bAtMarker = false;
    }

private:
    // Tops the buffer up to more than 56 bits.
    void _Fill()
    {
        // Eight bytes without a 0xFF among them go in at once, as many as there is room for.
        if (!m_bAtMarker && m_count <= 56 && m_end - m_p >= 8) {
            uint64_t word;
            std::memcpy(&word, m_p, sizeof(word));
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            const uint64_t inverse = ~word;
            if (((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) == 0) {
                const int bytes = (64 - m_count) / 8;
                m_bits = bytes == 8 ? word : m_bits << (8 * bytes) | word >> (64 - 8 * bytes);
                m_p += bytes;
                m_count += 8 * bytes;
                return;
            }
        }
        while (m_count <= 56) {
            uint8_t byte = 0;
            if (!m_bAtMarker && m_p < m_end && (*m_p != 0xFF || (m_p + 1 < m_end && m_p[1] == 0))) {
                byte = *m_p;
                m_p += byte == 0xFF ? 2 : 1;
            } else {
                m_bAtMarker = true;
                m_padding += 8;
            }
            m_bits = m_bits << 8 | byte;
            m_count += 8;
        }
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
    uint64_t m_bits = 0;
    int m_count = 0;
    int m_padding = 0; // zero bits added after the data, at the low end of m_bits
    bool m_bAtMarker = false;
};

// Entries of a Huffman table's lookup: the code's length in bits 0-4 (with the extra bits when
// the entry holds the difference), the kind in bits 5-6, the category or the difference from
// bit 8 up.
constexpr int32_t kLongCode = 0; // a code longer than the lookup
constexpr int32_t kCategory = 1 << 5;
constexpr int32_t kDifference = 2 << 5;
constexpr int32_t kKind = 3 << 5;

// The difference that category ssss (1..15) codes with extra bits.
int32_t Extend(uint32_t extra, int ssss)
{
    const auto value = static_cast<int32_t>(extra);
    return value < (1 << (ssss - 1)) ? value - (1 << ssss) + 1 : value;
}

// A Huffman table of difference categories: a lookup of the short codes, which holds the whole
// difference where the code and its extra bits fit, and the canonical limits of every length for
// the longer ones.
class CHuffmanTable
{
public:
    bool IsDefined() const { return m_bDefined; }

    void Read(CSegmentReader& reader)
    {
        std::array<uint8_t, 17> counts{};
        size_t total = 0;
        for (int l = 1; l <= 16; ++l) {
            counts[l] = reader.U8();
            total += counts[l];
        }
        if (total == 0 || total > m_values.size())
            Fail(Text::kJpegBadTable);
        for (size_t i = 0; i < total; ++i)
            m_values[i] = reader.U8();
        m_lookup.fill(kLongCode);
        int32_t code = 0;
        int k = 0;
        for (int l = 1; l <= 16; ++l) {
            m_valueIndex[l] = k - code;
            for (int n = 0; n < counts[l]; ++n, ++k, ++code) {
                // Codes of one length must fit in it.
                if (code >= 1 << l)
                    Fail(Text::kJpegBadTable);
                if (l <= kLookupBits)
                    _Enter(code, l, m_values[k]);
            }
            m_maxCode[l] = counts[l] > 0 ? code - 1 : -1;
            code <<= 1;
        }
        m_bDefined = true;
    }

    // Reads one code and its extra bits.
    [[gnu::always_inline]] int32_t DecodeDifference(CBitReader& bits) const
    {
        // A code and its extra bits take 32 bits at most.
        bits.Need32();
        const uint32_t peek = bits.Peek16();
        const int32_t entry = m_lookup[peek >> (16 - kLookupBits)];
        bits.Consume(entry & 31);
        if ((entry & kKind) == kDifference)
            return entry >> 8;
        const int ssss = (entry & kKind) == kCategory ? entry >> 8 : _DecodeLong(bits, peek);
        if (ssss == 0)
            return 0;
        if (ssss == 16)
            return 32768;
        if (ssss > 16)
            Fail(Text::kJpegCorrupt);
        return Extend(bits.Get(ssss), ssss);
    }

private:
    // Fills the lookup's entries that start with code, of length bits, for category ssss.
    void _Enter(int32_t code, int length, int ssss)
    {
        const int spread = kLookupBits - length;
        const int extra = ssss < 16 ? ssss : 0;
        for (int fill = 0; fill < 1 << spread; ++fill) {
            int32_t entry = ssss << 8 | kCategory | length;
            if (ssss <= 16 && length + extra <= kLookupBits) {
                const auto bits =
                    static_cast<uint32_t>(fill >> (spread - extra)) & ((1u << extra) - 1);
                const int32_t difference = ssss == 0 ? 0 : ssss == 16 ? 32768 : Extend(bits, ssss);
                entry = difference * 256 | kDifference | (length + extra);
            }
            m_lookup[(code << spread) | fill] = entry;
        }
    }

    // The category of a code longer than the lookup, which it consumes.
    int _DecodeLong(CBitReader& bits, uint32_t peek) const
    {
        for (int l = kLookupBits + 1; l <= 16; ++l) {
            const auto code = static_cast<int32_t>(peek >> (16 - l));
            if (code <= m_maxCode[l]) {
                bits.Consume(l);
                return m_values[m_valueIndex[l] + code];
            }
        }
        Fail(Text::kJpegCorrupt);
    }

    bool m_bDefined = false;
    std::array<uint8_t, 256> m_values{};
    std::array<int32_t, 1 << kLookupBits> m_lookup; // filled when the table is read
    std::array<int32_t, 17> m_maxCode{};
    std::array<int32_t, 17> m_valueIndex{};
};

struct SScan
{
    SLosslessJpegFrame frame;
    std::array<int, 4> tableOf{}; // Huffman table of each frame component
    int predictor = 0;
    int pointTransform = 0;
    uint32_t restartInterval = 0; // in pixels; 0 for none
    std::span<const uint8_t> data;
};

void ReadFrameHeader(CSegmentReader& reader, SLosslessJpegFrame& frame,
                     std::array<int, 4>& componentIds)
{
    if (frame.components != 0)
        Fail(Text::kJpegMalformed);
    const size_t length = reader.U16();
    frame.precision = reader.U8();
    frame.height = reader.U16();
    frame.width = reader.U16();
    frame.components = reader.U8();
    if (frame.precision < 2 || frame.precision > 16 || frame.width == 0 || frame.height == 0 ||
        frame.components == 0 || frame.components > 4 || length != 8 + 3 * frame.components)
        Fail(frame.height == 0 ? Text::kJpegUnsupported : Text::kJpegMalformed);
    for (uint32_t c = 0; c < frame.components; ++c) {
        componentIds[c] = reader.U8();
        const uint8_t sampling = reader.U8();
        reader.U8(); // no quantisation in lossless coding
        if (sampling != 0x11)
            Fail(Text::kJpegUnsupported);
    }
}

// Reads the markers up to the scan's data.
SScan ReadHeaders(std::span<const uint8_t> stream, std::array<CHuffmanTable, 4>& tables)
{
    CSegmentReader reader(stream);
    if (reader.U8() != 0xFF || reader.U8() != 0xD8)
        Fail(Text::kJpegMalformed);
    SScan scan;
    std::array<int, 4> componentIds{};
    for (;;) {
        if (reader.U8() != 0xFF)
            Fail(Text::kJpegMalformed);
        uint8_t marker = reader.U8();
        while (marker == 0xFF)
            marker = reader.U8();
        if (marker == 0xC4) {
            const size_t end = reader.Position() + reader.U16();
            while (reader.Position() < end) {
                const uint8_t classAndIndex = reader.U8();
                if ((classAndIndex >> 4) > 1 || (classAndIndex & 0x0F) > 3)
                    Fail(Text::kJpegBadTable);
                tables[classAndIndex & 0x0F].Read(reader);
            }
            if (reader.Position() != end)
                Fail(Text::kJpegMalformed);
        } else if (marker == 0xC3) {
            ReadFrameHeader(reader, scan.frame, componentIds);
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC) {
            Fail(Text::kJpegNotLossless);
        } else if (marker == 0xDD) {
            if (reader.U16() != 4)
                Fail(Text::kJpegMalformed);
            scan.restartInterval = reader.U16();
        } else if (marker == 0xDA) {
            break;
        } else if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) ||
                   marker == 0x01) {
            Fail(Text::kJpegMalformed);
        } else {
            const size_t length = reader.U16();
            if (length < 2)
                Fail(Text::kJpegMalformed);
            reader.Skip(length - 2);
        }
    }

    SLosslessJpegFrame& frame = scan.frame;
    if (frame.components == 0)
        Fail(Text::kJpegMalformed);
    const size_t length = reader.U16();
    const uint32_t count = reader.U8();
    if (length != 6 + 2 * count)
        Fail(Text::kJpegMalformed);
    // Every component in one interleaved scan.
    if (count != frame.components)
        Fail(Text::kJpegUnsupported);
    std::array<bool, 4> seen{};
    for (uint32_t i = 0; i < count; ++i) {
        const int id = reader.U8();
        const int tableIndex = reader.U8() >> 4;
        uint32_t c = 0;
        while (c < frame.components && componentIds[c] != id)
            ++c;
        if (tableIndex > 3 || c == frame.components || seen[c] || !tables[tableIndex].IsDefined())
            Fail(Text::kJpegMalformed);
        seen[c] = true;
        scan.tableOf[c] = tableIndex;
    }
    scan.predictor = reader.U8();
    const uint8_t end = reader.U8();
    const uint8_t approximation = reader.U8();
    scan.pointTransform = approximation & 0x0F;
    if (scan.predictor < 1 || scan.predictor > 7 || end != 0 || (approximation >> 4) != 0 ||
        scan.pointTransform >= static_cast<int>(frame.precision))
        Fail(Text::kJpegMalformed);
    // Restarts only at row starts, where the prediction starts over like the first row.
    if (scan.restartInterval % frame.width != 0)
        Fail(Text::kJpegUnsupported);
    scan.data = reader.Rest();
    return scan;
}

int32_t Predict(int predictor, int32_t a, int32_t b, int32_t c)
{
    switch (predictor) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return c;
    case 4:
        return a + b - c;
    case 5:
        return a + ((b - c) >> 1);
    case 6:
        return b + ((a - c) >> 1);
    default:
        return (a + b) >> 1;
    }
}

} // namespace

void DecodeLosslessJpeg(std::span<const uint8_t> stream, const LosslessJpegRowSink& sink)
{
    std::array<CHuffmanTable, 4> tables;
    const SScan scan = ReadHeaders(stream, tables);
    const SLosslessJpegFrame& frame = scan.frame;
    const uint32_t channels = frame.components;
    const size_t stride = size_t{frame.width} * channels;
    std::vector<uint16_t> previous(stride);
    std::vector<uint16_t> current(stride);
    std::vector<uint16_t> shifted(scan.pointTransform > 0 ? stride : 0);
    const CHuffmanTable* tableOf[4] = {};
    for (uint32_t c = 0; c < channels; ++c)
        tableOf[c] = &tables[scan.tableOf[c]];
    const uint32_t rowsPerInterval = scan.restartInterval / frame.width;
    const auto initial = static_cast<int32_t>(1u << (frame.precision - scan.pointTransform - 1));

    CBitReader bits(scan.data);
    bool firstRow = true;
    int restartIndex = 0;
    for (uint32_t y = 0; y < frame.height; ++y) {
        if (rowsPerInterval != 0 && y != 0 && y % rowsPerInterval == 0) {
            bits.Restart(restartIndex);
            restartIndex = (restartIndex + 1) & 7;
            firstRow = true;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            const int32_t predicted = firstRow ? initial : previous[c];
            current[c] = static_cast<uint16_t>(predicted + tableOf[c]->DecodeDifference(bits));
        }
        // The first row and predictor 1 take the sample to the left.
        if (firstRow || scan.predictor == 1) {
            for (size_t i = channels; i < stride; i += channels)
                for (uint32_t c = 0; c < channels; ++c)
                    current[i + c] = static_cast<uint16_t>(current[i + c - channels] +
                                                           tableOf[c]->DecodeDifference(bits));
        } else {
            for (size_t i = channels; i < stride; i += channels) {
                for (uint32_t c = 0; c < channels; ++c) {
                    const int32_t predicted = Predict(scan.predictor, current[i + c - channels],
                                                      previous[i + c], previous[i + c - channels]);
                    current[i + c] =
                        static_cast<uint16_t>(predicted + tableOf[c]->DecodeDifference(bits));
                }
            }
        }
        firstRow = false;
        std::span<const uint16_t> row = current;
        if (scan.pointTransform > 0) {
            for (size_t i = 0; i < stride; ++i)
                shifted[i] = static_cast<uint16_t>(current[i] << scan.pointTransform);
            row = shifted;
        }
        if (!sink(frame, row))
            return;
        std::swap(previous, current);
    }
}

} // namespace Vt::Codec::Dng
