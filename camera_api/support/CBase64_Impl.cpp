/*
 * Converts raw bytes to Base64 text and back between IMemory buffers. Both directions read the
 * input as one run of Length times element-size bytes. Each sizes the output with New before
 * writing through its data pointer. Decode reserves the most bytes its input could give, then
 * shrinks the buffer with Resize to the bytes actually written. Release deletes the object, the
 * only way to end it, since its destructor is private.
 */
#include "CBase64_Impl.h"

#include <array>
#include <cstdint>

namespace Vt::Codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet index of each byte, -1 for a byte outside the alphabet.
constexpr std::array<int8_t, 256> kIndex = [] {
    // Value-initialized and then filled, so every byte the loop below does not set reads as -1 and
    // stops decoding.
    std::array<int8_t, 256> index{};
    index.fill(-1);
    for (int i = 0; i < 64; ++i)
        index[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return index;
}();

} // namespace

const char* CBase64_Impl::GetName() const
{
    return "Base64";
}

void CBase64_Impl::Encode(IMemory* output, const IMemoryAccess* input)
{
    const uint64_t n = input->Length() * input->GetElementSize();
    // Four characters for each started group of three bytes, padding included: 5 bytes give (5 +
    // 2) / 3 * 4 = 8 characters.
    output->New((n + 2) / 3 * 4);
    if (n == 0)
        return;
    const auto* in = static_cast<const unsigned char*>(input->GetDataPtr());
    auto* out = static_cast<char*>(output->GetDataPtr());
    uint64_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out[0] = kAlphabet[b0 >> 2];
        out[1] = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        out[2] = kAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
        out[3] = kAlphabet[b2 & 63];
    }
    // k is the 1 or 2 leftover bytes: one byte gives two characters and "==", two bytes give three
    // characters and "=".
    if (const uint64_t k = n - i; k > 0) {
        const unsigned b0 = in[i], b1 = k == 2 ? in[i + 1] : 0;
        out[0] = kAlphabet[b0 >> 2];
        out[1] = kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
        out[2] = k == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
        out[3] = '=';
    }
}

void CBase64_Impl::Decode(IMemory* output, const IMemoryAccess* input)
{
    const uint64_t n = input->Length() * input->GetElementSize();
    // Three bytes per four characters, rounded down, which is never less than the loop writes: 6
    // alphabet characters give 4 bytes, and 6 * 3 / 4 = 4.
    output->New(n * 3 / 4);
    if (n == 0) {
        output->Resize(0);
        return;
    }
    const auto* in = static_cast<const unsigned char*>(input->GetDataPtr());
    auto* out = static_cast<unsigned char*>(output->GetDataPtr());
    uint64_t produced = 0;
    unsigned c[4];
    unsigned count = 0;
    for (uint64_t i = 0; i < n && kIndex[in[i]] >= 0; ++i) {
        c[count++] = static_cast<unsigned>(kIndex[in[i]]);
        if (count == 4) {
            out[produced++] = static_cast<unsigned char>((c[0] << 2) + ((c[1] & 0x30) >> 4));
            out[produced++] = static_cast<unsigned char>(((c[1] & 15) << 4) + ((c[2] & 0x3C) >> 2));
            out[produced++] = static_cast<unsigned char>(((c[2] & 3) << 6) + c[3]);
            count = 0;
        }
    }
    if (count >= 2)
        out[produced++] = static_cast<unsigned char>((c[0] << 2) + ((c[1] & 0x30) >> 4));
    if (count == 3)
        out[produced++] = static_cast<unsigned char>(((c[1] & 15) << 4) + ((c[2] & 0x3C) >> 2));
    output->Resize(produced);
}

void CBase64_Impl::Release()
{
    delete this;
}

} // namespace Vt::Codec
