/*
 * Implements the driver object behind the exported API. InitDriver creates the image core and the
 * USB and GigE daemons and passes them the plug callbacks. DiscoverDevices starts both daemons'
 * scans and waits on the USB found event, and GetDevice hands out USB cameras wired to the core.
 * Every failure is pushed onto an error stack guarded by m_xLock, which GetLastError pops newest
 * first. Release stops the daemons before it detaches the cameras, keeps the ones the client holds
 * until ReleaseDevice or the destructor, and leaves the driver ready for another InitDriver.
 */
#include "CKelvaneDriver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "CLogWriter.h"
#include "CSettings.h"
#include "CVtThread.h"
#include "core/CKelvaneCore.h"
#include "daemon/CKelvaneDaemonUSB.h"
#include "device/CKelvaneDevice.h"
#include "driver/PciControllers.h"

namespace Vt::Kelvane {

namespace {

constexpr int kVersionChars = sizeof CKelvaneDriver::kVersion; // with the terminating zero

// The wait of a discovery in milliseconds; -1 (no limit) when it exceeds an int.
int DiscoveryWaitMs(double seconds)
{
    // Worked: the default 30 s gives 30000, and 0 gives 0, a wait that only sees an event already
    // set. Infinity stays infinite, fails the comparison and so becomes -1. NaN never arrives here
    // because SetProperty rejects it.
    const double ms = seconds * 1000.0;
    return ms < static_cast<double>(INT_MAX) ? static_cast<int>(ms) : -1;
}

} // namespace

CKelvaneDriver::CKelvaneDriver(Usb::IUsbBus& bus, const std::filesystem::path& pciRoot)
    : m_xBus(bus)
{
    // Only logs the whitelisted USB 3 controllers found under pciRoot, in ascending (vendor,
    // device) order. Nothing is stored, and a missing root logs nothing.
    for (const auto& [vendor, device] : MatchUsb3WhiteList(ReadPciDevices(pciRoot)))
        LogMessage(2, "matching usb card with white list: VID 0x%X, DEV 0x%X\n", unsigned(vendor),
                   unsigned(device));
}

CKelvaneDriver::~CKelvaneDriver()
{
    // Release runs first, so the daemons have stopped and each held camera is in m_vRetained
    // before those never handed back are destroyed.
    Release();
    for (SRetained& retained : m_vRetained)
        _Destroy(std::move(retained));
}

void CKelvaneDriver::_Destroy(SRetained retained)
{
    // The camera leaves its kept core as it would its own: once its threads have ended, and
    // before the core goes.
    if (retained.core)
        retained.device->SetCore(retained.core.get());
    retained.device.reset();
}

bool CKelvaneDriver::_Fail(EError::ID code)
{
    const std::lock_guard lock(m_xLock);
    m_xErrorStack.push_back(code);
    return false;
}

bool CKelvaneDriver::MayRelease()
{
    // A null current thread means the caller is not one of the library's threads, so no callback
    // of this library is running on it.
    if (CVtThread::Current() == nullptr)
        return true;
    WriteLogLine(2, "ReleaseDriver from inside a callback refused\n");
    return _Fail(EError::DriverReleaseInCallback);
}

EError::ID CKelvaneDriver::GetLastError()
{
    const std::lock_guard lock(m_xLock);
    // The stack is never empty here: it starts with NoError and is refilled with it when its last
    // code is popped. After [NoError, X], the calls return X, then NoError, then NoError again.
    const EError::ID code = m_xErrorStack.back();
    m_xErrorStack.pop_back();
    if (m_xErrorStack.empty())
        m_xErrorStack.push_back(EError::NoError);
    return code;
}

bool CKelvaneDriver::InitDriver()
{
    // A repeated call creates nothing. It answers true once a full initialisation has filled
    // m_vFoundEvents, which Release clears together with the core.
    if (m_pxCore) // initialised already
        return !m_vFoundEvents.empty();
    WriteLogLine(4, "KelvaneDriver: InitDriver");
    m_pxCore = std::make_shared<CKelvaneCore>(m_bSharedGLContext);
    WriteLogLine(4, "KelvaneDriver: Created core");
    m_pxDaemonUSB = std::make_unique<CKelvaneDaemonUSB>(m_xBus);
    m_pxDaemonGigE = std::make_unique<CKelvaneDaemonGigE>();
    WriteLogLine(4, "KelvaneDriver: Created daemons");
    // Callbacks set before InitDriver were only stored; they reach the daemons here, before either
    // daemon is initialised.
    _ForwardCallbacks();
    if (!m_pxDaemonUSB->Init()) // without a camera now it still reports later ones
        _ReportNoCamera();
    m_pxDaemonGigE->Init();
    m_pxFoundEventUSB = &m_pxDaemonUSB->FoundEvent();
    m_pxFoundEventGigE = &m_pxDaemonGigE->FoundEvent();
    m_vFoundEvents = {m_pxFoundEventUSB, m_pxFoundEventGigE};
    return true;
}

bool CKelvaneDriver::DiscoverDevices(unsigned* count)
{
    // Before InitDriver, or after Release, there is no daemon, so this fails with DriverError and
    // leaves count as it was.
    if (count == nullptr || !m_pxDaemonUSB)
        return _Fail(EError::DriverError);
    WriteLogLine(4, "KelvaneDriver: DiscoverDevices");
    // Both scans are started, but only the USB found event is waited on and only USB devices are
    // counted.
    m_pxDaemonUSB->ScanEvent().Set();
    m_pxDaemonGigE->ScanEvent().Set();
    WriteLogLine(4, "KelvaneDriver: Wait for USB events");
    if (!m_pxFoundEventUSB->Wait(DiscoveryWaitMs(m_dDiscoveryTimeout))) {
        *count = 0;
        WriteLogLine(4, "KelvaneDriver: NO CAMERA FOUND");
        return _Fail(EError::DriverDiscoveryTimeout);
    }
    WriteLogLine(4, "KelvaneDriver: Get device count");
    *count = static_cast<unsigned>(m_pxDaemonUSB->GetDeviceList().size());
    // No camera is not a failure: the call answers true with count 0, and the log line appears
    // once per driver.
    if (*count == 0) {
        _ReportNoCamera();
        return true;
    }
    // The core is initialised only once a camera exists, and once per InitDriver, because Release
    // clears the flag.
    if (!m_bCoreInitialized) {
        WriteLogLine(4, "KelvaneDriver: Initialize core");
        m_bCoreInitialized = m_pxCore->Init();
        if (!m_bCoreInitialized) {
            WriteLogLine(4, "KelvaneDriver: NO PIPELINE");
            return _Fail(EError::CameraError);
        }
    }
    WriteLogLine(4, "KelvaneDriver: DiscoverDevices");
    return true;
}

IDevice* CKelvaneDriver::GetDevice(int index)
{
    if (!m_pxDaemonUSB)
        return nullptr;
    EError::ID openFailure = EError::NoError;
    CKelvaneDevice* camera = m_pxDaemonUSB->HandOut(index, &openFailure);
    // The open failure is pushed whether or not a camera comes back. A device without a camera
    // model returns null with NoError.
    if (openFailure != EError::NoError)
        _Fail(openFailure);
    if (camera == nullptr)
        return nullptr;
    camera->SetCore(m_pxCore.get());
    return camera;
}

bool CKelvaneDriver::ReleaseDevice(IDevice* device)
{
    if (device == nullptr)
        return _Fail(EError::DriverNullDevice);
    // The daemon's own list is tried first. m_vRetained, which holds the cameras kept over a
    // Release, is searched only when the daemon does not know the pointer.
    if (m_pxDaemonUSB && m_pxDaemonUSB->RemoveDevice(device))
        return true;
    SRetained released;
    {
        const std::lock_guard lock(m_xLock);
        // Compared as pointers only, like the daemon does.
        const auto held = std::find_if(m_vRetained.begin(), m_vRetained.end(),
                                       [&](const SRetained& c) {
                                           return static_cast<IDevice*>(c.device.get()) == device;
                                       });
        if (held != m_vRetained.end()) {
            released = std::move(*held);
            m_vRetained.erase(held);
        }
    }
    // A pointer found in neither place, including one handed back twice, gives
    // DriverCameraNotFound.
    if (!released.device)
        return _Fail(EError::DriverCameraNotFound);
    _Destroy(std::move(released)); // without the lock: it waits for the camera's running callback
    return true;
}

bool CKelvaneDriver::SetProperty(EDriverProperty::ID id, double value)
{
    if (id != EDriverProperty::DiscoveryTimeout)
        return _Fail(EError::DriverNoSuchProperty);
    // 0 and infinity pass this check; infinity later becomes an unlimited wait.
    if (std::isnan(value) || value < 0.0)
        return _Fail(EError::DriverInvalidPropertyValue);
    m_dDiscoveryTimeout = value;
    return true;
}

bool CKelvaneDriver::SetProperty(EDriverProperty::ID id, int value)
{
    if (id != EDriverProperty::SharedGLContext)
        return _Fail(EError::DriverNoSuchProperty);
    // Any nonzero value enables it; for example, 5 gives true. It takes effect only at the next
    // InitDriver, where the core is created.
    m_bSharedGLContext = value != 0;
    return true;
}

bool CKelvaneDriver::GetProperty(EDriverProperty::ID, double*)
{
    return _Fail(EError::DriverNoSuchProperty);
}

bool CKelvaneDriver::GetProperty(EDriverProperty::ID, int*)
{
    return _Fail(EError::DriverNoSuchProperty);
}

template <class Char>
bool CKelvaneDriver::_CopyVersion(EDriverProperty::ID id, Char** buffer, int size)
{
    // The id is checked first, so a wrong id with a short buffer reports DriverNoSuchProperty.
    if (id != EDriverProperty::Version)
        return _Fail(EError::DriverNoSuchProperty);
    // Checked before anything is written: a short buffer stays untouched.
    if (buffer == nullptr || *buffer == nullptr || size < kVersionChars)
        return _Fail(EError::DriverBufferTooSmall);
    // The terminator is copied too; for wchar_t, each char is widened by assignment.
    std::copy(kVersion, kVersion + kVersionChars, *buffer);
    return true;
}

bool CKelvaneDriver::GetProperty(EDriverProperty::ID id, wchar_t** buffer, int size)
{
    return _CopyVersion(id, buffer, size);
}

bool CKelvaneDriver::GetProperty(EDriverProperty::ID id, char** buffer, int size)
{
    return _CopyVersion(id, buffer, size);
}

bool CKelvaneDriver::SetDeviceArrivedCallback(void* context, DeviceCallback callback)
{
    m_xCallbacks.arrivedContext = context;
    // The context is always replaced, but a null callback keeps the earlier function, which then
    // receives the new context.
    if (callback != nullptr)
        m_xCallbacks.arrived = callback;
    _ForwardCallbacks();
    return true;
}

bool CKelvaneDriver::SetDeviceRemovedCallback(void* context, DeviceCallback callback)
{
    m_xCallbacks.removedContext = context;
    if (callback != nullptr)
        m_xCallbacks.removed = callback;
    _ForwardCallbacks();
    return true;
}

void CKelvaneDriver::_ReportNoCamera()
{
    // std::exchange returns the earlier flag, so only the first call per driver object logs.
    if (std::exchange(m_bNoCameraReported, true))
        return;
    LogMessage(0,
               "no USB camera found with vendor id 0x%04X (set by VT_USB_VENDOR_ID, in the "
               "environment or when the library is configured)\n",
               unsigned(CSettings::UsbVendorId()));
}

void CKelvaneDriver::_ForwardCallbacks()
{
    if (m_pxDaemonUSB)
        m_pxDaemonUSB->SetCallbacks(m_xCallbacks);
    if (m_pxDaemonGigE)
        m_pxDaemonGigE->SetCallbacks(m_xCallbacks);
}

void CKelvaneDriver::Release()
{
    // Cleared so that the first successful DiscoverDevices after the next InitDriver initialises
    // the new core.
    m_bCoreInitialized = false;
    // The daemons first: no scan adds a camera or calls back while the cameras are detached.
    if (m_pxDaemonUSB)
        m_pxDaemonUSB->Deinit();
    if (m_pxDaemonGigE)
        m_pxDaemonGigE->Deinit();
    if (m_pxDaemonUSB) {
        bool keptCore = false;
        for (CKelvaneDaemon::SCamera& camera : m_pxDaemonUSB->TakeDevices()) {
            if (!camera.handedOut)
                continue; // the client never got it: destroyed here
            // No thread of the camera may use the core once it is gone: a camera whose threads
            // did not end at its close keeps it. Without a core the camera's own operations
            // fail cleanly.
            SRetained retained{nullptr, std::move(camera.device)};
            // A false Close means the camera's threads did not end, so the camera keeps a
            // reference to the core they may still use.
            if (!retained.device->Close()) {
                retained.core = m_pxCore;
                keptCore = true;
            }
            retained.device->SetCore(nullptr);
            // Locked per camera, because ReleaseDevice may search m_vRetained from a callback at
            // the same time.
            const std::lock_guard lock(m_xLock);
            m_vRetained.push_back(std::move(retained));
        }
        if (keptCore)
            WriteLogLine(0, "ReleaseDriver: the threads of a camera did not end; the image core "
                            "is kept until the client releases that camera\n");
    }
    // The core is freed here unless a retained camera still holds a reference to it. The cleared
    // pointers let InitDriver start afresh.
    m_pxCore.reset();
    m_vFoundEvents.clear();
    m_pxFoundEventUSB = nullptr;
    m_pxFoundEventGigE = nullptr;
    m_pxDaemonUSB.reset();
    m_pxDaemonGigE.reset();
}

} // namespace Vt::Kelvane
