// Calls a client makes from inside its callbacks, alone and raced against the same call from
// another thread of the client, on a streaming emulated Q40 through the exported functions.

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "STimingPolicy.h"
#include "Vt/CVtEvent.h"
#include "Vt/Kelvane/EDriverProperty.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/IDriverPnP.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "Vt/Testing/ShortPauses.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ40Model.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono_literals;
using Emulated::CEmulatedBus;
using Emulated::CEmulatedCamera;
using Emulated::CQ40Model;

// Generous: a hang is what these tests look for, and sanitizer builds on a loaded machine are
// slow.
constexpr auto kDeadline = 60s;
constexpr int kWidth = 96; // a small Q40 window: widths in steps of 12, heights of 4
constexpr int kHeight = 32;

enum class EWhere { ImageCallback, PlugAndPlayCallback };

class StreamingThroughTheDriver;

// One call of the table; true when it succeeded.
struct SCall
{
    const char* name;
    std::function<bool(StreamingThroughTheDriver&)> call;
    // A call after which no image callback of the camera may run once it returned true.
    bool endsCallbacks;
};

struct SCase
{
    size_t call;
    EWhere where;
    bool raced;
};

// A driver of the process with one Q40 streaming small raw frames, and the machinery to make a
// call of the table from inside a callback.
class StreamingThroughTheDriver : public testing::Test
{
public:
    IDriver* m_pxDriver = nullptr;
    IDevice* m_pxDevice = nullptr;
    std::atomic<int> m_iRunning{0}; // image callbacks running now

protected:
    void SetUp() override
    {
        ::unsetenv("VT_USB_VENDOR_ID");
        STimingPolicy policy = Vt::Testing::ShortPauses(m_xSaved);
        policy.transferWait = 20ms;
        policy.receiveRunPoll = 20ms;
        SetTimingPolicy(policy);
        m_xEntered.Create(true, false);
        m_xClientGo.Create(true, false);
        m_xFirstFrame.Create(true, false);
    }
    void TearDown() override
    {
        if (m_pxDriver != nullptr && m_pxDevice != nullptr && !m_bDeviceReleased)
            m_pxDriver->ReleaseDevice(m_pxDevice);
        ReleaseDriver();
        for (const auto& camera : m_vCameras)
            CEmulatedBus::Process().Detach(camera);
        SetTimingPolicy(m_xSaved);
    }

