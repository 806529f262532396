#include "CKelvaneDaemonUSB.h"

#include <cstdio>
#include <utility>

#include "CLogWriter.h"
#include "CSettings.h"
#include "FirmwareFiles.h"
#include "STimingPolicy.h"
#include "Vt/CVtWaitObject.h"
#include "device/CKelvaneDevice.h"
#include "device/DeviceFactory.h"
#include "usb/CFx3Image.h"

namespace Vt::Kelvane {

namespace {

// Product ids of an FX3 controller that waits for its boot image.
bool IsBareController(const Usb::SUsbDeviceInfo& info)
{
    return info.vendorId == CSettings::UsbVendorId() && info.productId >= 1 &&
           info.productId <= 3;
}

IDevice* ClientPart(CKelvaneDevice* device)
{
    return device; // null stays null
}

// The code a client reads for a device that could not be opened. Refused permission leaves no
// valid handle to the device, as the camera's own open reports it; anything else (held by
// another program, gone, out of memory) is a failed open.
EError::ID OpenFailureCode(Usb::EUsbResult::ID result)
{
    return result == Usb::EUsbResult::Access ? EError::CameraNoValidHandle : EError::CameraOpenFail;
}

} // namespace

CKelvaneDaemonUSB::CKelvaneDaemonUSB(Usb::IUsbBus& bus) : m_xBus(bus) {}

CKelvaneDaemonUSB::~CKelvaneDaemonUSB()
{
    Deinit();
}

bool CKelvaneDaemonUSB::Init()
{
    WriteLogLine(4, "CKelvaneDaemonUSB: Init");
    m_xEventFound.Create(false, false);
    m_xEventScan.Create(true, false);
    m_xEventStop.Create(false, false);
    // The probe runs before the scan thread, which is the bus's only other user.
    const bool attached = m_xBus.Count() > 0;
    m_xBus.SetHotplugHandler([this](bool arrived, const Usb::SUsbDeviceInfo&) {
        WriteLogLine(2, arrived ? "dev arrive and change \n" : "dev remove and change \n");
        m_xEventScan.Set();
    });
    m_bHotplugHandlerSet = true;
    WriteLogLine(4, "CKelvaneDaemonUSB: Starting threads");
    _StartScanThread("VtDaemonUSB");
    WriteLogLine(4, "CKelvaneDaemonUSB: Create USB device");
    if (!attached)
        WriteLogLine(4, "CKelvaneDaemonUSB: DriverNoValidHandle");
    return attached;
}

bool CKelvaneDaemonUSB::Deinit()
{
    if (m_bHotplugHandlerSet) {
        m_xBus.SetHotplugHandler({}); // returns when no call of the handler runs
        m_bHotplugHandlerSet = false;
    }
    return _StopScanThread();
}

bool CKelvaneDaemonUSB::_WaitScanOrStop()
{
    return CVtWaitObject::WaitAny(&m_xEventStop, &m_xEventScan, -1) != 0;
}

unsigned CKelvaneDaemonUSB::ThreadScanForDevice()
{
    WriteLogLine(4, "CKelvaneDaemonUSB: ThreadScanForDevice");
    for (bool firstScan = true;; firstScan = false) {
        if (!_WaitScanOrStop() || !_Scan(firstScan))
            return 0;
        WriteLogLine(4, "CKelvaneDaemonUSB: ThreadScanForDevice done");
        m_xEventFound.Set();
    }
}

bool CKelvaneDaemonUSB::_Scan(bool firstScan)
{
    // Requests from now on ask for another scan: a plug event during this one is not lost.
    m_xEventScan.Reset();
    WriteLogLine(4, "CKelvaneDaemonUSB: scan for new devices");
    bool bare = false;
    for (unsigned i = 0, n = m_xBus.Count(); i < n; ++i) {
        Usb::SUsbDeviceInfo info;
        bare = bare || (m_xBus.Describe(i, &info) && IsBareController(info));
    }
    if (bare) {
        WriteLogLine(4, "CKelvaneDaemonUSB: download firmware if possible");
        // The controllers come back with their firmware as new devices; their plug events
        // (or the next discovery) end the wait.
        if (DownloadBootFirmware() && !_WaitScanOrStop())
            return false;
    }
    WriteLogLine(4, "CKelvaneDaemonUSB: devices enumerated");
    if (m_xEventStop.Wait(static_cast<int>(GetTimingPolicy().scanPause.count())))
        return false;

    // This scan's devices: path -> index (a later index with the same path wins).
    std::map<std::string, unsigned> current;
    for (unsigned i = 0, n = m_xBus.Count(); i < n; ++i) {
        Usb::SUsbDeviceInfo info;
        if (m_xBus.Describe(i, &info))
            current[info.devicePath] = i;
    }

    std::vector<std::pair<std::string, unsigned>> added;
    SDeviceCallbacks callbacks;
    {
        const std::lock_guard lock(m_xDevicesLock);
        for (const auto& [path, index] : current) {
            m_sReportedRemovals.erase(path); // back under its old path: no longer vanished
            if (!m_mDevices.contains(path))
                added.emplace_back(path, index);
        }
    }
    // Only this thread adds entries, so the paths stay new while the devices are opened.
    std::vector<CKelvaneDevice*> arrived;
    for (const auto& [path, index] : added) {
        WriteLogLine(4, "CKelvaneDaemonUSB: create actual device");
        Usb::EUsbResult::ID opened = Usb::EUsbResult::Success;
        std::unique_ptr<CKelvaneDevice> camera = CreateDevice(m_xBus.Open(index, &opened));
        LogMessage(4, "CKelvaneDaemonUSB: device created: %p", static_cast<void*>(camera.get()));
        const std::lock_guard lock(m_xDevicesLock);
        m_mDevices[path] = camera.get();
        if (opened != Usb::EUsbResult::Success)
            m_mOpenFailures[path] = OpenFailureCode(opened);
        arrived.push_back(camera.get());
        if (camera)
            m_vCameras.push_back({std::move(camera), false});
    }

    std::vector<CKelvaneDevice*> removed;
    std::vector<std::unique_ptr<CKelvaneDevice>> unused; // vanished before a client got them
    {
        const std::lock_guard lock(m_xDevicesLock);
        callbacks = m_xCallbacks;
        const bool report = callbacks.BothSet();
        for (auto entry = m_mDevices.begin(); entry != m_mDevices.end();) {
            const std::string& path = entry->first;
            if (current.contains(path) || m_sReportedRemovals.contains(path)) {
                ++entry;
                continue;
            }
            if (report)
                removed.push_back(entry->second);
            if (report && entry->second != nullptr) {
                // The client hands it back; until then it stays countable.
                m_sReportedRemovals.insert(path);
                ++entry;
                continue;
            }
            for (auto camera = m_vCameras.begin(); camera != m_vCameras.end(); ++camera) {
                if (camera->device.get() == entry->second && !camera->handedOut) {
                    unused.push_back(std::move(camera->device));
                    m_vCameras.erase(camera);
                    break;
                }
            }
            m_mOpenFailures.erase(path);
            entry = m_mDevices.erase(entry);
        }
    }
    unused.clear();

    if (!firstScan && callbacks.BothSet())
        for (CKelvaneDevice* camera : arrived)
            callbacks.arrived(callbacks.arrivedContext, ClientPart(camera));
    for (CKelvaneDevice* camera : removed)
        callbacks.removed(callbacks.removedContext, ClientPart(camera));
    return true;
}

bool CKelvaneDaemonUSB::DownloadBootFirmware()
{
    const uint32_t timeoutMs = static_cast<uint32_t>(GetTimingPolicy().controlTransferSlow.count());
    bool sent = false;
    for (unsigned i = 0, n = m_xBus.Count(); i < n; ++i) {
        Usb::SUsbDeviceInfo info;
        if (!m_xBus.Describe(i, &info))
            break;
        char name[32];
        std::snprintf(name, sizeof name, "KELVANE_PID_%04X.img", info.productId);
        uint32_t size = 0;
        const std::unique_ptr<char[]> path = FindFirmwareFile(name, &size);
        if (!path)
            continue;
        LogMessage(2, "now loading %s\n", path.get());
        LogMessage(2, "last change: %s\n", FileDateText(path.get()).get());
        std::string error;
        const auto image = Usb::CFx3Image::Load(path.get(), &error);
        if (!image) {
            LogMessage(2, "boot image refused, nothing sent: %s: %s\n", path.get(), error.c_str());
            continue;
        }
        const std::unique_ptr<Usb::IUsbDevice> device = m_xBus.Open(i);
        if (!device)
            break;
        if (Usb::DownloadFx3Image(*device, *image, timeoutMs) != Usb::EUsbResult::Success) {
            WriteLogLine(2, "CameraFirmwareFailed\n");
            continue;
        }
        sent = true;
    }
    return sent;
}

} // namespace Vt::Kelvane
