// DNG speed on a 41-megapixel raw frame (7716 x 5364, BayerRG, 16 bits), in one run: the DNG
// write (lossless JPEG and thumbnail, into a file under /dev/shm that each run overwrites through
// the image file writer, and into a block kept between runs) beside the same frame written
// uncompressed with libtiff (into such a file, and into memory kept between runs) and a plain
// memcpy of its bytes; then the DNG decode of raw samples
// (stage 0) and of a demosaiced RGB image (stage 2). Bytes per second count the raw frame; times
// are the benchmark thread's CPU time.
//
// Build and run (release flags, its own build folder), one core:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target dng_bench
//   taskset -c 2 build/bench/bin/dng_bench --benchmark_repetitions=3

#include <unistd.h>

#include <algorithm>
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
#include "Vt/FileIO/CImage.h"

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

// A file under /dev/shm of this process, with the extension given.
std::string ShmPath(const char* extension)
{
    return "/dev/shm/vt_dng_bench_" + std::to_string(::getpid()) + extension;
}

// The DNG write: into a file that each run overwrites, through the image file writer as a client
// saves a frame (argument 0), or into a block kept between runs (1).
void DngWrite(benchmark::State& state)
{
    const bool inMemory = state.range(0) == 1;
    const std::string path = ShmPath(".dng");
    FileIO::CImage writer;
    CDng dng;
    CVtArrayUChar block;
    const auto write = [&] {
        if (inMemory)
            dng.Encode(block, Frame());
        else
            writer.Write(Frame(), CVtString(path.c_str()));
    };
    try {
        // One write first, untimed, so that each timed one writes into kept storage.
        write();
        for (auto _ : state) {
            write();
            benchmark::DoNotOptimize(block.GetDataPtr());
        }
    } catch (...) {
        state.SkipWithError("cannot write the DNG");
    }
    ::unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * FrameBytes());
    if (inMemory)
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

// A TIFF file written into memory that is kept from one file to the next, as the DNG write's
// output block is; as libtiff's client.
struct SMemoryFile
{
    std::vector<uint8_t> bytes; // grows, never shrinks
    uint64_t length = 0;        // of the file
    uint64_t position = 0;

    void Rewind() { length = position = 0; }

    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        auto* file = static_cast<SMemoryFile*>(handle);
        const uint64_t end = file->position + static_cast<uint64_t>(size);
        if (end > file->bytes.size())
            file->bytes.resize(std::max<uint64_t>(end, file->bytes.size() * 2));
        std::memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(size));
        file->position = end;
        file->length = std::max(file->length, end);
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* file = static_cast<SMemoryFile*>(handle);
        const uint64_t base = whence == SEEK_CUR   ? file->position
                              : whence == SEEK_END ? file->length
                                                   : 0;
        return file->position = base + offset;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<SMemoryFile*>(handle)->length; }
};

// The frame as an uncompressed TIFF file, into a file in shared memory that each run overwrites
// (argument 0), or into memory kept between runs (1).
void TiffWrite(benchmark::State& state)
{
    const bool inMemory = state.range(0) == 1;
    const std::string path = ShmPath(".tif");
    SMemoryFile file;
    const auto write = [&] {
        file.Rewind();
        TIFF* tif = inMemory
                        ? TIFFClientOpen("memory", "w", &file, &SMemoryFile::Read,
                                         &SMemoryFile::Write, &SMemoryFile::Seek,
                                         &SMemoryFile::Close, &SMemoryFile::Size, nullptr, nullptr)
                        : TIFFOpen(path.c_str(), "w");
        return tif != nullptr && WriteTiff(tif);
    };
    // One write first, untimed, as for the DNG write: the memory grown, the file existing.
    bool written = write();
    for (auto _ : state) {
        if (!written || !write()) {
            written = false;
            break;
        }
        benchmark::DoNotOptimize(file.bytes.data());
    }
    if (!written)
        state.SkipWithError("cannot write the TIFF file");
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

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(DngWrite)->Arg(0)->Arg(1)->ArgName("memory")->Unit(benchmark::kMillisecond);
BENCHMARK(TiffWrite)->Arg(0)->Arg(1)->ArgName("memory")->Unit(benchmark::kMillisecond);
BENCHMARK(DngDecode)->Arg(0)->Arg(2)->ArgName("stage")->Unit(benchmark::kMillisecond);

} // namespace
