#include "device/CKelvaneDevice_Q40.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CLogWriter.h"
#include "STimingPolicy.h"
#include "Vt/Interop/Runtime28/EPixelType.h"
#include "Vt/Testing/CHold.h"
#include "Vt/Testing/ErrorCodes.h"
#include "Vt/Testing/Eventually.h"
#include "Vt/Testing/ShortPauses.h"
#include "core/CKelvaneCore.h"
#include "device/SProcessingSettings.h"
#include "support/tests/TestFolders.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ40Model.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono_literals;
using Emulated::CEmulatedCamera;
using Emulated::CQ40Model;
using P = ECamProperty;
using Vt::Testing::Eventually;

// What the callback saw of one frame.
struct SDelivered
{
    unsigned width = 0;
    unsigned height = 0;
    unsigned pixelType = 0;
    bool intact = false;
    uint8_t sequence = 0;
    std::vector<uint8_t> pixels; // kept when the sink keeps them
};

class CFrameSink
{
public:
    static EImageStatus::ID Callback(void* context, unsigned width, unsigned height,
                                     unsigned pixelType, unsigned, void* data)
    {
        auto& sink = *static_cast<CFrameSink*>(context);
        const auto* pixels = static_cast<const uint8_t*>(data);
        SDelivered frame{width, height, pixelType, false, 0, {}};
        {
            const std::lock_guard lock(sink.m_xLock);
            frame.intact = CQ40Model::CheckPixels(pixels, width, height, &frame.sequence,
                                                  sink.m_xBrightness);
            if (sink.m_bKeepPixels)
                frame.pixels.assign(pixels, pixels + size_t(width) * height);
            sink.m_vFrames.push_back(std::move(frame));
        }
        sink.m_xChanged.notify_all();
        std::unique_lock lock(sink.m_xLock);
        sink.m_xChanged.wait(lock, [&] { return !sink.m_bHold; });
        return EImageStatus::Processed;
    }
    // While held, a callback returns only after Release (its frame is recorded at once).
    void Hold()
    {
        const std::lock_guard lock(m_xLock);
        m_bHold = true;
    }
    void Release()
    {
        {
            const std::lock_guard lock(m_xLock);
            m_bHold = false;
        }
        m_xChanged.notify_all();
    }
    // The brightness the frames are checked at (at first the start settings', the sensor's
    // response).
    void SetBrightness(Emulated::SMosaicBrightness brightness)
    {
        const std::lock_guard lock(m_xLock);
        m_xBrightness = brightness;
    }
    // Keeps every frame's pixels, for checks at settings that change while streaming.
    void KeepPixels()
    {
        const std::lock_guard lock(m_xLock);
        m_bKeepPixels = true;
    }
    // Generous: a full-sensor frame (41 MB) takes half a minute under ThreadSanitizer on a
    // loaded machine.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 120s)
    {
        std::unique_lock lock(m_xLock);
        return m_xChanged.wait_for(lock, timeout, [&] { return m_vFrames.size() >= count; });
    }
    SDelivered Frame(size_t index)
    {
        const std::lock_guard lock(m_xLock);
        return m_vFrames.at(index);
    }
    std::vector<SDelivered> Frames()
    {
        const std::lock_guard lock(m_xLock);
        return m_vFrames;
    }

private:
    std::mutex m_xLock;
    std::condition_variable m_xChanged;
    std::vector<SDelivered> m_vFrames;     // guarded by m_xLock
    Emulated::SMosaicBrightness m_xBrightness = CQ40Model::kResponse; // guarded by m_xLock
    bool m_bKeepPixels = false;            // guarded by m_xLock
    bool m_bHold = false;                  // guarded by m_xLock
};

// Every frame intact, of the expected size and the camera's own Bayer layout, in order.
void ExpectIntactInOrder(const std::vector<SDelivered>& frames, unsigned width, unsigned height)
{
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].intact) << "frame " << i;
        EXPECT_EQ(frames[i].width, width);
        EXPECT_EQ(frames[i].height, height);
        EXPECT_EQ(frames[i].pixelType, unsigned{EPixelType::BayerGB});
        if (i > 0) {
            const auto step = static_cast<uint8_t>(frames[i].sequence - frames[i - 1].sequence);
            EXPECT_TRUE(step > 0 && step < 128) << "frame " << i;
        }
    }
}

// A Q40 whose frame thread the test can hold in the delivery of a frame, with the frame out of
// the ring.
class CHoldableQ40 final : public CKelvaneDevice_Q40
{
public:
    using CKelvaneDevice_Q40::CKelvaneDevice_Q40;
    ~CHoldableQ40() override { _EndThreads(); } // the frame thread calls the override below
    // The next frame's delivery waits in hold until the test opens it.
    void HoldNextFrame(Vt::Testing::CHold* hold) { m_pxHold = hold; }

protected:
    bool _FinishFrameInfo(const unsigned char* header, uint32_t length, SFrameInfo* info) override
    {
        if (Vt::Testing::CHold* hold = m_pxHold.exchange(nullptr))
            hold->Enter();
        return CKelvaneDevice_Q40::_FinishFrameInfo(header, length, info);
    }

private:
    std::atomic<Vt::Testing::CHold*> m_pxHold{nullptr};
};

