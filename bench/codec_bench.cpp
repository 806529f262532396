// Codec speed at 12 and 41 megapixels, beside the libraries' own command-line tools on the same
// image and settings and a plain memcpy of the frame's bytes, in one run.
//
// Build and run (release, its own build folder; one core, so that tools that would use threads do
// not):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target codec_bench && taskset -c 2 build/bench/bin/codec_bench
//
// Bytes per second count the raw frame (RGB, 8 bits). Encode and Decode run our codecs in memory.
// Process/<codec>/<encode|decode>/<size> runs codec_tool, a client of the library as a
// command-line program (the pixels in a CVtImage, the image file writer, the codec facades), and
// the library's tool doing the same work (cjpeg/djpeg with quality 100, pnmtopng/pngtopnm,
// opj_compress/opj_decompress lossless, ppm2tiff/tiffcp uncompressed) as whole processes, taking
// turns, and compares their CPU time (see Process). Both read and write files in the temporary
// folder: encoders read frame.ppm, decoders the stream our codec made of it. BMP is our own code
// and has no tool.
//
// DNG: a 41-megapixel raw frame (7840 x 5232, BayerRG, 16 bits) written as DNG (lossless JPEG
// and thumbnail) beside the same frame written uncompressed (TIFF) and copied (memcpy); bytes per
// second count the raw frame.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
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
// "encode {in} {out}" (the image file writer picks the codec from the extension, which is the
// codec's name) and "decode <codec> {in} {out}".
struct SProcessCase
{
    const char* codec;     // codec_tool's name, and the extension of its files
    const char* extension; // of the stream, as the tools want it
    std::function<std::unique_ptr<IImageCodec>()> create;
    const char* encodeTool;
    const char* decodeTool;
};

// The tools' settings are our codecs' defaults: JPEG quality 100, lossless JPEG 2000, TIFF
// without compression.
const SProcessCase kProcessCases[] = {
    {"jpg", "jpg", [] { return std::make_unique<CJpg>(); },
     "cjpeg -quality 100 -outfile {out} {in}", "djpeg -pnm -outfile {out} {in}"},
    {"png", "png", [] { return std::make_unique<CPng>(); }, "pnmtopng {in} > {out}",
     "pngtopnm {in} > {out}"},
    {"j2k", "jp2", [] { return std::make_unique<CJ2k>(); },
     "opj_compress -i {in} -o {out} > /dev/null", "opj_decompress -i {in} -o {out} > /dev/null"},
    {"tif", "tif", [] { return std::make_unique<CTiff>(); }, "ppm2tiff -c none {in} {out}",
     "tiffcp -c none {in} {out}"},
};

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What finished child processes used, summed over all of them so far.
struct SChildUsage
{
    double cpuSeconds;  // user and system
    double userSeconds; // user alone
    long minorFaults;
};

SChildUsage ChildUsage()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_utime),
            usage.ru_minflt};
}

// Runs command through the shell; the CPU time (user and system, and user alone) and the minor
// page faults of the whole process tree, or nothing when it fails.
std::optional<SChildUsage> RunMeasured(const std::string& command)
{
    const SChildUsage before = ChildUsage();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    const SChildUsage after = ChildUsage();
    return SChildUsage{after.cpuSeconds - before.cpuSeconds,
                       after.userSeconds - before.userSeconds,
                       after.minorFaults - before.minorFaults};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs of each program per benchmark.
constexpr int kRuns = 5;

// codec_tool and the library's tool on the same input, one after the other in each run (which
// goes first alternates), after one untimed run of each. Counters: the median CPU time of each
// (ours_ms, tool_ms), the median of the runs' ratios ours / tool with the lowest and highest
// (ratio, ratio_min, ratio_max), the median ratio of user time alone (user_ratio: the programs'
// own work, without the system's, which includes clearing fresh memory), and our minor page
// faults (ours_faults). A missing tool or a failed run fails the benchmark.
void Process(benchmark::State& state, const SProcessCase& c, size_t size, bool encode)
{
    std::string input;
    if (encode) {
        input = Folder().Frame(size);
    } else {
        const auto codec = c.create();
        input = Folder().Stream(size, *codec, c.extension);
    }
    const auto output = [&](bool ours) {
        const std::string name = std::string(ours ? "ours-" : "tool-") +
                                 (encode ? std::string("out.") + (ours ? c.codec : c.extension)
                                         : std::string("out-") + c.codec + ".ppm");
        return (Folder().Path() / name).string();
    };
    const std::string ours =
        std::string(VT_CODEC_TOOL) +
        (encode ? " encode {in} {out}" : std::string(" decode ") + c.codec + " {in} {out}");
    const std::string tool = encode ? c.encodeTool : c.decodeTool;
    const std::string program = tool.substr(0, tool.find(' '));
    if (std::system(("command -v " + program + " > /dev/null").c_str()) != 0) {
        state.SkipWithError((program + " is not installed").c_str());
        return;
    }
    const std::string commands[2] = {Replace(Replace(ours, "{in}", input), "{out}", output(true)),
                                     Replace(Replace(tool, "{in}", input), "{out}", output(false))};
    std::vector<double> times[2];
    std::vector<double> ratios;
    std::vector<double> userRatios;
    long faults = 0;
    // Run 0 is untimed: the input in the file cache, the output files existing.
    for (int run = 0; run <= kRuns; ++run) {
        std::optional<SChildUsage> usage[2];
        for (int k = 0; k < 2; ++k) {
            const int which = (run + k) % 2;
            usage[which] = RunMeasured(commands[which]);
            if (!usage[which]) {
                state.SkipWithError(("failed: " + commands[which]).c_str());
                return;
            }
        }
        if (run == 0)
            continue;
        times[0].push_back(usage[0]->cpuSeconds);
        times[1].push_back(usage[1]->cpuSeconds);
        ratios.push_back(usage[0]->cpuSeconds / usage[1]->cpuSeconds);
        if (usage[1]->userSeconds > 0.0) // counted in clock ticks: a short run may show none
            userRatios.push_back(usage[0]->userSeconds / usage[1]->userSeconds);
        faults = usage[0]->minorFaults;
    }
    for (auto _ : state)
        state.SetIterationTime(Median(times[0]));
    state.counters["ours_ms"] = Median(times[0]) * 1e3;
    state.counters["tool_ms"] = Median(times[1]) * 1e3;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    if (!userRatios.empty())
        state.counters["user_ratio"] = Median(userRatios);
    state.counters["ours_faults"] = double(faults);
}

// Process benchmarks in the order codec, size, encode before decode.
const bool kProcessesRegistered = [] {
    for (const SProcessCase& c : kProcessCases)
        for (size_t size = 0; size < std::size(kSizes); ++size)
            for (bool encode : {true, false}) {
                const std::string name = std::string("Process/") + c.codec + "/" +
                                         (encode ? "encode/" : "decode/") + kSizes[size].name;
                benchmark::RegisterBenchmark(name.c_str(), Process, c, size, encode)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1)
                    ->UseManualTime();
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
