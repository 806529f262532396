/*
 * Puts emulated cameras behind IUsbBus. Cameras are attached by tests or from VT_EMULATED_CAMERAS,
 * and their plug events pass through OnPlug, which keeps only the configured vendor, to the
 * hot-plug handler. Count takes a snapshot of the plugged cameras, and Describe and Open index
 * into the snapshot from the last Count. An opened device and its bulk IN queue keep the camera's
 * plug generation from opening and pass it on every call, so after any unplug or re-enumeration
 * they get NoDevice, even once the camera is back.
 */
#include "CEmulatedBus.h"

#include <algorithm>

#include "CLogWriter.h"
#include "CSettings.h"
#include "EmulatedModels.h"
#include "usb/UsbSettings.h"

namespace Vt::Kelvane::Emulated {

namespace {

// Trigger pulses per second on the input of a camera attached through VT_EMULATED_CAMERAS.
constexpr double kSettingsTriggerPulseRate = 10.0;

// The bulk IN queue of an opened emulated device: the slots, fed by the camera's producer.
class CEmulatedBulkInQueue final : public Usb::IBulkInQueue
{
public:
    // Makes count slots shared with the camera and hands them to AttachStream so the producer
    // thread fills them. If the generation is already stale, the camera keeps no reference and
    // Begin answers NoDevice.
    CEmulatedBulkInQueue(std::shared_ptr<CEmulatedCamera> camera, uint64_t generation,
                         uint8_t endpoint, unsigned count)
        : m_pCamera(std::move(camera)), m_ullGeneration(generation), m_uEndpoint(endpoint),
          m_pSlots(std::make_shared<Usb::CTransferSlots>(count))
    {
        m_pCamera->AttachStream(m_ullGeneration, m_pSlots);
    }
    // Fails every slot with Cancelled before detaching, so no waiter stays blocked. DetachStream
    // drops the camera's stream only if it is still these slots, so a newer queue is left alone.
    ~CEmulatedBulkInQueue() override
    {
        m_pSlots->FailAll(EUsbResult::Cancelled);
        m_pCamera->DetachStream(m_pSlots);
    }

    unsigned SlotCount() const override { return m_pSlots->Count(); }
    uint8_t Endpoint() const override { return m_uEndpoint; }
    EUsbResult::ID Begin(unsigned slot, uint8_t* buffer, uint32_t length) override
    {
        // A lock-free check of the published plug generation: any unplug or replug since opening
        // refuses new transfers.
        if (!m_pCamera->IsPresent(m_ullGeneration))
            return EUsbResult::NoDevice;
        return m_pSlots->Begin(slot, buffer, length);
    }
    bool Wait(unsigned slot, uint32_t timeoutMs) override
    {
        return m_pSlots->Wait(slot, std::chrono::milliseconds(timeoutMs));
    }
    EUsbResult::ID Finish(unsigned slot, uint32_t* received) override
    {
        return m_pSlots->Finish(slot, received);
    }
    void Abort() override { m_pSlots->FailAll(EUsbResult::Cancelled); }
    unsigned PendingCount() const override { return m_pSlots->PendingCount(); }

private:
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    uint64_t m_ullGeneration;
    uint8_t m_uEndpoint;
    std::shared_ptr<Usb::CTransferSlots> m_pSlots;
};

// An opened emulated device: the camera and the plug generation it was opened in.
class CEmulatedDevice final : public Usb::IUsbDevice
{
public:
    CEmulatedDevice(std::shared_ptr<CEmulatedCamera> camera, uint64_t generation,
                    Usb::SUsbDeviceInfo info)
        : m_pCamera(std::move(camera)), m_ullGeneration(generation), m_xInfo(std::move(info))
    {
    }