    void Attach(const std::string& serial)
    {
        auto camera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CQ40Model>(serial, Emulated::SQ40ModelConfig{}), serial);
        CEmulatedBus::Process().Attach(camera);
        m_vCameras.push_back(std::move(camera));
    }

    // A driver with one Q40 streaming small raw frames to OnFrame.
    void StartStreaming()
    {
        Attach("SN-CB-1");
        m_pxDriver = CreateDriver();
        m_pxDriver->SetProperty(EDriverProperty::SharedGLContext, 0);
        m_pxDriver->SetProperty(EDriverProperty::DiscoveryTimeout, 30.0);
        ASSERT_TRUE(m_pxDriver->InitDriver());
        unsigned count = 0;
        ASSERT_TRUE(m_pxDriver->DiscoverDevices(&count));
        ASSERT_EQ(count, 1u);
        m_pxDevice = m_pxDriver->GetDevice(0);
        ASSERT_NE(m_pxDevice, nullptr);
        ASSERT_TRUE(m_pxDevice->Open());
        ASSERT_TRUE(m_pxDevice->SetProperty(ECamProperty::ImageSize, kWidth, kHeight));
        ASSERT_TRUE(m_pxDevice->RegisterCallback(this, &OnFrame));
        ASSERT_TRUE(m_pxDevice->StartStream(ECamTriggerMode::FreeRun));
        m_xStarted.Set();
        ASSERT_TRUE(m_xFirstFrame.Wait(Ms(kDeadline)));
    }

    // Sets the case up before anything can call back.
    void Prepare(const SCase& test)
    {
        m_pxCall = &Calls()[test.call];
        m_bCallInImageCallback = test.where == EWhere::ImageCallback;
        m_bRaced = test.raced;
    }

    // The case's call is made once from inside the callback, and, when raced, from the client's
    // thread as soon as the callback runs. Returns when both returned.
    void Run(const SCase& test)
    {
        std::thread client;
        if (test.raced)
            client = std::thread([&] {
                m_xEntered.Wait(Ms(kDeadline));
                m_xClientGo.Set();
                Record(m_pxCall->call(*this), false);
            });
        if (test.where == EWhere::PlugAndPlayCallback) {
            auto* pnp = dynamic_cast<IDriverPnP*>(m_pxDriver);
            ASSERT_NE(pnp, nullptr);
            pnp->SetDeviceRemovedCallback(this, [](void*, IDevice*) {});
            pnp->SetDeviceArrivedCallback(this, [](void* self, IDevice*) {
                static_cast<StreamingThroughTheDriver*>(self)->CallFromCallback(false);
            });
            Attach("SN-CB-2"); // its arrival calls back
        }
        std::unique_lock lock(m_xLock);
        const size_t expected = test.raced ? 2 : 1;
        if (!m_xChanged.wait_for(lock, kDeadline, [&] { return m_vResults.size() == expected; })) {
            ADD_FAILURE() << m_pxCall->name << " did not return within the deadline";
            std::abort(); // the blocked threads use this fixture: no way back
        }
        lock.unlock();
        if (client.joinable())
            client.join();
    }

    // The results in the order the calls returned: in the callback first or not.
    std::vector<std::pair<bool, bool>> Results()
    {
        const std::lock_guard lock(m_xLock);
        return m_vResults;
    }
    // Waits until more than count frames arrived; the number arrived.
    size_t WaitFramesBeyond(size_t count)
    {
        std::unique_lock lock(m_xLock);
        m_xChanged.wait_for(lock, kDeadline, [&] { return m_uiFrames > count; });
        return m_uiFrames;
    }

    const STimingPolicy m_xSaved = GetTimingPolicy();
    bool m_bDeviceReleased = false;

public:
    static const std::vector<SCall>& Calls();

private:
    static int Ms(std::chrono::milliseconds time) { return static_cast<int>(time.count()); }

    static EImageStatus::ID OnFrame(void* context, unsigned, unsigned, unsigned, unsigned, void*)
    {
        auto& self = *static_cast<StreamingThroughTheDriver*>(context);
        ++self.m_iRunning;
        self.m_xFirstFrame.Set();
        {
            const std::lock_guard lock(self.m_xLock);
            ++self.m_uiFrames;
            self.m_xChanged.notify_all();
        }
        if (self.m_bCallInImageCallback && self.m_pxCall != nullptr)
            self.CallFromCallback(true);
        --self.m_iRunning;
        return EImageStatus::Processed;
    }

    void CallFromCallback(bool imageCallback)
    {
        if (m_bCalledBack.exchange(true))
            return;
        // The first frame may come before StartStream returned: a release then would free the
        // camera under the client's own call. The other calls may overlap it.
        if (std::string_view(m_pxCall->name) == "ReleaseDevice")
            m_xStarted.Wait(Ms(kDeadline));
        m_xEntered.Set();
        if (m_bRaced) {
            m_xClientGo.Wait(Ms(kDeadline));
            // A head start for the client's call, the order of the hang this guards against;
            // the outcome must be the same in any order.
            std::this_thread::sleep_for(20ms);
        }
        Record(m_pxCall->call(*this), imageCallback);
    }

    void Record(bool result, bool inImageCallback)
    {
        // Returned from elsewhere than the camera's own callback: that callback is over.
        if (result && m_pxCall->endsCallbacks && !inImageCallback) {
            EXPECT_EQ(m_iRunning.load(), 0) << m_pxCall->name << " returned during a callback";
        }
        const std::lock_guard lock(m_xLock);
        m_vResults.emplace_back(result, inImageCallback);
        m_xChanged.notify_all();
    }

    CVtEvent m_xEntered;  // the callback is about to make its call
    CVtEvent m_xClientGo; // the client's thread is about to make its call
    CVtEvent m_xFirstFrame;
    CVtEvent m_xStarted; // StartStream returned
    std::atomic<bool> m_bCalledBack{false};
    // Set by Prepare, before anything can call back.
    const SCall* m_pxCall = nullptr;
    bool m_bCallInImageCallback = false;
    bool m_bRaced = false;
    std::vector<std::shared_ptr<CEmulatedCamera>> m_vCameras;
    std::mutex m_xLock;
    std::condition_variable m_xChanged;
    std::vector<std::pair<bool, bool>> m_vResults; // guarded by m_xLock
    size_t m_uiFrames = 0;                         // guarded by m_xLock
};

