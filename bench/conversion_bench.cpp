// Pixel conversion throughput beside a plain memcpy of the same bytes, in one run.
//
// Build and run (Release, its own build folder):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target conversion_bench && build/bench/bin/conversion_bench
//
// Each conversion reports bytes per second as source bytes read plus destination bytes written;
// the memcpy line beside it copies half that many bytes, so it moves the same traffic.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Vt/PixelConversion.h"

namespace {

using Vt::CVtImageFormat;
using Vt::EDataType;
using Vt::EPixelType;

// A large frame, well beyond the caches of a desktop processor.
constexpr int kWidth = 4096;
constexpr int kHeight = 3072;

struct SPair
{
    EPixelType::ID srcPixel;
    EDataType::ID srcData;
    EPixelType::ID dstPixel;
    EDataType::ID dstData;
};

constexpr SPair kPairs[] = {
    {EPixelType::RGB, EDataType::UByte, EPixelType::BGR, EDataType::UByte},
    {EPixelType::RGBA, EDataType::UByte, EPixelType::Luminance, EDataType::Float},
    {EPixelType::Luminance, EDataType::UShort, EPixelType::RGB, EDataType::UByte},
    {EPixelType::RGB, EDataType::Float, EPixelType::BGRA, EDataType::UByte},
    {EPixelType::BayerGB, EDataType::UShort, EPixelType::Luminance, EDataType::Float},
};

// Source pixels with values spread over the type's range (floats in [-0.1, 1.1]).
std::vector<unsigned char> MakeSource(const CVtImageFormat& format)
{
    std::vector<unsigned char> bytes(format.GetByteCount());
    std::mt19937 random(42);
    if (format.m_eDataType == EDataType::Float) {
        std::uniform_real_distribution<float> value(-0.1f, 1.1f);
        for (std::size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
            const float v = value(random);
            std::memcpy(&bytes[i], &v, sizeof v);
        }
    } else {
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
    }
    return bytes;
}

void Convert(benchmark::State& state, SPair pair)
{
    const CVtImageFormat src(kWidth, kHeight, pair.srcPixel, pair.srcData);
    const CVtImageFormat dst(kWidth, kHeight, pair.dstPixel, pair.dstData);
    const std::vector<unsigned char> source = MakeSource(src);
    std::vector<unsigned char> destination(dst.GetByteCount());
    for (auto _ : state) {
        if (!Vt::ConvertPixels(destination.data(), source.data(), &dst, &src))
            state.SkipWithError("conversion refused");
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            (int64_t(src.GetByteCount()) + dst.GetByteCount()));
}

void Memcpy(benchmark::State& state, SPair pair)
{
    const CVtImageFormat src(kWidth, kHeight, pair.srcPixel, pair.srcData);
    const CVtImageFormat dst(kWidth, kHeight, pair.dstPixel, pair.dstData);
    const std::size_t traffic = std::size_t(src.GetByteCount()) + dst.GetByteCount();
    const std::vector<unsigned char> source(traffic / 2, 1);
    std::vector<unsigned char> destination(traffic / 2);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * source.size()));
}

const char* PixelWord(EPixelType::ID pixel)
{
    switch (pixel) {
    case EPixelType::RGB:
        return "RGB";
    case EPixelType::RGBA:
        return "RGBA";
    case EPixelType::BGR:
        return "BGR";
    case EPixelType::BGRA:
        return "BGRA";
    case EPixelType::Luminance:
        return "Luminance";
    case EPixelType::LuminanceAlpha:
        return "LuminanceAlpha";
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return "Bayer";
    }
    return "?";
}

const char* TypeWord(EDataType::ID data)
{
    switch (data) {
    case EDataType::Byte:
        return "Byte";
    case EDataType::UByte:
        return "UByte";
    case EDataType::Short:
        return "Short";
    case EDataType::UShort:
        return "UShort";
    case EDataType::Int:
        return "Int";
    case EDataType::UInt:
        return "UInt";
    case EDataType::Float:
        return "Float";
    case EDataType::Double:
        return "Double";
    }
    return "?";
}

const bool kRegistered = [] {
    for (const SPair& pair : kPairs) {
        const std::string name = std::string(PixelWord(pair.dstPixel)) + TypeWord(pair.dstData) +
                                 "From" + PixelWord(pair.srcPixel) + TypeWord(pair.srcData);
        benchmark::RegisterBenchmark(("Convert/" + name).c_str(), Convert, pair)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Memcpy/" + name).c_str(), Memcpy, pair)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace
