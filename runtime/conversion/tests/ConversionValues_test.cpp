/*
 * Pins conversion results to listed numbers: single values read as Luminance into each destination
 * layout, whole pixels across layouts, round trips, bit-exact floating copies, and four named
 * loops called directly. Each table row is encoded with the model's Element function and run
 * through Model::ConvertThroughDispatch. The result is checked with ExpectElement, which demands
 * equal integers, or for Float and Double the bits of the literal rounded to the type. The short
 * constant names only abbreviate the EDataType and EPixelType identifiers, so that each case fits
 * on one table row.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Conversions.h"
#include "ReferenceModel.h"
#include "TestSupport.h"

namespace Vt {
namespace {

using Model::Bytes;

constexpr EDataType::ID Byte = EDataType::Byte;
constexpr EDataType::ID UByte = EDataType::UByte;
constexpr EDataType::ID Short = EDataType::Short;
constexpr EDataType::ID UShort = EDataType::UShort;
constexpr EDataType::ID Int = EDataType::Int;
constexpr EDataType::ID UInt = EDataType::UInt;
constexpr EDataType::ID Float = EDataType::Float;
constexpr EDataType::ID Double = EDataType::Double;
constexpr EPixelType::ID RGB = EPixelType::RGB;
constexpr EPixelType::ID RGBA = EPixelType::RGBA;
constexpr EPixelType::ID BGR = EPixelType::BGR;
constexpr EPixelType::ID BGRA = EPixelType::BGRA;
constexpr EPixelType::ID L = EPixelType::Luminance;
constexpr EPixelType::ID LA = EPixelType::LuminanceAlpha;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// The Int and UInt limits as doubles; a double holds each of them exactly, so table rows of
// doubles can list them.
const double kMinInt = -2147483648.0;
const double kMaxInt = 2147483647.0;
const double kMaxUInt = 4294967295.0;

// Concatenates the encoding of every value in type. The tests use it both for inputs and for the
// expected bytes of a round trip.
Bytes Elements(EDataType::ID type, const std::vector<double>& values)
{
    Bytes out;
    for (double v : values) {
        const Bytes e = Model::Element(type, v);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// The expected value: equal integers; for Float and Double the same bits as the literal rounded
// to the type (so -0.0 differs from 0.0), or any NaN for a NaN.
void ExpectElement(EDataType::ID type, const unsigned char* actual, double expected)
{
    const double value = Model::RawValue(type, actual);
    // Any NaN passes, since the tests fix no payload for a converted NaN.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(value)) << value;
        return;
    }
    // Encoding the expected value in the destination type rounds the literal first, so a Float
    // destination is compared with the float nearest the listed double.
    const Bytes wanted = Model::Element(type, expected);
    EXPECT_EQ(std::memcmp(actual, wanted.data(), wanted.size()), 0)
        << "got " << value << ", expected " << expected;
}

// Values of one type read as Luminance into a destination layout: each colour channel (or L)
// holds the listed value, an alpha channel the destination type's 1.0.
struct SValues
{
    EDataType::ID src;
    std::vector<double> in;
    EDataType::ID dst;
    std::vector<double> out;
    // Defaults to Luminance, so only the BGR and BGRA rows name a layout.
    EPixelType::ID dstPixel = L;
};

const SValues kValues[] = {
    // Channel value rules: extremes read as exactly -1.0 and 1.0.
    {Byte, {-128, 127}, Double, {-1.0, 1.0}},
    {UByte, {255}, Double, {1.0}},
    {Short, {-32768, 32767}, Double, {-1.0, 1.0}},
    {UShort, {65535}, Double, {1.0}},
    {Int, {kMinInt, kMaxInt}, Double, {-1.0, 1.0}},
    {UInt, {kMaxUInt}, Double, {1.0}},
    {Short, {-32768}, UByte, {0}},
    {UByte, {255}, Byte, {127}},
    {UShort, {65535}, Short, {32767}},
    {Int, {kMaxInt}, Float, {1.0}},
    {Float, {kInf, -kInf, 1.5}, UShort, {65535, 0, 65535}},
    {Double, {kInf, -kInf}, Byte, {127, -128}},
    {Double, {kInf, -kInf}, Int, {kMaxInt, kMinInt}},
    {Double, {kInf, -kInf}, UInt, {kMaxUInt, 0}},
    {Double, {1e300}, Float, {kInf}},
    {Float, {0.1}, Double, {0.10000000149011612}},
    // Worked examples: Double into Short, Byte into UByte and back.
    {Double,
     {1.0, 1.5, -1.0, -1.5, 0.99999, -0.99999, 0.5, -0.5, 0.0, -0.0},
     Short,
     {32767, 32767, -32768, -32768, 32766, -32767, 16383, -16384, 0, 0}},
    {Byte, {127, 64, 1, 0, -1, -128}, UByte, {255, 128, 2, 0, 0, 0}},
    {UByte, {255, 128, 0}, Byte, {127, 63, 0}},
    {UByte, {33}, UShort, {8481}},
    // Luminance loops.
    {Byte, {127, 1, -1}, UByte, {255, 2, 0}},
    {UByte, {128}, Byte, {63}},
    {Short, {-32768}, Byte, {-128}},
    {UShort, {65535}, Int, {kMaxInt}},
    {Int, {kMinInt}, Float, {-1.0}},
    {UInt, {kMaxUInt}, Double, {1.0}},
    {Double, {0.5, -0.5}, Int, {1073741823, -1073741824}},
    {Float, {1.5}, UShort, {65535}},
    // Leaf value rules.
    {UByte, {128, 1, 255}, Byte, {63, 0, 127}},
    {Byte, {64, -1, -128}, UByte, {128, 0, 0}},
    {UShort, {257, 256}, UByte, {1, 0}},
    {UByte, {1, 255}, UShort, {257, 65535}},
    {Short, {1, -1, -32768}, Byte, {0, 0, -128}},
    {Short, {16384}, UByte, {127}},
    {Byte, {1, -1}, Short, {258, -256}},
    {Byte, {-1, 1}, Int, {-16777216, 16909320}},
    {UByte, {128, 200}, Short, {16447, 25699}},
    {UByte, {1}, UInt, {16843009}},
    {UShort, {1}, UInt, {65537}},
    {Int, {-1}, Short, {0}},
    {Int, {1}, UInt, {2}},
    {UInt, {2147483648.0, kMaxUInt}, Int, {1073741823, kMaxInt}},
    {Float, {1.5, -0.5}, UByte, {255, 0}},
    {Float, {-0.5, 0.5, -1.0}, Byte, {-64, 63, -128}},
    {Float, {0.999999}, UInt, {4294962943.0}},
    {Double, {1.0 / 3.0}, UByte, {85}},
    {UByte, {1}, Double, {0.00392156862745098}},
    {UByte, {1}, Float, {0.003921568859368563}},
    {Int, {1}, Double, {4.656612875245797e-10}},
    {UInt, {kMaxUInt}, Float, {1.0}},
    {Double, {1e300, -1e-50}, Float, {kInf, -0.0}},
    {UByte, {33}, Double, {0.12941176470588237}},
    {Int, {2147483646}, UInt, {4294967293.0}},
    {Int, {2147483646}, Float, {1.0}},
    {UInt, {16777217}, Float, {0.003906250465661287}},
    {Float, {0.5}, UShort, {32767}},
    {Float, {0.5, -0.5}, Int, {1073741823, -1073741824}},
    {Double, {1.0 - 0x1p-53}, UInt, {4294967294.0}},
    {Float, {kNaN}, Byte, {0}},
    {Float, {kNaN, kInf}, UInt, {0, kMaxUInt}},
    {Float, {kNaN, -kInf}, Int, {kMinInt, kMinInt}},
    {Double, {-0.0}, Byte, {0}},
    // Into BGR with 8- and 16-bit channels.
    {UByte, {255, 129, 128, 2}, Byte, {127, 64, 63, 0}, BGR},
    {UShort, {65535, 32768}, Byte, {127, 63}, BGR},
    {Short, {-32768, -32767, -257, -255, 32767}, Byte, {-128, -127, -1, 0, 127}, BGR},
    {Int, {kMinInt, 16909321, 16909320}, Byte, {-128, 1, 0}, BGR},
    {Float,
     {1.0, -1.0, 1.01, -1.01, 0.5, -0.5, -0.0},
     Byte,
     {127, -128, 127, -128, 63, -64, 0},
     BGR},
    {Byte, {127, 64, 1, 0, -1, -128}, UByte, {255, 128, 2, 0, 0, 0}, BGR},
    {UShort, {65535, 65534, 257, 256}, UByte, {255, 254, 1, 0}, BGR},
    {Int, {kMaxInt, 8421505, 8421504, -1, kMinInt}, UByte, {255, 1, 0, 0, 0}, BGR},
    {UInt, {kMaxUInt, 2147483648.0, 16843009, 16843008}, UByte, {255, 127, 1, 0}, BGR},
    {Double, {1.0 / 255.0, 0.999, 1.5, -0.5}, UByte, {1, 254, 255, 0}, BGR},
    {Byte, {-128, -1, 1, 127}, Short, {-32768, -256, 258, 32767}, BGR},
    {UByte, {1, 128, 255}, Short, {128, 16447, 32767}, BGR},
    {UShort, {65535, 65534, 32768, 2}, Short, {32767, 32766, 16383, 0}, BGR},
    {Double, {0.5, -0.5, 1.5, -1.5}, Short, {16383, -16384, 32767, -32768}, BGR},
    {UByte, {1, 255}, UShort, {257, 65535}, BGR},
    {Byte, {1, 127, -1, -128}, UShort, {516, 65535, 0, 0}, BGR},
    {Short, {32767, 16384, 1, -1, -32768}, UShort, {65535, 32768, 2, 0, 0}, BGR},
    {UInt, {65537, 65536}, UShort, {1, 0}, BGR},
    {Float, {0.5, 2.0, -0.25}, UShort, {32767, 65535, 0}, BGR},
    {Float, {kNaN, kInf, -kInf}, Byte, {0, 127, -128}, BGR},
    {Double, {kNaN, kInf, -kInf}, UByte, {0, 255, 0}, BGR},
    {Float, {kNaN, kInf, -kInf}, Short, {0, 32767, -32768}, BGR},
    {Double, {kNaN, kInf, -kInf}, UShort, {0, 65535, 0}, BGR},
    // Into BGR with 32-bit and floating channels.
    {Byte, {127, 1, 0, -1, -128}, Int, {kMaxInt, 16909320, 0, -16777216, kMinInt}, BGR},
    {UByte, {255, 128, 1}, Int, {kMaxInt, 1077952575, 8421504}, BGR},
    {Short, {-1, -32768}, Int, {-65536, kMinInt}, BGR},
    {UShort, {1}, Int, {32768}, BGR},
    {UInt, {kMaxUInt, 2147483648.0, 1}, Int, {kMaxInt, 1073741823, 0}, BGR},
    {Float,
     {0.5, -0.5, 2.0, -2.0, -0.0, kNaN, kInf, -kInf},
     Int,
     {1073741823, -1073741824, kMaxInt, kMinInt, 0, kMinInt, kMaxInt, kMinInt},
     BGR},
    {Double, {0.9999999999999999, 1.0000000000000002}, Int, {2147483646, kMaxInt}, BGR},
    {Byte, {-1, 127, 1}, UInt, {0, kMaxUInt, 33818640}, BGR},
    {Short, {-5}, UInt, {0}, BGR},
    {Int, {-1, 1, kMaxInt}, UInt, {0, 2, kMaxUInt}, BGR},
    {UShort, {32768, 65535}, UInt, {2147516416.0, kMaxUInt}, BGR},
    {Float,
     {-0.25, -0.0, 0.5, 0.75, 1.5, kNaN, kInf, -kInf},
     UInt,
     {0, 0, 2147483647, 3221225471.0, kMaxUInt, 0, kMaxUInt, 0},
     BGR},
    {Double, {0.9999999999999999}, UInt, {4294967294.0}, BGR},
    {UByte, {1}, Float, {0.003921568859368563}, BGR},
    {Int, {2147483646, kMaxInt}, Float, {1.0, 1.0}, BGR},
    {UInt, {4294967294.0}, Float, {1.0}, BGR},
    {Double, {1e39, -1e39, 2.0}, Float, {kInf, -kInf, 2.0}, BGR},
    {Byte, {-1, 1}, Double, {-0.0078125, 0.007874015748031496}, BGR},
    {Short, {-1}, Double, {-3.0517578125e-05}, BGR},
    {UInt, {1}, Double, {2.3283064370807974e-10}, BGR},
    {Float, {0.1}, Double, {0.10000000149011612}, BGR},
    // Into BGRA with 8- and 16-bit channels.
    {UByte, {255, 254, 128, 127, 3, 2}, Byte, {127, 126, 63, 63, 1, 0}, BGRA},
    {Short, {32767, -32767, -32768, -257, -255}, Byte, {127, -127, -128, -1, 0}, BGRA},
    {UShort, {65535}, Byte, {127}, BGRA},
    {Int, {kMinInt}, Byte, {-128}, BGRA},
    {UInt, {kMaxUInt}, Byte, {127}, BGRA},
    {Float,
     {1.0, -1.0, 0.5, -0.5, 2.0, -2.0, kNaN, kInf, -kInf, -0.0},
     Byte,
     {127, -128, 63, -64, 127, -128, 0, 127, -128, 0},
     BGRA},
    {Double, {0.9999999999999999, -0.9999999999999999}, Byte, {126, -127}, BGRA},
    {Byte, {-1, -128, 127, 64, 1}, UByte, {0, 0, 255, 128, 2}, BGRA},
    {Short, {-1, 32767, 129, 128}, UByte, {0, 255, 1, 0}, BGRA},
    {Int, {-1}, UByte, {0}, BGRA},
    {UShort, {65535, 257, 256, 65280}, UByte, {255, 1, 0, 254}, BGRA},
    {UInt, {kMaxUInt}, UByte, {255}, BGRA},
    {Float, {-0.25, 0.5, 1.5, kNaN, kInf, -kInf}, UByte, {0, 127, 255, 0, 255, 0}, BGRA},
    {Double, {0.9999999999999999}, UByte, {254}, BGRA},
    {Byte, {127, 1, -1, -128}, Short, {32767, 258, -256, -32768}, BGRA},
    {UByte, {255, 128, 1}, Short, {32767, 16447, 128}, BGRA},
    {UShort, {65535, 65534, 2}, Short, {32767, 32766, 0}, BGRA},
    {Int, {kMaxInt, -65536, kMinInt}, Short, {32767, -1, -32768}, BGRA},
    {Float, {0.5, -0.5, kNaN, kInf, -kInf}, Short, {16383, -16384, 0, 32767, -32768}, BGRA},
    {Double, {0.9999999999999999}, Short, {32766}, BGRA},
    {UByte, {128, 255}, UShort, {32896, 65535}, BGRA},
    {Byte, {127, 1, -1}, UShort, {65535, 516, 0}, BGRA},
    {Short, {32767, 16384, 1, -32768}, UShort, {65535, 32768, 2, 0}, BGRA},
    {UInt, {65537, 65536}, UShort, {1, 0}, BGRA},
    {Float, {0.5, 2.0, -0.5, kNaN, kInf, -kInf}, UShort, {32767, 65535, 0, 0, 65535, 0}, BGRA},
    // Into BGRA with 32-bit and floating channels.
    {Byte,
     {127, 1, 0, -1, -127, -128},
     Int,
     {kMaxInt, 16909320, 0, -16777216, -2130706432, kMinInt},
     BGRA},
    {UByte, {255, 128, 1}, Int, {kMaxInt, 1077952575, 8421504}, BGRA},
    {Short, {1, -1, -32768}, Int, {65538, -65536, kMinInt}, BGRA},
    {UShort, {65535, 1}, Int, {kMaxInt, 32768}, BGRA},
    {UInt, {kMaxUInt, 2147483648.0, 1}, Int, {kMaxInt, 1073741823, 0}, BGRA},
    {Float,
     {1.0, 0.99999994, 0.5, -0.5, 2.0, -2.0, -0.0, kNaN, kInf, -kInf},
     Int,
     {kMaxInt, 2147483519, 1073741823, -1073741824, kMaxInt, kMinInt, 0, kMinInt, kMaxInt, kMinInt},
     BGRA},
    {Double,
     {0.9999999999999999, 1.0000000000000002, -0.9999999999999999},
     Int,
     {2147483646, kMaxInt, -2147483647},
     BGRA},
    {Byte, {-1, 127, 1}, UInt, {0, kMaxUInt, 33818640}, BGRA},
    {Short, {-5}, UInt, {0}, BGRA},
    {Int, {-1, 1, kMaxInt}, UInt, {0, 2, kMaxUInt}, BGRA},
    {UShort, {32768, 65535}, UInt, {2147516416.0, kMaxUInt}, BGRA},
    {Float,
     {-0.25, -0.0, 0.5, 0.75, 1.5, kNaN, kInf, -kInf},
     UInt,
     {0, 0, 2147483647, 3221225471.0, kMaxUInt, 0, kMaxUInt, 0},
     BGRA},
    {Double, {0.9999999999999999}, UInt, {4294967294.0}, BGRA},
    {UByte, {1}, Float, {0.003921568859368563}, BGRA},
    {Int, {2147483646, kMaxInt, 1073741824}, Float, {1.0, 1.0, 0.5}, BGRA},
    {UInt, {4294967294.0}, Float, {1.0}, BGRA},
    {Double, {1e39, -1e39, 2.0}, Float, {kInf, -kInf, 2.0}, BGRA},
    {Byte, {-1, 1}, Double, {-0.0078125, 0.007874015748031496}, BGRA},
    {Short, {-1}, Double, {-3.0517578125e-05}, BGRA},
    {UInt, {1}, Double, {2.3283064370807974e-10}, BGRA},
    {Float, {0.1}, Double, {0.10000000149011612}, BGRA},
};

TEST(ConversionValues, ListedValues)
{
    for (const SValues& row : kValues) {
        SCOPED_TRACE(::testing::Message()
                     << Model::FindType(row.src)->word << " into "
                     << Model::FindLayout(row.dstPixel)->word << Model::FindType(row.dst)->word);
        // A row whose lists differ in length is a table mistake, so it stops the test instead of
        // reading past a list.
        ASSERT_EQ(row.in.size(), row.out.size());
        // All the values of a row go in as one Luminance run of row.in.size() pixels.
        const Bytes out = Model::ConvertThroughDispatch(row.dstPixel, row.dst, L, row.src,
                                                        Elements(row.src, row.in), row.in.size());
        const std::string& channels = Model::FindLayout(row.dstPixel)->channels;
        const unsigned bytes = Model::FindType(row.dst)->bytes;
        // The output is pixel by pixel and, within a pixel, channel by channel in the layout's
        // storage order, so element (p, c) sits at (p * channels + c) * bytes.
        for (std::size_t p = 0; p < row.in.size(); ++p) {
            SCOPED_TRACE(::testing::Message() << "value " << row.in[p]);
            // A channel named 'A' is compared with 1.0 for a floating type and with the type's
            // maximum otherwise; every other channel is compared with the listed value.
            for (std::size_t c = 0; c < channels.size(); ++c)
                ExpectElement(row.dst, &out[(p * channels.size() + c) * bytes],
                              channels[c] == 'A' ? (row.dst == Float || row.dst == Double
                                                        ? 1.0
                                                        : Model::FindType(row.dst)->max)
                                                 : row.out[p]);
        }
    }
}

// Whole pixels: channel mapping, alpha, and the listed examples of each destination layout.
struct SPixels
{
    EPixelType::ID srcPixel;
    EDataType::ID src;
    std::vector<double> in;
    EPixelType::ID dstPixel;
    EDataType::ID dst;
    std::vector<double> out;
};

// Worked rows: Luminance UByte 9 into RGBA Byte reads as 9/255, and times 127 that is about 4.48,
// so each colour stores 4 and alpha stores 127. RGB UByte into BGR UShort multiplies each channel
// by 257 and reverses the order, so 30 becomes 7710 in the first place. LA Short alpha 16384 into
// Float gives 16384/32767, about 0.5000153.
const SPixels kPixels[] = {
    // Luminance of a colour pixel is its red channel alone.
    {RGB, UByte, {0, 255, 255}, L, UByte, {0}},
    {BGR, UShort, {1, 2, 3}, L, UShort, {3}},
    {BGRA, Float, {0.25, 0.5, 0.75, 1.0}, L, Double, {0.75}},
    {L, Byte, {-5}, RGBA, Float, {-0.0390625, -0.0390625, -0.0390625, 1.0}},
    {L, UByte, {9}, RGBA, Byte, {4, 4, 4, 127}},
    {RGBA, UByte, {1, 2, 3, 4}, RGB, UByte, {1, 2, 3}},
    // Copies between equal types, channels in storage order.
    {RGB, UByte, {10, 20, 30}, BGRA, UByte, {30, 20, 10, 255}},
    {L, Byte, {-5}, RGBA, Byte, {-5, -5, -5, 127}},
    {LA, UShort, {1000, 7}, RGB, UShort, {1000, 1000, 1000}},
    {BGR, Short, {1, 2, 3}, L, Short, {3}},
    {RGB, Int, {10, 20, 30}, BGR, Int, {30, 20, 10}},
    // The converter's own store loop gives what the leaf gives.
    {RGB, Float, {0.5, -0.25, 2.0}, RGB, Short, {16383, -8192, 32767}},
    {RGB, Float, {0.5, -0.25, 2.0}, RGBA, Short, {16383, -8192, 32767, 32767}},
    // Bayer sources are read as Luminance.
    {EPixelType::BayerGB, UShort, {32768}, L, Float, {32768.0 / 65535.0}},
    {EPixelType::BayerGB, UShort, {1234}, RGB, UShort, {1234, 1234, 1234}},
    // Luminance-alpha destinations.
    {RGB, UByte, {255, 0, 0}, LA, Short, {32767, 32767}},
    {RGB, UByte, {0, 255, 255}, LA, Short, {0, 32767}},
    {L, UShort, {32768}, LA, Byte, {63, 127}},
    {LA, Byte, {-128, 127}, LA, Float, {-1.0, 1.0}},
    {BGR, Short, {32767, 0, 16384}, LA, UInt, {2147549185.0, kMaxUInt}},
    {EPixelType::BayerBG, UByte, {77}, LA, UByte, {77, 255}},
    {BGRA, Float, {0.25, 0.5, 0.7, 1.5}, LA, UByte, {178, 255}},
    // RGB destinations.
    {LA, UByte, {128, 7}, RGB, Short, {16447, 16447, 16447}},
    {BGR, UByte, {1, 2, 255}, RGB, Double, {1.0, 0.00784313725490196, 0.00392156862745098}},
    {RGBA, UByte, {255, 128, 1, 0}, RGB, Byte, {127, 63, 0}},
    {BGRA, UShort, {65535, 32768, 257, 0}, RGB, UByte, {1, 127, 255}},
    // RGBA destinations.
    {BGR, Byte, {-128, 64, 127}, RGBA, UShort, {65535, 33025, 0, 65535}},
    {RGBA, Float, {0.5, -0.5, 1.5, -2.0}, RGBA, Int, {1073741823, -1073741824, kMaxInt, kMinInt}},
    {L, Int, {kMinInt}, RGBA, Double, {-1.0, -1.0, -1.0, 1.0}},
    {BGRA, Double, {0.1, 1e300, -1e-50, 0.5}, RGBA, Float, {-0.0, kInf, 0.10000000149011612, 0.5}},
    {EPixelType::BayerGR, UShort, {4321}, RGBA, UShort, {4321, 4321, 4321, 65535}},
    {LA, UByte, {128, 255}, RGBA, Byte, {63, 63, 63, 127}},
    // BGR destinations.
    {RGB, UByte, {10, 20, 30}, BGR, UShort, {7710, 5140, 2570}},
    {BGRA, UByte, {10, 20, 30, 40}, BGR, UShort, {2570, 5140, 7710}},
    {LA, UByte, {10, 200}, BGR, UShort, {2570, 2570, 2570}},
    {RGB, UByte, {10, 20, 30}, BGR, Int, {252645134, 168430089, 84215044}},
    {RGBA, UByte, {10, 20, 30, 99}, BGR, Int, {252645134, 168430089, 84215044}},
    {EPixelType::BayerGB, UShort, {65535}, BGR, Float, {1.0, 1.0, 1.0}},
    // BGRA destinations.
    {RGBA, UShort, {0, 1000, 65535, 65535}, BGRA, Byte, {127, 1, 0, 127}},
    {LA, Byte, {100, -128}, BGRA, UByte, {200, 200, 200, 0}},
    {RGBA, Float, {0.25, 0.5, 0.75, kNaN}, BGRA, UShort, {49151, 32767, 16383, 0}},
    {BGRA, Double, {0.25, -0.25, 1.0, 2.0}, BGRA, Short, {8191, -8192, 32767, 32767}},
    {RGB, UByte, {10, 20, 30}, BGRA, Short, {3854, 2569, 1284, 32767}},
    {BGR, UByte, {1, 2, 3}, BGRA, UShort, {257, 514, 771, 65535}},
    {EPixelType::BayerRG, UByte, {200}, BGRA, UShort, {51400, 51400, 51400, 65535}},
    {RGBA, Float, {0.25, 0.5, 0.75, kNaN}, BGRA, UInt, {3221225471.0, 2147483647, 1073741823, 0}},
    {BGRA, Double, {0.25, -0.25, 1.0, 2.0}, BGRA, Int, {536870911, -536870912, kMaxInt, kMaxInt}},
    {LA, UByte, {255, 0}, BGRA, Int, {kMaxInt, kMaxInt, kMaxInt, 0}},
    {LA, Short, {-32768, 16384}, BGRA, Float, {-1.0, -1.0, -1.0, 0.5000152587890625}},
    {RGB, UByte, {1, 2, 3}, BGRA, UInt, {50529027, 33686018, 16843009, kMaxUInt}},
    {BGR, UByte, {1, 2, 3}, BGRA, UInt, {16843009, 33686018, 50529027, kMaxUInt}},
    {RGBA, UShort, {0, 32768, 65535, 1}, BGRA, Int, {kMaxInt, 1073758207, 0, 32768}},
    {EPixelType::BayerRG,
     UByte,
     {200},
     BGRA,
     Float,
     {0.7843137383460999, 0.7843137383460999, 0.7843137383460999, 1.0}},
};

TEST(ConversionValues, ListedPixels)
{
    for (const SPixels& row : kPixels) {
        SCOPED_TRACE(::testing::Message()
                     << Model::FindLayout(row.srcPixel)->word << Model::FindType(row.src)->word
                     << " into " << Model::FindLayout(row.dstPixel)->word
                     << Model::FindType(row.dst)->word);
        // Each row lists exactly one whole destination pixel, so a wrong count is caught before
        // the conversion.
        ASSERT_EQ(row.out.size(), Model::FindLayout(row.dstPixel)->channels.size());
        // One pixel per row, in the row's own source layout, including the Bayer layouts.
        const Bytes out = Model::ConvertThroughDispatch(row.dstPixel, row.dst, row.srcPixel,
                                                        row.src, Elements(row.src, row.in), 1);
        const unsigned bytes = Model::FindType(row.dst)->bytes;
        for (std::size_t c = 0; c < row.out.size(); ++c)
            ExpectElement(row.dst, &out[c * bytes], row.out[c]);
    }
}

// Values converted into another type and back, both as Luminance.
struct STrip
{
    EDataType::ID type;
    EDataType::ID via;
    std::vector<double> in;
    std::vector<double> out;
};

// Worked row: Int 1 into UInt is 1/2147483647 times 4294967295, about 2.0000000005, which stores
// 2. Back into Int, 2/4294967295 times 2147483647 is just under 1 and truncates to 0. Int into
// Float and back loses low bits, so 1 returns as 0 and 2147483646 returns as the maximum.
const STrip kTrips[] = {
    {Int, Double, {kMaxInt, kMinInt, 1, 123456789}, {kMaxInt, kMinInt, 1, 123456789}},
    {UInt, Double, {1, 2147483648.0, 4294967294.0}, {1, 2147483648.0, 4294967294.0}},
    {Int, Float, {1, 2147483646, 123456789}, {0, kMaxInt, 123456791}},
    {Int, UInt, {1, 100, -1, kMinInt}, {0, 99, 0, 0}},
    {UInt, Int, {1, 3}, {0, 2}},
    {Byte, Short, {1, 126, 127, -128, 0}, {0, 125, 127, -128, 0}},
};

TEST(ConversionValues, ListedRoundTrips)
{
    for (const STrip& row : kTrips) {
        SCOPED_TRACE(::testing::Message() << Model::FindType(row.type)->word << " through "
                                          << Model::FindType(row.via)->word);
        const std::size_t count = row.in.size();
        const Bytes there = Model::ConvertThroughDispatch(L, row.via, L, row.type,
                                                          Elements(row.type, row.in), count);
        // The intermediate bytes are fed back unchanged, so the check covers the rounding in both
        // directions.
        const Bytes back = Model::ConvertThroughDispatch(L, row.type, L, row.via, there, count);
        EXPECT_EQ(back, Elements(row.type, row.out));
    }
}

// Same-type floating copies keep every bit: signed zeros, infinities, NaN payloads and
// signalling NaNs.
TEST(ConversionValues, FloatingCopiesKeepEveryBit)
{
    // The bit patterns go through FloatBits, so no value passes through a double on the way in.
    const uint32_t floats[] = {0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FA00001u,
                               0xFFC12345u, 0x00000001u, 0x40200000u, 0x3F800000u};
    Bytes rgba;
    for (uint32_t bits : floats) {
        const Bytes e = Model::FloatBits(bits);
        rgba.insert(rgba.end(), e.begin(), e.end());
    }
    // Two RGBA pixels into RGB: the colours come through, the alphas are dropped.
    const Bytes rgb = Model::ConvertThroughDispatch(RGB, Float, RGBA, Float, rgba, 2);
    const Bytes expected = [&] {
        Bytes b(rgba.begin(), rgba.begin() + 12);
        b.insert(b.end(), rgba.begin() + 16, rgba.begin() + 28);
        return b;
    }();
    EXPECT_EQ(rgb, expected);
    // The same eight floats read as eight Luminance pixels must copy unchanged.
    EXPECT_EQ(Model::ConvertThroughDispatch(L, Float, L, Float, rgba, 8), rgba);

    const uint64_t doubles[] = {0x8000000000000000ull, 0x7FF0000000000000ull,
                                0xFFF0000000000000ull, 0x7FF4000000000001ull,
                                0x7FF8000012345678ull, 0x3FF0000000000000ull};
    Bytes source;
    for (uint64_t bits : doubles) {
        const Bytes e = Model::DoubleBits(bits);
        source.insert(source.end(), e.begin(), e.end());
    }
    // Two RGB Double pixels into Luminance: each red channel, bit for bit.
    const Bytes red = Model::ConvertThroughDispatch(L, Double, RGB, Double, source, 2);
    Bytes wanted(source.begin(), source.begin() + 8);
    wanted.insert(wanted.end(), source.begin() + 24, source.begin() + 32);
    EXPECT_EQ(red, wanted);
}

// The telling members, called by name.
TEST(ConversionValues, TellingMembers)
{
    // Five RGB Byte pixels whose red channels are 127, 1, -1, 64 and 0. The sixth destination
    // byte, 0xEE, must be left untouched by a run of five.
    const int8_t rgb[] = {127, -128, -128, 1, 0, 0, -1, 127, 127, 64, 0, 0, 0, 5, 5};
    uint8_t luminance[6] = {0, 0, 0, 0, 0, 0xEE};
    EXPECT_TRUE(ConvertLuminanceUByteFromRGBByte(5, luminance, rgb));
    EXPECT_EQ(std::vector<uint8_t>(luminance, luminance + 6),
              (std::vector<uint8_t>{255, 2, 0, 128, 0, 0xEE}));

    // In BGRA order red is the third value, 0.7, which times 255 is about 178.5 and truncates to
    // 178; alpha 1.5 clamps to 255.
    const float bgra[] = {0.25f, 0.5f, 0.7f, 1.5f};
    uint8_t la[2] = {};
    EXPECT_TRUE(ConvertLuminanceAlphaUByteFromBGRAFloat(1, la, bgra));
    EXPECT_EQ(la[0], 178);
    EXPECT_EQ(la[1], 255);

    // Red is the third element, 257, which is 1 in UByte. Green 32768 becomes 127, and blue 65535
    // becomes 255 in the last place.
    const uint16_t bgraShort[] = {65535, 32768, 257, 0};
    uint8_t rgbOut[3] = {};
    EXPECT_TRUE(ConvertRGBUByteFromBGRAUShort(1, rgbOut, bgraShort));
    EXPECT_EQ(std::vector<uint8_t>(rgbOut, rgbOut + 3), (std::vector<uint8_t>{1, 127, 255}));

    // Luminance 128 becomes 63 in Byte for each colour channel, and alpha 255 becomes 127.
    const uint8_t lumAlpha[] = {128, 255};
    int8_t rgba[4] = {};
    EXPECT_TRUE(ConvertRGBAByteFromLuminanceAlphaUByte(1, rgba, lumAlpha));
    EXPECT_EQ(std::vector<int8_t>(rgba, rgba + 4), (std::vector<int8_t>{63, 63, 63, 127}));
}

} // namespace
} // namespace Vt