class CKelvaneDeviceQ40Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("VT_USB_VENDOR_ID");
        STimingPolicy policy = Vt::Testing::ShortPauses(m_xSaved);
        policy.transferWait = 20ms;
        policy.receiveRunPoll = 20ms;
        policy.controlTransfer = 100ms;
        SetTimingPolicy(policy);
        ASSERT_TRUE(m_xCore.Init());
    }
    void TearDown() override
    {
        m_pDevice.reset();
        SetTimingPolicy(m_xSaved);
    }

    // A camera of config, opened (or not) with the callback registered.
    bool Make(Emulated::SQ40ModelConfig config, bool open = true)
    {
        m_pCamera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CQ40Model>("SN-Q40-1", config), "SN-Q40-1");
        m_xBus.Attach(m_pCamera);
        m_pDevice = std::make_unique<CHoldableQ40>(m_xBus.Open(m_xBus.Count() - 1));
        m_pDevice->SetCore(&m_xCore);
        m_pDevice->RegisterCallback(&m_xSink, &CFrameSink::Callback);
        return !open || m_pDevice->Open();
    }
    static Emulated::SQ40ModelConfig Small(uint32_t mla = 2)
    {
        Emulated::SQ40ModelConfig config;
        config.mlaMode = mla;
        return config;
    }
    template <class R>
    auto Model(R (CQ40Model::*getter)() const)
    {
        std::decay_t<R> value{};
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            value = (dynamic_cast<CQ40Model&>(model).*getter)();
        });
        return value;
    }
    // Paces the camera at a fixed rate in place of its settings.
    void PaceAt(double fps)
    {
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            dynamic_cast<CQ40Model&>(model).SetPacing(CQ40Model::EPacing::FixedRate, fps);
        });
    }
    std::vector<EError::ID> Codes() { return Vt::Testing::TakeErrorCodes(*m_pDevice); }
    int Int(P::ID id)
    {
        int value = -1;
        EXPECT_TRUE(m_pDevice->GetProperty(id, &value)) << id;
        return value;
    }
    double Double(P::ID id)
    {
        double value = -1;
        EXPECT_TRUE(m_pDevice->GetProperty(id, &value)) << id;
        return value;
    }
    long long Lost()
    {
        long long value = -1;
        EXPECT_TRUE(m_pDevice->GetProperty(P::LostFrames, &value));
        return value;
    }
    // One frame per trigger of mode, each awaited.
    void TriggerFrames(ECamTriggerMode::ID mode, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const size_t before = m_xSink.Frames().size();
            if (mode == ECamTriggerMode::SoftwareSingle)
                ASSERT_TRUE(m_pDevice->SoftwareTrigger());
            else if (mode == ECamTriggerMode::External)
                m_pCamera->ExternalTrigger();
            ASSERT_TRUE(m_xSink.WaitFor(before + 1)) << "trigger " << i;
        }
    }

    const STimingPolicy m_xSaved = GetTimingPolicy();
    CKelvaneCore m_xCore{false};
    CFrameSink m_xSink;
    Emulated::CEmulatedBus m_xBus;
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    std::unique_ptr<CHoldableQ40> m_pDevice;
};

TEST_F(CKelvaneDeviceQ40Test, OpenReadsConfigurationAndGeometry)
{
    ASSERT_TRUE(Make(Small()));
    EXPECT_EQ(Int(P::ImageWidth), 252);
    EXPECT_EQ(Int(P::ImageHeight), 64);
    EXPECT_EQ(Int(P::RawPixelType), EPixelType::BayerGB);
    EXPECT_EQ(Int(P::IsColor), 1);
    EXPECT_EQ(Int(P::CameraType), 42);
    EXPECT_EQ(Int(P::CanSetResolution), 0);
    EXPECT_EQ(Int(P::Reserved75), 1);
    EXPECT_EQ(Int(P::NameLength), 13);
    EXPECT_EQ(Int(P::DataType), 0x1401);
    char text[64];
    char* buffer = text;
    ASSERT_TRUE(m_pDevice->GetProperty(P::Name, &buffer, sizeof text));
    EXPECT_STREQ(text, "Q40 emulated");
    // A short buffer gets a cut, terminated text.
    ASSERT_TRUE(m_pDevice->GetProperty(P::SerialNumber, &buffer, 4));
    EXPECT_STREQ(text, "SN-");
    ASSERT_TRUE(m_pDevice->GetProperty(P::FirmwareVersion, &buffer, sizeof text));
    EXPECT_STREQ(text, "1.2.3.4");
    int low = 0, high = 0;
    ASSERT_TRUE(m_pDevice->GetPropertyRange(P::Focus, &low, &high));
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 900);
    ASSERT_TRUE(m_pDevice->GetPropertyRange(P::GainLevel, &low, &high));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 10);
    double minimum = 0, maximum = 0;
    ASSERT_TRUE(m_pDevice->GetPropertyRange(P::FrameRate, &minimum, &maximum));
    EXPECT_DOUBLE_EQ(minimum, 1.0);
    EXPECT_DOUBLE_EQ(maximum, 30.0);
    ASSERT_TRUE(m_pDevice->GetPropertyRange(P::Exposure, &minimum, &maximum));
    const CQ40Model::SConfig timing;
    const double lineTime = double(timing.coefficientA) / timing.divisorC;
    EXPECT_DOUBLE_EQ(minimum, (timing.coefficientA + timing.exposureOffsetB) / double(timing.divisorC));
    EXPECT_DOUBLE_EQ(maximum, (double(timing.coefficientA) * timing.maxExposureRegister +
                               timing.exposureOffsetB) / timing.divisorC);
    // The camera's step is one line time: an exposure set comes back within one step.
    for (const double seconds : {0.001, 0.005, 0.02, 0.05, 1.0, 2.0}) {
        double exposure = 0;
        ASSERT_TRUE(m_pDevice->SetProperty(P::Exposure, seconds)) << seconds;
        ASSERT_TRUE(m_pDevice->GetProperty(P::Exposure, &exposure));
        EXPECT_NEAR(exposure, seconds, lineTime) << seconds;
    }
    EXPECT_EQ(Model(&CQ40Model::GainCode), 64); // level 1 at open
    EXPECT_TRUE(Codes().empty());
    m_pCamera->ClearRequestLog();
    EXPECT_TRUE(m_pDevice->Open()); // a second open sends nothing
    EXPECT_TRUE(m_pCamera->RequestLog().empty());
}

// Open logs the configuration record as it stands before the geometry is known.
TEST_F(CKelvaneDeviceQ40Test, OpenLogsTheConfigurationRecord)
{
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / ("vt_q40_log_" + std::to_string(::getpid()));
    fs::remove_all(data);
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> savedData =
        oldData ? std::optional<std::string>(oldData) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    CLogWriter& writer = CLogWriter::Instance();
    const int level = writer.GetLevel();
    writer.SetLevel(2);
    const bool opened = Make(Small());
    writer.SetLevel(level);
    if (savedData)
        ::setenv("XDG_DATA_HOME", savedData->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    std::stringstream log;
    log << std::ifstream(data / "Veltano GmbH" / "KelvaneApi.1.0" / "KelvaneAPI.1.0.log").rdbuf();
    fs::remove_all(data);
    ASSERT_TRUE(opened);

    const char* lines[] = {
        "\n# m_pxCamConfig readout:\n######################\n",
        " # name: Q40 emulated\n",
        " # serialNumber: SN-Q40-1\n",
        " # pixel X: 0\n",
        " # pixel Y: 0\n",
        " # color: 1\n",
        " # bayer pattern: 3\n",
        " # color depth: 8\n",
        " # camera: Q42\n",
    };
    const std::string text = log.str();
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << line << "\n" << text;
    }
}

TEST_F(CKelvaneDeviceQ40Test, OpenRefusesAWindowRecordThatCannotBeAFrame)
{
    Emulated::SQ40ModelConfig config = Small(1);
    config.mlaWidth = 0;
    ASSERT_FALSE(Make(config));
    EXPECT_EQ(Codes(), (std::vector{EError::CameraModeInfoReadFail, EError::CameraError}));
}

