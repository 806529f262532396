#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "FuzzDecode.h"
#include "Vt/Codec/CBmp.h"
#include "Vt/Codec/CDng.h"
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"

namespace Vt::Codec {
namespace {

using namespace Testing;

// Prefixes and damaged copies decoded per seed: a fixed sample, the same on every run. Some
// damaged streams cost a decoder a second under sanitizers; the fuzz targets cover the rest.
constexpr int kSamplesPerSeed = 48;

struct SReplay
{
    const char* extension;
    std::function<std::unique_ptr<IImageCodec>()> create;
    friend void PrintTo(const SReplay& replay, std::ostream* out) { *out << replay.extension; }
};

// The seeds of one decoder: the committed files of its extension and streams of our own.
std::vector<Bytes> Seeds(const SReplay& replay, IImageCodec& codec)
{
    std::vector<Bytes> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(VT_CODEC_TEST_DATA)) {
        if (entry.path().extension() == replay.extension ||
            (std::string(replay.extension) == ".jp2" && entry.path().extension() == ".j2k"))
            seeds.push_back(ReadFile(entry.path()));
    }
    const struct
    {
        EPixelType::ID pixel;
        EDataType::ID data;
    } images[] = {
        {EPixelType::RGB, EDataType::UByte},
        {EPixelType::Luminance, EDataType::UShort},
        {EPixelType::LuminanceAlpha, EDataType::Float},
    };
    for (const auto& image : images) {
        const auto source = MakeImage<uint8_t>(5, 3, image.pixel, image.data, Noise);
        CVtArrayUChar block;
        try {
            codec.Encode(block, *source);
            seeds.push_back(ToBytes(block));
        } catch (CIException&) {
            // a layout this codec does not write
        }
    }
    return seeds;
}

class FuzzReplay : public testing::TestWithParam<SReplay>
{
};

// Runs the fuzz body over every seed, a sample of its prefixes and copies with one byte changed.
TEST_P(FuzzReplay, DamagedInputsFailCleanly)
{
    const auto codec = GetParam().create();
    const std::vector<Bytes> seeds = Seeds(GetParam(), *codec);
    ASSERT_GE(seeds.size(), 2u);
    std::mt19937 random(20240611);
    for (const Bytes& seed : seeds) {
        Fuzz::DecodeAndReencode(*codec, seed.data(), seed.size());
        std::uniform_int_distribution<size_t> position(0, seed.size() - 1);
        for (int i = 0; i < kSamplesPerSeed; ++i) {
            Fuzz::DecodeAndReencode(*codec, seed.data(), position(random));
            Bytes damaged = seed;
            const size_t at = position(random);
            const uint8_t values[] = {0x00, 0xFF, uint8_t(seed[at] ^ (1u << (random() % 8)))};
            damaged[at] = values[random() % 3];
            Fuzz::DecodeAndReencode(*codec, damaged.data(), damaged.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, FuzzReplay,
                         testing::Values(SReplay{".bmp", [] { return std::make_unique<CBmp>(); }},
                                         SReplay{".png", [] { return std::make_unique<CPng>(); }},
                                         SReplay{".jpg", [] { return std::make_unique<CJpg>(); }},
                                         SReplay{".jp2", [] { return std::make_unique<CJ2k>(); }},
                                         SReplay{".tif", [] { return std::make_unique<CTiff>(); }},
                                         // Grey images are stored as Bayer frames.
                                         SReplay{".dng",
                                                 [] {
                                                     auto dng = std::make_unique<CDng>();
                                                     dng->SetBayerPattern(EPixelType::BayerRG);
                                                     return dng;
                                                 }}),
                         [](const testing::TestParamInfo<SReplay>& entry) {
                             return entry.param.extension + 1;
                         });

} // namespace
} // namespace Vt::Codec
