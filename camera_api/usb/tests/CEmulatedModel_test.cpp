#include "usb/emulated/CEmulatedModel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "usb/emulated/CQ40Model.h"
#include "usb/emulated/CQ7Q14Model.h"
#include "usb/emulated/CTestModel.h"

namespace Vt::Kelvane::Emulated {
namespace {

using namespace std::chrono_literals;
using Clock = IEmulatedModel::Clock;
using EPacing = CEmulatedModel::EPacing;
constexpr uint8_t kOut = Usb::kRequestTypeVendorOut;

// One control request to the model; true when the model took it.
bool Send(IEmulatedModel& model, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
          std::vector<uint8_t> data = {})
{
    const auto length = static_cast<uint16_t>(data.size());
    return model.HandleControl({type, request, value, index}, data, length).result ==
           EUsbResult::Success;
}

// Starts a stream in the trigger mode of pattern byte `pattern` (0x66 external).
bool StartMode(IEmulatedModel& model, uint8_t pattern)
{
    return Send(model, Usb::kRequestTypeClassInterfaceOut, 0x01, 0x0200, 1,
                std::vector<uint8_t>(32, pattern));
}

bool StartFreeRun(IEmulatedModel& model)
{
    return StartMode(model, 0x00);
}

// The model asked for frames on a clock of the test's own: times are offsets from a start.
class CScheduleProbe
{
public:
    explicit CScheduleProbe(IEmulatedModel& model) : m_xModel(model) {}

