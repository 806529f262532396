// Codec speed on one large frame, beside the libraries' own command-line tools on the same image
// and a plain memcpy of the frame's bytes, in one run.
//
// Build and run (Release, its own build folder):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target codec_bench && build/bench/bin/codec_bench
//
// Bytes per second count the raw frame (1920 x 1080 RGB, 8 bits). The tool lines run one process
// each through the shell (cjpeg/djpeg, pnmtopng/pngtopnm, opj_compress/opj_decompress,
// ppm2tiff/tiffcp), so they include process start and file access (the frame and its streams lie
// in the temporary folder); the codecs work in memory. BMP is our own code and has no tool.
//
// DNG: a 41-megapixel raw frame (7840 x 5232, BayerRG, 16 bits) written as DNG (lossless JPEG
// and thumbnail) beside the same frame written uncompressed (TIFF) and copied (memcpy); bytes per
// second count the raw frame.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtImage.h"
#include "Vt/Codec/CBmp.h"
#include "Vt/Codec/CDng.h"
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"

namespace {

using namespace Vt;
using namespace Vt::Codec;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Smooth gradients with a little deterministic noise, like a camera frame.
const CVtImage& Frame()
{
    static const auto frame = [] {
        auto image = std::make_unique<CVtImage>();
        image->Create(kWidth, kHeight, EPixelType::RGB, EDataType::UByte);
        auto* p = static_cast<uint8_t*>(image->GetDataPtr());
        uint32_t noise = 1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    *p++ = static_cast<uint8_t>((x * 200 / kWidth + y * 50 / kHeight + c * 30) +
                                                (noise >> 29));
                }
        return image;
    }();
    return *frame;
}

int64_t FrameBytes()
{
    return Frame().GetByteCount();
}