TEST_F(CKelvaneDeviceQ40Test, StreamsInEachTriggerMode)
{
    ASSERT_TRUE(Make(Small()));
    PaceAt(100); // the core's loop of two keeps up
    for (const auto mode :
         {ECamTriggerMode::FreeRun, ECamTriggerMode::SoftwareSingle, ECamTriggerMode::External}) {
        SCOPED_TRACE(mode);
        const size_t before = m_xSink.Frames().size();
        ASSERT_TRUE(m_pDevice->StartStream(mode));
        EXPECT_EQ(Int(P::StreamRunning), 1);
        if (mode == ECamTriggerMode::FreeRun) {
            ASSERT_TRUE(m_xSink.WaitFor(before + 5));
        } else {
            TriggerFrames(mode, 3);
        }
        ASSERT_TRUE(m_pDevice->StopStream());
        EXPECT_EQ(Int(P::StreamRunning), 0);
        const auto frames = m_xSink.Frames();
        ExpectIntactInOrder({frames.begin() + static_cast<long>(before), frames.end()}, 252, 64);
        if (mode != ECamTriggerMode::FreeRun) {
            EXPECT_EQ(frames.size(), before + 3); // one frame per trigger
        }
    }
    EXPECT_TRUE(Codes().empty());
}

// A client polls the stream's counters and rates while the receive, frame and processing
// threads write them (ThreadSanitizer checks this test for races).
TEST_F(CKelvaneDeviceQ40Test, PropertiesPolledWhileStreaming)
{
    ASSERT_TRUE(Make(Small()));
    PaceAt(200);
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    int transfers = 0;
    for (size_t polls = 0; m_xSink.Frames().size() < 10; ++polls) {
        ASSERT_LT(polls, 1000000u) << "no frames";
        for (const P::ID id : {P::FrameRateReceived, P::FrameRateHeader, P::FrameRateTimestamp,
                               P::FrameRateCallback}) {
            double rate = -1;
            ASSERT_TRUE(m_pDevice->GetProperty(id, &rate)) << id;
            EXPECT_GE(rate, 0) << id;
        }
        for (const P::ID id : {P::FrameCount, P::TransferErrorCount, P::StreamRunning})
            Int(id);
        const int now = Int(P::TransferCount);
        EXPECT_GE(now, transfers);
        transfers = now;
        std::this_thread::yield();
    }
    ASSERT_TRUE(m_pDevice->StopStream());
    EXPECT_GT(Int(P::TransferCount), 0);
    ExpectIntactInOrder(m_xSink.Frames(), 252, 64);
}

// A steady stream's rates lie in a broad band around its pace (a loaded machine moves them, the
// arithmetic is the rate meter's test), the Q40 reports no rate of its own, and its frame count
// is the frames received; once it stops, every rate is 0 and the counts stay.
TEST_F(CKelvaneDeviceQ40Test, SteadyStreamCountsFramesAndMeasuresItsRates)
{
    ASSERT_TRUE(Make(Small()));
    constexpr double kPace = 30;
    PaceAt(kPace);
    const P::ID rates[] = {P::FrameRateReceived, P::FrameRateHeader, P::FrameRateCallback,
                           P::FrameRateTimestamp, P::FrameRateCamera};
    for (int run = 0; run < 2; ++run) { // a second stream starts from 0 again
        SCOPED_TRACE(run);
        const size_t before = m_xSink.Frames().size();
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
        ASSERT_TRUE(m_xSink.WaitFor(before + 45)); // the start lies more than a second back
        for (const P::ID id : {P::FrameRateReceived, P::FrameRateHeader, P::FrameRateCallback}) {
            const double rate = Double(id);
            EXPECT_GT(rate, kPace / 2) << id;
            EXPECT_LT(rate, kPace * 2) << id;
        }
        EXPECT_EQ(Double(P::FrameRateTimestamp), 0.0);
        EXPECT_EQ(Double(P::FrameRateCamera), 0.0);
        ASSERT_TRUE(m_pDevice->StopStream());
        const size_t delivered = m_xSink.Frames().size() - before;
        // Received: the delivered frames, those a loaded machine lost at the full loop, and
        // those the stop took from the loop and the core.
        EXPECT_GE(Int(P::FrameCount), int(delivered));
        EXPECT_LE(Int(P::FrameCount), int(delivered) + int(Lost()) + 3);
        for (const P::ID id : rates)
            EXPECT_EQ(Double(id), 0.0) << id;
    }
    EXPECT_TRUE(Codes().empty());
}

// A stream that stops delivering while it runs (an external trigger that comes no more) reads
// no rate within about a second.
TEST_F(CKelvaneDeviceQ40Test, StalledStreamReadsNoRate)
{
    ASSERT_TRUE(Make(Small()));
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::External));
    TriggerFrames(ECamTriggerMode::External, 3);
    for (const P::ID id : {P::FrameRateReceived, P::FrameRateHeader, P::FrameRateCallback})
        EXPECT_TRUE(Eventually([&] { return Double(id) == 0.0; })) << id;
    EXPECT_EQ(Int(P::StreamRunning), 1);
    ASSERT_TRUE(m_pDevice->StopStream());
    EXPECT_TRUE(Codes().empty());
}

