// Codec speed at 12 and 41 megapixels, beside the libraries' own command-line tools on the same
// image and settings and a plain memcpy of the frame's bytes, in one run.
//
// Build and run (release, its own build folder; one core, so that tools that would use threads do
// not):
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF
//         -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/rel --target codec_bench && taskset -c 2 build/rel/bin/codec_bench
//
// Bytes per second count the raw frame (RGB, 8 bits). Encode and Decode run our codecs in memory.
// Process/<codec>/<encode|decode>/<size>/<program> runs a program once per iteration through the
// shell: codec_tool, our codec as a command-line program, beside the library's tool doing the same
// work (cjpeg/djpeg with quality 100, pnmtopng/pngtopnm, opj_compress/opj_decompress lossless,
// ppm2tiff/tiffcp uncompressed). Both read and write files in the temporary folder: encoders read
// frame.ppm, decoders the stream our codec made of it. The tools stream through small buffers,
// while codec_tool holds the whole image and stream, which it maps and keeps on huge pages (see
// there). BMP is our own code and has no tool.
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
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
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

struct SSize
{
    const char* name;
    int width;
    int height;
};
constexpr SSize kSizes[] = {{"12MP", 4000, 3000}, {"41MP", 7716, 5364}};

// Smooth gradients with a little deterministic noise, like a camera frame.
const CVtImage& Frame(size_t size)
{
    static std::unique_ptr<CVtImage> frames[std::size(kSizes)];
    if (frames[size] == nullptr) {
        const int width = kSizes[size].width;
        const int height = kSizes[size].height;
        auto image = std::make_unique<CVtImage>();
        image->Create(width, height, EPixelType::RGB, EDataType::UByte);
        auto* p = static_cast<uint8_t*>(image->GetDataPtr());
        uint32_t noise = 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    *p++ = static_cast<uint8_t>((x * 200 / width + y * 50 / height + c * 30) +
                                                (noise >> 29));
                }
        frames[size] = std::move(image);
    }
    return *frames[size];
}

int64_t FrameBytes(size_t size)
{
    return Frame(size).GetByteCount();
}

