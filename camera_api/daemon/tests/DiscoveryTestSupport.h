/*
 * Test helpers for the daemon tests: an environment that shortens the daemon's pauses and
 * registers the test camera in the device factory, emulated camera construction, a bus wrapper
 * that fails opens of chosen paths, and a thread-safe recorder of plug callbacks. The environment
 * puts back the saved timing and drops its factory rows when destroyed, so it must outlive any
 * daemon that uses them. The wrapper forwards everything but refused opens to the bus it wraps.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CTestCamera.h"
#include "STimingPolicy.h"
#include "daemon/CKelvaneDaemon.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CTestModel.h"

namespace Vt::Kelvane::Testing {

using namespace std::chrono_literals;

// Short pauses and the test camera in the factory for the fixture's life.
class CDiscoveryEnvironment
{
public:
    // The saved policy is copied first so the destructor can restore it unchanged.
    CDiscoveryEnvironment() : m_xSaved(GetTimingPolicy())
    {
        ::unsetenv("VT_USB_VENDOR_ID");
        STimingPolicy policy = m_xSaved;
        // Only these three pauses change; every other field keeps its saved value.
        policy.scanPause = 5ms;
        policy.closePause = 1ms;
        policy.coreStartPause = 1ms;
        SetTimingPolicy(policy);
    }
    ~CDiscoveryEnvironment() { SetTimingPolicy(m_xSaved); }

    // An emulated camera of the test model with the given product id.
    static std::shared_ptr<Emulated::CEmulatedCamera> MakeCamera(const std::string& serial,
                                                                 uint16_t productId)
    {
        Emulated::CTestModel::SConfig config;
        // Only the product id is set; the rest of the configuration keeps its defaults.
        config.productId = productId;
        return std::make_shared<Emulated::CEmulatedCamera>(
            std::make_unique<Emulated::CTestModel>(serial, config), serial);
    }

private:
    STimingPolicy m_xSaved;
    CTestCamera::SRegistration m_xRows;
};

// A bus over another that refuses to open chosen devices (by path), each for its cause, as the
// system refuses a device without permission or one that another program holds.
class CRefusingBus final : public Usb::IUsbBus
{
public:
    explicit CRefusingBus(Usb::IUsbBus& bus) : m_xBus(bus) {}

    // Success opens the device again.
    void Refuse(const std::string& devicePath, Usb::EUsbResult::ID why)
    {
        const std::lock_guard lock(m_xLock);
        // Success is never stored: it erases the path, so opens pass through again.
        if (why == Usb::EUsbResult::Success)
            m_mRefused.erase(devicePath);
        else
            m_mRefused[devicePath] = why;
    }

    unsigned Count() override { return m_xBus.Count(); }
    bool Describe(unsigned index, Usb::SUsbDeviceInfo* info) override
    {
        return m_xBus.Describe(index, info);
    }
    std::unique_ptr<Usb::IUsbDevice> Open(unsigned index,
                                          Usb::EUsbResult::ID* result = nullptr) override
    {
        Usb::SUsbDeviceInfo info;
        // A path is checked only when Describe succeeds; otherwise the open goes straight to the
        // wrapped bus.
        if (m_xBus.Describe(index, &info)) {
            const std::lock_guard lock(m_xLock);
            if (const auto refused = m_mRefused.find(info.devicePath);
                refused != m_mRefused.end()) {
                // The result output is optional and written only when given.
                if (result != nullptr)
                    *result = refused->second;
                return nullptr;
            }
        }
        return m_xBus.Open(index, result);
    }
    void SetHotplugHandler(HotplugHandler handler) override
    {
        // Plug events of the wrapped bus still reach the daemon's handler directly.
        m_xBus.SetHotplugHandler(std::move(handler));
    }

private:
    Usb::IUsbBus& m_xBus;
    std::mutex m_xLock;
    std::map<std::string, Usb::EUsbResult::ID> m_mRefused; // guarded by m_xLock
};

// Records the plug-and-play callbacks a daemon makes.
class CCallbackRecorder
{
public:
    struct SEvent
    {
        bool arrived;
        IDevice* device;
    };

    static void Arrived(void* self, IDevice* device)
    {
        // Self is the context pointer Both passes, so each callback lands in the recorder that
        // registered it.
        static_cast<CCallbackRecorder*>(self)->Add({true, device});
    }
    static void Removed(void* self, IDevice* device)
    {
        static_cast<CCallbackRecorder*>(self)->Add({false, device});
    }
    // Both contexts are this recorder, one beside each function.
    SDeviceCallbacks Both() { return {this, &Arrived, this, &Removed}; }

    std::vector<SEvent> Events()
    {
        const std::lock_guard lock(m_xLock);
        // A copy, so callers can index events without holding the lock.
        return m_vEvents;
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock lock(m_xLock);
        // Up to ten seconds for at least count events; false on timeout. The predicate also
        // catches events recorded before the wait began.
        return m_xChanged.wait_for(lock, 10s, [&] { return m_vEvents.size() >= count; });
    }

private:
    void Add(SEvent event)
    {
        const std::lock_guard lock(m_xLock);
        m_vEvents.push_back(event);
        // Every waiter wakes and checks its own count.
        m_xChanged.notify_all();
    }

    std::mutex m_xLock;
    std::condition_variable m_xChanged;
    std::vector<SEvent> m_vEvents;
};

} // namespace Vt::Kelvane::Testing
