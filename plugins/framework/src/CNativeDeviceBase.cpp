/*
 * Implements the shared camera-device logic that concrete drivers build on. Each public operation
 * checks the state flags, runs one overridable Do* step through Guarded or Catch, and records
 * failures as incidents instead of throwing. The Do* defaults at the end throw a not-implemented
 * incident, so an operation whose step is not overridden returns false. The life cycle is
 * Initialize, then Open (which fixes the image size), then StartCapture (which builds the image
 * and data rings). Frames arrive through DoSDKImageCallbackHandling and are read with WaitForFrame
 * plus GetFrame, or with DoCapture. The device lock serializes ring access between the callback,
 * GetFrame and capture start and stop, and the stop and frame events wake waiting readers.
 */
#include "CNativeDeviceBase.h"

#include <dlfcn.h>

#include <climits>
#include <cstring>

#include "CKelvaneApiBinder.h"
#include "Vt/Core/Time.h"

namespace Vt::Camera {

using Veltano::CVtIncident;
using Veltano::EVtIncidentType;

namespace {

// Every incident's function field is kClass followed by the operation name, and kFile fills its
// file field.
constexpr const char* kClass = "Vt::Camera::CNativeDeviceBase::";
constexpr const char* kFile = "Vt.Camera.NativeDeviceBase";

// These strings are passed to Lock as the holder, and Lock keeps the pointer, so they must outlive
// the lock; string literals do.
constexpr const char* kSigStartCapture = "bool Vt::Camera::CNativeDeviceBase::StartCapture()";
constexpr const char* kSigStopCapture = "bool Vt::Camera::CNativeDeviceBase::StopCapture()";
constexpr const char* kSigGetFrame =
    "bool Vt::Camera::CNativeDeviceBase::GetFrame(char*, double&, unsigned int&)";
constexpr const char* kSigCallback =
    "bool Vt::Camera::CNativeDeviceBase::DoSDKImageCallbackHandling(unsigned char*)";

// The shared titles for property getters, setters and range queries, plus the common "not opened"
// detail.
constexpr const char* kGetTitle = "Error getting property";
constexpr const char* kSetTitle = "Error setting property";
constexpr const char* kRangeTitle = "Error getting property range";
constexpr const char* kNotOpened = "Camera has not been opened";

// Always throws an Error incident with id -104 that names the missing override; being [[noreturn]]
// lets non-void Do* defaults end without a return.
[[noreturn]] void NotImplemented(const char* operation, const char* signature, int line)
{
    throw CVtIncident(EVtIncidentType::Error, -104, "Exception",
                      std::string(signature) + " not implemented.", std::string(kClass) + operation,
                      kFile, line);
}

// These ids are answered from the base class's own fields in GetIntProperty, before any
// initialized or opened check and without calling the device.
bool IsBaseIntProperty(EProperty::ID id)
{
    switch (id) {
    case EProperty::IsInitialized:
    case EProperty::IsConnected:
    case EProperty::IsOpen:
    case EProperty::IsCapturing:
    case EProperty::TriggerMode:
    case EProperty::BufferCount: return true;
    default: return false;
    }
}

// Sends one status message when a handler is set.
void SendStatus(Nubra::NativeStatusMessageHandler callback, Nubra::EStatusSource::ID source,
                Nubra::EStatusMessage::ID kind, const char* sourceName, const char* text,
                int value, void* userData)
{
    // With no handler set, the message is dropped.
    if (callback)
        callback(source, kind, sourceName, text, value, userData);
}

} // namespace

CNativeDeviceBase::CNativeDeviceBase() = default;

// Frees both rings whatever the capture state; StopCapture and a failed StartCapture also free
// them.
CNativeDeviceBase::~CNativeDeviceBase()
{
    m_xImageRing.Destroy();
    m_xDataRing.Destroy();
}

// Records an incident with Add rather than throwing. For example, operation "Open" yields the
// function "Vt::Camera::CNativeDeviceBase::Open".
void CNativeDeviceBase::Report(const char* title, const char* operation,
                               const std::string& detail, int line, int id,
                               EVtIncidentType::ID type)
{
    Add(CVtIncident(type, id, title, detail, std::string(kClass) + operation, kFile, line));
}

// Used inside Guarded and Catch lambdas, where the throw ends the lambda and becomes a false
// result or a failure text.
void CNativeDeviceBase::ThrowIncident(const char* function, const char* file,
                                      const std::string& detail, int line)
{
    throw CVtIncident(EVtIncidentType::Error, -104, "Exception", detail, function, file, line);
}

// Status messages ----------------------------------------------------------------------------

void CNativeDeviceBase::StaticInfo(Nubra::NativeStatusMessageHandler callback,
                                   const char* sourceName, const char* text, int value,
                                   void* userData)
{
    // The static variants take the handler and user data as arguments and tag messages as Driver,
    // so they work without a device instance.
    SendStatus(callback, Nubra::EStatusSource::Driver, Nubra::EStatusMessage::Info, sourceName,
               text, value, userData);
}

void CNativeDeviceBase::StaticError(Nubra::NativeStatusMessageHandler callback,
                                    const char* sourceName, const char* text, int value,
                                    void* userData)
{
    SendStatus(callback, Nubra::EStatusSource::Driver, Nubra::EStatusMessage::Error, sourceName,
               text, value, userData);
}

void CNativeDeviceBase::StaticWarning(Nubra::NativeStatusMessageHandler callback,
                                      const char* sourceName, const char* text, int value,
                                      void* userData)
{
    SendStatus(callback, Nubra::EStatusSource::Driver, Nubra::EStatusMessage::Warning, sourceName,
               text, value, userData);
}

// The member variants use the handler stored by SetStatusCallback, tag messages as Device and name
// the source with m_sSourceName.
void CNativeDeviceBase::StatusInfo(const char* text, int value)
{
    SendStatus(m_pfnStatusCallback, Nubra::EStatusSource::Device, Nubra::EStatusMessage::Info,
               m_sSourceName, text, value, m_pStatusUserData);
}

void CNativeDeviceBase::StatusError(const char* text, int value)
{
    SendStatus(m_pfnStatusCallback, Nubra::EStatusSource::Device, Nubra::EStatusMessage::Error,
               m_sSourceName, text, value, m_pStatusUserData);
}

void CNativeDeviceBase::StatusCapture()
{
    // A capture notice carries empty text and the value 1.
    SendStatus(m_pfnStatusCallback, Nubra::EStatusSource::Device, Nubra::EStatusMessage::Capture,
               m_sSourceName, "", 1, m_pStatusUserData);
}

// Loads each library from beside this module with RTLD_NOW, so unresolved symbols also fail. It
// stops at the first failure. For example, names {"a.so", "b.so"} with b.so absent gives errorText
// "Library 'b.so' is missing." and returns false. A count of 0 returns true.
bool CNativeDeviceBase::CheckDependencies(int count, const Core::CVtString* names,
                                          Core::CVtString* errorText)
{
    for (int i = 0; i < count; ++i) {
        void* library = dlopen(Kelvane::Binding::LibraryBesideThis(names[i].Str()).c_str(),
                               RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            *errorText = Core::CVtString("Library '") + names[i] + "' is missing.";
            return false;
        }
        // The handle is only a presence check, so it is closed at once.
        dlclose(library);
    }
    return true;
}

// Device lock --------------------------------------------------------------------------------

bool CNativeDeviceBase::Lock(const char* holder)
{
    try {
        // Waits at most kLockTimeoutMs. On timeout, the current holder appears in the detail only
        // when this caller passed a holder.
        if (!m_xDeviceLock.Lock(kLockTimeoutMs)) {
            const char* current = m_pLockHolder.load();
            Add(CVtIncident(EVtIncidentType::Error, -4125, "Timeout while waiting for camera",
                            holder ? std::string("Lock has: ") + (current ? current : "") : "",
                            std::string(kClass) + "Lock", kFile, __LINE__));
            return false;
        }
        // A null holder takes the lock without recording a name.
        if (holder)
            m_pLockHolder = holder;
        return true;
    } catch (const std::exception& error) {
        // Exceptions from the lock become incidents, so callers only ever see false.
        Add(CVtIncident(EVtIncidentType::Error, -4125, "Exception while getting lock: ",
                        error.what(), std::string(kClass) + "Lock", kFile, __LINE__));
    } catch (...) {
        Add(CVtIncident(EVtIncidentType::Error, -4125, "Unknown exception while getting lock", "",
                        std::string(kClass) + "Lock", kFile, __LINE__));
    }
    return false;
}

void CNativeDeviceBase::Unlock()
{
    // The holder is cleared before the release, so that it never wipes the next holder's text.
    m_pLockHolder = nullptr;
    m_xDeviceLock.Unlock();
}

// Incidents ----------------------------------------------------------------------------------

Core::CVtString CNativeDeviceBase::GetLastIncidentText()
{
    // Any exception while reading the last incident yields an empty string.
    try {
        Veltano::CVtIncidentReport report;
        CVtIncidentReporting::GetLastIncidentReport(report, true);
        return Core::CVtString(report.ToString());
    } catch (...) {
        return {};
    }
}

Veltano::CVtIncidentReport CNativeDeviceBase::GetLastIncidentReport()
{
    Veltano::CVtIncidentReport report;
    // If retrieval throws, the default-constructed report is returned.
    try {
        CVtIncidentReporting::GetLastIncidentReport(report, true);
    } catch (...) {
    }
    return report;
}

CVtIncident CNativeDeviceBase::GetLastIncident()
{
    CVtIncident incident;
    try {
        CVtIncidentReporting::GetLastIncident(incident, true);
    } catch (...) {
        // On failure the incident is cleared; DoCapture compares the Id() of the result.
        incident.Clear();
    }
    return incident;
}

void CNativeDeviceBase::SetStatusCallback(Nubra::NativeStatusMessageHandler callback,
                                          void* userData)
{
    // The handler and user data are replaced together; a null handler silences device status
    // messages.
    m_pfnStatusCallback = callback;
    m_pStatusUserData = userData;
}

// State operations ---------------------------------------------------------------------------

bool CNativeDeviceBase::Initialize(int deviceIndex, bool usesBufferLoops, bool& wrongType)
{
    static constexpr const char* kTitle = "Error initializing camera";
    return Boundary(kTitle, "Initialize", __LINE__, [&] {
        // Fails when already initialized; the flag is set only after DoInitialize succeeds, so a
        // failed Initialize can be retried.
        if (m_bInitialized) {
            Report(kTitle, "Initialize", "Camera is already initialized", __LINE__);
            return false;
        }
        // Stored before DoInitialize runs, and it stays as set even if DoInitialize fails.
        m_bUsesBufferLoops = usesBufferLoops;
        if (!Guarded(kTitle, "Initialize", __LINE__, [&] { DoInitialize(deviceIndex); }))
            return false;
        // Read after DoInitialize, so wrongType is true only when the override left m_sSourceName
        // equal to "WrongType".
        wrongType = m_sSourceName == "WrongType";
        m_bInitialized = true;
        return true;
    });
}

bool CNativeDeviceBase::Open()
{
    static constexpr const char* kTitle = "Error opening camera";
    return Boundary(kTitle, "Open", __LINE__, [&] {
        // Refuses while capturing or when already opened.
        if (IsCapturing()) {
            Report(kTitle, "Open", "Camera is already capturing", __LINE__);
            return false;
        }
        if (m_bOpened) {
            Report(kTitle, "Open", "Camera is already opened", __LINE__);
            return false;
        }
        if (!Guarded(kTitle, "Open", __LINE__, [&] { DoOpen(); }))
            return false;
        // Set before the type and size queries because GetProperty refuses them on an unopened
        // camera; each later failure calls Close to undo it.
        m_bOpened = true;
        int pixelType = 0, dataType = 0, bytesPerPixel = 0;
        if (!GetImageType(pixelType, dataType, bytesPerPixel)) {
            Close();
            Report(kTitle, "Open", "Can't get image type", __LINE__);
            return false;
        }
        int height = 0, width = 0;
        if (!GetProperty(EProperty::Height, height) || !GetProperty(EProperty::Width, width)) {
            Close();
            Report(kTitle, "Open", "Can't get image dimension", __LINE__);
            return false;
        }
        // Computed in 64 bits so the INT_MAX check sees overflow. 3000 x 4000 x 2 = 24,000,000 is
        // accepted, while 50000 x 50000 x 2 = 5,000,000,000 is refused.
        const long long bytes = static_cast<long long>(height) * width * bytesPerPixel;
        if (bytes < 1 || bytes > INT_MAX) {
            Close();
            Report(kTitle, "Open", "Image size in bytes is null or negative", __LINE__);
            return false;
        }
        // This size is the slot size of the image ring and the length of every frame copy.
        m_iImageSize = static_cast<int>(bytes);
        return true;
    });
}

bool CNativeDeviceBase::Close()
{
    static constexpr const char* kTitle = "Error closing camera";
    return Boundary(kTitle, "Close", __LINE__, [&] {
        // Close needs an opened camera and stops a running capture first; if stopping fails, the
        // camera stays opened.
        if (!m_bOpened) {
            Report(kTitle, "Close", "Camera is not opened", __LINE__);
            return false;
        }
        if (IsCapturing() && !StopCapture()) {
            Report(kTitle, "Close", "Can't stop capture", __LINE__);
            return false;
        }
        if (!Guarded(kTitle, "Close", __LINE__, [&] { DoClose(); }))
            return false;
        m_bOpened = false;
        return true;
    });
}

bool CNativeDeviceBase::StartCapture()
{
    static constexpr const char* kTitle = "Error starting capture";
    return Boundary(kTitle, "StartCapture", __LINE__, [&] {
        // A successful Open is what gives ImageSize() a value of 1 or more.
        if (IsCapturing()) {
            Report(kTitle, "StartCapture", "Already capturing", __LINE__);
            return false;
        }
        if (ImageSize() < 1) {
            Report(kTitle, "StartCapture", "Given size of image is 0 or negative", __LINE__);
            return false;
        }
        // The lock is held for the whole setup, so the callback and GetFrame cannot touch the
        // rings while they are being created.
        if (!Lock(kSigStartCapture)) {
            Report(kTitle, "StartCapture", "Error getting lock", __LINE__);
            return false;
        }
        const bool started = Guarded(kTitle, "StartCapture", __LINE__, [&] {
            // The frame time restarts at the start of capture, so the first frame's rate is
            // measured from here; the rate reads 0 until then.
            m_dLastFrameTime = Core::GetTime();
            m_fFrameRate = 0.0f;
            if (m_bUsesBufferLoops) {
                // Clears stop and frame signals left over from an earlier capture, so WaitForFrame
                // does not return on them.
                m_xStopEvent.Reset();
                m_xFrameEvent.Reset();
                // Holds m_iRingCount slots of ImageSize() bytes each; the data ring holds one
                // SFrameData record per frame.
                if (!m_xImageRing.Create(m_iRingCount, size_t(ImageSize())))
                    ThrowIncident((std::string(kClass) + "StartCapture").c_str(), kFile,
                                  "Can't alloc memory for image buffer loop", __LINE__);
                if (!m_xDataRing.Create(m_iRingCount, 1))
                    ThrowIncident((std::string(kClass) + "StartCapture").c_str(), kFile,
                                  "Can't alloc memory for data buffer loop", __LINE__);
            }
            // Runs last, still under the lock, once the rings exist.
            DoStartCapture();
        });
        // On failure the rings are freed and the lock released; setting the stop event makes a
        // WaitForFrame that is still waiting return Capture End.
        if (!started) {
            m_xImageRing.Destroy();
            m_xDataRing.Destroy();
            if (m_bUsesBufferLoops)
                m_xStopEvent.Set(); // still stopped: a waiting WaitForFrame ends at once
            Unlock();
            return false;
        }
        // Set while the lock is still held, so the callback and GetFrame see the flag and the
        // rings change together.
        m_bCapturing = true;
        Unlock();
        return true;
    });
}

bool CNativeDeviceBase::StopCapture()
{
    static constexpr const char* kTitle = "Error stopping capture";
    return Boundary(kTitle, "StopCapture", __LINE__, [&] {
        if (!IsCapturing()) {
            Report(kTitle, "StopCapture", "Not capturing", __LINE__);
            return false;
        }
        // StopCapture only checks that a capture is running; the teardown itself is in
        // StopCaptureLocked.
        return StopCaptureLocked();
    });
}

bool CNativeDeviceBase::StopCaptureLocked()
{
    static constexpr const char* kTitle = "Error stopping capture";
    // Setting the stop event first makes a reader blocked in WaitForFrame return Capture End
    // without waiting for its timeout.
    if (m_bUsesBufferLoops)
        m_xStopEvent.Set(); // wakes a waiting WaitForFrame at once
    // DoStopCapture runs without the device lock, so a concurrent DoSDKImageCallbackHandling can
    // still take the lock and return. The teardown goes on whatever its outcome.
    Guarded(kTitle, "StopCapture", __LINE__, [&] { DoStopCapture(); });
    if (!Lock(kSigStopCapture)) {
        Report(kTitle, "StopCapture", "Error getting lock", __LINE__);
        return false;
    }
    if (m_bUsesBufferLoops) {
        // Under the lock, the frame event is cleared and the rings freed, so no reader finds a
        // stale frame or slot.
        m_xFrameEvent.Reset();
        m_xImageRing.Destroy();
        m_xDataRing.Destroy();
    }
    m_bCapturing = false;
    Unlock();
    // Set again after the rings are gone, so a WaitForFrame that began during the teardown also
    // ends.
    if (m_bUsesBufferLoops)
        m_xStopEvent.Set();
    return true;
}

bool CNativeDeviceBase::SuspendCapture(bool suspend)
{
    static constexpr const char* kTitle = "Error suspending capture";
    return Boundary(kTitle, "SuspendCapture", __LINE__, [&] {
        // Suspending is allowed only in video trigger mode, and the request must change the state;
        // suspending twice or resuming twice is refused.
        if (m_iTriggerMode != ETriggerMode::Video) {
            Report(kTitle, "SuspendCapture",
                   "Camera isn't in video mode, so suspending isn't available", __LINE__);
            return false;
        }
        if (suspend && m_bSuspended) {
            Report(kTitle, "SuspendCapture", "Camera capturing has already been suspended",
                   __LINE__);
            return false;
        }
        if (!suspend && !m_bSuspended) {
            Report(kTitle, "SuspendCapture", "Camera capturing has already been unsuspended",
                   __LINE__);
            return false;
        }
        if (!Guarded(kTitle, "SuspendCapture", __LINE__, [&] { DoSuspendCapture(suspend); }))
            return false;
        // The flag changes only after DoSuspendCapture succeeds.
        m_bSuspended = suspend;
        return true;
    });
}

bool CNativeDeviceBase::GetImageType(int& pixelType, int& dataType, int& bytesPerPixel)
{
    static constexpr const char* kTitle = "Error getting image type";
    // The outputs read -1 unless DoGetImageType writes them; Open treats a failure here as fatal.
    pixelType = dataType = bytesPerPixel = -1;
    return Boundary(kTitle, "GetImageType", __LINE__, [&] {
        return Guarded(kTitle, "GetImageType", __LINE__,
                       [&] { DoGetImageType(pixelType, dataType, bytesPerPixel); });
    });
}

bool CNativeDeviceBase::Trigger()
{
    static constexpr const char* kTitle = "Error triggering camera";
    // Trigger does no state check, so whether triggering is valid is left to DoTrigger.
    return Boundary(kTitle, "Trigger", __LINE__,
                    [&] { return Guarded(kTitle, "Trigger", __LINE__, [&] { DoTrigger(); }); });
}

// Properties ---------------------------------------------------------------------------------

bool CNativeDeviceBase::IsPropertyAvailable(EProperty::ID id)
{
    // These ids are always reported available because the base class serves them. Any other id is
    // asked of the device, and an exception there counts as unavailable.
    switch (id) {
    case EProperty::Name:
    case EProperty::SerialNumber:
    case EProperty::IsInitialized:
    case EProperty::IsConnected:
    case EProperty::IsOpen:
    case EProperty::IsCapturing:
    case EProperty::IsColor:
    case EProperty::IsBayer:
    case EProperty::TriggerMode:
    case EProperty::ActualFramerate:
    case EProperty::BufferCount: return true;
    default: break;
    }
    try {
        return DoIsPropertyAvailable(id);
    } catch (...) {
        return false;
    }
}

bool CNativeDeviceBase::GetProperty(EProperty::ID id, Core::CVtString& value)
{
    return Boundary(kGetTitle, "GetProperty", __LINE__, [&] {
        // Name and serial number come from cached fields, so they work even before Initialize or
        // Open.
        if (id == EProperty::Name || id == EProperty::SerialNumber) {
            value = id == EProperty::Name ? m_sCameraName : m_sSerialNumber;
            return true;
        }
        if (!m_bOpened) {
            Report(kGetTitle, "GetProperty", kNotOpened, __LINE__);
            return false;
        }
        // The value is worked on in a copy and written back only on success, so a failed
        // DoGetProperty leaves the caller's value untouched.
        Core::CVtString result = value;
        if (!Guarded(kGetTitle, "GetProperty", __LINE__, [&] { DoGetProperty(id, result); }))
            return false;
        value = result;
        return true;
    });
}

bool CNativeDeviceBase::GetProperty(EProperty::ID id, int& value)
{
    return Boundary(kGetTitle, "GetProperty", __LINE__, [&] { return GetIntProperty(id, value); });
}

bool CNativeDeviceBase::GetIntProperty(EProperty::ID id, int& value)
{
    // The checks run in order: base ids first with no checks, then the initialized check, then
    // Group11Index1 (0 without Open), then the opened check, then the device.
    if (IsBaseIntProperty(id)) {
        switch (id) {
        case EProperty::IsInitialized:
        // IsConnected has no separate state and mirrors the initialized flag.
        case EProperty::IsConnected: value = m_bInitialized ? 1 : 0; break;
        case EProperty::IsOpen: value = m_bOpened ? 1 : 0; break;
        case EProperty::IsCapturing: value = IsCapturing() ? 1 : 0; break;
        case EProperty::TriggerMode: value = m_iTriggerMode; break;
        // BufferCount is the only base id left here, and it reports the ring slot count.
        default: value = m_iRingCount; break;
        }
        return true;
    }
    if (!m_bInitialized) {
        Report(kGetTitle, "GetProperty", "Camera has not been initialized", __LINE__);
        return false;
    }
    if (id == EProperty::Group11Index1) {
        value = 0;
        return true;
    }
    if (!m_bOpened) {
        Report(kGetTitle, "GetProperty", kNotOpened, __LINE__);
        return false;
    }
    // The copy-and-write-back keeps the caller's value on failure, as in the string getter.
    int result = value;
    if (!Guarded(kGetTitle, "GetProperty", __LINE__, [&] { DoGetProperty(id, result); }))
        return false;
    value = result;
    return true;
}

bool CNativeDeviceBase::GetProperty(EProperty::ID id, float& value)
{
    return Boundary(kGetTitle, "GetProperty", __LINE__, [&] {
        // The opened check comes first, so even ActualFramerate needs an opened camera. Its value
        // is the atomic rate that the frame callback updates.
        if (!m_bOpened) {
            Report(kGetTitle, "GetProperty", kNotOpened, __LINE__);
            return false;
        }
        if (id == EProperty::ActualFramerate) {
            value = m_fFrameRate.load();
            return true;
        }
        float result = value;
        if (!Guarded(kGetTitle, "GetProperty", __LINE__, [&] { DoGetProperty(id, result); }))
            return false;
        value = result;
        return true;
    });
}

bool CNativeDeviceBase::SetProperty(EProperty::ID id, int value)
{
    return Boundary(kSetTitle, "SetProperty", __LINE__, [&] { return SetIntProperty(id, value); });
}

bool CNativeDeviceBase::SetIntProperty(EProperty::ID id, int value)
{
    // Read-only ids are refused at any time. The others are refused only while capturing and
    // otherwise go on to the normal setter path.
    static constexpr struct
    {
        EProperty::ID id;
        const char* readOnly;        // refused at any time
        const char* whileCapturing;  // refused while capturing
    } kRefusals[] = {
        {EProperty::IsInitialized, "IsInitialized is read only", nullptr},
        {EProperty::IsConnected, "IsConnected is read only", nullptr},
        {EProperty::IsOpen, "IsOpen is read only", nullptr},
        {EProperty::IsCapturing, "IsCapturing is read only", nullptr},
        {EProperty::IsColor, "IsColor is read only", nullptr},
        {EProperty::IsBayer, "IsBayer is read only", nullptr},
        {EProperty::TriggerMode, nullptr, "Trigger mode cannot be set during capturing"},
        {EProperty::OffsetX, nullptr, "OffsetX cannot be changed while capturing is active"},
        {EProperty::OffsetY, nullptr, "OffsetY cannot be changed while capturing is active"},
        {EProperty::Width, nullptr, "Width cannot be changed while capturing is active"},
        {EProperty::Height, nullptr, "Height cannot be changed while capturing is active"},
    };
    for (const auto& refusal : kRefusals) {
        if (refusal.id != id)
            continue;
        if (refusal.readOnly) {
            Report(kSetTitle, "SetProperty", refusal.readOnly, __LINE__);
            return false;
        }
        if (IsCapturing()) {
            Report(kSetTitle, "SetProperty", refusal.whileCapturing, __LINE__);
            return false;
        }
    }
    // TriggerMode never reaches DoSetProperty. It is validated and stored only in m_iTriggerMode,
    // and it needs no opened camera.
    if (id == EProperty::TriggerMode)
        return SetTriggerMode(value);
    if (!m_bOpened) {
        Report(kSetTitle, "SetProperty", kNotOpened, __LINE__);
        return false;
    }
    return Guarded(kSetTitle, "SetProperty", __LINE__, [&] { DoSetProperty(id, value); });
}

bool CNativeDeviceBase::SetTriggerMode(int value)
{
    Core::CVtArrayInt modes;
    // A truthy Catch result means the range query threw. Either that or an invalid array rejects
    // the value without a new incident.
    if (Catch([&] { DoGetPropertyRange(EProperty::TriggerMode, modes); }) || !modes.IsValid())
        return false;
    // For example, if the device lists modes 0, 1 and 2, a value of 2 is stored; a value of 5
    // gives incident -4126.
    for (int i = 0; i < modes.Length(); ++i)
        if (modes[i] == value) {
            m_iTriggerMode = value;
            return true;
        }
    Report(kSetTitle, "SetProperty", "Given trigger mode is not available", __LINE__, -4126);
    return false;
}

bool CNativeDeviceBase::SetProperty(EProperty::ID id, float value)
{
    return Boundary(kSetTitle, "SetProperty", __LINE__, [&] {
        if (!m_bOpened) {
            Report(kSetTitle, "SetProperty", kNotOpened, __LINE__);
            return false;
        }
        return Guarded(kSetTitle, "SetProperty", __LINE__, [&] {
            const std::string function = std::string(kClass) + "SetProperty";
            // These refusals throw inside the guarded lambda, so Guarded returns false and no
            // device call is made.
            if (id == EProperty::Temperature)
                ThrowIncident(function.c_str(), kFile, "Temperature is read only", __LINE__);
            if (id == EProperty::ActualFramerate)
                ThrowIncident(function.c_str(), kFile, "ActualFramerate is read only", __LINE__);
            DoSetProperty(id, value);
        });
    });
}

bool CNativeDeviceBase::GetPropertyRange(EProperty::ID id, Core::CVtArrayInt& values)
{
    return Boundary(kRangeTitle, "GetPropertyRange", __LINE__, [&] {
        if (!m_bOpened) {
            Report(kRangeTitle, "GetPropertyRange", kNotOpened, __LINE__);
            return false;
        }
        // The array is filled directly by DoGetPropertyRange, with no copy-back step.
        return Guarded(kRangeTitle, "GetPropertyRange", __LINE__,
                       [&] { DoGetPropertyRange(id, values); });
    });
}

bool CNativeDeviceBase::GetPropertyRange(EProperty::ID id, int& minimum, int& maximum)
{
    return Boundary(kRangeTitle, "GetPropertyRange", __LINE__, [&] {
        if (!m_bOpened) {
            Report(kRangeTitle, "GetPropertyRange", kNotOpened, __LINE__);
            return false;
        }
        // The bounds are worked on in copies and written back only when the device call succeeds;
        // the float overload below does the same.
        int low = minimum, high = maximum;
        if (!Guarded(kRangeTitle, "GetPropertyRange", __LINE__,
                     [&] { DoGetPropertyRange(id, low, high); }))
            return false;
        minimum = low;
        maximum = high;
        return true;
    });
}

bool CNativeDeviceBase::GetPropertyRange(EProperty::ID id, float& minimum, float& maximum)
{
    return Boundary(kRangeTitle, "GetPropertyRange", __LINE__, [&] {
        if (!m_bOpened) {
            Report(kRangeTitle, "GetPropertyRange", kNotOpened, __LINE__);
            return false;
        }
        float low = minimum, high = maximum;
        if (!Guarded(kRangeTitle, "GetPropertyRange", __LINE__,
                     [&] { DoGetPropertyRange(id, low, high); }))
            return false;
        minimum = low;
        maximum = high;
        return true;
    });
}

// Frame delivery -----------------------------------------------------------------------------

bool CNativeDeviceBase::DoSDKImageCallbackHandling(unsigned char* data)
{
    static constexpr const char* kTitle = "Error in image callback handling";
    static constexpr const char* kOp = "DoSDKImageCallbackHandling";
    // Copies one delivered frame into the next free image slot and records its time and a running
    // counter in the data ring. The whole store happens under the device lock.
    return Boundary(kTitle, kOp, __LINE__, [&] {
        if (!m_bUsesBufferLoops) {
            Report(kTitle, kOp, "This device doesn't use buffer loops.", __LINE__);
            return false;
        }
        if (!data) {
            Report(kTitle, kOp, "Could not get image pointer. Is null", __LINE__);
            return false;
        }
        if (!Lock(kSigCallback)) {
            Report(kTitle, kOp, "Could not get lock", __LINE__);
            return false;
        }
        const bool stored = Guarded(kTitle, kOp, __LINE__, [&] {
            // Frames that arrive while not capturing, or before the rings exist, are ignored; the
            // call still returns true.
            if (!IsCapturing() || m_xImageRing.Count() == 0)
                return; // not capturing: the frame is ignored
            char* image = m_xImageRing.FirstFree(true);
            // When no slot is free the new frame is dropped, and the older queued frames are kept.
            if (!image)
                return; // ring full: the new frame is dropped
            SFrameData* record = m_xDataRing.FirstFree(true);
            const double now = Core::GetTime();
            // Intervals of 1e-6 or less leave the rate unchanged and avoid dividing by zero. For
            // example, an interval of 40 gives a rate of 1000 / 40 = 25.
            const double interval = now - m_dLastFrameTime;
            if (interval > 1e-6)
                m_fFrameRate = static_cast<float>(1000.0 / interval);
            ++m_uiFrameCounter;
            m_dLastFrameTime = now;
            // If no data slot is free, the image is still stored; only its time and counter are
            // not recorded.
            if (record)
                *record = SFrameData{m_dLastFrameTime, m_uiFrameCounter};
            // Copies exactly ImageSize() bytes, so the delivered buffer must hold at least that
            // many.
            std::memcpy(image, data, size_t(ImageSize()));
            // Wakes a reader waiting in WaitForFrame.
            m_xFrameEvent.Set();
        });
        Unlock();
        return stored;
    });
}

bool CNativeDeviceBase::WaitForFrame(int timeoutMs)
{
    static constexpr const char* kTitle = "Error while waiting for frame";
    return Boundary(kTitle, "WaitForFrame", __LINE__, [&] {
        if (!m_bUsesBufferLoops) {
            Report(kTitle, "WaitForFrame", "This device doesn't use buffer loops.", __LINE__);
            return false;
        }
        int index = -1;
        // Index 0 is the stop event and index 1 the frame event, following the argument order. A
        // timeout gives warning 0x1005.
        if (!Veltano::CVtEvent::WaitForAny(&index, m_xStopEvent, m_xFrameEvent, timeoutMs)) {
            Report(kTitle, "WaitForFrame", "No image available", __LINE__, 0x1005,
                   EVtIncidentType::Warning);
            return false;
        }
        // A stop gives warning 0x1007, which DoCapture reads back to tell a capture end from a
        // timeout.
        if (index == 0) {
            Report(kTitle, "WaitForFrame", "Capture End", __LINE__, 0x1007,
                   EVtIncidentType::Warning);
            return false;
        }
        return true;
    });
}

bool CNativeDeviceBase::GetFrame(char* destination, double& time, unsigned& frameCounter)
{
    static constexpr const char* kTitle = "Error while getting frame";
    return Boundary(kTitle, "GetFrame", __LINE__, [&] {
        if (!m_bUsesBufferLoops) {
            Report(kTitle, "GetFrame", "This device doesn't use buffer loops.", __LINE__);
            return false;
        }
        // The lock keeps the callback from writing a slot while it is being read.
        if (!Lock(kSigGetFrame)) {
            Report(kTitle, "GetFrame", "Could not get lock", __LINE__);
            return false;
        }
        // Takes the oldest filled slot, copies it, then releases it. time and frameCounter are
        // written only when a data record is present, otherwise they keep the caller's values.
        const std::optional<std::string> failure = Catch([&] {
            const std::string function = std::string(kClass) + "GetFrame";
            const char* image = m_xImageRing.FirstUsed();
            if (!image)
                ThrowIncident(function.c_str(), kFile, "Image buffer is empty.", __LINE__);
            if (!destination)
                ThrowIncident(function.c_str(), kFile, "Image destination is null.", __LINE__);
            std::memcpy(destination, image, size_t(ImageSize()));
            m_xImageRing.UnlockFirstUsed();
            if (const SFrameData* record = m_xDataRing.FirstUsed()) {
                time = record->time;
                frameCounter = record->frameCounter;
                m_xDataRing.UnlockFirstUsed();
            }
            // Once the ring is empty the frame event is cleared, so the next WaitForFrame blocks
            // until the callback stores a new frame.
            if (m_xImageRing.IsEmpty())
                m_xFrameEvent.Reset();
        });
        // The lock is released before the failure is reported, whatever the outcome.
        Unlock();
        if (failure)
            Report(kTitle, "GetFrame", *failure, __LINE__);
        return !failure;
    });
}

bool CNativeDeviceBase::DoCapture(char* destination, double& time, unsigned& frameCounter)
{
    static constexpr const char* kTitle = "Error capturing image";
    return Boundary(kTitle, "DoCapture", __LINE__, [&] {
        // Chains trigger, wait and copy in one call, and returns true only when every step
        // succeeds.
        bool captured = false;
        const bool guarded = Guarded(kTitle, "DoCapture", __LINE__, [&] {
            if (!m_bUsesBufferLoops) {
                Report(kTitle, "DoCapture", "This device doesn't use buffer loops.", __LINE__);
                return;
            }
            // Only software trigger mode fires Trigger before waiting.
            if (m_iTriggerMode == ETriggerMode::Software && !Trigger()) {
                Report(kTitle, "DoCapture", "Error while calling Trigger", __LINE__);
                return;
            }
            // External trigger mode passes -1 as the timeout; every other mode waits
            // kCaptureWaitMs.
            const int timeout = m_iTriggerMode == ETriggerMode::External ? -1 : kCaptureWaitMs;
            if (!WaitForFrame(timeout)) {
                // Reads the last incident; when its id is the 0x1007 capture-end code, it is
                // reported again as a warning so callers can tell a stop from a failure.
                const CVtIncident taken = GetLastIncident();
                if (taken.Id() == 0x1007)
                    Report(kTitle, "DoCapture", "Error while calling WaitForFrame", __LINE__,
                           0x1007, EVtIncidentType::Warning);
                else
                    Report(kTitle, "DoCapture", "Error while calling WaitForFrame", __LINE__);
                return;
            }
            if (!GetFrame(destination, time, frameCounter)) {
                Report(kTitle, "DoCapture", "Error while calling GetFrame", __LINE__);
                return;
            }
            captured = true;
        });
        return guarded && captured;
    });
}

// The camera-specific operations a concrete class leaves out ---------------------------------

void CNativeDeviceBase::DoInitialize(int)
{
    // This and every Do* default below throws through NotImplemented. Public callers run them
    // inside Guarded, Catch or try, so an operation that is not overridden returns false.
    NotImplemented("DoInitialize", "void Vt::Camera::CNativeDeviceBase::DoInitialize(int)",
                   __LINE__);
}

void CNativeDeviceBase::DoOpen()
{
    NotImplemented("DoOpen", "void Vt::Camera::CNativeDeviceBase::DoOpen()", __LINE__);
}

void CNativeDeviceBase::DoClose()
{
    NotImplemented("DoClose", "void Vt::Camera::CNativeDeviceBase::DoClose()", __LINE__);
}

void CNativeDeviceBase::DoStopCapture()
{
    NotImplemented("DoStopCapture", "void Vt::Camera::CNativeDeviceBase::DoStopCapture()",
                   __LINE__);
}

void CNativeDeviceBase::DoStartCapture()
{
    NotImplemented("DoStartCapture", "void Vt::Camera::CNativeDeviceBase::DoStartCapture()",
                   __LINE__);
}

void CNativeDeviceBase::DoSuspendCapture(bool)
{
    NotImplemented("DoSuspendCapture",
                   "void Vt::Camera::CNativeDeviceBase::DoSuspendCapture(bool)", __LINE__);
}

void CNativeDeviceBase::DoGetImageType(int&, int&, int&)
{
    NotImplemented("DoGetImageType",
                   "void Vt::Camera::CNativeDeviceBase::DoGetImageType(int&, int&, int&)",
                   __LINE__);
}

void CNativeDeviceBase::DoTrigger()
{
    NotImplemented("DoTrigger", "void Vt::Camera::CNativeDeviceBase::DoTrigger()", __LINE__);
}

bool CNativeDeviceBase::DoIsPropertyAvailable(EProperty::ID)
{
    // IsPropertyAvailable catches this throw, so ids outside the base set count as unavailable
    // unless this is overridden.
    NotImplemented("DoIsPropertyAvailable",
                   "bool Vt::Camera::CNativeDeviceBase::DoIsPropertyAvailable(EProperty::ID)",
                   __LINE__);
}

void CNativeDeviceBase::DoGetProperty(EProperty::ID, Core::CVtString&)
{
    NotImplemented("DoGetProperty",
                   "void Vt::Camera::CNativeDeviceBase::DoGetProperty(EProperty::ID, CVtString&)",
                   __LINE__);
}

void CNativeDeviceBase::DoGetProperty(EProperty::ID, float&)
{
    NotImplemented("DoGetProperty",
                   "void Vt::Camera::CNativeDeviceBase::DoGetProperty(EProperty::ID, float&)",
                   __LINE__);
}

void CNativeDeviceBase::DoGetProperty(EProperty::ID, int&)
{
    NotImplemented("DoGetProperty",
                   "void Vt::Camera::CNativeDeviceBase::DoGetProperty(EProperty::ID, int&)",
                   __LINE__);
}

void CNativeDeviceBase::DoSetProperty(EProperty::ID, float)
{
    NotImplemented("DoSetProperty",
                   "void Vt::Camera::CNativeDeviceBase::DoSetProperty(EProperty::ID, float)",
                   __LINE__);
}

void CNativeDeviceBase::DoSetProperty(EProperty::ID, int)
{
    NotImplemented("DoSetProperty",
                   "void Vt::Camera::CNativeDeviceBase::DoSetProperty(EProperty::ID, int)",
                   __LINE__);
}

void CNativeDeviceBase::DoGetPropertyRange(EProperty::ID, Core::CVtArrayInt&)
{
    // SetTriggerMode also calls this overload, so the trigger mode cannot be changed unless it is
    // overridden.
    NotImplemented(
        "DoGetPropertyRange",
        "void Vt::Camera::CNativeDeviceBase::DoGetPropertyRange(EProperty::ID, CVtArrayInt&)",
        __LINE__);
}

void CNativeDeviceBase::DoGetPropertyRange(EProperty::ID, int&, int&)
{
    NotImplemented(
        "DoGetPropertyRange",
        "void Vt::Camera::CNativeDeviceBase::DoGetPropertyRange(EProperty::ID, int&, int&)",
        __LINE__);
}

void CNativeDeviceBase::DoGetPropertyRange(EProperty::ID, float&, float&)
{
    NotImplemented(
        "DoGetPropertyRange",
        "void Vt::Camera::CNativeDeviceBase::DoGetPropertyRange(EProperty::ID, float&, float&)",
        __LINE__);
}

} // namespace Vt::Camera
