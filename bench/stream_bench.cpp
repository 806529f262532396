// Streams an emulated Q40 as fast as it produces frames and reports the raw path's throughput
// beside a plain memory copy of the same frames.
// Run: build/<dir>/bin/stream_bench --benchmark_counters_tabular=true

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "STimingPolicy.h"
#include "core/CKelvaneCore.h"
#include "device/CKelvaneDevice_Q40.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ40Model.h"

namespace {

using namespace Vt::Kelvane;

std::atomic<uint64_t> g_delivered{0};

EImageStatus::ID CountFrame(void*, unsigned, unsigned, unsigned, unsigned, void*)
{
    ++g_delivered;
    return EImageStatus::Processed;
}

// The window of the emulated camera (MLA mode 2 reports it): width x height image lines.
void BM_StreamRaw(benchmark::State& state)
{
    STimingPolicy policy = GetTimingPolicy();
    policy.restartGap = std::chrono::milliseconds(1);
    policy.closePause = std::chrono::milliseconds(1);
    SetTimingPolicy(policy);
    Emulated::SQ40ModelConfig config;
    config.mlaMode = 2;
    config.mlaWidth = static_cast<uint16_t>(state.range(0));
    config.mlaHeight = static_cast<uint16_t>(state.range(1));
    auto q40 = std::make_unique<Emulated::CQ40Model>("BENCH", config);
    q40->SetPacing(Emulated::CQ40Model::EPacing::Off); // as fast as the host takes frames
    auto camera = std::make_shared<Emulated::CEmulatedCamera>(std::move(q40), "BENCH");
    Emulated::CEmulatedBus bus;
    bus.Attach(camera);
    bus.Count(); // enumerates: Open takes an index of the last count
    CKelvaneCore core(false);
    core.Init();
    CKelvaneDevice_Q40 device(bus.Open(0));
    device.SetCore(&core);
    device.RegisterCallback(nullptr, &CountFrame);
    if (!device.Open() || !device.StartStream(ECamTriggerMode::FreeRun)) {
        state.SkipWithError(("the emulated camera did not stream: error " +
                             std::to_string(device.GetLastError())).c_str());
        return;
    }
    const uint64_t frameBytes = uint64_t(config.mlaWidth) * config.mlaHeight;
    g_delivered = 0;
    uint64_t produced = 0;
    camera->WithModel([&](Emulated::IEmulatedModel& model) {
        produced = dynamic_cast<Emulated::CQ40Model&>(model).FramesProduced();
    });
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint64_t producedEnd = 0;
    camera->WithModel([&](Emulated::IEmulatedModel& model) {
        producedEnd = dynamic_cast<Emulated::CQ40Model&>(model).FramesProduced();
    });
    const uint64_t delivered = g_delivered;
    device.StopStream();
    const uint64_t frames = producedEnd - produced;
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["dropped"] = static_cast<double>(frames > delivered ? frames - delivered : 0);
    state.counters["bytes_per_second"] =
        benchmark::Counter(static_cast<double>(delivered * frameBytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamRaw)->Args({1008, 512})->Args({3852, 2680})->UseRealTime()->Iterations(20);

// The same bytes through memcpy: the bound the raw path is measured against.
void BM_MemoryCopy(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0)) * size_t(state.range(1));
    std::vector<uint8_t> source(bytes, 1), target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
    }
    state.counters["bytes_per_second"] = benchmark::Counter(
        static_cast<double>(bytes) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemoryCopy)->Args({1008, 512})->Args({3852, 2680});

} // namespace