// The frame as files for the tools: frame.ppm and each codec's stream, written once into a
// folder that is removed at exit.
class CToolFolder
{
public:
    CToolFolder()
        : m_path(std::filesystem::temp_directory_path() /
                 ("vt_codec_bench_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_path);
        const std::string header =
            "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
        _Write("frame.ppm", header, Frame().GetDataPtr(), Frame().GetByteCount());
        _Encode(CJpg(), "frame.jpg");
        _Encode(CPng(), "frame.png");
        _Encode(CJ2k(), "frame.jp2");
        _Encode(CTiff(), "frame.tif");
    }
    ~CToolFolder() { std::filesystem::remove_all(m_path); }
    CToolFolder(const CToolFolder&) = delete;
    CToolFolder& operator=(const CToolFolder&) = delete;

    std::string Path() const { return m_path.string(); }

private:
    void _Write(const char* name, const std::string& head, const void* data, size_t size) const
    {
        std::ofstream out(m_path / name, std::ios::binary);
        out << head;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    void _Encode(IImageCodec&& codec, const char* name) const
    {
        CVtArrayUChar block;
        codec.Encode(block, Frame());
        _Write(name, "", block.GetDataPtr(), block.Length());
    }

    std::filesystem::path m_path;
};

const CToolFolder& Folder()
{
    static const CToolFolder folder;
    return folder;
}

template <class TCodec> void Encode(benchmark::State& state)
{
    TCodec codec;
    CVtArrayUChar block;
    for (auto _ : state) {
        codec.Encode(block, Frame());
        benchmark::DoNotOptimize(block.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes());
    state.counters["ratio"] = double(FrameBytes()) / double(block.Length());
}

template <class TCodec> void Decode(benchmark::State& state)
{
    TCodec codec;
    CVtArrayUChar block;
    codec.Encode(block, Frame());
    CVtImage image;
    for (auto _ : state) {
        codec.Decode(image, block);
        benchmark::DoNotOptimize(image.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes());
}

void Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> copy(Frame().GetByteCount());
    for (auto _ : state) {
        std::memcpy(copy.data(), Frame().GetDataPtr(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes());
}

// Runs one tool command in the frame's folder; {} stands for that folder.
void Tool(benchmark::State& state, const char* command)
{
    std::string text = command;
    const std::string folder = Folder().Path();
    for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}"))
        text.replace(at, 2, folder);
    const std::string tool = text.substr(0, text.find(' '));
    if (std::system(("command -v " + tool + " > /dev/null").c_str()) != 0) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    for (auto _ : state) {
        if (std::system(text.c_str()) != 0) {
            state.SkipWithError(("failed: " + text).c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes());
}

// A raw sensor frame: smooth light falling off towards the corners, colour filters of different
// strength, and noise in the low bits.
const CVtImage& RawFrame()
{
    static const auto frame = [] {
        constexpr int kRawWidth = 7840;
        constexpr int kRawHeight = 5232;
        auto image = std::make_unique<CVtImage>();
        image->Create(kRawWidth, kRawHeight, EPixelType::BayerRG, EDataType::UShort);
        auto* p = static_cast<uint16_t*>(image->GetDataPtr());
        uint32_t noise = 1;
        for (int y = 0; y < kRawHeight; ++y)
            for (int x = 0; x < kRawWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int dx = x - kRawWidth / 2;
                const int dy = y - kRawHeight / 2;
                const int light = 40000 - (dx / 128) * (dx / 128) - (dy / 128) * (dy / 128) * 2;
                const int filter = (y % 2) + (x % 2) + 1; // R 1, G 2, B 3
                *p++ = static_cast<uint16_t>(light / filter + (noise >> 24));
            }
        return image;
    }();
    return *frame;
}

template <class TCodec> void EncodeRaw(benchmark::State& state)
{
    const CVtImage& frame = RawFrame();
    TCodec codec;
    CVtArrayUChar block;
    for (auto _ : state) {
        codec.Encode(block, frame);
        benchmark::DoNotOptimize(block.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{frame.GetByteCount()});
    state.counters["ratio"] = double(frame.GetByteCount()) / double(block.Length());
}

void MemcpyRaw(benchmark::State& state)
{
    std::vector<uint8_t> copy(RawFrame().GetByteCount());
    for (auto _ : state) {
        std::memcpy(copy.data(), RawFrame().GetDataPtr(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{RawFrame().GetByteCount()});
}

#define VT_CODEC_BENCH(codec)                                                                      \
    BENCHMARK_TEMPLATE(Encode, codec)->Unit(benchmark::kMillisecond)->UseRealTime();               \
    BENCHMARK_TEMPLATE(Decode, codec)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
VT_CODEC_BENCH(CBmp);
VT_CODEC_BENCH(CPng);
BENCHMARK_CAPTURE(Tool, pnmtopng, "pnmtopng {}/frame.ppm > {}/tool.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Tool, pngtopnm, "pngtopnm {}/frame.png > {}/tool-png.ppm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
VT_CODEC_BENCH(CJpg);
BENCHMARK_CAPTURE(Tool, cjpeg, "cjpeg -quality 100 -outfile {}/tool.jpg {}/frame.ppm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Tool, djpeg, "djpeg -pnm -outfile {}/tool-jpg.ppm {}/frame.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
VT_CODEC_BENCH(CJ2k);
BENCHMARK_CAPTURE(Tool, opj_compress,
                  "opj_compress -i {}/frame.ppm -o {}/tool.jp2 > /dev/null 2>&1")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Tool, opj_decompress,
                  "opj_decompress -i {}/frame.jp2 -o {}/tool-jp2.ppm > /dev/null 2>&1")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
VT_CODEC_BENCH(CTiff);
BENCHMARK_CAPTURE(Tool, ppm2tiff, "ppm2tiff {}/frame.ppm {}/tool.tif")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Tool, tiffcp, "tiffcp {}/frame.tif {}/tool-copy.tif")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(MemcpyRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(EncodeRaw, CDng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(EncodeRaw, CTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
