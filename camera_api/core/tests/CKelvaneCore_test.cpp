#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "STimingPolicy.h"
#include "core/CKelvaneCore.h"
#include "device/tests/CStubDevice.h"

using namespace Vt::Kelvane;
using Vt::CVtBufferLoop;
using Vt::CVtEvent;
using Vt::EDataType;
using Vt::EPixelType;
using Vt::Kelvane::Testing::CStubDevice;

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 37; // odd sizes catch stride and length slips
constexpr int kHeight = 11;

// What one camera's callback received.
struct SReceiver
{
    struct SFrame
    {
        unsigned width, height, pixel, data;
        std::vector<unsigned char> bytes;
        std::string thread;
        const void* pixels; // where the core had them
    };

    static EImageStatus::ID Callback(void* context, unsigned width, unsigned height, unsigned pixel,
                                     unsigned data, void* pixels)
    {
        auto& self = *static_cast<SReceiver*>(context);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        const auto* begin = static_cast<const unsigned char*>(pixels);
        SFrame frame{width,
                     height,
                     pixel,
                     data,
                     std::vector<unsigned char>(begin, begin + size_t{width} * height),
                     name,
                     pixels};
        if (self.onFrame)
            self.onFrame();
        const std::lock_guard lock(self.xLock);
        self.frames.push_back(std::move(frame));
        self.xChanged.notify_all();
        return EImageStatus::Processed;
    }

    // Waits until count frames arrived.
    bool WaitFrames(size_t count)
    {
        std::unique_lock lock(xLock);
        return xChanged.wait_for(lock, 30s, [&] { return frames.size() >= count; });
    }
    size_t Count()
    {
        const std::lock_guard lock(xLock);
        return frames.size();
    }

    std::function<void()> onFrame;
    std::mutex xLock;
    std::condition_variable xChanged;
    std::vector<SFrame> frames; // guarded by xLock
};

std::vector<unsigned char> Pattern(int seed, int width = kWidth, int height = kHeight)
{
    std::vector<unsigned char> bytes(size_t(width) * size_t(height));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + seed * 31 + (i >> 8));
    return bytes;
}

// Does what the camera's frame thread does: fill the first free image and push it. False when
// the loop is full and the frame is dropped. filled: where the image held the pixels.
bool Produce(CKelvaneCore& core, IDevice* device, int seed,
             EImageFormat::ID format = EImageFormat::Raw, int width = kWidth, int height = kHeight,
             const void** filled = nullptr)
{
    CVtBufferLoop<CKelvaneImage>* loop = core.GetBufferLoop(device);
    if (!loop)
        return false;
    CKelvaneImage* image = loop->FirstFree();
    if (!image)
        return false;
    const std::vector<unsigned char> bytes = Pattern(seed, width, height);
    if (!image->Create(width, height, EPixelType::BayerBG, EDataType::UByte) ||
        !image->Set(bytes.data()))
        return false;
    if (filled)
        *filled = image->GetDataPtr();
    image->m_xFrameInfo = SFrameInfo{};
    image->m_xFrameInfo.width = static_cast<uint32_t>(width);
    image->m_xFrameInfo.height = static_cast<uint32_t>(height);
    image->m_xFrameInfo.imageFormat = format;
    core.PushImage(device);
    return true;
}

class CKelvaneCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        STimingPolicy policy = m_xSaved;
        policy.coreStartPause = 1ms;
        SetTimingPolicy(policy);
    }
    void TearDown() override { SetTimingPolicy(m_xSaved); }

    // Registers device with receiver (core attached first).
    void Register(CStubDevice& device, SReceiver& receiver)
    {
        device.SetCore(&m_xCore);
        ASSERT_TRUE(device.RegisterCallback(&receiver, &SReceiver::Callback));
    }

    // Delivers two frames of a witness camera, one pass after the other. Every frame pushed
    // before this call has then been through a complete pass of the processing thread.
    void FlushThroughWitness()
    {
        const size_t before = m_xWitness.Count();
        ASSERT_TRUE(Produce(m_xCore, &m_xWitnessDevice, 100));
        ASSERT_TRUE(m_xWitness.WaitFrames(before + 1));
        ASSERT_TRUE(Produce(m_xCore, &m_xWitnessDevice, 101));
        ASSERT_TRUE(m_xWitness.WaitFrames(before + 2));
    }

    // Destroyed in reverse: the cameras leave the core before their receivers and the core go.
    const STimingPolicy m_xSaved = GetTimingPolicy();
    CKelvaneCore m_xCore{false};
    SReceiver m_xWitness;
    SReceiver m_xReceiver;
    CStubDevice m_xWitnessDevice;
    CStubDevice m_xDevice;
};

