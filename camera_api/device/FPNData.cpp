/*
 * Decodes the two FPN calibration tables from an EEPROM blob into floats. It reads the first
 * header, checks that table A fits, and reads the second header that follows table A. It then
 * checks count against both tables before converting codes with each header's range. Every read
 * offset is checked against the blob size before the read.
 */
#include "FPNData.h"

#include <cstring>

namespace Vt::Kelvane {

namespace {

template <class T>
T ReadLE(std::span<const uint8_t> bytes, uint64_t offset)
{
    T value;
    // memcpy allows reads at any offset without alignment requirements.
    std::memcpy(&value, bytes.data() + offset, sizeof value); // little-endian hosts only
    return value;
}

struct STableHeader
{
    float minimum;
    float maximum;
    // Spreads the range over the 16-bit codes. Minimum 0 and maximum 65535 give a step of 1, so a
    // code equals its value.
    float Step() const { return (maximum - minimum) / 65535.0f; }
};

} // namespace

EFPNDecode::ID DecodeFPNData(std::vector<float>* tableB, std::vector<float>* tableA,
                             std::span<const uint8_t> blob)
{
    tableA->clear();
    tableB->clear();
    const uint64_t size = blob.size();
    // Both 128-byte headers must fit. The subtraction below relies on this check to avoid
    // wrapping.
    if (size < 2 * kFPNHeaderBytes)
        return EFPNDecode::Malformed;
    const uint64_t n = ReadLE<uint32_t>(blob, 0);
    const STableHeader a{ReadLE<float>(blob, 4), ReadLE<float>(blob, 8)};
    const uint64_t m = ReadLE<uint32_t>(blob, 12);
    const uint64_t tableABytes = n * m; // both below 2^32: no overflow in 64 bits
    if (tableABytes > size - 2 * kFPNHeaderBytes)
        return EFPNDecode::Malformed;
    const uint64_t second = kFPNHeaderBytes + tableABytes;
    const uint64_t count = ReadLE<uint32_t>(blob, second);
    const STableHeader b{ReadLE<float>(blob, second + 4), ReadLE<float>(blob, second + 8)};
    // An empty table B is Ok even when table A holds codes, and both outputs stay empty.
    if (count == 0)
        return EFPNDecode::Ok;
    // Table A's codes lie inside table A; table B's inside the blob.
    const uint64_t tableB0 = second + kFPNHeaderBytes;
    // Table A supplies the same count as table B. With n = 4 and m = 8, table A's 32 bytes allow
    // at most 16 entries.
    if (2 * count > tableABytes || 2 * count > size - tableB0)
        return EFPNDecode::Malformed;

    const float stepA = a.Step();
    const float stepB = b.Step();
    tableA->reserve(count);
    tableB->reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        tableA->push_back(float(ReadLE<uint16_t>(blob, kFPNHeaderBytes + 2 * i)) * stepA +
                          a.minimum);
        tableB->push_back(float(ReadLE<uint16_t>(blob, tableB0 + 2 * i)) * stepB + b.minimum);
    }
    return EFPNDecode::Ok;
}

} // namespace Vt::Kelvane