    const Usb::SUsbDeviceInfo& Info() const override { return m_xInfo; }
    // Stays false once the generation has moved on, even after the camera is plugged back in.
    bool IsValid() const override
    {
        return m_pCamera->IsPresent(m_ullGeneration);
    }
    uint32_t MaxPacketSize(uint8_t endpoint) const override
    {
        if (endpoint == 0)
            return 512;
        return m_pCamera->HasEndpoint(endpoint) ? m_pCamera->MaxPacket() : 0;
    }
    EUsbResult::ID ControlTransfer(const SControlSetup& setup, void* data, uint32_t length,
                                   uint32_t timeoutMs, uint32_t* transferred) override
    {
        return m_pCamera->Control(m_ullGeneration, setup, data, length, timeoutMs, transferred);
    }
    // The timeout goes unused: the camera handles the data at once while holding its lock.
    EUsbResult::ID BulkOut(uint8_t endpoint, const void* data, uint32_t length, uint32_t,
                           uint32_t* transferred) override
    {
        return m_pCamera->BulkOut(m_ullGeneration, endpoint, data, length, transferred);
    }
    EUsbResult::ID ResetPipe(uint8_t endpoint) override
    {
        // CLEAR_FEATURE(ENDPOINT_HALT) with the endpoint as wIndex. The camera stops and flushes
        // the image stream for 0x83 and stalls an endpoint the model lacks.
        const SControlSetup setup{Usb::kRequestTypeStandardEndpointOut, Usb::kRequestClearFeature,
                                  0, endpoint};
        return m_pCamera->Control(m_ullGeneration, setup, nullptr, 0, 1000, nullptr);
    }
    std::unique_ptr<Usb::IBulkInQueue> CreateBulkInQueue(uint8_t endpoint,
                                                         unsigned slotCount) override
    {
        // Only the image endpoint can be queued; zero slots, a stale device or a model without
        // bulk IN give null.
        if (!IsValid() || endpoint != Usb::kBulkInEndpoint || !m_pCamera->HasEndpoint(endpoint) ||
            slotCount == 0)
            return nullptr;
        return std::make_unique<CEmulatedBulkInQueue>(m_pCamera, m_ullGeneration, endpoint,
                                                      slotCount);
    }

private:
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    uint64_t m_ullGeneration;
    Usb::SUsbDeviceInfo m_xInfo;
};

} // namespace

// Each camera's listener captures this bus, and cameras are shared and may outlive it, so every
// listener is cleared.
CEmulatedBus::~CEmulatedBus()
{
    for (const auto& camera : Cameras())
        camera->SetPlugListener({});
}

CEmulatedBus& CEmulatedBus::Process()
{
    static CEmulatedBus* bus = [] {
        // Never destroyed: cameras stay attached until the process ends, and handles that
        // outlive static destruction stay safe.
        auto* created = new CEmulatedBus();
        created->AttachFromSettings();
        return created;
    }();
    return *bus;
}

unsigned CEmulatedBus::AttachFromSettings()
{
    unsigned attached = 0;
    std::vector<std::string> refused;
    const auto entries = Usb::UsbSettings::EmulatedCameras(&refused);
    for (const std::string& entry : refused)
        LogMessage(0, "VT_EMULATED_CAMERAS: skipped entry %s\n", entry.c_str());
    for (const auto& entry : entries) {
        // Logs the entry as model:serial, with :mono when set, and the reason it was skipped.
        const auto skip = [&entry](const char* problem) {
            LogMessage(0, "VT_EMULATED_CAMERAS: skipped entry \"%s:%s%s\": %s\n",
                       entry.model.c_str(), entry.serial.c_str(), entry.mono ? ":mono" : "",
                       problem);
        };
        auto camera = MakeCamera(entry.model, entry.serial, entry.mono);
        if (!camera) {
            skip(entry.mono ? "no such model with a monochrome variant" : "no such model");
            continue;
        }
        // Model and serial number name a camera; a second one would be taken for the first.
        const auto cameras = Cameras();
        // Checked by serial and product ID against every camera on the bus, including any attached
        // before this call.
        if (std::any_of(cameras.begin(), cameras.end(), [&](const auto& other) {
                return other->Serial() == camera->Serial() &&
                       other->Info().productId == camera->Info().productId;
            })) {
            skip("the same model and serial number as an earlier entry");
            continue;
        }
        // The entries are the bus's ports in their order: the first one named is found first.
        camera->SetPort(attached + 1);
        // A camera attached for a whole process has its trigger input wired to a pulse source.
        camera->SetTriggerPulseRate(kSettingsTriggerPulseRate);
        Attach(std::move(camera));
        // Ports count only attached cameras, starting at 1, so entries A, an unknown model, then B
        // get ports 1 and 2; the port appears in the device path.
        ++attached;
    }
    return attached;
}

std::shared_ptr<CEmulatedCamera> CEmulatedBus::MakeCamera(const std::string& model,
                                                          const std::string& serial, bool mono)
{
    auto firmware = CreateModel(model, serial, mono);
    if (!firmware)
        return nullptr;
    return std::make_shared<CEmulatedCamera>(std::move(firmware), serial);
}

void CEmulatedBus::Attach(std::shared_ptr<CEmulatedCamera> camera)
{
    // The listener is set before the camera joins the list and before any plug event, so the first
    // arrival already reaches the handler.
    camera->SetPlugListener(
        [this](bool arrived, const Usb::SUsbDeviceInfo& device) { OnPlug(arrived, device); });
    {
        std::lock_guard lock(m_xLock);
        m_vCameras.push_back(camera);
    }
    // Plug does nothing and raises no event for a camera that is already plugged, so its arrival
    // is announced here by hand.
    if (camera->IsPlugged())
        OnPlug(true, camera->Info());
    else
        camera->Plug();
}

void CEmulatedBus::Detach(const std::shared_ptr<CEmulatedCamera>& camera)
{
    // Unplugging before clearing the listener lets the handler hear the departure. The last
    // snapshot may still hold the camera, but Describe and Open then find it unplugged.
    camera->Unplug();
    camera->SetPlugListener({});
    std::lock_guard lock(m_xLock);
    std::erase(m_vCameras, camera);
}

std::vector<std::shared_ptr<CEmulatedCamera>> CEmulatedBus::Cameras() const
{
    std::lock_guard lock(m_xLock);
    return m_vCameras;
}

bool CEmulatedBus::IsEmpty() const
{
    std::lock_guard lock(m_xLock);
    return m_vCameras.empty();
}

// Rebuilds the snapshot that Describe and Open index into. The vendor is read before the lock is
// taken, and only plugged cameras with that vendor count.
unsigned CEmulatedBus::Count()
{
    const uint16_t vendor = CSettings::UsbVendorId();
    std::lock_guard lock(m_xLock);
    m_vSnapshot.clear();
    for (const auto& camera : m_vCameras)
        if (camera->IsPlugged() && camera->Info().vendorId == vendor)
            m_vSnapshot.push_back(camera);
    return static_cast<unsigned>(m_vSnapshot.size());
}

bool CEmulatedBus::Describe(unsigned index, Usb::SUsbDeviceInfo* info)
{
    std::shared_ptr<CEmulatedCamera> camera;
    {
        std::lock_guard lock(m_xLock);
        if (index >= m_vSnapshot.size())
            return false;
        camera = m_vSnapshot[index];
    }
    if (!camera->IsPlugged())
        return false;
    *info = camera->Info();
    return true;
}

std::unique_ptr<Usb::IUsbDevice> CEmulatedBus::Open(unsigned index, Usb::EUsbResult::ID* result)
{
    Usb::EUsbResult::ID ignored;
    Usb::EUsbResult::ID& outcome = result != nullptr ? *result : ignored;
    std::shared_ptr<CEmulatedCamera> camera;
    {
        std::lock_guard lock(m_xLock);
        if (index >= m_vSnapshot.size()) {
            outcome = Usb::EUsbResult::NotFound;
            return nullptr;
        }
        camera = m_vSnapshot[index];
    }
    // Read before the plugged check, so a plug change between the two leaves the device with a
    // generation that is not present, and the device reports invalid.
    const uint64_t generation = camera->Generation();
    if (!camera->IsPlugged()) {
        outcome = Usb::EUsbResult::NoDevice;
        return nullptr;
    }
    outcome = Usb::EUsbResult::Success;
    return std::make_unique<CEmulatedDevice>(camera, generation, camera->Info());
}

void CEmulatedBus::SetHotplugHandler(HotplugHandler handler)
{
    std::lock_guard lock(m_xHandlerLock);
    m_fnHandler = std::move(handler);
}

// Runs on whichever thread changed the camera's plug state. The handler is called with
// m_xHandlerLock held, so it must not call SetHotplugHandler.
void CEmulatedBus::OnPlug(bool arrived, const Usb::SUsbDeviceInfo& device)
{
    if (device.vendorId != CSettings::UsbVendorId())
        return;
    std::lock_guard lock(m_xHandlerLock);
    if (m_fnHandler)
        m_fnHandler(arrived, device);
}

} // namespace Vt::Kelvane::Emulated