    // Whether a frame comes at `at`; when none does, *due is the offset of the next one (or
    // Clock::duration::max() when none is scheduled).
    bool FrameAt(Clock::duration at, Clock::duration* due = nullptr)
    {
        std::span<const uint8_t> frame;
        Clock::time_point next;
        const bool produced = m_xModel.NextFrame(m_xStart + at, &frame, &next);
        if (due != nullptr)
            *due = next == Clock::time_point::max() ? Clock::duration::max() : next - m_xStart;
        return produced;
    }
    // Frames that come when the model is asked every millisecond for `length`.
    unsigned FramesIn(Clock::duration length)
    {
        unsigned frames = 0;
        for (Clock::duration at{}; at < length; at += 1ms)
            frames += FrameAt(m_xOffset + at) ? 1 : 0;
        m_xOffset += length;
        return frames;
    }

private:
    IEmulatedModel& m_xModel;
    const Clock::time_point m_xStart = Clock::time_point{} + 1h;
    Clock::duration m_xOffset{};
};

SQ40ModelConfig SmallQ40()
{
    SQ40ModelConfig config;
    config.mlaMode = 2;
    return config;
}

SQ7Q14Config Q7Q14(bool q14)
{
    SQ7Q14Config config;
    config.q14 = q14;
    config.fpgaConfigured = true;
    return config;
}

// Frames come on a steady schedule: a late one keeps the ones after it in place, and one more
// than an interval late starts the schedule anew instead of a burst.
TEST(EmulatedFramePacing, FramesKeepTheirScheduleWithoutDriftOrBurst)
{
    CTestModel model("SN");
    model.SetPacing(EPacing::FixedRate, 50.0); // every 20 ms
    ASSERT_TRUE(StartFreeRun(model));
    CScheduleProbe probe(model);
    const struct
    {
        Clock::duration at;
        bool frame;
        Clock::duration due; // when no frame comes
    } steps[] = {
        {0ms, true, {}},
        {5ms, false, 20ms},
        {20ms, true, {}},
        {39ms, false, 40ms},
        {45ms, true, {}},     // 5 ms late
        {59ms, false, 60ms},  // the next one stays in its place
        {60ms, true, {}},
        {200ms, true, {}},    // far behind: one frame, not seven
        {201ms, false, 220ms},
        {220ms, true, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count());
        Clock::duration due{};
        EXPECT_EQ(probe.FrameAt(step.at, &due), step.frame);
        if (!step.frame) {
            EXPECT_EQ(due, step.due);
        }
    }
}

// A stopped stream schedules nothing; a new stream's first frame comes at once, however close
// to the last one.
TEST(EmulatedFramePacing, ANewStreamStartsAFreshSchedule)
{
    CTestModel model("SN");
    model.SetPacing(EPacing::FixedRate, 0.001); // every 1000 s
    CScheduleProbe probe(model);
    Clock::duration due{};
    EXPECT_FALSE(probe.FrameAt(0ms, &due)); // not streaming
    EXPECT_EQ(due, Clock::duration::max());
    const std::function<void()> stops[] = {
        [&] { model.StopStream(); },               // the host reset the pipe
        [&] { EXPECT_TRUE(Send(model, kOut, 0x01, 0, 0)); }, // the reset request
        [&] { EXPECT_TRUE(StartFreeRun(model)); }, // the next stream right away
    };
    Clock::duration at = 1ms;
    for (const auto& stop : stops) {
        ASSERT_TRUE(StartFreeRun(model));
        EXPECT_TRUE(probe.FrameAt(at));
        EXPECT_FALSE(probe.FrameAt(at + 1ms, &due));
        EXPECT_EQ(due, at + 1000s);
        stop();
        ASSERT_TRUE(StartFreeRun(model));
        EXPECT_TRUE(probe.FrameAt(at + 2ms));
        at += 10ms;
    }
    model.StopStream();
    EXPECT_FALSE(probe.FrameAt(at, &due));
    EXPECT_EQ(due, Clock::duration::max());
}

// The interval each camera model keeps between frames follows the requests it received: the
// frame rate, within the camera's limits, and the exposure when that is longer.
TEST(EmulatedFramePacing, IntervalFollowsTheCamerasFrameRateAndExposure)
{
    using Setup = std::function<bool(IEmulatedModel&)>;
    const auto q40 = [] { return std::make_unique<CQ40Model>("SN", SmallQ40()); };
    const auto fullQ40 = [] { return std::make_unique<CQ40Model>("SN"); };
    const auto q7 = [] { return std::make_unique<CQ7Q14Model>("SN", Q7Q14(false)); };
    const auto q14 = [] { return std::make_unique<CQ7Q14Model>("SN", Q7Q14(true)); };
    const auto none = [](IEmulatedModel&) { return true; };
    const auto request = [](uint8_t r, uint16_t value, uint16_t index,
                            std::vector<uint8_t> data = {}) {
        return [=](IEmulatedModel& model) { return Send(model, kOut, r, value, index, data); };
    };
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<CEmulatedModel>()> make;
        Setup setup;
        double seconds;
    } cases[] = {
        {"Q40 window at power-on: the maximum", q40, none, 1 / 30.0},
        {"Q40 full sensor at power-on", fullQ40, none, 1 / 7.0},
        {"Q40 at 5 fps", q40, request(0x0A, 500, 1), 0.2},
        {"Q40 above its maximum", q40, request(0x0A, 6000, 1), 1 / 30.0},
        {"Q40 below its minimum", q40, request(0x0A, 0, 1), 1.0},
        // (A r + B) / C with A 400, B 0x0102, C 10^7.
        {"Q40 exposure beyond the frame", q40, request(0x05, 25000, 0), 10000258 / 1e7},
        // At power-on the exposure is 33.3 ms, longer than the Q7's frame (46 fps) and the
        // Q14's in high-speed mode (32 fps).
        {"Q7 at power-on", q7, none, (4.3 + 10332) * 129 / 40e6},
        {"Q7 with a short exposure", q7, request(0x05, 0, 0, {0xE8, 0x03, 0x00}), 869565 / 40e6},
        // Register 73 = 10: (10 * 0.43 + r) * 129 periods of 40 MHz.
        {"Q7 exposure beyond the frame", q7, request(0x05, 0, 0, {0x00, 0x00, 0x01}),
         (4.3 + 65536) * 129 / 40e6},
        {"Q14 at power-on", q14, none, 1 / 25.0},
        {"Q14 in high-speed mode", q14, request(0x0C, 0, 0), (68 + 4 * 52066.0 + 1) * 8 / 50e6},
        {"Q14 in high-speed mode with a short exposure", q14,
         [&](IEmulatedModel& model) {
             return request(0x0C, 0, 0)(model) && request(0x05, 0, 0, {0xE8, 0x03, 0x00})(model);
         },
         1 / 32.0},
        {"Q14 at a period of 1953 x 2048", q14, request(0x0A, 0, 1953), 1953 * 2048 / 40e6},
        // Registers 82 (low byte 2) and 85 (3), P1 50 MHz, 8 bits: (68 + 4 (r - 1) + 1) 8 / P1.
        {"Q14 exposure beyond the frame", q14, request(0x05, 0, 0, {0x00, 0x00, 0x01}),
         (68 + 4 * 65535.0 + 1) * 8 / 50e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = c.make();
        ASSERT_TRUE(c.setup(*model));
        const std::chrono::duration<double> interval = model->FrameInterval();
        EXPECT_NEAR(interval.count(), c.seconds, 1e-6); // whole clock periods
    }
}

// The camera: a Q40 set to 5 fps gives 10 frames in 2 s of its clock, however often it
// is asked; a fixed rate replaces the settings, and without pacing every request gets a frame.
TEST(EmulatedFramePacing, CountsFramesOfTheSetRate)
{
    CQ40Model model("SN", SmallQ40());
    ASSERT_TRUE(Send(model, kOut, 0x0A, 500, 1));
    ASSERT_TRUE(StartFreeRun(model));
    CScheduleProbe probe(model);
    EXPECT_EQ(probe.FramesIn(2s), 10u);
    model.SetPacing(EPacing::FixedRate, 100.0);
    EXPECT_EQ(probe.FramesIn(2s), 200u);
    model.SetPacing(EPacing::Off);
    EXPECT_EQ(model.PacingInterval(), Clock::duration::zero());
    EXPECT_EQ(probe.FramesIn(100ms), 100u);
    model.SetPacing(EPacing::Settings);
    EXPECT_EQ(probe.FramesIn(2s), 10u);
}

// The Q14 stamps each frame with its clock (P2, 40 MHz) at the frame's exposure. It is asked for
// a frame every millisecond for a second of the test's clock, with a pulse on its trigger input
// every 100 ms just before in external mode: free-run frames lie a frame interval apart however
// often they are taken, and triggered ones at their pulses, unless the pulses outpace the camera:
// then its frames keep its interval and the pulses that come while one waits are lost.
TEST(EmulatedTimeStamps, Q14StampsItsClockAtEachExposure)
{
    constexpr uint64_t kStart = 3600ull * 40'000'000; // the clock at the test's start, 1 h
    constexpr uint64_t kPulse = 4'000'000;            // 100 ms
    const struct
    {
        const char* name;
        uint8_t pattern;
        EPacing::ID pacing;
        uint16_t period; // of request 0x0A, in 2048 clock periods; 0: the power-on 25 fps
        size_t frames;
        uint64_t step; // from one stamp to the next
    } cases[] = {
        {"free-run at 25 fps", 0x00, EPacing::Settings, 0, 25, 1'600'000},
        {"free-run at 25 fps, unpaced", 0x00, EPacing::Off, 0, 1000, 1'600'000},
        {"free-run at 12 fps", 0x00, EPacing::Settings, 1628, 12, 1628 * 2048},
        {"external at 25 fps", 0x66, EPacing::Settings, 0, 10, kPulse},
        {"external at 25 fps, unpaced", 0x66, EPacing::Off, 0, 10, kPulse},
        {"external at 12 fps", 0x66, EPacing::Settings, 1628, 10, kPulse},
        {"external at 5 fps", 0x66, EPacing::Settings, 3906, 5, 3906 * 2048},
    };
    const Clock::time_point start = Clock::time_point{} + 1h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQ7Q14Model model("SN", Q7Q14(true));
        model.SetPacing(c.pacing);
        ASSERT_TRUE(c.period == 0 || Send(model, kOut, 0x0A, 0, c.period));
        ASSERT_TRUE(StartMode(model, c.pattern));
        std::vector<uint64_t> stamps;
        for (Clock::duration at{}; at < 1s; at += 1ms) {
            if (at % 100ms == Clock::duration::zero())
                model.ExternalTrigger(start + at);
            std::span<const uint8_t> frame;
            Clock::time_point due;
            if (model.NextFrame(start + at, &frame, &due)) {
                uint64_t stamp = 0;
                for (size_t i = 32; i < 40; ++i)
                    stamp = stamp << 8 | frame[i];
                stamps.push_back(stamp);
            }
        }
        ASSERT_EQ(stamps.size(), c.frames);
        EXPECT_EQ(stamps[0], kStart);
        for (size_t i = 1; i < stamps.size(); ++i)
            EXPECT_EQ(stamps[i] - stamps[i - 1], c.step) << "frame " << i;
    }
}

// A Q40 frame as its definition gives it, pixel by pixel: the header (magic, output size, HDR
// byte) and the image lines in the pattern at the model's brightness, coded at a bit depth of 10.
std::vector<uint8_t> ReferenceQ40Frame(const CQ40Model& model,
                                       const CQ40Model::SFramePattern& pattern, uint64_t s)
{
    const SMosaicBrightness brightness = model.Brightness();
    const uint32_t w = model.OutputWidth(), h = model.OutputHeight();
    std::vector<uint8_t> frame(size_t(CQ40Model::kHeaderLines + h) * w, 0);
    const std::pair<size_t, uint8_t> header[] = {
        {0, 0x0A}, {1, 0xAA}, {2, 0x00}, {3, 0xA5}, {76, uint8_t(w >> 8)}, {78, uint8_t(w)},
        {92, uint8_t(h >> 8)}, {94, uint8_t(h)}, {38 + w, uint8_t(model.Hdr() != 0)}};
    for (const auto& [offset, byte] : header)
        if (offset < size_t(CQ40Model::kHeaderLines) * w)
            frame[offset] = byte;
    uint8_t* pixels = frame.data() + size_t(CQ40Model::kHeaderLines) * w;
    std::vector<uint16_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            row[x] = CQ40Model::Value10(pattern, x, y, w, h, s, brightness);
            pixels[size_t(y) * w + x] = CQ40Model::Value8(pattern, x, y, w, h, s, brightness);
        }
        if (model.Register(0x0112) == 10)
            CQ40Model::EncodeDPCM10(row.data(), w, pixels + size_t(y) * w);
    }
    return frame;
}