TEST_F(CKelvaneCoreTest, RawFramesOldestFirstBitExactOnProcessingThreadDroppingNewest)
{
    Register(m_xDevice, m_xReceiver);
    // Before the thread runs, the loop of two fills and the third frame is dropped.
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 1));
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 2));
    EXPECT_FALSE(Produce(m_xCore, &m_xDevice, 3));
    ASSERT_TRUE(m_xCore.Init());
    // One signal for both: the second frame follows without waiting for another push.
    ASSERT_TRUE(m_xReceiver.WaitFrames(2));
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 4));
    ASSERT_TRUE(m_xReceiver.WaitFrames(3));

    const int expected[] = {1, 2, 4};
    ASSERT_EQ(m_xReceiver.Count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const SReceiver::SFrame& frame = m_xReceiver.frames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(frame.width, unsigned{kWidth});
        EXPECT_EQ(frame.height, unsigned{kHeight});
        EXPECT_EQ(frame.pixel, 0x2002u);
        EXPECT_EQ(frame.data, 0x1401u);
        EXPECT_EQ(frame.bytes, Pattern(expected[i]));
        EXPECT_EQ(frame.thread, "VtImageCore");
    }
    // The callback rate is the camera's own, and ends with its stream.
    EXPECT_GT(m_xCore.GetCallbackRate(&m_xDevice), 0.0);
    m_xCore.CloseCallbackGate(&m_xDevice);
    EXPECT_EQ(m_xCore.GetCallbackRate(&m_xDevice), 0.0);
}

// The processing thread takes each frame's buffer out of the loop without copying it, and the
// buffers go round: frames of one size share three buffers (the loop's two and the working
// image's), and a frame of another size holds its own bytes, none of an earlier frame.
TEST_F(CKelvaneCoreTest, RawFramesArriveInTheLoopsBuffersAcrossSizeChanges)
{
    Register(m_xDevice, m_xReceiver);
    ASSERT_TRUE(m_xCore.Init());
    const struct
    {
        int width, height;
    } sizes[] = {{kWidth, kHeight},
                 {kWidth, kHeight},
                 {kWidth, kHeight},
                 {kWidth, kHeight},
                 {kWidth, kHeight},
                 {5, 3},
                 {5, 3},
                 {64, 20},
                 {kWidth, kHeight},
                 {kWidth, kHeight}};
    std::set<const void*> buffers; // of the first five frames
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(i);
        const auto [width, height] = sizes[i];
        const void* filled = nullptr;
        ASSERT_TRUE(Produce(m_xCore, &m_xDevice, static_cast<int>(i), EImageFormat::Raw, width,
                            height, &filled));
        ASSERT_TRUE(m_xReceiver.WaitFrames(i + 1));
        const SReceiver::SFrame& frame = m_xReceiver.frames[i];
        EXPECT_EQ(frame.pixels, filled);
        EXPECT_EQ(frame.width, unsigned(width));
        EXPECT_EQ(frame.height, unsigned(height));
        EXPECT_EQ(frame.bytes, Pattern(static_cast<int>(i), width, height));
        if (i < 5)
            buffers.insert(filled);
    }
    EXPECT_EQ(buffers.size(), 3u);
}

// Before a stream starts: a loop holding an old frame of another size is emptied and every
// image has its storage for the stream's frames.
TEST_F(CKelvaneCoreTest, PreparedLoopIsEmptyWithEveryImageSized)
{
    Register(m_xDevice, m_xReceiver); // no Init: nothing takes the frame
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 1, EImageFormat::Raw, 5, 3));
    m_xCore.PrepareBufferLoop(&m_xDevice, kWidth, kHeight, EPixelType::BayerBG,
                              EDataType::UByte);
    CVtBufferLoop<CKelvaneImage>& loop = *m_xCore.GetBufferLoop(&m_xDevice);
    EXPECT_EQ(loop.UsedCount(), 0);
    int images = 0;
    while (CKelvaneImage* image = loop.FirstFree()) {
        int width = 0, height = 0;
        image->GetSize(&width, &height);
        EXPECT_TRUE(image->IsValid());
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
        loop.LockFirstFree();
        ++images;
    }
    EXPECT_EQ(images, 2);
}

TEST_F(CKelvaneCoreTest, RegistrationRules)
{
    SReceiver other;
    EXPECT_FALSE(m_xCore.RegisterDevice(nullptr, &m_xDevice, nullptr));
    EXPECT_FALSE(m_xCore.RegisterDevice(&SReceiver::Callback, nullptr, nullptr));
    EXPECT_EQ(m_xCore.GetBufferLoop(&m_xDevice), nullptr);
    EXPECT_FALSE(Produce(m_xCore, &m_xDevice, 1)); // no loop: the frame is dropped
    m_xCore.PushImage(&m_xDevice);                 // and nothing else happens
    m_xCore.ClearBufferLoop(&m_xDevice);

    ASSERT_TRUE(m_xCore.RegisterDevice(&SReceiver::Callback, &m_xDevice, &m_xReceiver));
    CVtBufferLoop<CKelvaneImage>* loop = m_xCore.GetBufferLoop(&m_xDevice);
    EXPECT_TRUE(m_xCore.RegisterDevice(&SReceiver::Callback, &m_xDevice, &other));
    EXPECT_EQ(m_xCore.GetBufferLoop(&m_xDevice), loop); // the first registration stays
    ASSERT_TRUE(m_xCore.Init());
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 1));
    ASSERT_TRUE(m_xReceiver.WaitFrames(1));
    EXPECT_EQ(other.Count(), 0u);

    m_xCore.UnregisterDevice(&m_xDevice);
    EXPECT_EQ(m_xCore.GetBufferLoop(&m_xDevice), nullptr);
}

