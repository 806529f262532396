// Streams an emulated Q40 through the camera API's real frame path (its receive, frame and
// image-core threads) with raw frames and a callback that only counts, and measures that path
// beside a plain memory copy of the same bytes.
//
// Run in a release tree with three CPUs of one's choosing, as quiet as possible:
//   taskset -c 4-6 build/bench/bin/stream_bench --benchmark_repetitions=3
//       --benchmark_counters_tabular=true
// The path's three threads run on the first `cores` (1 or 2) of the process's CPUs, the
// emulated camera's producer thread on the next one, as a USB controller works beside the CPU.
//
// One run per case: the camera produces `warmup` + `frames` frames; the measurement starts once
// `warmup` frames reached the callback and ends when the camera's last frame went through. With
// pacing off (`usb3` 0) the camera outruns the path's slowest thread, so frames it cannot take
// in time are dropped as a camera's would be; with `usb3` 1 it sends frames at USB 3's
// practical rate (400 MB/s), where a path that keeps up drops none. Sizes: 41 MP (7716 x 5364),
// 10 MP (3858 x 2682), 2 MP (1928 x 1080). Counters:
//   path_GBps         image bytes delivered to the callback per CPU-second of the path's threads
//                     (VtReceive, VtFrame, VtImageCore, read from their CPU clocks); 1 GB = 1e9 B
//   memcpy_GBps       the same bytes through memcpy between cold frame-sized buffers, per
//                     CPU-second of the copying thread: the cost of one copy
//   emulator_GBps     image bytes per CPU-second of the emulated camera's producer thread
//                     (VtEmulated): not part of the path, shown to prove it is not the bound
//   dropped           frames the camera produced after the warm-up's last delivered frame that
//                     never reached the callback (told by the frame numbers the camera stamps)
//   dropped_warmup    the same up to that frame (the loop's images get their memory when the
//                     stream starts; the image core's working image takes it on the first frame)
//   peak_MiB          peak resident memory of the process while streaming (VmHWM, reset before
//                     the stream starts); includes the emulated camera's rendered frame
//   faults_per_frame  minor page faults of the process per measured frame (after the warm-up)
//   frames            frames delivered while measuring
//   receive_ms        CPU milliseconds of the receive thread per measured frame
//   frame_ms          CPU milliseconds of the frame thread per measured frame

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "STimingPolicy.h"
#include "Vt/Kelvane/ECamProperty.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "core/CKelvaneCore.h"
#include "device/CKelvaneDevice_Q40.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ40Model.h"

namespace {

using namespace Vt::Kelvane;
using namespace std::chrono_literals;

constexpr std::string_view kPathThreads[] = {"VtReceive", "VtFrame", "VtImageCore"};
constexpr std::string_view kReceiveThread[] = {"VtReceive"};
constexpr std::string_view kFrameThread[] = {"VtFrame"};
constexpr std::string_view kEmulatorThreads[] = {"VtEmulated"};
constexpr size_t kColdBytes = size_t{256} << 20; // the memcpy's buffers together

// Frames that reached the callback, and the camera's number of the latest one: the emulated
// camera's ramp starts each frame with its number's low byte.
struct SDelivered
{
    std::mutex lock;
    std::condition_variable changed;
    uint64_t frames = 0;   // guarded by lock
    uint64_t sequence = 0; // guarded by lock
} g_delivered;

EImageStatus::ID CountFrame(void*, unsigned, unsigned, unsigned, unsigned, void* data)
{
    {
        std::lock_guard guard(g_delivered.lock);
        const uint8_t low = *static_cast<const uint8_t*>(data);
        g_delivered.sequence = g_delivered.frames == 0
                                   ? low
                                   : g_delivered.sequence +
                                         static_cast<uint8_t>(low - g_delivered.sequence);
        ++g_delivered.frames;
    }
    g_delivered.changed.notify_all();
    return EImageStatus::Processed;
}

double Seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds used so far by the process's threads of these names (their per-thread CPU clocks).
template <size_t N>
double ThreadCpuSeconds(const std::string_view (&names)[N])
{
    double seconds = 0.0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (std::find(std::begin(names), std::end(names), comm) == std::end(names))
            continue;
        // The kernel's clock id of a thread's CPU time, made as pthread_getcpuclockid makes it.
        const auto tid = static_cast<unsigned>(std::stoul(task.path().filename().string()));
        const auto clock = static_cast<clockid_t>(~tid << 3 | 6u);
        timespec used{};
        if (clock_gettime(clock, &used) == 0)
            seconds += Seconds(used);
    }
    return seconds;
}