// The Q40 draws a frame once and then redraws only what changes: every frame still equals its
// definition across changes of window, bit depth, pattern, HDR, exposure and gain, with no bytes
// left over from a frame of another size, kind or brightness.
TEST(EmulatedFrames, Q40FramesMatchTheirDefinitionAcrossSettingChanges)
{
    using EKind = CQ40Model::SFramePattern::EKind;
    SQ40ModelConfig config;
    config.mlaMode = 2;
    config.mlaWidth = 40;
    config.mlaHeight = 8;
    CQ40Model model("SN", config);
    model.SetPacing(EPacing::Off);
    ASSERT_TRUE(StartFreeRun(model));
    CQ40Model::SFramePattern pattern;
    const auto window = [&](uint16_t width, uint16_t height) {
        return [&model, width, height] {
            std::vector<uint8_t> record(24, 0);
            const uint16_t fields[] = {4, 4, uint16_t(3 + width), uint16_t(3 + height), width,
                                       height};
            for (size_t i = 0; i < 6; ++i) {
                record[2 * i] = uint8_t(fields[i] >> 8);
                record[2 * i + 1] = uint8_t(fields[i]);
            }
            return Send(model, kOut, 0x74, 0, 0, record);
        };
    };
    const auto bits = [&](uint8_t depth) {
        return [&model, depth] { return Send(model, kOut, 0xB0, depth, 0x0112); };
    };
    const auto kind = [&](EKind k) {
        return [&model, &pattern, k] {
            pattern = {k, 200, 120, 40};
            model.SetFramePattern(pattern);
            return true;
        };
    };
    const struct
    {
        const char* name;
        std::function<bool()> change;
    } steps[] = {
        {"ramp at power-on", [] { return true; }},
        {"larger window", window(64, 16)},
        {"smaller window", window(24, 6)},
        {"10-bit ramp", bits(10)},
        {"10-bit vignetted", kind(EKind::Vignetted)},
        {"8-bit vignetted", bits(8)},
        {"flat with HDR", [&] { return kind(EKind::Flat)() && Send(model, kOut, 0xED, 1, 0); }},
        {"colour patches in a larger window", [&] {
             return kind(EKind::ColourPatches)() && window(64, 16)();
         }},
        {"10-bit ramp again, HDR off", [&] {
             return kind(EKind::Ramp)() && bits(10)() && Send(model, kOut, 0xED, 0, 0);
         }},
        {"8-bit ramp", bits(8)},
        {"8-bit ramp, twice the gain", [&] { return Send(model, kOut, 0xEA, 128, 0); }},
        {"10-bit ramp, twice the gain", bits(10)},
        {"10-bit ramp, a third of the exposure",
         [&] { return Send(model, kOut, 0x05, CQ40Model::kStartExposure / 3, 0); }},
        {"colour patches, a third of the exposure", kind(EKind::ColourPatches)},
        {"8-bit colour patches, back at the start exposure", [&] {
             return bits(8)() && Send(model, kOut, 0x05, CQ40Model::kStartExposure, 0);
         }},
        {"ramp with twice the red and half the blue gain", [&] {
             return kind(EKind::Ramp)() && Send(model, kOut, 0xB5, 512, 1) &&
                    Send(model, kOut, 0xB5, 128, 2);
         }},
        {"10-bit ramp with colour gains", bits(10)},
    };
    uint64_t sequence = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change());
        for (int i = 0; i < 3; ++i, ++sequence) {
            std::span<const uint8_t> frame;
            Clock::time_point due;
            ASSERT_TRUE(model.NextFrame(Clock::now(), &frame, &due));
            const std::vector<uint8_t> expected = ReferenceQ40Frame(model, pattern, sequence);
            ASSERT_EQ(frame.size(), expected.size());
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), expected.begin()))
                << "frame " << sequence;
        }
    }
}