// Frames the camera sent that no callback received count as lost, each once: those a full
// loop refused while the callback held the image core, one a failed transfer cut, and those
// that waited in the ring for the frame thread when a failed transfer reset it; the frame after
// a failed one comes whole. Every frame sent is delivered or lost.
TEST_F(CKelvaneDeviceQ40Test, CountsTheFramesNoCallbackReceived)
{
    ASSERT_TRUE(Make(Small()));
    m_xSink.Hold();
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
    int sent = 0;
    const auto trigger = [&] {
        ++sent;
        return m_pDevice->SoftwareTrigger();
    };
    ASSERT_TRUE(trigger());
    ASSERT_TRUE(m_xSink.WaitFor(1)); // held in its callback
    // The loop takes two frames; the next three are lost.
    for (int frame = 2; frame <= 6; ++frame) {
        ASSERT_TRUE(trigger());
        ASSERT_TRUE(Eventually([&] { return Int(P::FrameCount) == frame; })) << frame;
    }
    ASSERT_TRUE(Eventually([&] { return Lost() == 3; })) << Lost();
    m_xSink.Release();
    ASSERT_TRUE(m_xSink.WaitFor(3));
    // A transfer that fails loses its frame; the next frame comes whole.
    m_pCamera->InjectStreamFault({Emulated::EStreamFault::TransferError, 0, 2, 0});
    ASSERT_TRUE(trigger());
    ASSERT_TRUE(Eventually([&] { return Lost() == 4; })) << Lost();
    ASSERT_TRUE(trigger());
    ASSERT_TRUE(m_xSink.WaitFor(4));
    // With the frame thread held in a delivery, three frames wait in the ring when the fourth
    // one's transfer fails: all four are lost, and the frame held comes through.
    Vt::Testing::CHold delivery;
    m_pDevice->HoldNextFrame(&delivery);
    ASSERT_TRUE(trigger());
    ASSERT_TRUE(delivery.WaitEntered());
    m_pCamera->InjectStreamFault({Emulated::EStreamFault::TransferError, 3, 2, 0});
    for (int frame = 0; frame < 4; ++frame)
        ASSERT_TRUE(trigger());
    ASSERT_TRUE(Eventually([&] { return Lost() == 8; })) << Lost();
    delivery.Open();
    ASSERT_TRUE(m_xSink.WaitFor(5));
    ASSERT_TRUE(trigger());
    ASSERT_TRUE(m_xSink.WaitFor(6));
    ASSERT_TRUE(m_pDevice->StopStream());

    EXPECT_EQ(sent, 14);
    EXPECT_EQ(m_xSink.Frames().size() + Lost(), size_t(sent));
    EXPECT_EQ(Lost(), 8);
    EXPECT_EQ(Int(P::LostFrames), 8);
    EXPECT_EQ(Int(P::FrameCount), 9); // all but the cut ones and those the reset took
    int errors = 0;
    EXPECT_TRUE(m_pDevice->GetProperty(P::TransferErrorCount, &errors));
    EXPECT_EQ(errors, 2);
    ExpectIntactInOrder(m_xSink.Frames(), 252, 64);
    // A new stream counts from 0.
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
    EXPECT_EQ(Lost(), 0);
    EXPECT_EQ(Int(P::FrameCount), 0);
    ASSERT_TRUE(m_pDevice->StopStream());
    EXPECT_TRUE(Codes().empty());
}

// One software trigger gives its own frame at once, whatever the frame's last transfer.
TEST_F(CKelvaneDeviceQ40Test, SingleTriggerDeliversItsOwnFrameAtOnce)
{
    ASSERT_TRUE(Make(Small(0)));
    const struct
    {
        unsigned width, height;
    } sizes[] = {
        {252, 64},   // 17 136 bytes: one short transfer
        {1200, 100}, // 124 800 bytes: full transfers, then a short one ending in a short packet
        {960, 540},  // 510 whole packets: the last transfer ends in a zero-length packet
        {768, 124},  // three full transfers
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        ASSERT_TRUE(m_pDevice->SetImageSize(size.width, size.height));
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
        for (int trigger = 0; trigger < 2; ++trigger) {
            const size_t before = m_xSink.Frames().size();
            ASSERT_TRUE(m_pDevice->SoftwareTrigger());
            ASSERT_TRUE(m_xSink.WaitFor(before + 1)) << "trigger " << trigger;
            uint64_t produced = 0;
            m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
                produced = dynamic_cast<CQ40Model&>(model).FramesProduced();
            });
            const SDelivered frame = m_xSink.Frames().back();
            EXPECT_TRUE(frame.intact);
            EXPECT_EQ(frame.width, size.width);
            EXPECT_EQ(frame.height, size.height);
            EXPECT_EQ(frame.sequence, static_cast<uint8_t>(produced - 1));
        }
        ASSERT_TRUE(m_pDevice->StopStream());
    }
    EXPECT_TRUE(Codes().empty());
}

// Packets smaller than the frame header: each header spans blocks. Garbage (whole transfers)
// before the fifth frame moves its start into the ring's last frame, so it wraps past the ring's
// end: inside its header lines, or inside its image lines.
TEST_F(CKelvaneDeviceQ40Test, StreamsWithPacketsSmallerThanTheHeader)
{
    Emulated::SQ40ModelConfig config = Small();
    config.mlaWidth = 244; // 10 248-byte frames: 641, 257 and 161 blocks of 16, 40 and 64 bytes
    config.mlaHeight = 38; // behind 976 bytes of header lines
    const struct
    {
        uint32_t packet, garbage;
    } cases[] = {
        // One block short of a frame: the header lies in the ring's last block.
        {16, 10240},
        {40, 10240},
        {64, 10240},
        // 385, 129 and 97 blocks of the frame before the ring's end.
        {16, 4096},
        {40, 5120},
        {64, 4096},
    };
    for (const auto [packet, garbage] : cases) {
        SCOPED_TRACE(testing::Message() << packet << " " << garbage);
        ASSERT_TRUE(Make(config, false));
        m_pCamera->SetMaxPacket(packet);
        ASSERT_TRUE(m_pDevice->Open());
        m_pCamera->InjectStreamFault({Emulated::EStreamFault::GarbageBeforeHeader, 4, 0, garbage});
        const size_t before = m_xSink.Frames().size();
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
        TriggerFrames(ECamTriggerMode::SoftwareSingle, 6);
        ASSERT_TRUE(m_pDevice->StopStream());
        const auto frames = m_xSink.Frames();
        ASSERT_EQ(frames.size(), before + 6);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_TRUE(frames[before + i].intact) << i;
            EXPECT_EQ(frames[before + i].sequence, i) << i;
        }
        EXPECT_TRUE(Codes().empty());
        m_pDevice.reset();
        m_xBus.Detach(m_pCamera);
    }
}

// The camera keeps the frame rate the host set between its frames, or its exposure when that is
// longer; at the maximum rate it streams.
TEST_F(CKelvaneDeviceQ40Test, FrameRateAndExposurePaceTheCamera)
{
    ASSERT_TRUE(Make(Small()));
    const auto interval = [&] {
        return std::chrono::duration<double>(Model(&CQ40Model::FrameInterval)).count();
    };
    double rate = 0, exposure = 0;
    ASSERT_TRUE(m_pDevice->GetProperty(P::FrameRate, &rate));
    EXPECT_NEAR(interval(), 1 / rate, 1e-9); // what the host assumes after opening
    ASSERT_TRUE(m_pDevice->SetProperty(P::FrameRate, 5.0));
    EXPECT_NEAR(interval(), 0.2, 1e-9);
    ASSERT_TRUE(m_pDevice->SetProperty(P::Exposure, 0.5));
    ASSERT_TRUE(m_pDevice->GetProperty(P::Exposure, &exposure));
    EXPECT_NEAR(interval(), exposure, 1e-9);

    // A short exposure (which darkens the frames) leaves the frame rate in charge.
    ASSERT_TRUE(m_pDevice->SetProperty(P::Exposure, 0.02));
    ASSERT_TRUE(m_pDevice->SetProperty(P::FrameRate, 30.0));
    EXPECT_NEAR(interval(), 1 / 30.0, 1e-9);
    m_xSink.SetBrightness(Model(&CQ40Model::Brightness));
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_TRUE(m_xSink.WaitFor(3));
    EXPECT_TRUE(m_pDevice->StopStream());
    ExpectIntactInOrder(m_xSink.Frames(), 252, 64);
}

