/*
 * Makes the process's bus from a table of backends. SystemBus asks each row, once, whether it is
 * enabled and for its bus, then joins those buses in a composite that numbers their devices one
 * after another. The composite forwards every backend's hot-plug events to a single handler.
 */
#include "UsbSystem.h"

#include <mutex>
#include <vector>

#include "emulated/CEmulatedBus.h"
#include "libusb/CLibUsbBus.h"
#include "usb/UsbSettings.h"

namespace Vt::Kelvane::Usb {

namespace {

IUsbBus* LibUsbBus()
{
    // Never destroyed: the event thread and open devices may outlive static destruction.
    static CLibUsbBus* bus = CLibUsbBus::Create().release();
    return bus;
}

bool Always()
{
    return true;
}

bool EmulatedEnabled()
{
    // An emulated bus that already holds a device enables the row even with the variable unset.
    return !UsbSettings::EmulatedCameras().empty() || !Emulated::CEmulatedBus::Process().IsEmpty();
}

IUsbBus* EmulatedBus()
{
    return &Emulated::CEmulatedBus::Process();
}

constexpr SBackendRow kBackends[] = {
    {"libusb", &Always, &LibUsbBus},
    {"emulated", &EmulatedEnabled, &EmulatedBus},
};

class CCompositeBus final : public IUsbBus
{
public:
    explicit CCompositeBus(std::vector<IUsbBus*> buses) : m_vBuses(std::move(buses))
    {
        for (IUsbBus* bus : m_vBuses)
            bus->SetHotplugHandler([this](bool arrived, const SUsbDeviceInfo& device) {
                std::lock_guard lock(m_xHandlerLock);
                if (m_fnHandler)
                    m_fnHandler(arrived, device);
            });
    }
    ~CCompositeBus() override
    {
        // Clearing each backend's handler stops calls into this object once it is gone, as
        // IUsbBus::SetHotplugHandler returns only when no call of the old handler runs.
        for (IUsbBus* bus : m_vBuses)
            bus->SetHotplugHandler({});
    }

    unsigned Count() override
    {
        std::lock_guard lock(m_xLock);
        // A fresh snapshot per Count: Describe and Open map their indices against these counts.
        m_vCounts.clear();
        unsigned total = 0;
        for (IUsbBus* bus : m_vBuses) {
            m_vCounts.push_back(bus->Count());
            total += m_vCounts.back();
        }
        return total;
    }
    bool Describe(unsigned index, SUsbDeviceInfo* info) override
    {
        std::lock_guard lock(m_xLock);
        IUsbBus* bus = Locate(&index);
        return bus != nullptr && bus->Describe(index, info);
    }
    std::unique_ptr<IUsbDevice> Open(unsigned index, EUsbResult::ID* result = nullptr) override
    {
        std::lock_guard lock(m_xLock);
        if (IUsbBus* bus = Locate(&index))
            return bus->Open(index, result);
        if (result != nullptr)
            *result = EUsbResult::NotFound;
        return nullptr;
    }
    void SetHotplugHandler(HotplugHandler handler) override
    {
        std::lock_guard lock(m_xHandlerLock);
        m_fnHandler = std::move(handler);
    }

private:
    IUsbBus* Locate(unsigned* index)
    {
        // With counts 2 and 3, index 3 maps to the second bus as its index 1, and index 5 to none,
        // which Open answers with NotFound. Before any Count there are no counts, so no index is
        // found.
        for (size_t i = 0; i < m_vCounts.size(); ++i) {
            if (*index < m_vCounts[i])
                return m_vBuses[i];
            *index -= m_vCounts[i];
        }
        return nullptr;
    }

    std::vector<IUsbBus*> m_vBuses;
    std::mutex m_xLock;
    std::vector<unsigned> m_vCounts; // per bus, from the last Count; guarded by m_xLock
    std::mutex m_xHandlerLock;
    HotplugHandler m_fnHandler; // guarded by m_xHandlerLock
};

} // namespace

std::span<const SBackendRow> BackendTable()
{
    return kBackends;
}

std::unique_ptr<IUsbBus> MakeCompositeBus(std::vector<IUsbBus*> buses)
{
    return std::make_unique<CCompositeBus>(std::move(buses));
}

IUsbBus& SystemBus()
{
    // Static initialisation runs this once, even across threads; whether a backend is enabled is
    // decided only here, at first use.
    static IUsbBus* system = [] {
        std::vector<IUsbBus*> buses;
        for (const SBackendRow& row : kBackends)
            if (row.isEnabled())
                if (IUsbBus* bus = row.bus())
                    buses.push_back(bus);
        // Never destroyed, like the backends it spans.
        return MakeCompositeBus(std::move(buses)).release();
    }();
    return *system;
}

} // namespace Vt::Kelvane::Usb
