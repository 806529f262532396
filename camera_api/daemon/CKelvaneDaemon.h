#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CVtThread.h"
#include "Vt/CVtEvent.h"
#include "Vt/Kelvane/DeviceCallback.h"
#include "Vt/Kelvane/EError.h"

namespace Vt::Kelvane {

class CKelvaneDevice;

// The plug-and-play callbacks a daemon reports to (IDriverPnP).
struct SDeviceCallbacks
{
    void* arrivedContext = nullptr;
    DeviceCallback arrived = nullptr;
    void* removedContext = nullptr;
    DeviceCallback removed = nullptr;

    bool BothSet() const { return arrived != nullptr && removed != nullptr; }
};

// A discovery daemon: a scan thread that sleeps until it is asked to scan, and the cameras it
// found. The device map (device path -> camera, null for a device without a camera object) is
// what the driver counts and hands out. The daemon owns every camera it created, in the map or
// not, until RemoveDevice destroys it or TakeDevices hands it over.
class CKelvaneDaemon
{
public:
    // A camera the daemon owns; handedOut once the driver gave it to a client.
    struct SCamera
    {
        std::unique_ptr<CKelvaneDevice> device;
        bool handedOut = false;
    };

    CKelvaneDaemon();
    virtual ~CKelvaneDaemon();
    CKelvaneDaemon(const CKelvaneDaemon&) = delete;
    CKelvaneDaemon& operator=(const CKelvaneDaemon&) = delete;

    // Creates the events and starts the thread(s).
    virtual bool Init() = 0;
    // Stops the thread(s); false when one did not end in time.
    virtual bool Deinit() = 0;

    // Set to request a scan; set by the daemon at the end of every scan (automatic reset).
    CVtEvent& ScanEvent() { return m_xEventScan; }
    CVtEvent& FoundEvent() { return m_xEventFound; }

    void SetCallbacks(const SDeviceCallbacks& callbacks);
    // The map's values (nulls included) in ascending byte order of the path.
    std::vector<CKelvaneDevice*> GetDeviceList();
    // The index-th value of the list, marked as handed to the client; null outside the list.
    // For an entry whose device could not be opened, *openFailure (when given) is the code the
    // client reads; NoError otherwise.
    CKelvaneDevice* HandOut(int index, EError::ID* openFailure = nullptr);
    // Finds the camera by identity among the cameras of this daemon, takes it out of the map
    // and destroys it. False (nothing touched) for any other pointer.
    bool RemoveDevice(IDevice* device);
    // Empties the map and hands every camera over.
    std::vector<SCamera> TakeDevices();

protected:
    virtual unsigned ThreadScanForDevice() = 0;
    bool _StartScanThread(const char* name);
    // Sets the stop event and joins the scan thread; false when it did not end in time.
    bool _StopScanThread();

    CVtEvent m_xEventStop;  // automatic reset
    CVtEvent m_xEventScan;  // manual reset (USB) or automatic reset (GigE)
    CVtEvent m_xEventFound; // automatic reset
    CVtThread m_hThread;

    std::mutex m_xDevicesLock;
    std::map<std::string, CKelvaneDevice*> m_mDevices; // guarded by m_xDevicesLock
    std::vector<SCamera> m_vCameras;                   // guarded by m_xDevicesLock
    std::set<std::string> m_sReportedRemovals;         // guarded by m_xDevicesLock
    // Paths whose device could not be opened, with the code the client reads for them.
    std::map<std::string, EError::ID> m_mOpenFailures; // guarded by m_xDevicesLock
    SDeviceCallbacks m_xCallbacks;                     // guarded by m_xDevicesLock
};

// The idle GigE daemon: answers every scan at once and never finds a camera.
class CKelvaneDaemonGigE final : public CKelvaneDaemon
{
public:
    ~CKelvaneDaemonGigE() override;
    bool Init() override;
    bool Deinit() override;

protected:
    unsigned ThreadScanForDevice() override;
};

} // namespace Vt::Kelvane
