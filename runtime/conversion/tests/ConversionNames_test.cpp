/*
 * Checks the table of named conversion loops, built from ConversionNames.inc, against the
 * reference model. Each VT_CONVERSION entry becomes an SNamed row holding its name, the four
 * format identifiers and a lambda that casts the untyped buffers to the loop's element types. The
 * first test proves which layout and type pairs have a named loop, and the second counts the loops
 * per destination column and per layout. The third runs every loop over the model's sample pixels
 * at several run lengths and compares the result element by element, with canaries after the
 * destination.
 */
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Conversions.h"
#include "ReferenceModel.h"
#include "TestSupport.h"

namespace Vt {
namespace {

using Model::Bytes;
using Key = std::tuple<EPixelType::ID, EDataType::ID, EPixelType::ID, EDataType::ID>;

// One named loop. run forwards count, dst and src to the typed Convert function, so the tests can
// call every loop through one signature.
struct SNamed
{
    const char* name;
    EPixelType::ID dstPixel;
    EDataType::ID dstType;
    EPixelType::ID srcPixel;
    EDataType::ID srcType;
    bool (*run)(uint32_t count, void* dst, const void* src);

    // The key puts the destination before the source, matching the Key tuple and the tuples the
    // tests build.
    Key GetKey() const { return {dstPixel, dstType, srcPixel, srcType}; }
};

// Every named loop, from the one name table (a constant array: no start-up code).
constexpr SNamed kNamedLoops[] = {
#define VT_CONVERSION(DP, DT, SP, ST)                                                              \
    {"Convert" #DP #DT "From" #SP #ST,                                                             \
     EPixelType::DP,                                                                               \
     EDataType::DT,                                                                                \
     EPixelType::SP,                                                                               \
     EDataType::ST,                                                                                \
     [](uint32_t count, void* dst, const void* src) {                                              \
         return Convert##DP##DT##From##SP##ST(count, static_cast<Conversion::DT##T*>(dst),         \
                                              static_cast<const Conversion::ST##T*>(src));         \
     }},
#include "ConversionNames.inc"
#undef VT_CONVERSION
};

// The six non-Bayer layouts, which the tests use as source classes and as destination columns.
const EPixelType::ID kClasses[] = {EPixelType::RGB,       EPixelType::RGBA,
                                   EPixelType::BGR,       EPixelType::BGRA,
                                   EPixelType::Luminance, EPixelType::LuminanceAlpha};

// Every type other than Float and Double counts as an integer type, so a Byte-to-Byte pair is a
// plain copy.
bool IsInteger(EDataType::ID type)
{
    return type != EDataType::Float && type != EDataType::Double;
}

// The pairs that the RGB and BGR Short and Int converters store with their own loop: RGB, RGBA
// and BGR with Float or Double and BGRA with Float; into RGB Int also BGRA with Double.
std::set<Key> ConverterStoredPairs()
{
    // Worked count: 2 destinations x 2 types x 4 sources give 16 Float pairs. Double pairs come
    // from the 12 non-BGRA combinations plus RGB Int from BGRA, which makes 13, for 29 in all.
    std::set<Key> pairs;
    for (EPixelType::ID dst : {EPixelType::RGB, EPixelType::BGR})
        for (EDataType::ID type : {EDataType::Short, EDataType::Int})
            for (EPixelType::ID src :
                 {EPixelType::RGB, EPixelType::RGBA, EPixelType::BGR, EPixelType::BGRA}) {
                pairs.insert({dst, type, src, EDataType::Float});
                // BGRA with Double is stored by the converter only for RGB Int; the other three
                // columns keep a named loop for it.
                if (src != EPixelType::BGRA || (dst == EPixelType::RGB && type == EDataType::Int))
                    pairs.insert({dst, type, src, EDataType::Double});
            }
    return pairs;
}

TEST(ConversionNames, EveryPairHasANamedLoopUnlessItsConverterRunsIt)
{
    std::set<Key> named;
    // insert reports false in second when the key is already present, so a row listed twice in the
    // include file fails here.
    for (const SNamed& loop : kNamedLoops)
        EXPECT_TRUE(named.insert(loop.GetKey()).second) << loop.name << " listed twice";

    const std::set<Key> stored = ConverterStoredPairs();
    // Pinning the size makes an edit to ConverterStoredPairs show up before the per-pair checks.
    ASSERT_EQ(stored.size(), 29u);
    for (const Model::SLayout& dst : Model::Layouts()) {
        if (!dst.destination)
            continue;
        for (const Model::SType& dstType : Model::Types())
            for (EPixelType::ID src : kClasses)
                for (const Model::SType& srcType : Model::Types()) {
                    const Key key{dst.id, dstType.id, src, srcType.id};
                    // The same integer type on both sides is a copy and has no named loop, while
                    // the same floating type still has one.
                    const bool copied = IsInteger(dstType.id) && dstType.id == srcType.id;
                    // A pair is named exactly when it is neither a copy nor stored by a converter.
                    EXPECT_EQ(named.count(key) == 1, !copied && stored.count(key) == 0)
                        << dst.word << dstType.word << " from " << Model::FindLayout(src)->word
                        << srcType.word;
                }
    }
    // 6 destination layouts x 8 x 6 x 8 gives 2304 pairs. Removing the 6 x 6 x 6 = 216 integer
    // copies gives 2088, and removing the 29 stored pairs gives 2059.
    EXPECT_EQ(named.size(), 2059u);

    // The uneven exclusions, by name.
    const auto isNamed = [&](EPixelType::ID dp, EDataType::ID dt, EPixelType::ID sp,
                             EDataType::ID st) {
        return named.count({dp, dt, sp, st}) == 1;
    };
    // BGR Int still names BGRA Double, while RGB Int stores that pair in its converter.
    EXPECT_TRUE(isNamed(EPixelType::BGR, EDataType::Int, EPixelType::BGRA, EDataType::Double));
    EXPECT_FALSE(isNamed(EPixelType::RGB, EDataType::Int, EPixelType::BGRA, EDataType::Double));
    EXPECT_TRUE(isNamed(EPixelType::RGB, EDataType::Short, EPixelType::BGRA, EDataType::Double));
    // RGB Short from BGRA Float is stored by the converter, although its Double counterpart just
    // above is named.
    EXPECT_FALSE(isNamed(EPixelType::RGB, EDataType::Short, EPixelType::BGRA, EDataType::Float));
    // Floating copies keep a named loop.
    EXPECT_TRUE(isNamed(EPixelType::BGRA, EDataType::Float, EPixelType::BGRA, EDataType::Float));
    // Integer copies have none.
    EXPECT_FALSE(isNamed(EPixelType::BGRA, EDataType::Int, EPixelType::BGR, EDataType::Int));
}

TEST(ConversionNames, CountsPerDestinationMatchTheLists)
{
    std::map<std::pair<EPixelType::ID, EDataType::ID>, unsigned> perColumn;
    std::map<EPixelType::ID, unsigned> perLayout;
    for (const SNamed& loop : kNamedLoops) {
        ++perColumn[{loop.dstPixel, loop.dstType}];
        ++perLayout[loop.dstPixel];
    }
    // A plain column has 6 sources x 8 types = 48 loops, or 42 for an integer type once its 6
    // same-type copies are dropped. RGB Short loses 7 stored pairs (35), RGB Int loses 8 (34), and
    // BGR Short and BGR Int lose 7 each (35).
    const std::map<std::pair<EPixelType::ID, EDataType::ID>, unsigned> uneven = {
        {{EPixelType::RGB, EDataType::Short}, 35},
        {{EPixelType::RGB, EDataType::Int}, 34},
        {{EPixelType::BGR, EDataType::Short}, 35},
        {{EPixelType::BGR, EDataType::Int}, 35},
    };
    for (EPixelType::ID dst : kClasses)
        for (const Model::SType& type : Model::Types()) {
            const auto it = uneven.find({dst, type.id});
            const unsigned expected =
                it != uneven.end() ? it->second : (IsInteger(type.id) ? 42u : 48u);
            EXPECT_EQ((perColumn[{dst, type.id}]), expected)
                << Model::FindLayout(dst)->word << type.word;
        }
    // A full layout has six integer columns of 42 and two floating columns of 48, so 252 + 96 =
    // 348. RGB is 348 less 7 and 8, which is 333.
    EXPECT_EQ(perLayout[EPixelType::Luminance], 348u);
    EXPECT_EQ(perLayout[EPixelType::LuminanceAlpha], 348u);
    EXPECT_EQ(perLayout[EPixelType::RGB], 333u);
    EXPECT_EQ(perLayout[EPixelType::RGBA], 348u);
    // BGR loses 7 in each of Short and Int, which leaves 334.
    EXPECT_EQ(perLayout[EPixelType::BGR], 161u + 173u);
    EXPECT_EQ(perLayout[EPixelType::BGRA], 168u + 180u);
}

// Every named loop against the model: sample values with the extremes and NaNs in every channel
// position, the full run and short runs (a pass of four and a remainder), canaries after the
// destination, and a run of 0 that touches nothing.
TEST(ConversionNames, EveryLoopFollowsTheRules)
{
    for (const SNamed& loop : kNamedLoops) {
        const auto [dstPixel, dstType, srcPixel, srcType] = loop.GetKey();
        std::size_t count = 0;
        // SamplePixels sets count to the number of sample pixels it returns.
        const Bytes src = Model::SamplePixels(srcPixel, srcType, count);
        const Bytes expected = Model::Convert(dstPixel, dstType, srcPixel, srcType, src, count);
        // Bytes per destination pixel, taken from the model's output so that no layout table is
        // repeated here.
        const std::size_t pixelBytes = expected.size() / count;
        const unsigned elementBytes = Model::FindType(dstType)->bytes;

        // Each shorter run is checked against the start of the full expected output, which relies
        // on a pixel's result depending only on its own source pixel.
        for (std::size_t run : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(4),
                                std::size_t(5), std::size_t(7), count}) {
            // Sized exactly for the run, so CanaryIntact catches any write past the last pixel.
            Model::CGuardedBuffer dst(run * pixelBytes);
            ASSERT_TRUE(loop.run(static_cast<uint32_t>(run), dst.Data(), src.data())) << loop.name;
            ASSERT_TRUE(dst.CanaryIntact()) << loop.name << " wrote past " << run << " pixels";
            const Bytes actual = dst.Content();
            for (std::size_t e = 0; e < actual.size(); e += elementBytes) {
                // The last argument tells SameElement whether the loop is a same-type copy.
                if (!Model::SameElement(dstType, &actual[e], &expected[e], dstType == srcType)) {
                    ADD_FAILURE() << loop.name << ": pixel " << e / pixelBytes << " element "
                                  << (e % pixelBytes) / elementBytes << " is "
                                  << Model::RawValue(dstType, &actual[e]) << ", the rules give "
                                  << Model::RawValue(dstType, &expected[e]);
                    // Only the first mismatching element of each run is reported, which keeps the
                    // output short when a loop is wholly wrong.
                    break;
                }
            }
        }
    }
}

} // namespace
} // namespace Vt