template <class TCodec> void Encode(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    TCodec codec;
    CVtArrayUChar block;
    for (auto _ : state) {
        codec.Encode(block, Frame(size));
        benchmark::DoNotOptimize(block.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes(size));
    state.counters["ratio"] = double(FrameBytes(size)) / double(block.Length());
}

template <class TCodec> void Decode(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    TCodec codec;
    CVtArrayUChar block;
    codec.Encode(block, Frame(size));
    CVtImage image;
    for (auto _ : state) {
        codec.Decode(image, block);
        benchmark::DoNotOptimize(image.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes(size));
}

void Memcpy(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> copy(Frame(size).GetByteCount());
    for (auto _ : state) {
        std::memcpy(copy.data(), Frame(size).GetDataPtr(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes(size));
}

// The files the programs read: frame-<size>.ppm, and each codec's stream of it made by our codec,
// written when first asked for into a folder that is removed at exit.
class CToolFolder
{
public:
    CToolFolder()
        : m_path(std::filesystem::temp_directory_path() /
                 ("vt_codec_bench_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_path);
    }
    ~CToolFolder() { std::filesystem::remove_all(m_path); }
    CToolFolder(const CToolFolder&) = delete;
    CToolFolder& operator=(const CToolFolder&) = delete;

    std::filesystem::path Path() const { return m_path; }

    // frame-<size>.ppm.
    std::string Frame(size_t size)
    {
        const std::filesystem::path path =
            m_path / (std::string("frame-") + kSizes[size].name + ".ppm");
        if (!std::filesystem::exists(path)) {
            const CVtImage& frame = ::Frame(size);
            const std::string header = "P6\n" + std::to_string(kSizes[size].width) + " " +
                                       std::to_string(kSizes[size].height) + "\n255\n";
            _Write(path, header, frame.GetDataPtr(), frame.GetByteCount());
        }
        return path.string();
    }

    // frame-<size>.<extension> as codec encodes it.
    std::string Stream(size_t size, IImageCodec& codec, const char* extension)
    {
        const std::filesystem::path path =
            m_path / (std::string("frame-") + kSizes[size].name + "." + extension);
        if (!std::filesystem::exists(path)) {
            CVtArrayUChar block;
            codec.Encode(block, ::Frame(size));
            _Write(path, "", block.GetDataPtr(), block.Length());
        }
        return path.string();
    }

private:
    static void _Write(const std::filesystem::path& path, const std::string& head, const void* data,
                       size_t size)
    {
        std::ofstream out(path, std::ios::binary);
        out << head;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::filesystem::path m_path;
};

CToolFolder& Folder()
{
    static CToolFolder folder;
    return folder;
}

// One codec's programs. Commands name their input {in} and their output {out}; codec_tool's are
// "encode <codec> {in} {out}" and "decode <codec> {in} {out}" with the extra arguments given.
struct SProcessCase
{
    const char* codec;     // codec_tool's name
    const char* extension; // of the stream, as the tools want it
    std::function<std::unique_ptr<IImageCodec>()> create;
    const char* toolArguments; // codec_tool's settings that match the tool's
    const char* encodeTool;
    const char* decodeTool;
};

const SProcessCase kProcessCases[] = {
    {"jpg", "jpg",
     [] {
         auto c = std::make_unique<CJpg>();
         c->SetQuality(100);
         return c;
     },
     " 100", "cjpeg -quality 100 -outfile {out} {in}", "djpeg -pnm -outfile {out} {in}"},
    {"png", "png", [] { return std::make_unique<CPng>(); }, "", "pnmtopng {in} > {out}",
     "pngtopnm {in} > {out}"},
    {"j2k", "jp2", [] { return std::make_unique<CJ2k>(); }, "",
     "opj_compress -i {in} -o {out} > /dev/null", "opj_decompress -i {in} -o {out} > /dev/null"},
    {"tif", "tif", [] { return std::make_unique<CTiff>(); }, "", "ppm2tiff {in} {out}",
     "tiffcp {in} {out}"},
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs one program's command once per iteration, after an untimed run. A missing tool fails
// the benchmark.
void Process(benchmark::State& state, const SProcessCase& c, size_t size, bool encode, bool ours)
{
    std::string input;
    if (encode) {
        input = Folder().Frame(size);
    } else {
        const auto codec = c.create();
        input = Folder().Stream(size, *codec, c.extension);
    }
    const std::string output =
        (Folder().Path() / (std::string(ours ? "ours-" : "tool-") + (encode ? "out." : "out-") +
                            (encode ? c.extension : std::string(c.codec) + ".ppm")))
            .string();
    std::string command = ours ? std::string(VT_CODEC_TOOL) + (encode ? " encode " : " decode ") +
                                     c.codec + " {in} {out}" + (encode ? c.toolArguments : "")
                               : std::string(encode ? c.encodeTool : c.decodeTool);
    const std::string program = command.substr(0, command.find(' '));
    if (std::system(("command -v " + program + " > /dev/null").c_str()) != 0) {
        state.SkipWithError((program + " is not installed").c_str());
        return;
    }
    command = Replace(Replace(command, "{in}", input), "{out}", output);
    // One run first, untimed: the input in the file cache, the output file existing.
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError(("failed: " + command).c_str());
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes(size));
}

// Process benchmarks in the order codec, size, encode before decode, ours before the tool.
const bool kProcessesRegistered = [] {
    for (const SProcessCase& c : kProcessCases)
        for (size_t size = 0; size < std::size(kSizes); ++size)
            for (bool encode : {true, false})
                for (bool ours : {true, false}) {
                    const std::string tool = encode ? c.encodeTool : c.decodeTool;
                    const std::string name = std::string("Process/") + c.codec + "/" +
                                             (encode ? "encode/" : "decode/") + kSizes[size].name +
                                             "/" +
                                             (ours ? "codec_tool" : tool.substr(0, tool.find(' ')));
                    benchmark::RegisterBenchmark(name.c_str(), Process, c, size, encode, ours)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
    return true;
}();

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
    BENCHMARK_TEMPLATE(Encode, codec)                                                              \
        ->DenseRange(0, 1)                                                                         \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime();                                                                           \
    BENCHMARK_TEMPLATE(Decode, codec)                                                              \
        ->DenseRange(0, 1)                                                                         \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->UseRealTime()

BENCHMARK(Memcpy)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
VT_CODEC_BENCH(CBmp);
VT_CODEC_BENCH(CPng);
VT_CODEC_BENCH(CJpg);
VT_CODEC_BENCH(CJ2k);
VT_CODEC_BENCH(CTiff);
BENCHMARK(MemcpyRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(EncodeRaw, CDng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(EncodeRaw, CTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