// Puts the process's threads of these names on the given CPUs.
template <size_t N>
void PinThreads(const std::string_view (&names)[N], const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (std::find(std::begin(names), std::end(names), comm) == std::end(names))
            continue;
        const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        sched_setaffinity(tid, sizeof set, &set);
    }
}

// The CPUs the process may use, in order.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The process's peak resident memory in MiB; ResetPeakMemory starts it again from now.
double PeakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // in kB
    return 0.0;
}

void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// CPU seconds of this thread for memcpy of `bytes` `count` times between cold buffers.
double ColdCopySeconds(size_t bytes, uint64_t count)
{
    const size_t buffers = std::max<size_t>(4, (kColdBytes / bytes + 1) & ~size_t{1});
    std::vector<std::vector<uint8_t>> pool(buffers, std::vector<uint8_t>(bytes, 1)); // faulted in
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (uint64_t i = 0; i < count; ++i) {
        // Pairs in turn: a source was last touched buffers / 2 copies ago.
        const size_t pair = 2 * (i % (buffers / 2));
        std::memcpy(pool[pair + 1].data(), pool[pair].data(), bytes);
        benchmark::DoNotOptimize(pool[pair + 1].data());
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return Seconds(end) - Seconds(start);
}

// Arguments: image width, height, warm-up frames, measured frames, USB 3 pacing, path cores.
void BM_StreamPath(benchmark::State& state)
{
    STimingPolicy policy = GetTimingPolicy();
    policy.restartGap = 1ms;
    policy.closePause = 1ms;
    SetTimingPolicy(policy);
    const auto width = static_cast<uint16_t>(state.range(0));
    const auto height = static_cast<uint16_t>(state.range(1));
    const auto warmUp = static_cast<uint64_t>(state.range(2));
    const auto measured = static_cast<uint64_t>(state.range(3));
    const uint64_t imageBytes = uint64_t{width} * height;
    const bool usb3Rate = state.range(4) != 0;
    const auto pathCores = static_cast<size_t>(state.range(5));
    constexpr double kUsb3BytesPerSecond = 400e6;
    const std::vector<int> cpus = AllowedCpus();
    if (cpus.size() < pathCores) {
        state.SkipWithError("fewer CPUs than the path's cores");
        return;
    }
    const std::vector<int> pathCpus(cpus.begin(), cpus.begin() + static_cast<long>(pathCores));
    const std::vector<int> emulatorCpus{cpus.size() > pathCores ? cpus[pathCores] : cpus.back()};

    for (auto _ : state) {
        Emulated::SQ40ModelConfig config;
        config.mlaMode = 2; // the camera dictates its window: width x height image lines
        config.mlaWidth = width;
        config.mlaHeight = height;
        auto q40 = std::make_unique<Emulated::CQ40Model>("BENCH", config);
        if (usb3Rate)
            q40->SetPacing(Emulated::CQ40Model::EPacing::FixedRate,
                           kUsb3BytesPerSecond / static_cast<double>(imageBytes));
        else
            q40->SetPacing(Emulated::CQ40Model::EPacing::Off); // as fast as the host takes frames
        q40->SetFrameLimit(static_cast<long long>(warmUp + measured));
        auto camera = std::make_shared<Emulated::CEmulatedCamera>(std::move(q40), "BENCH");
        const auto produced = [&] {
            uint64_t frames = 0;
            camera->WithModel([&](Emulated::IEmulatedModel& model) {
                frames = dynamic_cast<Emulated::CEmulatedModel&>(model).FramesProduced();
            });
            return frames;
        };
        Emulated::CEmulatedBus bus;
        bus.Attach(camera);
        bus.Count(); // enumerates: Open takes an index of the last count
        CKelvaneCore core(false);
        core.Init();
        CKelvaneDevice_Q40 device(bus.Open(0));
        device.SetCore(&core);
        device.RegisterCallback(nullptr, &CountFrame);
        {
            std::lock_guard guard(g_delivered.lock);
            g_delivered.frames = 0;
        }
        ResetPeakMemory();
        if (!device.Open() ||
            !device.SetProperty(ECamProperty::ImageFormat, static_cast<int>(EImageFormat::Raw)) ||
            !device.StartStream(ECamTriggerMode::FreeRun)) {
            state.SkipWithError(("the emulated camera did not stream: error " +
                                 std::to_string(device.GetLastError()))
                                    .c_str());
            return;
        }
        PinThreads(kPathThreads, pathCpus);
        PinThreads(kEmulatorThreads, emulatorCpus);
        // Waits until `done` holds for the frames delivered, or the camera produced its last
        // frame and nothing arrived for a second (the rest was dropped).
        const auto waitDelivered = [&](auto done) {
            std::unique_lock guard(g_delivered.lock);
            uint64_t seen = g_delivered.frames;
            auto quietSince = std::chrono::steady_clock::now();
            while (!done(g_delivered.frames)) {
                g_delivered.changed.wait_for(guard, 50ms);
                const auto now = std::chrono::steady_clock::now();
                if (g_delivered.frames != seen) {
                    seen = g_delivered.frames;
                    quietSince = now;
                } else if (now - quietSince > 1s) {
                    guard.unlock();
                    const bool finished = produced() >= warmUp + measured;
                    guard.lock();
                    if (finished || now - quietSince > 60s)
                        break;
                }
            }
            return g_delivered.frames;
        };

        const uint64_t startFrames = waitDelivered([&](uint64_t n) { return n >= warmUp; });
        uint64_t startSequence = 0; // the camera's number of the last frame of the warm-up
        {
            std::lock_guard guard(g_delivered.lock);
            startSequence = g_delivered.sequence;
        }
        const double pathStart = ThreadCpuSeconds(kPathThreads);
        const double receiveStart = ThreadCpuSeconds(kReceiveThread);
        const double frameStart = ThreadCpuSeconds(kFrameThread);
        const double emulatorStart = ThreadCpuSeconds(kEmulatorThreads);
        const long faultsStart = MinorFaults();
        const uint64_t endFrames =
            waitDelivered([&](uint64_t n) { return n >= warmUp + measured; });
        const double pathSeconds = ThreadCpuSeconds(kPathThreads) - pathStart;
        const double receiveSeconds = ThreadCpuSeconds(kReceiveThread) - receiveStart;
        const double frameSeconds = ThreadCpuSeconds(kFrameThread) - frameStart;
        const double emulatorSeconds = ThreadCpuSeconds(kEmulatorThreads) - emulatorStart;
        const long faults = MinorFaults() - faultsStart;
        const double peak = PeakMemoryMiB();
        const uint64_t producedFrames = produced();
        device.StopStream();
        device.Close();

        const uint64_t frames = endFrames - startFrames;
        const double bytes = static_cast<double>(frames * imageBytes);
        const double copySeconds = ColdCopySeconds(imageBytes, frames);
        const auto perSecond = [](double value, double seconds) {
            return seconds > 0.0 ? value / seconds : 0.0;
        };
        state.counters["path_GBps"] = perSecond(bytes, pathSeconds) / 1e9;
        state.counters["memcpy_GBps"] = perSecond(bytes, copySeconds) / 1e9;
        state.counters["emulator_GBps"] = perSecond(bytes, emulatorSeconds) / 1e9;
        // Frames the camera numbered up to the warm-up's last delivered one, and after it.
        const uint64_t warmUpProduced = startSequence + 1;
        const uint64_t laterProduced = producedFrames - std::min(producedFrames, warmUpProduced);
        const uint64_t laterDelivered = endFrames - startFrames;
        state.counters["dropped"] =
            static_cast<double>(laterProduced - std::min(laterProduced, laterDelivered));
        state.counters["dropped_warmup"] =
            static_cast<double>(warmUpProduced - std::min(warmUpProduced, startFrames));
        state.counters["peak_MiB"] = peak;
        state.counters["faults_per_frame"] =
            frames > 0 ? static_cast<double>(faults) / static_cast<double>(frames) : 0.0;
        state.counters["frames"] = static_cast<double>(frames);
        const auto msPerFrame = [&](double seconds) {
            return frames > 0 ? seconds * 1e3 / static_cast<double>(frames) : 0.0;
        };
        state.counters["receive_ms"] = msPerFrame(receiveSeconds);
        state.counters["frame_ms"] = msPerFrame(frameSeconds);
    }
}
BENCHMARK(BM_StreamPath)
    ->ArgNames({"width", "height", "warmup", "frames", "usb3", "cores"})
    ->ArgsProduct({{7716}, {5364}, {10}, {60}, {0}, {1, 2}})
    ->ArgsProduct({{3858}, {2682}, {10}, {120}, {0}, {1, 2}})
    ->ArgsProduct({{7716}, {5364}, {10}, {40}, {1}, {1, 2}})
    ->ArgsProduct({{3858}, {2682}, {10}, {120}, {1}, {1, 2}})
    ->ArgsProduct({{1928}, {1080}, {20}, {400}, {1}, {1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