class ClientCallbacks : public StreamingThroughTheDriver, public testing::WithParamInterface<SCase>
{
};

const std::vector<SCall>& StreamingThroughTheDriver::Calls()
{
    static const std::vector<SCall> calls = {
        {"StopStream", [](StreamingThroughTheDriver& t) { return t.m_pxDevice->StopStream(); }, true},
        {"Close", [](StreamingThroughTheDriver& t) { return t.m_pxDevice->Close(); }, true},
        {"a window change",
         [](StreamingThroughTheDriver& t) {
             return t.m_pxDevice->SetProperty(ECamProperty::ImageSize, kWidth + 12, kHeight);
         },
         false},
        {"a property set",
         [](StreamingThroughTheDriver& t) {
             return t.m_pxDevice->SetProperty(ECamProperty::Focus, 500);
         },
         false},
        {"ReleaseDevice",
         [](StreamingThroughTheDriver& t) { return t.m_pxDriver->ReleaseDevice(t.m_pxDevice); }, true},
        {"ReleaseDriver",
         [](StreamingThroughTheDriver&) {
             ReleaseDriver();
             return true;
         },
         false},
    };
    return calls;
}

TEST_P(ClientCallbacks, CallFromInsideACallbackNeverHangs)
{
    const SCase test = GetParam();
    Prepare(test);
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    ASSERT_NO_FATAL_FAILURE(Run(test));
    const std::string name = Calls()[test.call].name;
    const auto results = Results();
    size_t succeeded = 0;
    for (const auto& [result, inCallback] : results)
        succeeded += result ? 1 : 0;
    if (name == "StopStream" || name == "ReleaseDevice") {
        EXPECT_EQ(succeeded, 1u); // the second finds it done
        m_bDeviceReleased = name == "ReleaseDevice";
    } else {
        EXPECT_EQ(succeeded, results.size());
    }
    if (name == "ReleaseDriver") {
        // Refused inside the callback, with its code on the driver the client held.
        EXPECT_EQ(m_pxDriver->GetLastError(), EError::DriverReleaseInCallback);
        if (test.raced) {
            m_pxDevice = nullptr; // detached and kept by the released driver
            EXPECT_NE(CreateDriver(), m_pxDriver);
        }
    }
}

// GetDevice hands the camera out again, attaching the core anew, while its frame thread uses it.
TEST_F(StreamingThroughTheDriver, ClientPollsTheCameraWhileItStreams)
{
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    std::thread poller([&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(m_pxDriver->GetDevice(0), m_pxDevice);
            double exposure = 0;
            EXPECT_TRUE(m_pxDevice->GetProperty(ECamProperty::Exposure, &exposure));
        }
    });
    const size_t seen = WaitFramesBeyond(0);
    poller.join();
    EXPECT_GT(WaitFramesBeyond(seen), seen); // still streaming
}

std::vector<SCase> AllCases()
{
    std::vector<SCase> cases;
    for (size_t call = 0; call < ClientCallbacks::Calls().size(); ++call)
        for (const EWhere where : {EWhere::ImageCallback, EWhere::PlugAndPlayCallback})
            for (const bool raced : {false, true})
                cases.push_back({call, where, raced});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<SCase>& info)
{
    std::string name = ClientCallbacks::Calls()[info.param.call].name;
    std::string id;
    for (const char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            id += c;
    id += info.param.where == EWhere::ImageCallback ? "_FromImageCallback" : "_FromPnPCallback";
    return id + (info.param.raced ? "_Raced" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, ClientCallbacks, testing::ValuesIn(AllCases()), CaseName);

} // namespace
} // namespace Vt::Kelvane
