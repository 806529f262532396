/*
 * Checks the shared camera base through CStubDevice, which has no bus: the error stack, fresh
 * defaults, callback registration with an image core, the pause gate, the software trigger
 * fallback, the white balance and white image requests, and the order of teardown. The white
 * balance and white image requests are answered by a second thread that plays the image core and
 * flips the request flags in the shared processing settings. The fixture shortens the timing
 * policy so that time-outs end quickly, and it restores the saved policy afterwards.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CStubDevice.h"
#include "STimingPolicy.h"
#include "core/CKelvaneCore.h"

using namespace Vt::Kelvane;
using Vt::CVtEvent;
using Vt::Kelvane::Testing::CStubDevice;

namespace {

using namespace std::chrono_literals;

// Accepts every frame; RegisterCallback only needs a non-null function here.
EImageStatus::ID IgnoreFrame(void*, unsigned, unsigned, unsigned, unsigned, void*)
{
    return EImageStatus::Processed;
}

// Short polls for the request tests; restores the policy afterwards.
class CKelvaneDeviceTest : public ::testing::Test
{
protected:
    // Starts from the saved policy so that only the poll and limit fields change; a 50 ms limit at
    // 5 ms polls gives about ten polls before a white image times out.
    void SetUp() override
    {
        STimingPolicy policy = m_xSaved;
        policy.whiteBalancePoll = 5ms;
        policy.whiteImagePoll = 5ms;
        policy.whiteImageLimit = 50ms;
        SetTimingPolicy(policy);
    }
    // The policy is set through free functions and so outlives the fixture; restoring it keeps
    // later tests, including those without this fixture, independent of this one.
    void TearDown() override { SetTimingPolicy(m_xSaved); }

    // Waits (without limit but bounded by the test's time-out) until flag is set.
    static bool WaitFor(const std::atomic<bool>& flag)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!flag && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return flag;
    }

    // A member initialiser runs at construction, before SetUp changes the policy, so this holds
    // the policy as it was.
    const STimingPolicy m_xSaved = GetTimingPolicy();
    CStubDevice m_xDevice;
};

// GetLastError pops, so each call removes one code; an empty stack keeps answering NoError.
TEST_F(CKelvaneDeviceTest, ErrorStackPopsNewestFirstAndThenZeroForever)
{
    EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
    EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
    m_xDevice.PushError(EError::CameraNoUSBDevice);
    m_xDevice.PushError(EError::CameraNotRunning);
    EXPECT_EQ(m_xDevice.GetLastError(), EError::CameraNotRunning);
    EXPECT_EQ(m_xDevice.GetLastError(), EError::CameraNoUSBDevice);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
}

// Two threads push 2000 codes each; all 4000 must come back before the stack reads empty, so no
// push may be lost to a race.
TEST_F(CKelvaneDeviceTest, ErrorStackTakesPushesFromSeveralThreads)
{
    constexpr int kPerThread = 2000;
    std::thread other([this] {
        for (int i = 0; i < kPerThread; ++i)
            m_xDevice.PushError(EError::CameraTransferFail);
    });
    for (int i = 0; i < kPerThread; ++i)
        m_xDevice.PushError(EError::CameraTransferFail);
    other.join();
    for (int i = 0; i < 2 * kPerThread; ++i)
        ASSERT_EQ(m_xDevice.GetLastError(), EError::CameraTransferFail);
    EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
}

TEST_F(CKelvaneDeviceTest, FreshBaseDefaults)
{
    EXPECT_EQ(m_xDevice.ImageFormat(), EImageFormat::Rgb);
    EXPECT_EQ(m_xDevice.TransferMode(), EImageTransferMode::Texture);
    EXPECT_EQ(m_xDevice.GetMLAMode(), 0u);
    EXPECT_EQ(m_xDevice.GetBitDepth(), 0u);
    EXPECT_TRUE(m_xDevice.PauseGateOpen());
    SProcessingSettings* settings = m_xDevice.GetProcessingSettings();
    // The same pointer on each call: the settings live in the device, and the tests below write
    // through it.
    ASSERT_EQ(settings, m_xDevice.GetProcessingSettings());
    EXPECT_EQ(settings->whiteImageStatus, EWhiteImageStatus::None);
    EXPECT_EQ(settings->integrationCount, 0u);
    EXPECT_FALSE(settings->accumulator.IsValid());
    EXPECT_FLOAT_EQ(settings->gpu.saturation, 1.1f);
    EXPECT_EQ(settings->gpu.colourCorrectionMatrix,
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// A null callback fails but still stores the context, pushes CameraNullCallback and gives the core
// no buffer loop; a later valid registration creates the loop and pushes nothing.
TEST_F(CKelvaneDeviceTest, NullCallbackStoresContextAndPushesCode)
{
    CKelvaneCore core(false);
    CStubDevice device; // leaves the core before the core goes
    device.SetCore(&core);
    int context = 0;
    EXPECT_FALSE(device.RegisterCallback(&context, nullptr));
    EXPECT_EQ(device.CallbackContext(), &context);
    EXPECT_EQ(device.GetLastError(), EError::CameraNullCallback);
    EXPECT_EQ(core.GetBufferLoop(&device), nullptr);

    EXPECT_TRUE(device.RegisterCallback(&context, &IgnoreFrame));
    EXPECT_NE(core.GetBufferLoop(&device), nullptr);
    EXPECT_EQ(device.GetLastError(), EError::NoError);
}

// Without SetCore there is no core to register with, so the call fails with CameraError.
TEST_F(CKelvaneDeviceTest, RegisterWithoutCoreFailsWithCode)
{
    EXPECT_FALSE(m_xDevice.RegisterCallback(nullptr, &IgnoreFrame));
    EXPECT_EQ(m_xDevice.GetLastError(), EError::CameraError);
}

TEST_F(CKelvaneDeviceTest, PauseGate)
{
    EXPECT_TRUE(m_xDevice.PauseStream(true)); // stopped: closes the gate anyway
    EXPECT_FALSE(m_xDevice.PauseGateOpen());
    EXPECT_TRUE(m_xDevice.PauseStream(false)); // stopped: leaves it closed
    EXPECT_FALSE(m_xDevice.PauseGateOpen());
    m_xDevice.StartStream(ECamTriggerMode::FreeRun);
    EXPECT_FALSE(m_xDevice.PauseGateOpen()); // starting does not open it
    EXPECT_TRUE(m_xDevice.PauseStream(false));
    EXPECT_TRUE(m_xDevice.PauseGateOpen());
    EXPECT_TRUE(m_xDevice.PauseStream(true));
    // StopStream sets the pause event, so the gate opens again even though the stream was paused
    // before it stopped.
    m_xDevice.StopStream();
    EXPECT_TRUE(m_xDevice.PauseGateOpen());
    // No step of the sequence pushed a code.
    EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
}

// Only SoftwareSingle allows a software trigger. Each case pops its code, so the next case starts
// with an empty stack.
TEST_F(CKelvaneDeviceTest, SoftwareTriggerFallback)
{
    const struct
    {
        ECamTriggerMode::ID mode;
        bool result;
        EError::ID code;
    } cases[] = {
        {ECamTriggerMode::SoftwareSingle, true, EError::NoError},
        {ECamTriggerMode::None, false, EError::CameraInvalidTriggerMode},
        {ECamTriggerMode::FreeRun, false, EError::CameraInvalidTriggerMode},
        {ECamTriggerMode::External, false, EError::CameraInvalidTriggerMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        m_xDevice.SetTriggerMode(c.mode);
        EXPECT_EQ(m_xDevice.SoftwareTrigger(), c.result);
        EXPECT_EQ(m_xDevice.GetLastError(), c.code);
    }
}

// With white balance unavailable the call returns at once, clears both the request and done flags
// and pushes no code.
TEST_F(CKelvaneDeviceTest, WhiteBalanceUnavailableFailsAtOnce)
{
    SProcessingSettings& settings = *m_xDevice.GetProcessingSettings();
    settings.whiteBalanceDone = true;
    EXPECT_FALSE(m_xDevice.DoWhiteBalance());
    EXPECT_FALSE(settings.whiteBalanceRequest);
    EXPECT_FALSE(settings.whiteBalanceDone);
    EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
}

// Nobody answers, so the polls run out. The request stays set for a core to pick up later, and no
// code is pushed.
TEST_F(CKelvaneDeviceTest, WhiteBalanceTimesOutAndKeepsRequest)
{
    m_xDevice.SetWhiteBalanceAvailable(true);
    EXPECT_FALSE(m_xDevice.DoWhiteBalance());
    EXPECT_TRUE(m_xDevice.GetProcessingSettings()->whiteBalanceRequest);
    EXPECT_EQ(m_xDevice.GetLastError(), EError::NoError);
}

TEST_F(CKelvaneDeviceTest, WhiteBalanceAnsweredByAnotherThread)
{
    STimingPolicy policy = GetTimingPolicy();
    policy.whiteBalancePolls = 100000; // the answer decides, not the time-out
    SetTimingPolicy(policy);
    m_xDevice.SetWhiteBalanceAvailable(true);
    SProcessingSettings& settings = *m_xDevice.GetProcessingSettings();
    std::thread core([&] {
        if (WaitFor(settings.whiteBalanceRequest)) {
            settings.whiteBalanceRequest = false;
            settings.whiteBalanceDone = true;
        }
    });
    EXPECT_TRUE(m_xDevice.DoWhiteBalance());
    core.join();
}

// No core answers, so after the 50 ms limit the call reports Timeout while the settings still show
// the capture in progress with the request set.
TEST_F(CKelvaneDeviceTest, WhiteImageTimesOutAndStaysInProgress)
{
    EXPECT_EQ(m_xDevice.CaptureWhiteImage(), EWhiteImageStatus::Timeout);
    SProcessingSettings& settings = *m_xDevice.GetProcessingSettings();
    EXPECT_EQ(settings.whiteImageStatus, EWhiteImageStatus::InProgress);
    EXPECT_TRUE(settings.whiteImageRequest);
}

TEST_F(CKelvaneDeviceTest, WhiteImageReturnsTheCoresStatus)
{
    STimingPolicy policy = GetTimingPolicy();
    policy.whiteImageLimit = 1h;
    SetTimingPolicy(policy);
    SProcessingSettings& settings = *m_xDevice.GetProcessingSettings();
    for (const auto status : {EWhiteImageStatus::Done, EWhiteImageStatus::CreationFailed}) {
        SCOPED_TRACE(status);
        settings.whiteImageRequest = false;
        std::thread core([&] {
            if (WaitFor(settings.whiteImageRequest)) {
                settings.whiteImageRequest = false;
                settings.whiteImageStatus = status;
            }
        });
        EXPECT_EQ(m_xDevice.CaptureWhiteImage(), status);
        core.join();
    }
}

TEST(CKelvaneDeviceRealTiming, WhiteImageTimesOutAfterTenSeconds)
{
    // The default policy; the wait must last at least 10100 ms.
    SetTimingPolicy(STimingPolicy{});
    CStubDevice device;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.CaptureWhiteImage(), EWhiteImageStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10100ms);
}

TEST(CKelvaneDeviceLifetime, DestructorEndsThreadsBeforeFreeingTheirEvents)
{
    std::atomic<bool> sawStop{false};
    {
        CStubDevice device;
        // The body spins until the stop event is set, then uses that event once more. It can only
        // do so if the destructor stops and joins the thread before the event is freed.
        ASSERT_TRUE(device.StartFrameThread([&](CVtEvent& stop) {
            while (!stop.Wait(1000)) {
            }
            // Runs while the device is being destroyed: the event must still exist.
            stop.Reset();
            stop.Set();
            sawStop = true;
            return 0u;
        }));
    }
    // Set only after the thread has ended on the stop event inside the device's destruction.
    EXPECT_TRUE(sawStop);
}

} // namespace
