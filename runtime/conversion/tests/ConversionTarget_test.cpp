#include "ConversionTarget.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "ReferenceModel.h"
#include "TestSupport.h"
#include "Vt/PixelConversion.h"

namespace Vt {
namespace {

using Conversion::ETarget;
using Model::Bytes;

// Restores the level the test main chose.
class CActiveTargetGuard
{
public:
    ~CActiveTargetGuard() { Conversion::SetActiveTarget(m_target); }

private:
    ETarget::ID m_target = Conversion::ActiveTarget();
};

TEST(ConversionTarget, OnlyLevelsThisProcessorRunsCanBeChosen)
{
    const CActiveTargetGuard guard;
    const ETarget::ID best = Conversion::BestTarget();
    for (int level = -1; level <= ETarget::V4 + 1; ++level) {
        const auto target = static_cast<ETarget::ID>(level);
        const ETarget::ID before = Conversion::ActiveTarget();
        const bool runs = level >= ETarget::Baseline && level <= best;
        EXPECT_EQ(Conversion::SetActiveTarget(target), runs) << level;
        EXPECT_EQ(Conversion::ActiveTarget(), runs ? target : before) << level;
    }
}

// 8-bit layout changes move the pixels up to the destination's first 64-byte line one by one,
// then whole blocks, the widest first: at every run length up to past that start, the widest
// block (64 pixels) and the narrower ones, with the destination starting at each offset in a line
// in turn, and the source exactly as large as the run (the sanitizer sees any read past it, the
// fill around the destination any write outside it), they give the rules' bytes.
TEST(ConversionTarget, ByteLayoutChangesStayInsideTheirBuffers)
{
    constexpr std::size_t kLine = 64;
    constexpr unsigned char kUntouched = 0xA5;
    for (const Model::SLayout& dst : Model::Layouts()) {
        if (!dst.destination)
            continue;
        for (const Model::SLayout& src : Model::Layouts())
            for (EDataType::ID type : {EDataType::Byte, EDataType::UByte}) {
                std::size_t samples = 0;
                const Bytes pixels = Model::SamplePixels(src.id, type, samples);
                for (std::size_t run = 0; run <= 200; ++run) {
                    SCOPED_TRACE(::testing::Message()
                                 << dst.word << " from " << src.word << " "
                                 << Model::FindType(type)->word << ", " << run << " pixels");
                    const std::size_t srcBytes = run * src.channels.size();
                    const auto source = std::make_unique<unsigned char[]>(srcBytes);
                    std::copy_n(pixels.begin(), srcBytes, source.get());
                    const Bytes converted =
                        Model::Convert(dst.id, type, src.id, type,
                                       Bytes(pixels.begin(), pixels.begin() + srcBytes), run);
                    Model::CGuardedBuffer out(kLine - 1 + converted.size(), kUntouched);
                    const auto address = reinterpret_cast<std::uintptr_t>(out.Data());
                    const std::size_t lead = (run % kLine + kLine - address % kLine) % kLine;
                    Bytes expected(lead, kUntouched);
                    expected.insert(expected.end(), converted.begin(), converted.end());
                    expected.resize(kLine - 1 + converted.size(), kUntouched);
                    const CVtImageFormat dstFormat(static_cast<int>(run), 1, dst.id, type);
                    const CVtImageFormat srcFormat(static_cast<int>(run), 1, src.id, type);
                    ASSERT_TRUE(
                        ConvertPixels(out.Data() + lead, source.get(), &dstFormat, &srcFormat));
                    ASSERT_TRUE(out.CanaryIntact());
                    ASSERT_EQ(out.Content(), expected);
                }
            }
    }
}

// A change of type converts its first pixels one at a time until the wider buffer meets a cache
// line: with source and destination at every start within a line (elements aligned), full runs
// and single pixels give the rules' values and write nothing outside the destination.
TEST(ConversionTarget, TypeChangesAtEveryStartInALine)
{
    constexpr std::size_t kLine = 64;
    for (EPixelType::ID layout : {EPixelType::Luminance, EPixelType::RGB, EPixelType::RGBA})
        for (const Model::SType& srcType : Model::Types())
            for (const Model::SType& dstType : Model::Types()) {
                if (srcType.id == dstType.id)
                    continue;
                std::size_t count = 0;
                const Bytes pixels = Model::SamplePixels(layout, srcType.id, count);
                const Bytes expected =
                    Model::Convert(layout, dstType.id, layout, srcType.id, pixels, count);
                const std::size_t pixelBytes = expected.size() / count;
                for (std::size_t k = 0; k < kLine; ++k) {
                    // Every source start, and destination starts spread over the line.
                    const std::size_t srcStart = k * srcType.bytes % kLine;
                    const std::size_t dstStart = k * 7 * dstType.bytes % kLine;
                    Bytes source(srcStart + pixels.size());
                    std::copy(pixels.begin(), pixels.end(), source.begin() + srcStart);
                    for (std::size_t run : {std::size_t(1), count}) {
                        SCOPED_TRACE(::testing::Message()
                                     << Model::FindLayout(layout)->word << " " << dstType.word
                                     << " from " << srcType.word << ", starts " << srcStart
                                     << " and " << dstStart << ", " << run << " pixels");
                        Model::CGuardedBuffer out(dstStart + run * pixelBytes);
                        const CVtImageFormat dstFormat(static_cast<int>(run), 1, layout,
                                                       dstType.id);
                        const CVtImageFormat srcFormat(static_cast<int>(run), 1, layout,
                                                       srcType.id);
                        ASSERT_TRUE(ConvertPixels(out.Data() + dstStart, source.data() + srcStart,
                                                  &dstFormat, &srcFormat));
                        ASSERT_TRUE(out.CanaryIntact());
                        const Bytes content = out.Content();
                        ASSERT_TRUE(std::all_of(content.begin(), content.begin() + dstStart,
                                                [](unsigned char b) { return b == 0xA5; }));
                        for (std::size_t e = 0; e < run * pixelBytes; e += dstType.bytes)
                            ASSERT_TRUE(Model::SameElement(dstType.id, &content[dstStart + e],
                                                           &expected[e], false))
                                << "element " << e / dstType.bytes;
                    }
                }
            }
}

} // namespace
} // namespace Vt
