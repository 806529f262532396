// Pixel conversion throughput beside a plain memcpy of the same bytes, in one run.
//
// Build and run (Release, its own build folder; pin it to one core on a shared machine):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target conversion_bench
//   taskset -c 2 build/bench/bin/conversion_bench --benchmark_repetitions=3
//
// Each conversion runs single-threaded at 12.6 MP and 41 MP. Its bytes per second count the
// source bytes read plus the destination bytes written. Every iteration also copies half that
// many bytes with memcpy, so the copy moves the same traffic; the counter vs_memcpy is the
// memcpy's time over the conversion's (1 is memcpy's speed). Both work through a ring of
// buffers larger than the caches, so every pass starts cold, and are timed in the thread's
// processor time, which a loaded machine disturbs less than the clock.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

#include "Vt/PixelConversion.h"

namespace {

using Vt::CVtImageFormat;
using Vt::EDataType;
using Vt::EPixelType;

struct SSize
{
    const char* name;
    int width;
    int height;
};

constexpr SSize kSizes[] = {{"12.6MP", 4096, 3072}, {"41MP", 7716, 5364}};

// The ring of buffers spans at least this much, well beyond the caches of a server processor.
constexpr std::size_t kColdBytes = std::size_t(256) << 20;

struct SPair
{
    EPixelType::ID srcPixel;
    EDataType::ID srcData;
    EPixelType::ID dstPixel;
    EDataType::ID dstData;
};

constexpr SPair kPairs[] = {
    // 8-bit layout changes.
    {EPixelType::RGB, EDataType::UByte, EPixelType::BGR, EDataType::UByte},
    {EPixelType::RGBA, EDataType::UByte, EPixelType::BGRA, EDataType::UByte},
    {EPixelType::RGB, EDataType::UByte, EPixelType::BGRA, EDataType::UByte},
    {EPixelType::BGRA, EDataType::UByte, EPixelType::RGB, EDataType::UByte},
    {EPixelType::Luminance, EDataType::UByte, EPixelType::BGRA, EDataType::UByte},
    {EPixelType::Luminance, EDataType::UByte, EPixelType::RGB, EDataType::UByte},
    // 16-bit into 8-bit.
    {EPixelType::Luminance, EDataType::UShort, EPixelType::Luminance, EDataType::UByte},
    {EPixelType::Luminance, EDataType::UShort, EPixelType::RGB, EDataType::UByte},
    {EPixelType::BayerGB, EDataType::Short, EPixelType::Luminance, EDataType::Byte},
    // 8-bit into float.
    {EPixelType::Luminance, EDataType::UByte, EPixelType::Luminance, EDataType::Float},
    {EPixelType::RGBA, EDataType::UByte, EPixelType::Luminance, EDataType::Float},
    // Others.
    {EPixelType::BayerGB, EDataType::UShort, EPixelType::Luminance, EDataType::Float},
    {EPixelType::RGB, EDataType::Float, EPixelType::BGRA, EDataType::UByte},
};

// Fills bytes with pixels of format, values spread over the type's range (floats in
// [-0.1, 1.1]).
void FillSource(const CVtImageFormat& format, unsigned char* bytes)
{
    std::mt19937_64 random(42);
    const std::size_t size = format.GetByteCount();
    if (format.m_eDataType == EDataType::Float) {
        std::uniform_real_distribution<float> value(-0.1f, 1.1f);
        for (std::size_t i = 0; i + sizeof(float) <= size; i += sizeof(float)) {
            const float v = value(random);
            std::memcpy(&bytes[i], &v, sizeof v);
        }
    } else {
        for (std::size_t i = 0; i < size; i += sizeof(uint64_t)) {
            const uint64_t v = random();
            std::memcpy(&bytes[i], &v, std::min(sizeof v, size - i));
        }
    }
}

// The calling thread's processor time in seconds: on a shared machine the time the thread waits
// for a core is not the conversion's.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

void Convert(benchmark::State& state, SPair pair, SSize size)
{
    const CVtImageFormat src(size.width, size.height, pair.srcPixel, pair.srcData);
    const CVtImageFormat dst(size.width, size.height, pair.dstPixel, pair.dstData);
    const std::size_t srcBytes = src.GetByteCount();
    const std::size_t traffic = srcBytes + dst.GetByteCount();
    // Each block holds a source and its destination; the memcpy copies the first half of a
    // block into the second.
    std::size_t blocks = (kColdBytes + traffic - 1) / traffic;
    blocks += blocks % 2;
    std::vector<unsigned char> first(traffic);
    FillSource(src, first.data());
    std::vector<std::vector<unsigned char>> ring(blocks, first);

    std::size_t next = 0;
    double memcpySeconds = 0;
    double convertSeconds = 0;
    for (auto _ : state) {
        unsigned char* copied = ring[next].data();
        unsigned char* converted = ring[next + 1].data();
        next = (next + 2) % blocks;

        double start = ThreadSeconds();
        std::memcpy(copied + traffic / 2, copied, traffic / 2);
        benchmark::ClobberMemory();
        memcpySeconds += ThreadSeconds() - start;

        start = ThreadSeconds();
        if (!Vt::ConvertPixels(converted + srcBytes, converted, &dst, &src))
            state.SkipWithError("conversion refused");
        benchmark::ClobberMemory();
        const double seconds = ThreadSeconds() - start;
        convertSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(traffic));
    state.counters["vs_memcpy"] = convertSeconds > 0 ? memcpySeconds / convertSeconds : 0;
    state.counters["memcpy_ms"] =
        state.iterations() > 0 ? 1e3 * memcpySeconds / double(state.iterations()) : 0;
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
    for (const SSize& size : kSizes)
        for (const SPair& pair : kPairs) {
            const std::string name = std::string("Convert/") + PixelWord(pair.dstPixel) +
                                     TypeWord(pair.dstData) + "From" + PixelWord(pair.srcPixel) +
                                     TypeWord(pair.srcData) + "/" + size.name;
            benchmark::RegisterBenchmark(name.c_str(), Convert, pair, size)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    return true;
}();

} // namespace
