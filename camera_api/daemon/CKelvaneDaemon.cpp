/*
 * Implements the shared part of the discovery daemons: starting the scan thread, and stopping it
 * through the stop event. It also keeps the device bookkeeping, all under one lock: the
 * path-ordered map that clients index into, the list of owned cameras, the paths already reported
 * as removed, and the open failures. Cameras leave the daemon's ownership one at a time through
 * RemoveDevice, or all together through TakeDevices. The GigE thread sets the found event for
 * every scan request until it is stopped.
 */
#include "CKelvaneDaemon.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "STimingPolicy.h"
#include "Vt/CVtWaitObject.h"
#include "device/CKelvaneDevice.h"

namespace Vt::Kelvane {

CKelvaneDaemon::CKelvaneDaemon() = default;

CKelvaneDaemon::~CKelvaneDaemon()
{
    m_hThread.Close(); // the concrete class stopped it; this only joins
}

bool CKelvaneDaemon::_StartScanThread(const char* name)
{
    return m_hThread.Start(name, [this] { return ThreadScanForDevice(); });
}

bool CKelvaneDaemon::_StopScanThread()
{
    // A missing handle means the thread never started or was already closed, so there is nothing
    // to stop.
    if (!m_hThread.GetHandle())
        return true;
    m_xEventStop.Set();
    // On a timeout the handle stays open, so a later call sets the stop event again and waits once
    // more.
    if (!m_hThread.Wait(static_cast<int>(GetTimingPolicy().threadJoin.count())))
        return false;
    m_hThread.Close();
    return true;
}

void CKelvaneDaemon::SetCallbacks(const SDeviceCallbacks& callbacks)
{
    // Taken under the device lock because the USB scan copies the callbacks under the same lock.
    const std::lock_guard lock(m_xDevicesLock);
    m_xCallbacks = callbacks;
}

std::vector<CKelvaneDevice*> CKelvaneDaemon::GetDeviceList()
{
    const std::lock_guard lock(m_xDevicesLock);
    std::vector<CKelvaneDevice*> list;
    list.reserve(m_mDevices.size());
    for (const auto& entry : m_mDevices)
        list.push_back(entry.second);
    return list;
}

CKelvaneDevice* CKelvaneDaemon::HandOut(int index, EError::ID* openFailure)
{
    const std::lock_guard lock(m_xDevicesLock);
    if (openFailure != nullptr)
        *openFailure = EError::NoError;
    if (index < 0 || static_cast<size_t>(index) >= m_mDevices.size())
        return nullptr;
    // The map is ordered by path, so the index-th entry matches the index-th element of
    // GetDeviceList.
    const auto& [path, device] = *std::next(m_mDevices.begin(), index);
    if (openFailure != nullptr && m_mOpenFailures.contains(path))
        *openFailure = m_mOpenFailures.at(path);
    // Only non-null cameras enter m_vCameras, so a null map entry marks nothing as handed out.
    for (SCamera& camera : m_vCameras)
        if (camera.device.get() == device)
            camera.handedOut = true;
    return device;
}

bool CKelvaneDaemon::RemoveDevice(IDevice* device)
{
    std::unique_ptr<CKelvaneDevice> removed;
    {
        const std::lock_guard lock(m_xDevicesLock);
        // Compared as pointers only: a foreign or dangling pointer is never dereferenced.
        const auto camera = std::find_if(m_vCameras.begin(), m_vCameras.end(), [&](const SCamera& c) {
            return device != nullptr && static_cast<IDevice*>(c.device.get()) == device;
        });
        if (camera == m_vCameras.end())
            return false;
        removed = std::move(camera->device);
        m_vCameras.erase(camera);
        for (auto entry = m_mDevices.begin(); entry != m_mDevices.end(); ++entry) {
            if (entry->second == removed.get()) {
                // The removal mark goes with the entry, so the path counts as new if the device
                // returns.
                m_sReportedRemovals.erase(entry->first);
                m_mDevices.erase(entry);
                break;
            }
        }
    }
    removed.reset(); // destroyed without the lock: its threads end first
    return true;
}

std::vector<CKelvaneDaemon::SCamera> CKelvaneDaemon::TakeDevices()
{
    const std::lock_guard lock(m_xDevicesLock);
    m_mDevices.clear();
    m_sReportedRemovals.clear();
    m_mOpenFailures.clear();
    // Returns the old list and leaves m_vCameras empty.
    return std::exchange(m_vCameras, {});
}

CKelvaneDaemonGigE::~CKelvaneDaemonGigE()
{
    Deinit();
}

bool CKelvaneDaemonGigE::Init()
{
    m_xEventFound.Create(false, false);
    m_xEventScan.Create(false, false);
    m_xEventStop.Create(false, false);
    return _StartScanThread("VtDaemonGigE");
}

bool CKelvaneDaemonGigE::Deinit()
{
    return _StopScanThread();
}

unsigned CKelvaneDaemonGigE::ThreadScanForDevice()
{
    for (;;) {
        // Index 0 is the stop event, the first one passed; any other wake is a scan request.
        if (CVtWaitObject::WaitAny(&m_xEventStop, &m_xEventScan, -1) == 0)
            return 0;
        // Nothing is searched, so the scan is answered at once.
        m_xEventFound.Set();
    }
}

} // namespace Vt::Kelvane
