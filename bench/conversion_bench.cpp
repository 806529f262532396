// Pixel conversion throughput beside OpenCV's conversion of the same pair and a plain memcpy of
// the same bytes, in one run.
//
// Build and run (Release, its own build folder; pin it to one core on a shared machine):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target conversion_bench
//   taskset -c 2 build/bench/bin/conversion_bench --benchmark_filter=41MP OPTIONS
// where OPTIONS are --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
//
// Each pair runs single-threaded at 12.6 MP and 41 MP, once as a client converts (CVtImage::
// ConvertType into an existing image) and once through OpenCV (cv::setNumThreads(1)) on the
// same images. Bytes per second count the source bytes read plus the destination bytes written.
// Every iteration also copies half that many bytes with memcpy, so the copy moves the same
// traffic; the counter vs_memcpy is the memcpy's time over the conversion's (1 is memcpy's
// speed). Both work through a ring of images larger than the caches, so every pass starts
// cold, and are timed in the process's processor time, which a loaded machine disturbs less
// than the clock and which counts any helper thread.
//
// What OpenCV computes differs in rounding: convertTo scales by one factor in single precision
// and rounds to nearest, where the rules here truncate an exact quotient (between integer types,
// the negative side scaled by the minimum's magnitude) or divide (into Float). Pairs OpenCV has
// no single call for run as two calls, listed as such below.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Vt/CVtImage.h"
#include "Vt/PixelConversion.h"