TEST_F(CKelvaneCoreTest, ClosedGateAndUnprocessableFramesDeliverNothing)
{
    Register(m_xWitnessDevice, m_xWitness);
    Register(m_xDevice, m_xReceiver);
    ASSERT_TRUE(m_xCore.Init());
    // A frame the GPU cannot process (its window is empty) is skipped; the thread goes on.
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 1, EImageFormat::Rgb));
    FlushThroughWitness();
    EXPECT_EQ(m_xReceiver.Count(), 0u);

    m_xDevice.StartStream(ECamTriggerMode::FreeRun);
    m_xDevice.StopStream();
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 2));
    FlushThroughWitness();
    EXPECT_EQ(m_xReceiver.Count(), 0u);
    EXPECT_EQ(m_xCore.GetBufferLoop(&m_xDevice)->UsedCount(), 0); // taken and dropped

    m_xDevice.StartStream(ECamTriggerMode::FreeRun);
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 3));
    ASSERT_TRUE(m_xReceiver.WaitFrames(1));
    EXPECT_EQ(m_xReceiver.frames[0].bytes, Pattern(3));
}

TEST_F(CKelvaneCoreTest, StopStreamWaitsForTheRunningCallback)
{
    CVtEvent entered, release;
    entered.Create(true, false);
    release.Create(true, false);
    std::atomic<bool> returned{false};
    m_xReceiver.onFrame = [&] {
        entered.Set();
        release.Wait(30000);
        returned = true;
    };
    Register(m_xDevice, m_xReceiver);
    ASSERT_TRUE(m_xCore.Init());
    ASSERT_TRUE(Produce(m_xCore, &m_xDevice, 1));
    ASSERT_TRUE(entered.Wait(30000));

    std::atomic<bool> stopped{false};
    std::atomic<bool> returnedBeforeStop{false};
    std::thread client([&] {
        m_xDevice.StopStream();
        returnedBeforeStop = returned.load();
        stopped = true;
    });
    release.Set();
    client.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(returnedBeforeStop);
}

TEST_F(CKelvaneCoreTest, CallbackMayStopAndReleaseItsOwnCamera)
{
    Register(m_xWitnessDevice, m_xWitness);
    auto device = std::make_unique<CStubDevice>();
    Register(*device, m_xReceiver);
    m_xReceiver.onFrame = [&] {
        device->StopStream();
        device.reset(); // unregisters from inside its own callback
    };
    ASSERT_TRUE(m_xCore.Init());
    ASSERT_TRUE(Produce(m_xCore, device.get(), 1));
    ASSERT_TRUE(m_xReceiver.WaitFrames(1));
    FlushThroughWitness(); // the thread is still alive and serving
    EXPECT_EQ(device, nullptr);
}

TEST_F(CKelvaneCoreTest, CameraDestroyedWhileFramesWaitLeavesTheCore)
{
    Register(m_xWitnessDevice, m_xWitness);
    auto device = std::make_unique<CStubDevice>();
    Register(*device, m_xReceiver);
    const IDevice* key = device.get();
    ASSERT_TRUE(Produce(m_xCore, device.get(), 1));
    ASSERT_TRUE(Produce(m_xCore, device.get(), 2));
    device.reset();
    EXPECT_EQ(m_xCore.GetBufferLoop(const_cast<IDevice*>(key)), nullptr);
    ASSERT_TRUE(m_xCore.Init());
    FlushThroughWitness();
    EXPECT_EQ(m_xReceiver.Count(), 0u);
}

TEST_F(CKelvaneCoreTest, CamerasComeAndGoWhileTheThreadWalksTheRegistrations)
{
    Register(m_xWitnessDevice, m_xWitness);
    ASSERT_TRUE(m_xCore.Init());
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int seed = 0; !done; ++seed)
            Produce(m_xCore, &m_xWitnessDevice, seed);
    });
    for (int i = 0; i < 200; ++i) {
        SReceiver receiver;
        auto device = std::make_unique<CStubDevice>();
        Register(*device, receiver);
        Produce(m_xCore, device.get(), i);
        device.reset();
    }
    done = true;
    producer.join();
    // Still serving: a further frame arrives (the loop may hold the producer's last frames).
    const size_t delivered = m_xWitness.Count();
    while (!Produce(m_xCore, &m_xWitnessDevice, 1000))
        ASSERT_TRUE(m_xWitness.WaitFrames(m_xWitness.Count() + 1));
    EXPECT_TRUE(m_xWitness.WaitFrames(delivered + 1));
}

} // namespace