// While streaming, frames follow the exposure and gain the client sets: from the first frame
// the camera takes after a change, every frame is exactly the ramp at the new settings'
// brightness (or, between the two requests, at the new exposure alone), brighter or darker than
// before as the settings say; no frame of older settings comes after one of newer.
TEST_F(CKelvaneDeviceQ40Test, FramesFollowExposureAndGain)
{
    ASSERT_TRUE(Make(Small()));
    PaceAt(100.0);
    m_xSink.KeepPixels();
    // The brightnesses in the order the camera had them; frames at brightness `which`.
    std::vector<Emulated::SMosaicBrightness> brightnesses{Model(&CQ40Model::Brightness)};
    const auto fits = [&](const SDelivered& frame, size_t which) {
        return CQ40Model::CheckPixels(frame.pixels.data(), frame.width, frame.height, nullptr,
                                      brightnesses[which]);
    };
    const auto sum = [](const SDelivered& frame) {
        return std::accumulate(frame.pixels.begin(), frame.pixels.end(), uint64_t{0});
    };
    // Waits for a frame at the latest brightness; answers the sum of its pixels.
    size_t seen = 0;
    const auto frameAtLatest = [&]() -> std::optional<uint64_t> {
        for (; m_xSink.WaitFor(seen + 1); ++seen) {
            const SDelivered frame = m_xSink.Frame(seen);
            if (fits(frame, brightnesses.size() - 1))
                return sum(frame);
        }
        return std::nullopt;
    };
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    std::optional<uint64_t> before = frameAtLatest();
    ASSERT_TRUE(before) << "no frame at the start settings";
    const struct
    {
        const char* name;
        double exposure;
        int gain;
        bool brighter;
    } steps[] = {
        {"twice the exposure", 0.0666, 1, true},
        {"gain level 10 at the start exposure", 0.033333, 10, true},
        {"a tenth of the start exposure at gain level 1", 0.0033, 1, false},
        {"back at the start settings", 0.033333, 1, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(m_pDevice->SetProperty(P::Exposure, step.exposure));
        brightnesses.push_back(Model(&CQ40Model::Brightness));
        ASSERT_TRUE(m_pDevice->SetProperty(P::GainLevel, step.gain));
        brightnesses.push_back(Model(&CQ40Model::Brightness));
        const std::optional<uint64_t> after = frameAtLatest();
        ASSERT_TRUE(after) << "no frame at the new settings";
        EXPECT_EQ(*after > *before, step.brighter) << *before << " then " << *after;
        before = after;
    }
    EXPECT_TRUE(m_pDevice->StopStream());
    EXPECT_EQ(brightnesses.back(), brightnesses.front());
    size_t current = 0; // the oldest brightness the next frame may have
    const std::vector<SDelivered> frames = m_xSink.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        while (current < brightnesses.size() && !fits(frames[i], current))
            ++current;
        EXPECT_LT(current, brightnesses.size()) << "frame " << i << " of no settings in order";
    }
}

TEST_F(CKelvaneDeviceQ40Test, StreamControlRefusals)
{
    ASSERT_TRUE(Make(Small(), false));
    EXPECT_FALSE(m_pDevice->StartStream(ECamTriggerMode::FreeRun)); // not opened
    EXPECT_EQ(Codes(), std::vector{EError::CameraNoValidHandle});
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_FALSE(m_pDevice->StartStream(ECamTriggerMode::None));
    EXPECT_EQ(Codes(), std::vector{EError::CameraInvalidTriggerMode});
    EXPECT_FALSE(m_pDevice->StopStream());
    EXPECT_EQ(Codes(), std::vector{EError::CameraNoTriggerMode});
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
    EXPECT_FALSE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_EQ(Codes(), std::vector{EError::CameraNoTriggerMode});
    TriggerFrames(ECamTriggerMode::SoftwareSingle, 1);
    ASSERT_TRUE(m_pDevice->Close()); // stops the stream
    EXPECT_EQ(Int(P::StreamRunning), 0);
    EXPECT_TRUE(m_pDevice->Close());
    ASSERT_TRUE(m_pDevice->Open()); // threads and buffers again
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
    TriggerFrames(ECamTriggerMode::SoftwareSingle, 1);
    ExpectIntactInOrder(m_xSink.Frames(), 252, 64);
}

// Each fault costs frames but never delivers a broken one; the stream goes on.
TEST_F(CKelvaneDeviceQ40Test, SurvivesStreamFaults)
{
    using Emulated::EStreamFault;
    const Emulated::SStreamFault faults[] = {
        {EStreamFault::GarbageBeforeHeader, 1, 0, 100},
        {EStreamFault::GarbageBeforeHeader, 1, 0, 4096}, // header lands on a block start
        {EStreamFault::MissingPacket, 1, 3, 0},
        {EStreamFault::TransferError, 1, 5, 0},
        {EStreamFault::ShortPacket, 1, 2, 10},
    };
    ASSERT_TRUE(Make(Small()));
    PaceAt(100);
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.fault);
        const size_t before = m_xSink.Frames().size();
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
        m_pCamera->InjectStreamFault(fault);
        ASSERT_TRUE(m_xSink.WaitFor(before + 6));
        ASSERT_TRUE(m_pDevice->StopStream());
        const auto frames = m_xSink.Frames();
        ExpectIntactInOrder({frames.begin() + static_cast<long>(before), frames.end()}, 252, 64);
    }
}

TEST_F(CKelvaneDeviceQ40Test, UnplugMidFrameStopsTheStream)
{
    ASSERT_TRUE(Make(Small()));
    PaceAt(100);
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    ASSERT_TRUE(m_xSink.WaitFor(2));
    m_pCamera->InjectStreamFault({Emulated::EStreamFault::UnplugMidFrame, 1, 4, 0});
    for (int i = 0; i < 1000 && Int(P::StreamRunning) == 1; ++i)
        std::this_thread::sleep_for(10ms); // polls a state; no ordering rests on it
    EXPECT_EQ(Int(P::StreamRunning), 0);
    ExpectIntactInOrder(m_xSink.Frames(), 252, 64);
    EXPECT_FALSE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_EQ(Codes().front(), EError::CameraNoValidHandle);
    EXPECT_TRUE(m_pDevice->Close());
}

