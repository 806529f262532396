// DNG speed on a 41-megapixel raw frame (7716 x 5364, BayerRG, 16 bits), in one run: the DNG
// write (lossless JPEG and thumbnail, into memory) beside the same frame written uncompressed
// with libtiff (into a file under /dev/shm, and into memory) and a plain memcpy of its bytes;
// then the DNG decode of raw samples (stage 0) and of a demosaiced RGB image (stage 2). Bytes per
// second count the raw frame.
//
// Build and run (release flags, its own build folder), one core:
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF
//         -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/rel --target dng_bench
//   taskset -c 2 build/rel/bin/dng_bench --benchmark_repetitions=3

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtImage.h"
#include "Vt/Codec/CDng.h"

namespace {

using namespace Vt;
using namespace Vt::Codec;

constexpr int kWidth = 7716;
constexpr int kHeight = 5364;

// A raw sensor frame: smooth light falling off towards the corners, colour filters of different
// strength, and noise in the low bits.
const CVtImage& Frame()
{
    static const auto frame = [] {
        auto image = std::make_unique<CVtImage>();
        image->Create(kWidth, kHeight, EPixelType::BayerRG, EDataType::UShort);
        auto* p = static_cast<uint16_t*>(image->GetDataPtr());
        uint32_t noise = 1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int dx = x - kWidth / 2;
                const int dy = y - kHeight / 2;
                const int light = 40000 - (dx / 128) * (dx / 128) - (dy / 128) * (dy / 128) * 2;
                const int filter = (y % 2) + (x % 2) + 1; // R 1, G 2, B 3
                *p++ = static_cast<uint16_t>(light / filter + (noise >> 24));
            }
        return image;
    }();
    return *frame;
}

int64_t FrameBytes()
{
    return Frame().GetByteCount();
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

void DngWrite(benchmark::State& state)
{
    CDng dng;
    CVtArrayUChar block;
    for (auto _ : state) {
        dng.Encode(block, Frame());
        benchmark::DoNotOptimize(block.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes());
    state.counters["ratio"] = double(FrameBytes()) / double(block.Length());
}

// Writes the frame as one uncompressed strip of a grey 16-bit TIFF file and closes tif.
bool WriteTiff(TIFF* tif)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    // libtiff does not change the data of a strip it need not byte-swap.
    void* data = const_cast<void*>(Frame().GetDataPtr());
    const tmsize_t bytes = FrameBytes();
    const bool written = TIFFWriteEncodedStrip(tif, 0, data, bytes) == bytes;
    TIFFClose(tif);
    return written;
}

// A TIFF file growing in memory, as libtiff's client.
struct SMemoryFile
{
    std::vector<uint8_t> bytes;
    uint64_t position = 0;

    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        auto* file = static_cast<SMemoryFile*>(handle);
        if (file->position + size > file->bytes.size())
            file->bytes.resize(file->position + size);
        std::memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(size));
        file->position += size;
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* file = static_cast<SMemoryFile*>(handle);
        const uint64_t base = whence == SEEK_CUR   ? file->position
                              : whence == SEEK_END ? file->bytes.size()
                                                   : 0;
        return file->position = base + offset;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<SMemoryFile*>(handle)->bytes.size(); }
};

// The frame as an uncompressed TIFF file, in shared memory (argument 0) or in memory (1).
void TiffWrite(benchmark::State& state)
{
    const bool inMemory = state.range(0) == 1;
    const std::string path = "/dev/shm/vt_dng_bench_" + std::to_string(::getpid()) + ".tif";
    for (auto _ : state) {
        SMemoryFile file;
        TIFF* tif = inMemory
                        ? TIFFClientOpen("memory", "w", &file, &SMemoryFile::Read,
                                         &SMemoryFile::Write, &SMemoryFile::Seek,
                                         &SMemoryFile::Close, &SMemoryFile::Size, nullptr, nullptr)
                        : TIFFOpen(path.c_str(), "w");
        if (tif == nullptr || !WriteTiff(tif)) {
            state.SkipWithError("cannot write the TIFF file");
            break;
        }
        benchmark::DoNotOptimize(file.bytes.data());
    }
    ::unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * FrameBytes());
}

void DngDecode(benchmark::State& state)
{
    CDng dng;
    CVtArrayUChar block;
    dng.Encode(block, Frame());
    dng.SetDecodeStage(static_cast<int32_t>(state.range(0)));
    CVtImage image;
    for (auto _ : state) {
        dng.Decode(image, block);
        benchmark::DoNotOptimize(image.GetDataPtr());
    }
    state.SetBytesProcessed(state.iterations() * FrameBytes());
}

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DngWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TiffWrite)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("memory")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DngDecode)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("stage")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