// Frames follow the exposure and gains the camera was set to: the ramp's scene values scaled by
// the exposure over the start exposure times the gain over unit gain (and on the Q40 the colour
// gain of the pixel's site over 256 and the sensor's response, 0.88 on blue sites), rounded,
// saturating at 255. Each case gives the pixels of scene values 0, 1, 50, 100, 127, 128 and 255
// (in rows 0 and 2 of frame 0: green sites at even and blue sites at odd columns).
TEST(EmulatedFrames, RampFollowsExposureAndGain)
{
    const auto q40 = [] { return std::make_unique<CQ40Model>("SN", SmallQ40()); };
    const auto q7 = [] { return std::make_unique<CQ7Q14Model>("SN", Q7Q14(false)); };
    const auto q14 = [] { return std::make_unique<CQ7Q14Model>("SN", Q7Q14(true)); };
    const auto request = [](uint8_t r, uint16_t value, std::vector<uint8_t> data = {}) {
        return [=](IEmulatedModel& model) { return Send(model, kOut, r, value, 0, data); };
    };
    const auto exposure24 = [&](uint32_t r) {
        return request(0x05, 0, {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)});
    };
    const auto colourGain = [](uint16_t channel, uint16_t code) {
        return [=](IEmulatedModel& model) { return Send(model, kOut, 0xB5, code, channel); };
    };
    const auto none = [](IEmulatedModel&) { return true; };
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<CEmulatedModel>()> make;
        std::function<bool(IEmulatedModel&)> setup;
        std::array<uint8_t, 7> pixels;
    } cases[] = {
        {"Q40 at power-on", q40, none, {0, 1, 50, 100, 112, 128, 224}},
        // (400 r + 258) over 400 x 832 + 258 = 333058: r 1665 gives 2.0004.
        {"Q40 exposure twice as long", q40, request(0x05, 1665), {0, 2, 100, 200, 224, 255, 255}},
        // r 0: 258 / 333058, black.
        {"Q40 shortest exposure", q40, request(0x05, 0), {0, 0, 0, 0, 0, 0, 0}},
        {"Q40 gain code 128: twice", q40, request(0xEA, 128), {0, 2, 100, 200, 224, 255, 255}},
        {"Q40 gain code 32: half", q40, request(0xEA, 32), {0, 0, 25, 50, 56, 64, 112}},
        {"Q40 gain level 10 (code 520)", q40, request(0xEA, 520),
         {0, 7, 255, 255, 255, 255, 255}},
        {"Q40 blue gain 2 (code 512)", q40, colourGain(2, 512), {0, 2, 50, 100, 224, 128, 255}},
        {"Q40 green 1 gain 0", q40, colourGain(0, 0), {0, 1, 0, 0, 112, 0, 224}},
        {"Q40 red gain 2: no red sites in these rows", q40, colourGain(1, 512),
         {0, 1, 50, 100, 112, 128, 224}},
        {"Q40 twice the exposure at half the gain", q40,
         [&](IEmulatedModel& model) {
             return request(0x05, 1665)(model) && request(0xEA, 32)(model);
         },
         {0, 1, 50, 100, 112, 128, 224}},
        // (43 x 10 + 100 r) over 1033630: r 5163 gives 0.49992.
        {"Q7 at power-on", q7, none, {0, 1, 50, 100, 127, 128, 255}},
        {"Q7 half the exposure", q7, exposure24(5163), {0, 0, 25, 50, 63, 64, 127}},
        // Lines 4 r + 65 over 208333, gain code over 3: r 104134 gives 2.0000.
        {"Q14 at power-on", q14, none, {0, 1, 50, 100, 127, 128, 255}},
        {"Q14 exposure twice as long", q14, exposure24(104134), {0, 2, 100, 200, 254, 255, 255}},
        {"Q14 gain code 6: twice", q14, request(0xEA, 6), {0, 2, 100, 200, 254, 255, 255}},
        // r 13005: 52085 lines, 0.25001.
        {"Q14 gain code 12 at a quarter of the exposure", q14,
         [&](IEmulatedModel& model) {
             return exposure24(13005)(model) && request(0xEA, 12)(model);
         },
         {0, 1, 50, 100, 127, 128, 255}},
    };
    constexpr uint32_t kScene[7] = {0, 1, 50, 100, 127, 128, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CEmulatedModel> model = c.make();
        model->SetPacing(EPacing::Off);
        ASSERT_TRUE(c.setup(*model));
        ASSERT_TRUE(StartFreeRun(*model));
        std::span<const uint8_t> frame;
        Clock::time_point due;
        ASSERT_TRUE(model->NextFrame(Clock::now(), &frame, &due));
        // Both models have 4 header lines; scene value v lies at (v, 0), or at (v - 6, 2) beyond
        // a line.
        const auto* q40Model = dynamic_cast<const CQ40Model*>(model.get());
        const uint32_t width = q40Model != nullptr ? q40Model->OutputWidth() : 256;
        const uint8_t* pixels = frame.data() + size_t(CQ40Model::kHeaderLines) * width;
        std::array<uint8_t, 7> seen{};
        for (size_t i = 0; i < seen.size(); ++i) {
            const uint32_t y = kScene[i] < width ? 0 : 2;
            seen[i] = pixels[size_t(y) * width + kScene[i] - 3 * y];
        }
        EXPECT_EQ(seen, c.pixels);
    }
}