TEST_F(CKelvaneDeviceQ40Test, PropertiesReachTheCamera)
{
    ASSERT_TRUE(Make(Small()));
    EXPECT_TRUE(m_pDevice->SetProperty(P::Focus, 1023));
    EXPECT_EQ(Model(&CQ40Model::Focus), 1023);
    EXPECT_EQ(Int(P::Focus), 1023);
    EXPECT_TRUE(m_pDevice->SetProperty(P::GainLevel, 10));
    EXPECT_EQ(Model(&CQ40Model::GainCode), 520);
    EXPECT_EQ(Int(P::GainLevel), 10);
    EXPECT_TRUE(m_pDevice->SetProperty(P::HDRLevel, 0x10002)); // 16 bits
    EXPECT_EQ(Model(&CQ40Model::Hdr), 2);
    EXPECT_TRUE(m_pDevice->SetProperty(P::TestPattern, 7));
    EXPECT_EQ(Model(&CQ40Model::TestPattern), 7);
    EXPECT_TRUE(m_pDevice->SetProperty(P::ShutterOpen, 5));
    EXPECT_EQ(Model(&CQ40Model::Shutter), 0xFFFF);
    EXPECT_TRUE(m_pDevice->SetProperty(P::GlobalShutter, 1));
    EXPECT_TRUE(Model(&CQ40Model::GlobalShutter));
    EXPECT_TRUE(m_pDevice->SetProperty(P::OISPosition, 12, 34));
    EXPECT_EQ(Model(&CQ40Model::OisY), 34);
    EXPECT_TRUE(m_pDevice->SetProperty(P::OISMode, 3));
    EXPECT_EQ(Model(&CQ40Model::OisMode), 3);
    EXPECT_TRUE(m_pDevice->SetProperty(P::BitDepth, 10));
    EXPECT_EQ(Int(P::BitDepth), 10);
    EXPECT_EQ(m_pDevice->GetBitDepth(), 10u);
    EXPECT_TRUE(m_pDevice->SetProperty(P::FrameRate, 12.5));
    EXPECT_EQ(Model(&CQ40Model::FrameRate), 1250);
    for (const auto& [gain, code] : {std::pair{3.99609375, 0x03FF}, {1.999, 0x0200}, {1.5, 0x0180}}) {
        EXPECT_TRUE(m_pDevice->SetProperty(P::ColorGainBlue, gain));
        double back = 0;
        EXPECT_TRUE(m_pDevice->GetProperty(P::ColorGainBlue, &back));
        EXPECT_DOUBLE_EQ(back, code / 256.0);
    }
    double low = 0, high = 0;
    ASSERT_TRUE(m_pDevice->GetPropertyRange(P::Exposure, &low, &high));
    EXPECT_TRUE(m_pDevice->SetProperty(P::Exposure, low));
    EXPECT_TRUE(m_pDevice->SetProperty(P::Exposure, high));
    EXPECT_EQ(Model(&CQ40Model::Exposure), 60000);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(CKelvaneDeviceQ40Test, PropertyRefusalsAndFailures)
{
    ASSERT_TRUE(Make(Small()));
    const auto refused = [&](bool result, EError::ID code) {
        EXPECT_FALSE(result);
        EXPECT_EQ(Codes(), std::vector{code});
    };
    int i = 7;
    long long l = 0;
    double d = 0;
    for (const unsigned id : {0u, 3u, 4u, 5u, 63u, 76u}) {
        refused(m_pDevice->GetProperty(static_cast<P::ID>(id), &i), EError::CameraInvalidProperty);
        refused(m_pDevice->SetProperty(static_cast<P::ID>(id), 1), EError::CameraInvalidProperty);
    }
    // The 64-bit read serves the lost frames only.
    refused(m_pDevice->GetProperty(P::Exposure, &l), EError::CameraInvalidProperty);
    refused(m_pDevice->SetProperty(P::LostFrames, 1), EError::CameraInvalidProperty);
    refused(m_pDevice->GetProperty(P::LostFrames, static_cast<long long*>(nullptr)),
            EError::CameraInvalidProperty);
    refused(m_pDevice->SetProperty(P::Focus, 1024), EError::CameraValueOutOfRange);
    refused(m_pDevice->SetProperty(P::Focus, -1), EError::CameraValueOutOfRange);
    refused(m_pDevice->SetProperty(P::GainLevel, 0), EError::CameraValueOutOfRange);
    refused(m_pDevice->SetProperty(P::GainLevel, 11), EError::CameraValueOutOfRange);
    refused(m_pDevice->SetProperty(P::ColorGainRed, 4.0), EError::CameraValueOutOfRange);
    refused(m_pDevice->SetProperty(P::ImageFormat, 5), EError::CameraPropertyOutOfRange);
    // A frame rate the camera's hundredths cannot carry is refused and not read back.
    ASSERT_TRUE(m_pDevice->SetProperty(P::FrameRate, 12.5));
    for (const double fps : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 0.0, -5.0, 0.001, 655.36}) {
        SCOPED_TRACE(fps);
        refused(m_pDevice->SetProperty(P::FrameRate, fps), EError::CameraPropertyOutOfRange);
        ASSERT_TRUE(m_pDevice->GetProperty(P::FrameRate, &d));
        EXPECT_EQ(d, 12.5);
    }
    int capable = 0; // the core's pipeline: refused where OpenGL 3 is missing
    ASSERT_TRUE(m_pDevice->GetProperty(P::GPUCapable, &capable));
    if (capable == 0)
        refused(m_pDevice->SetProperty(P::GPUProcessing, 1), EError::CameraNoGPU);
    double low = 0, high = 0;
    m_pDevice->GetPropertyRange(P::Exposure, &low, &high);
    refused(m_pDevice->SetProperty(P::Exposure, high * 1.01), EError::CameraPropertyOutOfRange);
    char text[200];
    char* buffer = text;
    refused(m_pDevice->GetProperty(P::SerialNumber, &buffer, 129), EError::CameraBufferLoopNoMemory);
    refused(m_pDevice->GetProperty(P::FirmwareVersion, &buffer, 4), EError::CameraBufferLoopNoMemory);
    EXPECT_EQ(text[3], '\0'); // cut text, terminated
    // MLA modes dictate the window: each setter refuses with its code after the model's.
    EXPECT_FALSE(m_pDevice->SetProperty(P::ImageSize, 252, 64));
    EXPECT_EQ(Codes(), (std::vector{EError::CameraImageSizeFail, EError::CameraMLAModeConflict}));
    EXPECT_FALSE(m_pDevice->SetProperty(P::Binning, 2, 2));
    EXPECT_EQ(Codes(), (std::vector{EError::CameraBinningFail, EError::CameraMLAModeConflict}));

    // A transfer that fails is a failure.
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0x40, 0x05, 0, 1});
    refused(m_pDevice->SetProperty(P::Exposure, low), EError::CameraControlWriteFail);
    // Reads of focus, bit depth and colour gains succeed whatever the camera answered, with 0
    // for a value it did not give; only the focus read pushes a code of its own.
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0xC0, 0xB5, 0, 1});
    d = 9;
    EXPECT_TRUE(m_pDevice->GetProperty(P::ColorGainGreen1, &d));
    EXPECT_EQ(d, 0.0);
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0xC0, 0xB0, 0, 1});
    i = 9;
    EXPECT_TRUE(m_pDevice->GetProperty(P::BitDepth, &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(Codes().empty());
    m_pCamera->InjectControlFault({Emulated::EControlFault::Short, 0xC0, 0x0B, 1, 1});
    i = 9;
    EXPECT_TRUE(m_pDevice->GetProperty(P::Focus, &i));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(Codes(), std::vector{EError::CameraControlReadFail});
}

// The camera keeps its frame rate across a close (as a powered camera does), and the open sends
// the rate it reports: the camera runs at the rate read back, also when another camera was
// opened in between, and on the whole sensor (streamed in a small window before the close).
TEST_F(CKelvaneDeviceQ40Test, ReopenedCameraRunsAtTheRateReadBack)
{
    const struct
    {
        const char* name;
        uint32_t mla;
        bool switched;
        uint16_t rate; // read back after the open, frames per second x 100
    } cases[] = {
        {"reopened", 2, false, 3000},
        {"another camera opened in between", 2, true, 3000},
        {"whole sensor", 0, false, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Make(Small(c.mla)));
        if (c.mla == 0)
            ASSERT_TRUE(m_pDevice->SetImageSize(252, 64));
        ASSERT_TRUE(m_pDevice->SetProperty(P::FrameRate, 2.0));
        const size_t before = m_xSink.Frames().size();
        ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
        ASSERT_TRUE(m_xSink.WaitFor(before + 1));
        ASSERT_TRUE(m_pDevice->Close());
        if (c.switched) {
            auto other = std::make_shared<CEmulatedCamera>(
                std::make_unique<CQ40Model>("SN-Q40-2", Small()), "SN-Q40-2");
            m_xBus.Attach(other);
            CKelvaneDevice_Q40 second(m_xBus.Open(m_xBus.Count() - 1));
            ASSERT_TRUE(second.Open());
            ASSERT_TRUE(second.Close());
        }
        ASSERT_TRUE(m_pDevice->Open());
        const double running =
            1 / std::chrono::duration<double>(Model(&CQ40Model::FrameInterval)).count();
        EXPECT_NEAR(Double(P::FrameRate), running, 1e-6);
        EXPECT_EQ(Model(&CQ40Model::FrameRate), c.rate);
        EXPECT_TRUE(Codes().empty());
    }
}

// A camera that does not report its frame-rate limits at open (the maximum or the minimum
// unanswered) is sent no rate: the open says so and reads back the rate the camera kept across the
// close (0, none known, while this device sent none) and the limits it had; the next open that
// reads them sends the maximum again.
TEST_F(CKelvaneDeviceQ40Test, OpenWithoutTheRateLimitsSendsNoRate)
{
    const Testing::CScopedLog log;
    const auto running = [&] {
        return 1 / std::chrono::duration<double>(Model(&CQ40Model::FrameInterval)).count();
    };
    const auto limits = [&] {
        std::pair<double, double> range{-1, -1};
        EXPECT_TRUE(m_pDevice->GetPropertyRange(P::FrameRate, &range.first, &range.second));
        return range;
    };
    const auto openWithout = [&](uint8_t request) {
        m_pCamera->ClearRequestLog();
        m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0xC0, request, 0, 1});
        ASSERT_TRUE(m_pDevice->Open());
        EXPECT_EQ(Codes(), std::vector{EError::CameraControlReadFail});
        for (const auto& sent : m_pCamera->RequestLog())
            EXPECT_FALSE(sent.setup.requestType == 0x40 && sent.setup.request == 0x0A);
        EXPECT_EQ(limits(), std::pair(0.0, 0.0));
    };
    ASSERT_TRUE(Make(Small(), false));
    openWithout(0xB6);
    EXPECT_EQ(Double(P::FrameRate), 0.0);
    EXPECT_EQ(Model(&CQ40Model::FrameRate), 3000); // its own, untouched
    ASSERT_TRUE(m_pDevice->SetProperty(P::FrameRate, 2.0));
    ASSERT_TRUE(m_pDevice->Close());
    openWithout(0xB7);
    EXPECT_EQ(Double(P::FrameRate), 2.0);
    EXPECT_NEAR(running(), 2.0, 1e-6);
    EXPECT_EQ(log.Count("open: the camera did not report its frame-rate limits\n"), 2u);
    EXPECT_EQ(log.Count("open: the camera did not take its frame rate\n"), 0u);

    ASSERT_TRUE(m_pDevice->Close());
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_TRUE(Codes().empty());
    EXPECT_EQ(Double(P::FrameRate), 30.0);
    EXPECT_NEAR(running(), 30.0, 1e-6);
    EXPECT_EQ(limits(), std::pair(1.0, 30.0));
}

