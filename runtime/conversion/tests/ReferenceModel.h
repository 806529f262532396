/*
 * Defines a slow reference model of pixel conversion for the tests to compare the library against.
 * Tables of element types and pixel layouts give sizes, signedness, integer ranges and channel
 * letters. Normalise and Store carry each element through a double. Convert picks a source channel
 * by letter for every destination channel, or writes a full value when there is none. SameElement
 * and FirstDifferentElement compare a library result with the model's, and SampleElements and
 * SamplePixels build the inputs. Past Supported, every lookup assumes its id is in the tables and
 * dereferences the result unchecked.
 */
#pragma once

// A slow model of the conversion rules, written from their definition and sharing no code with
// the library: element types are chosen at run time, elements are raw little-endian bytes, the
// normalisation divides on both sides of zero, and channels are matched by name.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Vt/CVtImageFormat.h"

namespace Vt::Model {

using Bytes = std::vector<unsigned char>;

// One row of the element-type table. max and minMagnitude divide the read rule, so a signed type
// reaches -1 at its most negative value and 1 at its most positive. Both are zero for floating
// types, which Normalise and Store return from before using them.
struct SType
{
    EDataType::ID id;
    const char* word;
    unsigned bytes;
    bool floating;
    bool isSigned;
    double max;          // integer types
    double minMagnitude; // signed integer types
};

// Built once on first call; the vector and its rows live for the whole program, so the pointers
// FindType hands out stay valid.
inline const std::vector<SType>& Types()
{
    static const std::vector<SType> types = {
        {EDataType::Byte, "Byte", 1, false, true, 127.0, 128.0},
        {EDataType::UByte, "UByte", 1, false, false, 255.0, 0.0},
        {EDataType::Short, "Short", 2, false, true, 32767.0, 32768.0},
        {EDataType::UShort, "UShort", 2, false, false, 65535.0, 0.0},
        {EDataType::Int, "Int", 4, false, true, 2147483647.0, 2147483648.0},
        {EDataType::UInt, "UInt", 4, false, false, 4294967295.0, 0.0},
        {EDataType::Float, "Float", 4, true, true, 0.0, 0.0},
        {EDataType::Double, "Double", 8, true, true, 0.0, 0.0},
    };
    return types;
}

inline const SType* FindType(EDataType::ID id)
{
    for (const SType& type : Types())
        if (type.id == id)
            return &type;
    return nullptr;
}

// channels holds one letter per channel, and Convert matches those letters, so the four Bayer
// layouts read as a single L channel. destination marks the layouts Supported accepts as targets;
// the Bayer ones are sources only.
struct SLayout
{
    EPixelType::ID id;
    const char* word;
    std::string channels; // names in memory order
    bool destination;
};

inline const std::vector<SLayout>& Layouts()
{
    static const std::vector<SLayout> layouts = {
        {EPixelType::RGB, "RGB", "RGB", true},
        {EPixelType::RGBA, "RGBA", "RGBA", true},
        {EPixelType::BGR, "BGR", "BGR", true},
        {EPixelType::BGRA, "BGRA", "BGRA", true},
        {EPixelType::Luminance, "Luminance", "L", true},
        {EPixelType::LuminanceAlpha, "LuminanceAlpha", "LA", true},
        {EPixelType::BayerRG, "BayerRG", "L", false},
        {EPixelType::BayerBG, "BayerBG", "L", false},
        {EPixelType::BayerGR, "BayerGR", "L", false},
        {EPixelType::BayerGB, "BayerGB", "L", false},
    };
    return layouts;
}

inline const SLayout* FindLayout(EPixelType::ID id)
{
    for (const SLayout& layout : Layouts())
        if (layout.id == id)
            return &layout;
    return nullptr;
}

inline bool Supported(EPixelType::ID dstPixel, EDataType::ID dstType, EPixelType::ID srcPixel,
                      EDataType::ID srcType)
{
    const SLayout* dst = FindLayout(dstPixel);
    return dst != nullptr && dst->destination && FindLayout(srcPixel) != nullptr &&
           FindType(dstType) != nullptr && FindType(srcType) != nullptr;
}

// Copies the bytes instead of casting the pointer, so p needs no alignment.
template <class T>
double Load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

// The element at p as a double, without normalisation (exact for every type).
inline double RawValue(EDataType::ID type, const unsigned char* p)
{
    switch (type) {
    case EDataType::Byte: return Load<int8_t>(p);
    case EDataType::UByte: return Load<uint8_t>(p);
    case EDataType::Short: return Load<int16_t>(p);
    case EDataType::UShort: return Load<uint16_t>(p);
    case EDataType::Int: return Load<int32_t>(p);
    case EDataType::UInt: return Load<uint32_t>(p);
    case EDataType::Float: return Load<float>(p);
    case EDataType::Double: return Load<double>(p);
    }
    // Reached only for an id outside the listed cases.
    return 0.0;
}

// Writes v, which the type holds exactly, as an element.
inline void WriteRaw(EDataType::ID type, double v, unsigned char* p)
{
    // t is used only on the integer path, where bytes decides how many low bytes of the 64-bit
    // pattern are kept.
    const SType* t = FindType(type);
    if (type == EDataType::Float) {
        const float f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
    } else if (type == EDataType::Double) {
        std::memcpy(p, &v, 8);
    } else {
        // Two's complement, little-endian, through a 64-bit integer.
        const int64_t i = static_cast<int64_t>(v);
        uint64_t u;
        std::memcpy(&u, &i, 8);
        for (unsigned b = 0; b < t->bytes; ++b)
            p[b] = static_cast<unsigned char>(u >> (8 * b));
    }
}

inline Bytes Element(EDataType::ID type, double v)
{
    Bytes bytes(FindType(type)->bytes);
    WriteRaw(type, v, bytes.data());
    return bytes;
}

// Read rule: the normalised value.
inline double Normalise(EDataType::ID type, const unsigned char* p)
{
    const SType* t = FindType(type);
    const double v = RawValue(type, p);
    // Floating types pass through unchanged, including NaN, infinities and values beyond [-1, 1].
    if (t->floating)
        return v;
    // Positive values and every unsigned value divide by max; zero and negative signed values
    // divide by minMagnitude. So Byte 127 gives 1, Byte -128 gives -1, Byte -64 gives -0.5 and
    // UByte 255 gives 1.
    if (v > 0 || !t->isSigned)
        return v / t->max;
    return v / t->minMagnitude;
}

// Store rule.
inline void Store(EDataType::ID type, double n, unsigned char* p)
{
    const SType* t = FindType(type);
    if (t->floating) {
        WriteRaw(type, n, p); // rounds once to the type
        return;
    }
    // The scale mirrors Normalise: a signed type scales n <= 0 by minMagnitude and anything else
    // by max. NaN fails n > 0, so a signed type takes minMagnitude for it.
    const double scale = t->isSigned && !(n > 0) ? t->minMagnitude : t->max;
    const double y = n * scale;
    const double min = t->isSigned ? -t->minMagnitude : 0.0;
    double v;
    // The clamps come before the NaN test because both comparisons are false for NaN, and plus or
    // minus infinity land on the clamps. Anything else truncates toward zero. Byte 0.5 gives y =
    // 63.5 and stores 63, Byte -0.5 gives -64, and Byte 2.0 clamps to 127.
    if (y > t->max)
        v = t->max;
    else if (y < min)
        v = min;
    else if (std::isnan(y))
        v = type == EDataType::Int ? min : 0.0;
    else
        v = std::trunc(y);
    WriteRaw(type, v, p);
}

// The value written for a destination channel the source lacks, such as alpha when RGB becomes
// RGBA. Each integer type gets its max, and the floating types get 1.0.
inline void FullValue(EDataType::ID type, unsigned char* p)
{
    switch (type) {
    case EDataType::Byte:
        return WriteRaw(type, 127, p);
    case EDataType::UByte:
        return WriteRaw(type, 255, p);
    case EDataType::Short:
        return WriteRaw(type, 32767, p);
    case EDataType::UShort:
        return WriteRaw(type, 65535, p);
    case EDataType::Int:
        return WriteRaw(type, 2147483647, p);
    case EDataType::UInt:
        return WriteRaw(type, 4294967295.0, p);
    case EDataType::Float:
    case EDataType::Double:
        return WriteRaw(type, 1.0, p);
    }
}

inline void ConvertElement(EDataType::ID dstType, unsigned char* d, EDataType::ID srcType,
                           const unsigned char* s)
{
    // Equal types copy the bytes, so NaN bit patterns survive exactly. Other pairs go through the
    // read rule and then the store rule.
    if (dstType == srcType)
        std::memcpy(d, s, FindType(srcType)->bytes);
    else
        Store(dstType, Normalise(srcType, s), d);
}

// Converts count pixels; the caller checked Supported().
inline Bytes Convert(EPixelType::ID dstPixel, EDataType::ID dstType, EPixelType::ID srcPixel,
                     EDataType::ID srcType, const Bytes& src, std::size_t count)
{
    const std::string& to = FindLayout(dstPixel)->channels;
    const std::string& from = FindLayout(srcPixel)->channels;
    const unsigned dstBytes = FindType(dstType)->bytes;
    const unsigned srcBytes = FindType(srcType)->bytes;
    // src must hold count * from.size() * srcBytes bytes; it is indexed without bounds checks.
    Bytes dst(count * to.size() * dstBytes);
    for (std::size_t p = 0; p < count; ++p) {
        for (std::size_t c = 0; c < to.size(); ++c) {
            std::size_t j;
            // Alpha comes only from a source alpha. Any other channel takes L when the source has
            // one, so Luminance to RGB repeats L three times. A luminance target from a colour
            // source takes R. Otherwise the same letter is used, so BGR to RGB reads R from index
            // 2.
            if (to[c] == 'A')
                j = from.find('A');
            else if (from.find('L') != std::string::npos)
                j = from.find('L');
            else if (to[c] == 'L')
                j = from.find('R');
            else
                j = from.find(to[c]);
            unsigned char* d = &dst[(p * to.size() + c) * dstBytes];
            // Only alpha can be missing, because every layout has either L or all of R, G and B.
            if (j == std::string::npos)
                FullValue(dstType, d);
            else
                ConvertElement(dstType, d, srcType, &src[(p * from.size() + j) * srcBytes]);
        }
    }
    return dst;
}

// Equal elements: the same bytes, or NaN on both sides after a change of type (only the
// same-type copy promises the NaN's bits).
inline bool SameElement(EDataType::ID type, const unsigned char* a, const unsigned char* b,
                        bool copied)
{
    const unsigned bytes = FindType(type)->bytes;
    if (std::memcmp(a, b, bytes) == 0)
        return true;
    // With copied true, NaNs must match bit for bit, as ConvertElement's byte copy keeps them.
    // Otherwise any two NaNs match, since that path carries the value through a double and a
    // store.
    return !copied && FindType(type)->floating && std::isnan(RawValue(type, a)) &&
           std::isnan(RawValue(type, b));
}

// The index of the first element of actual that is not SameElement as expected's, or the element
// count where all are.
inline std::size_t FirstDifferentElement(EDataType::ID type, const Bytes& actual,
                                         const Bytes& expected, bool copied)
{
    // expected must be at least as long as actual. Extra elements in expected are not compared,
    // and the element count comes back when everything matches.
    const unsigned bytes = FindType(type)->bytes;
    for (std::size_t e = 0; e < actual.size(); e += bytes)
        if (!SameElement(type, &actual[e], &expected[e], copied))
            return e / bytes;
    return actual.size() / bytes;
}

// Builds an element from exact bits, for NaNs with chosen bits and for arbitrary patterns that
// Element cannot produce from a value.
inline Bytes FloatBits(uint32_t bits)
{
    Bytes b(4);
    std::memcpy(b.data(), &bits, 4);
    return b;
}

inline Bytes DoubleBits(uint64_t bits)
{
    Bytes b(8);
    std::memcpy(b.data(), &bits, 8);
    return b;
}

// Sample elements of a type, as one byte string: every value of an 8-bit type; for the wider
// types the extremes, the values around the scale boundaries, zeros, infinities, NaNs (quiet,
// signalling, with payload) and pseudo-random values from a fixed seed.
inline Bytes SampleElements(EDataType::ID type, std::size_t randomCount = 40)
{
    Bytes out;
    auto add = [&](const Bytes& e) { out.insert(out.end(), e.begin(), e.end()); };
    auto addValues = [&](std::initializer_list<double> values) {
        for (double v : values)
            add(Element(type, v));
    };
    // Seeded per type, so each type's sample repeats on every run while different types get
    // different streams.
    std::mt19937_64 random(0x5EED + type);
    switch (type) {
    case EDataType::Byte:
        for (int v = -128; v < 128; ++v)
            add(Element(type, v));
        break;
    case EDataType::UByte:
        for (int v = 0; v < 256; ++v)
            add(Element(type, v));
        break;
    case EDataType::Short:
        addValues({-32768, -32767, -32766, -16385, -16384, -257,  -256,  -255,
                   -129,   -128,   -1,     0,      1,      2,     127,   128,
                   129,    255,    256,    257,    16383,  16384, 32766, 32767});
        // Random values are cast to the type's width first, so Element receives a value the type
        // holds exactly.
        for (std::size_t i = 0; i < randomCount; ++i)
            add(Element(type, static_cast<int16_t>(random())));
        break;
    case EDataType::UShort:
        addValues({0, 1, 2, 127, 128, 255, 256, 257, 258, 514, 32767, 32768, 32769, 65279, 65280,
                   65534, 65535});
        for (std::size_t i = 0; i < randomCount; ++i)
            add(Element(type, static_cast<uint16_t>(random())));
        break;
    case EDataType::Int:
        addValues({-2147483648.0, -2147483647.0, -2130706432.0, -65536, -65535, -1, 0, 1, 2,
                   8421504, 8421505, 16909320, 16909321, 1073741823, 1073741824, 2147483646,
                   2147483647});
        for (std::size_t i = 0; i < randomCount; ++i)
            add(Element(type, static_cast<int32_t>(random())));
        break;
    case EDataType::UInt:
        addValues({0, 1, 2, 3, 65536, 65537, 16777217, 16843008, 16843009, 2147483647.0,
                   2147483648.0, 2147516416.0, 4294967294.0, 4294967295.0});
        for (std::size_t i = 0; i < randomCount; ++i)
            add(Element(type, static_cast<uint32_t>(random())));
        break;
    case EDataType::Float: {
        // Values are given as doubles and rounded once to float by WriteRaw. 1e-40 and -1e-45 lie
        // below float's normal range.
        addValues({0.0,
                   -0.0,
                   0.5,
                   -0.5,
                   1.0,
                   -1.0,
                   2.0,
                   -2.0,
                   1.5,
                   -0.25,
                   0.75,
                   0.1,
                   0.7,
                   0.99999994039535522,
                   1.00000011920928955,
                   0.999999,
                   1e-40,
                   -1e-45,
                   3.4028234663852886e38,
                   std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()});
        for (uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7FA00000u, 0x7F800001u, 0x7FC12345u})
            add(FloatBits(bits)); // quiet, negative, signalling and payload NaNs
        // Each round adds one value near [-1, 1], where scaling and rounding matter most, and one
        // arbitrary bit pattern, which may be a NaN, an infinity or a denormal.
        std::uniform_real_distribution<float> near(-1.5f, 1.5f);
        for (std::size_t i = 0; i < randomCount; ++i) {
            add(Element(type, near(random)));
            add(FloatBits(static_cast<uint32_t>(random()))); // any bit pattern
        }
        break;
    }
    case EDataType::Double: {
        // 1e39 and -1e39 lie beyond float's range, and 4.9e-324 is the smallest positive double
        // denormal.
        addValues({0.0,
                   -0.0,
                   0.5,
                   -0.5,
                   1.0,
                   -1.0,
                   2.0,
                   -2.0,
                   1.5,
                   -1.5,
                   0.25,
                   -0.25,
                   0.1,
                   0.999,
                   1.0 / 3.0,
                   1.0 / 255.0,
                   0.9999999999999999,
                   -0.9999999999999999,
                   1.0000000000000002,
                   1e300,
                   -1e-50,
                   1e39,
                   -1e39,
                   4.9e-324,
                   std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()});
        for (uint64_t bits : {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF4000000000000ull,
                              0x7FF0000000000001ull, 0x7FF8000012345678ull})
            add(DoubleBits(bits));
        std::uniform_real_distribution<double> near(-1.5, 1.5);
        for (std::size_t i = 0; i < randomCount; ++i) {
            add(Element(type, near(random)));
            add(DoubleBits(random()));
        }
        break;
    }
    }
    return out;
}

// count pixels of a layout filled from a type's sample so that every sample value reaches every
// channel position and the channels of one pixel differ.
inline Bytes SamplePixels(EPixelType::ID pixel, EDataType::ID type, std::size_t& count)
{
    const Bytes sample = SampleElements(type);
    const unsigned bytes = FindType(type)->bytes;
    const std::size_t values = sample.size() / bytes;
    const std::size_t channels = FindLayout(pixel)->channels.size();
    // There is one pixel per sample value. Channel c of pixel p takes sample (p + 5c) mod values.
    // With 256 Byte values, RGB pixel 0 gets samples 0, 5 and 10, and pixel 255 gets 255, 4 and 9.
    // Because p runs over every value, every sample reaches every channel.
    count = values;
    Bytes pixels(count * channels * bytes);
    for (std::size_t p = 0; p < count; ++p)
        for (std::size_t c = 0; c < channels; ++c)
            std::memcpy(&pixels[(p * channels + c) * bytes],
                        &sample[((p + 5 * c) % values) * bytes], bytes);
    return pixels;
}

} // namespace Vt::Model
