#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Vt/CVtEvent.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/IDriver2.h"
#include "Vt/Kelvane/IDriverPnP.h"
#include "daemon/CKelvaneDaemon.h"
#include "usb/IUsbBus.h"

namespace Vt::Kelvane {

class CKelvaneCore;
class CKelvaneDaemonUSB;
class CKelvaneDevice;

// The driver object behind CreateDriver: the image core, the USB and GigE daemons, the driver
// properties and the error stack. A client calls it from one thread at a time, except that
// ReleaseDevice and GetLastError may also come from its callbacks.
class CKelvaneDriver final : public IDriver, public IDriverPnP, public IDriver2
{
public:
    static constexpr char kVersion[] = "2.0.22.0";

    // bus: where the USB daemon looks for cameras; pciRoot: the PCI devices listed at creation.
    explicit CKelvaneDriver(Usb::IUsbBus& bus,
                            const std::filesystem::path& pciRoot = "/sys/bus/pci/devices");
    ~CKelvaneDriver();
    CKelvaneDriver(const CKelvaneDriver&) = delete;
    CKelvaneDriver& operator=(const CKelvaneDriver&) = delete;

    // ReleaseDriver: stops the daemons, detaches every camera from the image core and
    // destroys the core and the daemons. Cameras the client holds stay valid (without core)
    // until it hands them back; InitDriver may run again afterwards. When the threads of a
    // camera do not end at its close, the core they may still use is kept until that camera is
    // handed back (logged once at level 0).
    void Release();
    // ReleaseDriver's check: false, with DriverReleaseInCallback pushed, on a thread of the
    // library, where the client's callbacks run: the release would end and free that thread's
    // owner under it. The client releases once the callback has returned.
    bool MayRelease();

    // IDriver
    bool InitDriver() override;
    bool DiscoverDevices(unsigned* count) override;
    IDevice* GetDevice(int index) override;
    bool ReleaseDevice(IDevice* device) override;
    bool SetProperty(EDriverProperty::ID id, double value) override;
    bool SetProperty(EDriverProperty::ID id, int value) override;
    bool GetProperty(EDriverProperty::ID id, double* value) override;
    bool GetProperty(EDriverProperty::ID id, int* value) override;
    EError::ID GetLastError() override;

    // IDriverPnP
    bool SetDeviceArrivedCallback(void* context, DeviceCallback callback) override;
    bool SetDeviceRemovedCallback(void* context, DeviceCallback callback) override;

    // IDriver2
    bool Reserved0() override { return _Fail(EError::DriverNoSuchProperty); }
    bool Reserved1() override { return _Fail(EError::DriverNoSuchProperty); }
    bool GetProperty(EDriverProperty::ID id, wchar_t** buffer, int size) override;
    bool GetProperty(EDriverProperty::ID id, char** buffer, int size) override;
    bool Reserved4() override { return _Fail(EError::DriverNoSuchProperty); }
    bool Reserved5() override { return _Fail(EError::DriverNoSuchProperty); }

private:
    // Pushes code; answers false.
    bool _Fail(EError::ID code);
    void _ForwardCallbacks();
    // Logs at level 0, once per driver, that no camera of the vendor id was found.
    void _ReportNoCamera();
    template <class Char>
    bool _CopyVersion(EDriverProperty::ID id, Char** buffer, int size);

    // A camera the client held when the driver was released, with the core its threads may
    // still use when they did not end (null when they did).
    struct SRetained
    {
        std::shared_ptr<CKelvaneCore> core;
        std::unique_ptr<CKelvaneDevice> device;
    };
    // Destroys the camera (which waits for its threads), then lets its kept core go.
    static void _Destroy(SRetained retained);

    Usb::IUsbBus& m_xBus;
    std::shared_ptr<CKelvaneCore> m_pxCore; // shared with the cameras that keep it
    std::unique_ptr<CKelvaneDaemonUSB> m_pxDaemonUSB;
    std::unique_ptr<CKelvaneDaemonGigE> m_pxDaemonGigE;
    CVtEvent* m_pxFoundEventUSB = nullptr; // borrowed from the daemon
    CVtEvent* m_pxFoundEventGigE = nullptr;
    std::vector<CVtEvent*> m_vFoundEvents;
    std::mutex m_xLock;
    std::deque<EError::ID> m_xErrorStack{EError::NoError}; // guarded by m_xLock
    bool m_bSharedGLContext = true;
    bool m_bCoreInitialized = false;
    double m_dDiscoveryTimeout = 30.0;
    SDeviceCallbacks m_xCallbacks;
    bool m_bNoCameraReported = false; // kept by Release
    // Cameras the client held when the driver was released; destroyed when handed back.
    std::vector<SRetained> m_vRetained; // guarded by m_xLock
};

} // namespace Vt::Kelvane