// An exposure the camera does not take leaves the exposure read back: after the next open it is
// the camera's own, also for a write refused while the camera was closed.
TEST_F(CKelvaneDeviceQ40Test, RefusedExposureLeavesTheExposureReadBack)
{
    ASSERT_TRUE(Make(Small()));
    ASSERT_TRUE(m_pDevice->SetProperty(P::Exposure, 0.02));
    const double exposure = Double(P::Exposure);
    EXPECT_EQ(exposure, m_pDevice->RegisterToExposure(Model(&CQ40Model::Exposure)));
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0x40, 0x05, 0, 1});
    EXPECT_FALSE(m_pDevice->SetProperty(P::Exposure, 0.01));
    EXPECT_EQ(Codes(), std::vector{EError::CameraControlWriteFail});
    EXPECT_EQ(Double(P::Exposure), exposure);

    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    ASSERT_TRUE(m_xSink.WaitFor(1));
    ASSERT_TRUE(m_pDevice->Close());
    EXPECT_FALSE(m_pDevice->SetProperty(P::Exposure, 0.01));
    EXPECT_EQ(Codes(), std::vector{EError::CameraControlWriteFail});
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_EQ(Double(P::Exposure), exposure);
    EXPECT_EQ(Double(P::Exposure), m_pDevice->RegisterToExposure(Model(&CQ40Model::Exposure)));
}

// A setting the open writes that the camera refuses: the open goes on and says so, with the
// failed write's code and a line in the log at its default level.
TEST_F(CKelvaneDeviceQ40Test, OpenReportsAWriteTheCameraRefuses)
{
    const struct
    {
        uint8_t request;
        const char* line;
    } cases[] = {
        {0xB0, "open: the camera did not take its read-out depth of 8 bits\n"},
        {0x0A, "open: the camera did not take its frame rate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Testing::CScopedLog log;
        ASSERT_TRUE(Make(Small(), false));
        m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0x40, c.request, 0, 1});
        ASSERT_TRUE(m_pDevice->Open());
        EXPECT_EQ(Codes(), std::vector{EError::CameraControlWriteFail});
        EXPECT_EQ(log.Count(c.line), 1u);
    }
}

