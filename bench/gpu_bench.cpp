// The GPU pipeline's time per frame on this machine's OpenGL, beside a plain memcpy of the same
// bytes in the same run.
//
// Build and run (Release, its own build folder):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCHMARKS=ON
//   cmake --build build/bench --target gpu_bench && build/bench/bin/gpu_bench
//
// Each frame is uploaded, processed and delivered (read back into memory, or handed over as a
// finished texture); the time is wall-clock time, since the work runs on the driver's threads.
// Each case first processes one frame untimed, in the run that is timed (the pipeline's device
// objects are released at the end of each run), so that compiling shaders and first allocating
// the textures and buffers of its size are not counted. Bytes per second count the raw frame
// read plus the image delivered.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/CKelvaneImage.h"
#include "device/SGPUSettings.h"
#include "gpu/CGPUPipeline.h"

namespace {

using namespace Vt;
using namespace Vt::Kelvane;

enum EChain : int64_t { RawProc, Rgb, RgbDenoised, RgbTexture };

// One pipeline for the whole run, its context current on the benchmark thread.
CGPUPipeline* Pipeline()
{
    static const std::unique_ptr<CGPUPipeline> pipeline = [] {
        auto made = std::make_unique<CGPUPipeline>(true);
        return made->initGPUResources() ? std::move(made) : nullptr;
    }();
    return pipeline.get();
}

void MakeFrame(CKelvaneImage& frame, int width, int height)
{
    frame.Create(width, height, EPixelType::BayerBG, EDataType::UByte);
    std::mt19937 random(42);
    auto* pixels = static_cast<uint8_t*>(frame.GetDataPtr());
    for (unsigned i = 0; i < frame.GetByteCount(); ++i)
        pixels[i] = static_cast<uint8_t>(random());
    frame.m_xFrameInfo.windowRight = static_cast<uint32_t>(width);
    frame.m_xFrameInfo.windowBottom = static_cast<uint32_t>(height);
}

void BM_Pipeline(benchmark::State& state)
{
    CGPUPipeline* pipeline = Pipeline();
    if (!pipeline) {
        state.SkipWithError("no OpenGL pipeline on this machine");
        return;
    }
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const auto chain = static_cast<EChain>(state.range(2));
    CKelvaneImage frame;
    MakeFrame(frame, width, height);
    SGPUSettings settings;
    settings.pixelBuffer = true;
    settings.readBack = chain != RgbTexture;
    settings.colour = chain != RawProc;
    settings.denoiseMode = chain == RgbDenoised ? 6 : 0;
    CVtImage output;
    pipeline->ProcessRAWOnGPU(frame, output, settings);
    for (auto _ : state)
        pipeline->ProcessRAWOnGPU(frame, output, settings);
    const int64_t delivered = chain == RgbTexture ? 0 : output.GetByteCount();
    state.SetBytesProcessed(state.iterations() * (frame.GetByteCount() + delivered));
    pipeline->ReleaseDeviceObjects(settings);
}

void BM_Memcpy(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0) * state.range(1) * (1 + 3));
    std::vector<uint8_t> source(bytes, 1), destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// VGA, 1080p, and the largest camera binned 2 x 2 and at full size (41 MP).
constexpr int64_t kSizes[][2] = {{640, 480}, {1920, 1080}, {3858, 2682}, {7716, 5364}};

void PipelineArgs(benchmark::internal::Benchmark* benchmark)
{
    for (const auto& size : kSizes)
        for (int64_t chain : {RawProc, Rgb, RgbDenoised, RgbTexture})
            benchmark->Args({size[0], size[1], chain});
}

void MemcpyArgs(benchmark::internal::Benchmark* benchmark)
{
    for (const auto& size : kSizes)
        benchmark->Args({size[0], size[1]});
}

} // namespace

BENCHMARK(BM_Pipeline)
    ->Apply(PipelineArgs)
    ->ArgNames({"width", "height", "chain"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same bytes as an RGB delivery: the raw frame plus three bytes per pixel.
BENCHMARK(BM_Memcpy)
    ->Apply(MemcpyArgs)
    ->ArgNames({"width", "height"})
    ->Unit(benchmark::kMillisecond);
