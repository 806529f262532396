/*
 * Tests the numeric rules of conversion through the public entry points. The six StoreNormalized
 * functions are tried at normalised values around every rounding and clamping boundary. Every 8-
 * and 16-bit source value is converted into every other type, and Float inputs are tried at every
 * step of the small types' scales. Stated identities and round trips are checked over whole
 * ranges. Most cases encode values with the model's Element function, run them through
 * ConvertPixels by way of Model::ConvertThroughDispatch, and compare the result with
 * Model::Convert or with a closed form.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceModel.h"
#include "TestSupport.h"
#include "Vt/PixelConversion.h"

namespace Vt {
namespace {

using Model::Bytes;

// Luminance values of one type converted into another through ConvertPixels, as doubles.
std::vector<double> ConvertValues(EDataType::ID dst, EDataType::ID src,
                                  const std::vector<double>& values)
{
    // Encodes each value in the source type back to back, one Luminance pixel per value.
    Bytes in;
    for (double v : values) {
        const Bytes e = Model::Element(src, v);
        in.insert(in.end(), e.begin(), e.end());
    }
    const Bytes out = Model::ConvertThroughDispatch(EPixelType::Luminance, dst,
                                                    EPixelType::Luminance, src, in, values.size());
    std::vector<double> result;
    const unsigned bytes = Model::FindType(dst)->bytes;
    // Decodes the output one element at a time, so the result holds one double per input value.
    for (std::size_t i = 0; i < out.size(); i += bytes)
        result.push_back(Model::RawValue(dst, &out[i]));
    return result;
}

std::vector<double> Range(double first, double last)
{
    // Whole numbers from first to last inclusive; Range(0, 255) gives 256 values.
    std::vector<double> values;
    for (double v = first; v <= last; ++v)
        values.push_back(v);
    return values;
}

// Normalised values around every boundary where a store changes its result.
std::vector<double> BoundaryValues()
{
    std::vector<double> values;
    // Starts from the model's sample Double elements, read 8 bytes at a time.
    const Bytes sample = Model::SampleElements(EDataType::Double);
    for (std::size_t i = 0; i < sample.size(); i += 8)
        values.push_back(Model::RawValue(EDataType::Double, &sample[i]));
    // The scales are each integer type's maximum and the magnitude of each signed minimum.
    for (double scale :
         {127.0, 128.0, 255.0, 32767.0, 32768.0, 65535.0, 2147483647.0, 2147483648.0, 4294967295.0})
        for (double k : {-scale - 1, -scale, -1.0, 1.0, 2.0, scale - 1, scale, scale + 1}) {
            // k / scale lands where the scaled value reaches the integer k. The neighbouring
            // doubles one unit below and one unit above test the truncation on each side, and k =
            // -scale - 1 and scale + 1 test the clamping.
            const double n = k / scale;
            values.insert(values.end(), {n, std::nextafter(n, -2.0), std::nextafter(n, 2.0)});
        }
    return values;
}

template <class T> void ExpectStoreMatchesModel(void (*store)(T*, double), EDataType::ID type)
{
    for (double n : BoundaryValues()) {
        // The second element, filled with 0x5A, detects a store that writes more than sizeof(T)
        // bytes.
        T element[2] = {T(0x5A), T(0x5A)};
        store(element, n);
        Bytes expected(sizeof(T));
        // The model writes into raw bytes, and comparing bytes makes the sign and the width count
        // exactly.
        Model::Store(type, n, expected.data());
        EXPECT_EQ(std::memcmp(&element[0], expected.data(), sizeof(T)), 0)
            << Model::FindType(type)->word << " store of " << n;
        EXPECT_EQ(element[1], T(0x5A)) << "wrote past the element";
    }
}

TEST(ConversionRules, StoreOperationsFollowTheRules)
{
    ExpectStoreMatchesModel(&StoreNormalizedByte, EDataType::Byte);
    ExpectStoreMatchesModel(&StoreNormalizedUByte, EDataType::UByte);
    ExpectStoreMatchesModel(&StoreNormalizedShort, EDataType::Short);
    ExpectStoreMatchesModel(&StoreNormalizedUShort, EDataType::UShort);
    ExpectStoreMatchesModel(&StoreNormalizedInt, EDataType::Int);
    ExpectStoreMatchesModel(&StoreNormalizedUInt, EDataType::UInt);

    // NaN fails both tests: 0, except the minimum into Int.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Starting from 1 shows that the store writes the NaN result rather than leaving the old value
    // in place.
    int16_t s = 1;
    StoreNormalizedShort(&s, nan);
    EXPECT_EQ(s, 0);
    int32_t i = 1;
    StoreNormalizedInt(&i, nan);
    EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
}

// Every value of the 8- and 16-bit types into every other type, against the model: this is also
// the proof that the lookup tables give the values of the rules.
TEST(ConversionRules, EverySmallSourceValueFollowsTheRules)
{
    for (EDataType::ID src :
         {EDataType::Byte, EDataType::UByte, EDataType::Short, EDataType::UShort}) {
        const unsigned width = Model::FindType(src)->bytes;
        // 1 << 8 for the 8-bit types and 1 << 16 for the 16-bit ones: every bit pattern once. The
        // pattern 32768, for example, reads as -32768 in Short.
        const std::size_t count = std::size_t(1) << (8 * width);
        Bytes in(count * width); // every value, little-endian
        for (std::size_t v = 0; v < count; ++v)
            for (unsigned b = 0; b < width; ++b)
                in[v * width + b] = static_cast<unsigned char>(v >> (8 * b));
        for (const Model::SType& dst : Model::Types()) {
            // Same-type pairs are copies and are skipped.
            if (dst.id == src)
                continue;
            const Bytes actual = Model::ConvertThroughDispatch(
                EPixelType::Luminance, dst.id, EPixelType::Luminance, src, in, count);
            const Bytes expected = Model::Convert(EPixelType::Luminance, dst.id,
                                                  EPixelType::Luminance, src, in, count);
            EXPECT_EQ(actual, expected) << Model::FindType(src)->word << " into " << dst.word;
        }
    }
}

// Float into the 8- and 16-bit types at every step of their scale: the nearest singles to
// k / max and k / |min| and two units on either side, where a rounded product crosses an integer
// that the exact one does not reach.
TEST(ConversionRules, FloatStoresAtEveryStepFollowTheRules)
{
    for (EDataType::ID dst :
         {EDataType::Byte, EDataType::UByte, EDataType::Short, EDataType::UShort}) {
        const Model::SType& type = *Model::FindType(dst);
        Bytes in;
        // k covers every integer step of the scale and one step past each end: -129 to 128 for
        // Byte, -1 to 256 for UByte.
        for (double k = -type.minMagnitude - 1; k <= type.max + 1; ++k)
            for (double scale : {type.max, type.minMagnitude > 0 ? type.minMagnitude : type.max}) {
                // The float nearest k / scale. Two steps down, then five elements stepping up,
                // cover two units on each side of it.
                float n = static_cast<float>(k / scale);
                for (int step = 0; step < 2; ++step)
                    n = std::nextafter(n, -2.0f);
                for (int step = 0; step < 5; ++step, n = std::nextafter(n, 2.0f)) {
                    const Bytes e = Model::Element(EDataType::Float, n);
                    in.insert(in.end(), e.begin(), e.end());
                }
            }
        // Each Float element takes 4 bytes.
        const std::size_t count = in.size() / 4;
        EXPECT_EQ(Model::ConvertThroughDispatch(EPixelType::Luminance, dst, EPixelType::Luminance,
                                                EDataType::Float, in, count),
                  Model::Convert(EPixelType::Luminance, dst, EPixelType::Luminance,
                                 EDataType::Float, in, count))
            << "Float into " << type.word;
    }
}

// Each identity is checked over the whole source range, not on samples.
TEST(ConversionRules, StatedIdentitiesHoldForEveryValue)
{
    const std::vector<double> ubytes = Range(0, 255);
    const std::vector<double> ushorts = Range(0, 65535);
    const std::vector<double> toUShort = ConvertValues(EDataType::UShort, EDataType::UByte, ubytes);
    const std::vector<double> toUInt = ConvertValues(EDataType::UInt, EDataType::UByte, ubytes);
    for (std::size_t v = 0; v < ubytes.size(); ++v) {
        // UByte to UShort multiplies by 257 (65535 / 255), so 33 gives 8481.
        EXPECT_EQ(toUShort[v], 257.0 * v);
        // 16843009 is 4294967295 / 255, so 255 maps to the UInt maximum.
        EXPECT_EQ(toUInt[v], 16843009.0 * v);
    }
    const std::vector<double> toUByte = ConvertValues(EDataType::UByte, EDataType::UShort, ushorts);
    const std::vector<double> wide = ConvertValues(EDataType::UInt, EDataType::UShort, ushorts);
    for (std::size_t v = 0; v < ushorts.size(); ++v) {
        // floor(v / 257): 256 gives 0 and 257 gives 1.
        EXPECT_EQ(toUByte[v], std::floor(v / 257.0));
        // 65537 is 4294967295 / 65535.
        EXPECT_EQ(wide[v], 65537.0 * v);
    }
    // Both survive a trip through UInt.
    EXPECT_EQ(ConvertValues(EDataType::UByte, EDataType::UInt, toUInt), ubytes);
    EXPECT_EQ(ConvertValues(EDataType::UShort, EDataType::UInt, wide), ushorts);

    // UInt into UShort is v / 65537 rounded down: at and below every multiple, and at random.
    std::vector<double> uints;
    // Each multiple of 65537 and the value one below it, where the floor changes.
    for (double k = 0; k <= 65535; ++k) {
        uints.push_back(65537 * k);
        if (k > 0)
            uints.push_back(65537 * k - 1);
    }
    // The fixed seed keeps the random values the same on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i)
        uints.push_back(random());
    const std::vector<double> narrowed = ConvertValues(EDataType::UShort, EDataType::UInt, uints);
    for (std::size_t i = 0; i < uints.size(); ++i)
        EXPECT_EQ(narrowed[i], std::floor(uints[i] / 65537)) << uints[i];
}

TEST(ConversionRules, RoundTripsOfSmallTypes)
{
    // Converts in into via, then converts that result back into type.
    const auto trip = [](EDataType::ID type, EDataType::ID via, const std::vector<double>& in) {
        return ConvertValues(type, via, ConvertValues(via, type, in));
    };
    const std::vector<double> ubytes = Range(0, 255);
    const std::vector<double> bytes = Range(-128, 127);
    const std::vector<double> ushorts = Range(0, 65535);

    // The test expects every UByte to survive a trip through UShort unchanged.
    EXPECT_EQ(trip(EDataType::UByte, EDataType::UShort, ubytes), ubytes);

    const std::vector<double> byteShort = trip(EDataType::Byte, EDataType::Short, bytes);
    const std::vector<double> ubyteShort = trip(EDataType::UByte, EDataType::Short, ubytes);
    const std::vector<double> byteUByte = trip(EDataType::Byte, EDataType::UByte, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const double v = bytes[i];
        // The test expects Byte through Short to lose one for 1 to 126 and to keep 127, 0 and the
        // negatives.
        EXPECT_EQ(byteShort[i], v >= 1 && v <= 126 ? v - 1 : v) << v;
        // A negative Byte stores 0 in UByte, so its trip comes back as 0.
        if (v < 0) {
            EXPECT_EQ(byteUByte[i], 0) << v;
        }
        // bytes and ubytes both hold 256 values, so the index i serves both lists.
        const double u = ubytes[i];
        EXPECT_EQ(ubyteShort[i], u == 0 || u == 255 ? u : u - 1) << u;
    }
    const std::vector<double> ushortUByte = trip(EDataType::UShort, EDataType::UByte, ushorts);
    for (std::size_t v = 0; v < ushorts.size(); ++v)
        EXPECT_EQ(ushortUByte[v] == ushorts[v], v % 257 == 0) << v;
}

TEST(ConversionRules, RoundTripsOfWideTypes)
{
    std::mt19937 random(11);
    std::vector<double> ints = {-2147483648.0, -1, 0, 1, 123456789, 2147483647};
    std::vector<double> uints = {0, 1, 2147483648.0, 4294967294.0, 4294967295.0};
    for (int i = 0; i < 5000; ++i) {
        // The random word is cast into the Int range, so negative values are covered as well as
        // positive ones.
        ints.push_back(static_cast<int32_t>(random()));
        uints.push_back(random());
    }
    // Through Double every Int and UInt comes back.
    EXPECT_EQ(ConvertValues(EDataType::Int, EDataType::Double,
                            ConvertValues(EDataType::Double, EDataType::Int, ints)),
              ints);
    EXPECT_EQ(ConvertValues(EDataType::UInt, EDataType::Double,
                            ConvertValues(EDataType::Double, EDataType::UInt, uints)),
              uints);

    // Through Double every Float but a NaN comes back bit for bit.
    Bytes floats;
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread the test over signs and exponents. NaNs are dropped because
        // the comparison is bit for bit.
        const Bytes e = Model::FloatBits(static_cast<uint32_t>(random()));
        if (!std::isnan(Model::RawValue(EDataType::Float, e.data())))
            floats.insert(floats.end(), e.begin(), e.end());
    }
    const std::size_t count = floats.size() / 4;
    const Bytes doubles =
        Model::ConvertThroughDispatch(EPixelType::Luminance, EDataType::Double,
                                      EPixelType::Luminance, EDataType::Float, floats, count);
    // Float to Double and back is expected to return the original bytes.
    EXPECT_EQ(Model::ConvertThroughDispatch(EPixelType::Luminance, EDataType::Float,
                                            EPixelType::Luminance, EDataType::Double, doubles,
                                            count),
              floats);
}

} // namespace
} // namespace Vt