// The full-sensor camera: window, ROI and binning, also while streaming.
TEST_F(CKelvaneDeviceQ40Test, WindowChanges)
{
    ASSERT_TRUE(Make(Small(0)));
    EXPECT_EQ(Int(P::CanSetResolution), 1);
    const auto record = [&] { return Model(&CQ40Model::WindowRecord); };
    // The image size clients are told follows the window.
    const auto reported = [&] {
        return std::vector{Int(P::ImageWidth), Int(P::ImageHeight), Int(P::PixelX), Int(P::PixelY)};
    };
    EXPECT_EQ(record()[4] << 8 | record()[5], 7719); // full sensor written at open
    EXPECT_EQ(reported(), (std::vector{7716, 5364, 7716, 5364}));
    EXPECT_EQ(record()[22] << 8 | record()[23], 700);
    for (const auto& [w, h] : {std::pair{0u, 0u}, {1000u, 800u}, {7728u, 64u}, {252u, 66u}}) {
        EXPECT_FALSE(m_pDevice->SetImageSize(w, h));
        EXPECT_EQ(Codes(), std::vector{EError::CameraImageSizeFail});
    }
    EXPECT_FALSE(m_pDevice->SetBinning(2, 3));
    EXPECT_EQ(Codes(), std::vector{EError::CameraBinningFail});

    ASSERT_TRUE(m_pDevice->SetImageSize(252, 64));
    EXPECT_EQ(Model(&CQ40Model::OutputWidth), 252);
    EXPECT_EQ(reported(), (std::vector{252, 64, 252, 64}));
    const auto written = record();
    EXPECT_EQ((std::vector<uint8_t>{written.begin(), written.begin() + 8}),
              (std::vector<uint8_t>{0, 4, 0, 4, 0, 255, 0, 67}));
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::SoftwareSingle));
    TriggerFrames(ECamTriggerMode::SoftwareSingle, 2);
    // Binning while streaming: the stream comes back in its trigger mode with the new size.
    ASSERT_TRUE(m_pDevice->SetProperty(P::Binning, 2, 4));
    EXPECT_EQ(Int(P::StreamRunning), 1);
    EXPECT_EQ(Model(&CQ40Model::OutputWidth), 126);
    EXPECT_EQ(Model(&CQ40Model::OutputHeight), 16);
    EXPECT_EQ(reported(), (std::vector{126, 16, 126, 16}));
    TriggerFrames(ECamTriggerMode::SoftwareSingle, 2);
    const auto frames = m_xSink.Frames();
    ASSERT_EQ(frames.size(), 4u);
    ExpectIntactInOrder({frames.begin(), frames.begin() + 2}, 252, 64);
    ExpectIntactInOrder({frames.begin() + 2, frames.end()}, 126, 16);

    // An offset that moves the window off the sensor changes nothing.
    ASSERT_TRUE(m_pDevice->SetImageSize(7716, 5364));
    const auto before = record();
    EXPECT_FALSE(m_pDevice->SetROIOffset(8, 8));
    EXPECT_EQ(Codes(), std::vector{EError::CameraImageSizeFail});
    EXPECT_EQ(record(), before);
    // A window write the camera refuses leaves the previous window in force.
    m_pCamera->InjectControlFault({Emulated::EControlFault::Stall, 0x40, 0x74, 0, 1});
    EXPECT_FALSE(m_pDevice->SetImageSize(252, 64));
    EXPECT_EQ(Codes(), std::vector{EError::CameraError});
    EXPECT_EQ(reported(), (std::vector{3858, 1341, 3858, 1341}));
    EXPECT_EQ(Int(P::StreamRunning), 1);
    TriggerFrames(ECamTriggerMode::SoftwareSingle, 1);
    EXPECT_TRUE(m_xSink.Frames().back().intact);
    EXPECT_EQ(m_xSink.Frames().back().width, 3858u);
    EXPECT_EQ(m_xSink.Frames().back().height, 1341u);
    // The full sensor, unbinned.
    ASSERT_TRUE(m_pDevice->SetBinning(0, 0));
    TriggerFrames(ECamTriggerMode::SoftwareSingle, 1);
    EXPECT_TRUE(m_xSink.Frames().back().intact);
    EXPECT_EQ(m_xSink.Frames().back().width, 7716u);
    EXPECT_EQ(m_xSink.Frames().back().height, 5364u);
    EXPECT_TRUE(Codes().empty());
}

} // namespace
} // namespace Vt::Kelvane

namespace Vt::Kelvane {
namespace {

// White balance on the processing thread, for raw frames of the camera.
class CKelvaneDeviceQ40PreprocessingTest : public CKelvaneDeviceQ40Test
{
protected:
    void SetPattern(CQ40Model::SFramePattern pattern)
    {
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            dynamic_cast<CQ40Model&>(model).SetFramePattern(pattern);
        });
    }
    // The RGB balance the processing thread set (the properties are set-only).
    std::vector<float> Balance()
    {
        SProcessingSettings& settings = *m_pDevice->GetProcessingSettings();
        const std::lock_guard lock(settings.xLock);
        return {settings.gpu.balanceRed, settings.gpu.balanceGreen, settings.gpu.balanceBlue};
    }
};

TEST_F(CKelvaneDeviceQ40PreprocessingTest, WhiteBalanceOfColourPatches)
{
    ASSERT_TRUE(Make(Small()));
    using EKind = CQ40Model::SFramePattern::EKind;
    const CQ40Model::SFramePattern patches{EKind::ColourPatches, 100, 200, 50};
    SetPattern(patches);
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    ASSERT_TRUE(m_xSink.WaitFor(1));
    EXPECT_TRUE(m_pDevice->DoWhiteBalance());
    // Green over each patch as the sensor's red (0, 1) and blue (1, 0) sites take it in.
    const auto site = [&](uint32_t x, uint32_t y) {
        return float(CQ40Model::Value8(patches, x, y, 252, 64, 0));
    };
    const std::vector<float> balance = Balance();
    ASSERT_EQ(balance.size(), 3u);
    EXPECT_FLOAT_EQ(balance[0], 200.0f / site(0, 1));
    EXPECT_FLOAT_EQ(balance[1], 1.0f);
    EXPECT_FLOAT_EQ(balance[2], 200.0f / site(1, 0));
    EXPECT_TRUE(m_pDevice->StopStream());
}

} // namespace
} // namespace Vt::Kelvane