// The Q40's sensor takes the grey scene in at a response of its own: at unit colour gains red
// 0.7 and blue 0.88 of green, rounded; colour gains of 366 and 291 (over 256) make up for it. The
// cases give the sites green 1, blue, red and green 2 at (100, 0) to (101, 1) of frame 0, scene
// values 100, 101, 103 and 104.
TEST(EmulatedFrames, Q40SitesTakeTheSceneInAtTheSensorsResponse)
{
    const struct
    {
        const char* name;
        uint16_t redGain, blueGain;
        std::array<uint8_t, 4> pixels;
    } cases[] = {
        {"unit colour gains", 256, 256, {100, 89, 72, 104}},
        {"colour gains that make up for the response", 366, 291, {100, 101, 103, 104}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQ40Model model("SN", SmallQ40());
        model.SetPacing(EPacing::Off);
        ASSERT_TRUE(Send(model, kOut, 0xB5, c.redGain, 1));
        ASSERT_TRUE(Send(model, kOut, 0xB5, c.blueGain, 2));
        ASSERT_TRUE(StartFreeRun(model));
        std::span<const uint8_t> frame;
        Clock::time_point due;
        ASSERT_TRUE(model.NextFrame(Clock::now(), &frame, &due));
        const uint32_t width = model.OutputWidth();
        const uint8_t* pixels = frame.data() + size_t(CQ40Model::kHeaderLines) * width;
        const std::array<uint8_t, 4> seen{pixels[100], pixels[101], pixels[width + 100],
                                          pixels[width + 101]};
        EXPECT_EQ(seen, c.pixels);
    }
}

} // namespace
} // namespace Vt::Kelvane::Emulated