namespace {

using Vt::CVtImage;
using Vt::EDataType;
using Vt::EPixelType;

struct SSize
{
    const char* name;
    int width;
    int height;
};

constexpr SSize kSizes[] = {{"12.6MP", 4096, 3072}, {"41MP", 7716, 5364}};

// Passes per run: a fixed count, so a run fills its ring of images once.
constexpr int kIterations = 12;

// The ring of images spans at least this much, well beyond the caches of a server processor.
constexpr std::size_t kColdBytes = std::size_t(256) << 20;

// OpenCV's conversion of a pair: src into dst, both already of the pair's size and type.
using OpenCvConversion = void (*)(const cv::Mat& src, cv::Mat& dst);

struct SPair
{
    EPixelType::ID srcPixel;
    EDataType::ID srcData;
    EPixelType::ID dstPixel;
    EDataType::ID dstData;
    OpenCvConversion openCv;
};

template <int kCode> void CvtColor(const cv::Mat& src, cv::Mat& dst)
{
    cv::cvtColor(src, dst, kCode);
}

// The value that stands for 1.0 in an OpenCV depth.
double FullValue(int depth)
{
    switch (depth) {
    case CV_8U:
        return 255;
    case CV_8S:
        return 127;
    case CV_16U:
        return 65535;
    case CV_16S:
        return 32767;
    }
    return 1;
}

// convertTo into dst's depth with the scale that maps the source's full value on the
// destination's.
void ConvertDepth(const cv::Mat& src, cv::Mat& dst)
{
    src.convertTo(dst, dst.depth(), FullValue(dst.depth()) / FullValue(src.depth()));
}

// Two calls, through an intermediate of kType that persists between runs.
template <int kType, OpenCvConversion kFirst, OpenCvConversion kSecond>
void Then(const cv::Mat& src, cv::Mat& dst)
{
    thread_local cv::Mat between;
    between.create(src.size(), kType);
    kFirst(src, between);
    kSecond(between, dst);
}

void Red(const cv::Mat& src, cv::Mat& dst)
{
    cv::extractChannel(src, dst, 0);
}

// A pair of 8-bit layouts.
constexpr SPair Bytes(EPixelType::ID srcPixel, EPixelType::ID dstPixel, OpenCvConversion openCv)
{
    return {srcPixel, EDataType::UByte, dstPixel, EDataType::UByte, openCv};
}

// Layout changes, and pairs OpenCV does in two calls. The mirror images (BGR to RGB, BGRA to
// RGBA, grey to RGBA) run the same shuffles as the pairs here.
constexpr SPair kLayoutPairs[] = {
    // 8-bit layout changes.
    Bytes(EPixelType::RGB, EPixelType::BGR, CvtColor<cv::COLOR_RGB2BGR>),
    Bytes(EPixelType::RGBA, EPixelType::BGRA, CvtColor<cv::COLOR_RGBA2BGRA>),
    Bytes(EPixelType::RGB, EPixelType::BGRA, CvtColor<cv::COLOR_RGB2BGRA>),
    Bytes(EPixelType::BGRA, EPixelType::RGB, CvtColor<cv::COLOR_BGRA2RGB>),
    Bytes(EPixelType::RGB, EPixelType::RGBA, CvtColor<cv::COLOR_RGB2RGBA>),
    Bytes(EPixelType::RGBA, EPixelType::RGB, CvtColor<cv::COLOR_RGBA2RGB>),
    Bytes(EPixelType::Luminance, EPixelType::BGRA, CvtColor<cv::COLOR_GRAY2BGRA>),
    Bytes(EPixelType::Luminance, EPixelType::RGB, CvtColor<cv::COLOR_GRAY2RGB>),
    // A colour source's luminance is its red channel.
    Bytes(EPixelType::RGB, EPixelType::Luminance, Red),
    Bytes(EPixelType::RGBA, EPixelType::Luminance, Red),
    // Two calls.
    {EPixelType::Luminance, EDataType::UShort, EPixelType::RGB, EDataType::UByte,
     Then<CV_8UC1, ConvertDepth, CvtColor<cv::COLOR_GRAY2RGB>>},
    {EPixelType::RGBA, EDataType::UByte, EPixelType::Luminance, EDataType::Float,
     Then<CV_8UC1, Red, ConvertDepth>},
    {EPixelType::RGB, EDataType::Float, EPixelType::BGRA, EDataType::UByte,
     Then<CV_8UC3, ConvertDepth, CvtColor<cv::COLOR_RGB2BGRA>>},
};

// Changes of type, each one convertTo between every two of these types, for grey and RGB. A
// Bayer source is read as grey, through the same loops.
constexpr EPixelType::ID kDepthLayouts[] = {EPixelType::Luminance, EPixelType::RGB};
constexpr EDataType::ID kDepths[] = {EDataType::UByte, EDataType::Byte, EDataType::UShort,
                                     EDataType::Short, EDataType::Float};

std::vector<SPair> Pairs()
{
    std::vector<SPair> pairs;
    for (const EPixelType::ID layout : kDepthLayouts)
        for (const EDataType::ID src : kDepths)
            for (const EDataType::ID dst : kDepths)
                if (src != dst)
                    pairs.push_back({layout, src, layout, dst, ConvertDepth});
    pairs.insert(pairs.end(), std::begin(kLayoutPairs), std::end(kLayoutPairs));
    return pairs;
}

// Fills an image with values spread over its type's range (floats in [-0.1, 1.1]).
void FillSource(CVtImage& image)
{
    std::mt19937_64 random(42);
    auto* bytes = static_cast<unsigned char*>(image.GetDataPtr());
    const std::size_t size = image.GetByteCount();
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    if (data == EDataType::Float) {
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

// The process's processor time in seconds: on a shared machine the time it waits for a core is
// not the conversion's.
double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// The OpenCV matrix type of a channel type and channel count.
int MatType(EDataType::ID data, int channels)
{
    switch (data) {
    case EDataType::Byte:
        return CV_MAKETYPE(CV_8S, channels);
    case EDataType::UByte:
        return CV_MAKETYPE(CV_8U, channels);
    case EDataType::Short:
        return CV_MAKETYPE(CV_16S, channels);
    case EDataType::UShort:
        return CV_MAKETYPE(CV_16U, channels);
    case EDataType::Int:
        return CV_MAKETYPE(CV_32S, channels);
    case EDataType::Float:
        return CV_MAKETYPE(CV_32F, channels);
    case EDataType::UInt:
    case EDataType::Double:
        break;
    }
    return CV_MAKETYPE(CV_64F, channels);
}

// A matrix over an image's pixels.
cv::Mat MatOf(CVtImage& image)
{
    int width = 0;
    int height = 0;
    image.GetSize(&width, &height);
    const int channels = image.GetFormat()->GetChannelCount();
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    return cv::Mat(height, width, MatType(data, channels), image.GetDataPtr());
}

// One source image, its destination and memcpy's scratch of the same traffic.
struct SBlock
{
    CVtImage src;
    CVtImage dst;
    std::unique_ptr<unsigned char[]> copy;
};

void Convert(benchmark::State& state, SPair pair, SSize size, bool openCv)
{
    cv::setNumThreads(1);
    // Freed rings stay in the heap for the next run, which so finds its pages mapped.
    static const bool kKeepPages = mallopt(M_MMAP_MAX, 0) == 1 &&
                                   mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max()) == 1;
    if (!kKeepPages)
        state.SkipWithError("mallopt refused");
    CVtImage first;
    if (!first.Create(size.width, size.height, pair.srcPixel, pair.srcData)) {
        state.SkipWithError("no memory for the source");
        return;
    }
    FillSource(first);
    CVtImage probe;
    probe.Create(size.width, size.height, pair.dstPixel, pair.dstData);
    const std::size_t traffic = std::size_t(first.GetByteCount()) + probe.GetByteCount();
    const std::size_t blocks = std::max<std::size_t>(2, (kColdBytes + traffic - 1) / traffic);
    std::vector<SBlock> ring(blocks);
    for (SBlock& block : ring) {
        if (!block.src.CopyFrom(first) ||
            !block.dst.Create(size.width, size.height, pair.dstPixel, pair.dstData)) {
            state.SkipWithError("no memory for the ring");
            return;
        }
        block.copy.reset(new unsigned char[traffic]);
        std::memset(block.copy.get(), 1, traffic);
        std::memset(block.dst.GetDataPtr(), 0, block.dst.GetByteCount());
    }

    std::size_t next = 0;
    double memcpySeconds = 0;
    double convertSeconds = 0;
    for (auto _ : state) {
        SBlock& block = ring[next];
        // memcpy works on the block converted a turn before, so it too starts cold.
        unsigned char* copy = ring[(next + blocks - 1) % blocks].copy.get();
        next = (next + 1) % blocks;

        double start = ProcessSeconds();
        std::memcpy(copy + traffic / 2, copy, traffic / 2);
        benchmark::ClobberMemory();
        memcpySeconds += ProcessSeconds() - start;

        start = ProcessSeconds();
        if (openCv) {
            cv::Mat dst = MatOf(block.dst);
            pair.openCv(MatOf(block.src), dst);
            if (dst.data != block.dst.GetDataPtr())
                state.SkipWithError("OpenCV wrote elsewhere");
        } else if (!CVtImage::ConvertType(&block.dst, &block.src, pair.dstPixel, pair.dstData,
                                          false)) {
            state.SkipWithError("conversion refused");
        }
        benchmark::ClobberMemory();
        const double seconds = ProcessSeconds() - start;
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
        for (const SPair& pair : Pairs())
            for (const bool openCv : {false, true}) {
                const std::string name = std::string("Convert/") + PixelWord(pair.dstPixel) +
                                         TypeWord(pair.dstData) + "From" +
                                         PixelWord(pair.srcPixel) + TypeWord(pair.srcData) + "/" +
                                         size.name + (openCv ? "/opencv" : "/ours");
                benchmark::RegisterBenchmark(name.c_str(), Convert, pair, size, openCv)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->Iterations(kIterations);
            }
    return true;
}();

} // namespace
