#pragma once

// The acquisition interface's records and routines, shared by its sources and its tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Vt/CVtEvent.h"
#include "Vt/CVtMutex.h"
#include "Vt/Halcon/HalconContract.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

namespace Vt::Halcon::Acq {

using Clock = std::chrono::steady_clock;

// The camera API functions the interface calls; the binder's by default, a test's fakes
// otherwise. Either may throw.
struct SCameraApi
{
    Kelvane::IDriver* (*createDriver)();
    void (*releaseDriver)();
};
SCameraApi& CameraApi();

inline constexpr int kBufferCount = 2;
inline constexpr size_t kDeviceNameChars = 1024;

// One camera as opened by one or more instances; allocated with the host's allocator.
struct SBoard
{
    char deviceName[kDeviceNameChars];
    uint8_t* frameBuffer[kBufferCount];
    size_t bufferSize;
    int32_t bufferUsers;
    int32_t instances;
    Kelvane::IDriver* driver;
};

// The interface's record of one host instance.
struct SInstance
{
    H_pthread_mutex_t cancelMutex{};     // held by a grab while it copies an image
    bool cancelMutexInitialised = false;
    SBoard* board = nullptr;             // null while the record is free
    bool pending = false;                // an asynchronous grab is running
    int32_t index = 0;
    int64_t maxDelayMs = 0;
    int32_t bufferIndex = 0;             // guarded by frameMutex
    Clock::time_point frameTime{};       // guarded by frameMutex
    uint8_t* frameBuffer[kBufferCount] = {};
    bool ownBuffers = false;
    int32_t bufferCount = kBufferCount;
    bool startAsyncAfterGrabAsync = true;
    Kelvane::IDevice* device = nullptr;
    bool streaming = false;
    int32_t channels = 0;                // 1 grey, 3 colour
    std::unique_ptr<CVtEvent> event;     // set by the frame callback for every frame
    int32_t waitTimeoutMs = 0;
    std::unique_ptr<CVtMutex> frameMutex;
    // The newest frame not taken, none once a frame was taken; guarded by frameMutex. A frame
    // of another layout than the image is refused: it wakes a waiting grab (frameRejected),
    // which reports it. One of another size than the camera's frame size at open wakes no grab.
    // A grab that times out reports the newest frame not taken.
    struct SFrame
    {
        unsigned width = 0, height = 0, pixelType = 0, dataType = 0;
        bool refused = false;  // for its layout, else for its size
    };
    std::optional<SFrame> notTaken;
    bool frameRejected = false;  // guarded by frameMutex
    // The camera's frame size at open, the only size taken, and the image part inside those
    // frames, copied out of every frame.
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t width = 0, height = 0, startRow = 0, startColumn = 0, bitsPerChannel = 8;
};

// A call that works with an open instance (a grab, a parameter of the camera). Close marks the
// instance closed, wakes a grab that waits for a frame and waits until every use has ended
// before it takes the instance apart.
class CInstanceUse
{
public:
    // Entered when inst is an open instance record; inst may be null.
    explicit CInstanceUse(SInstance* inst);
    ~CInstanceUse();
    CInstanceUse(const CInstanceUse&) = delete;
    CInstanceUse& operator=(const CInstanceUse&) = delete;

    explicit operator bool() const { return m_pInstance != nullptr; }

private:
    SInstance* m_pInstance;
};
// Close has begun on inst (or it is not open): a grab stops waiting for frames.
bool Closing(const SInstance& inst);

// The interface's state: the class record, the instance records and the open count.
SInstance& Instance(int index);
FGClass* Class();
int32_t OpenCount();
// The driver of an open instance's board; null while no instance is open.
Kelvane::IDriver* OpenInstanceDriver();

// The routines of the class record.
Herror Init(Hproc_handle proc, FGClass* cls);
FGInstance** OpenRequest(Hproc_handle proc, FGInstance* fginst);
Herror Open(Hproc_handle proc, FGInstance* fginst);
Herror Close(Hproc_handle proc, FGInstance* fginst);
Herror Grab(Hproc_handle proc, FGInstance* fginst, Himage* images, int32_t* numImages);
Herror GrabAsync(Hproc_handle proc, FGInstance* fginst, double maxDelay, Himage* images,
                 int32_t* numImages);
Herror Info(Hproc_handle proc, int32_t query, const char** info, Hcpar** values,
            int32_t* numValues);
Herror SetParam(Hproc_handle proc, FGInstance* fginst, const char* name, const Hcpar* values,
                int32_t numValues);
Herror GetParam(Hproc_handle proc, FGInstance* fginst, const char* name, Hcpar* values,
                int32_t* numValues);

// The camera API's image callback; context: the instance record.
Kelvane::EImageStatus::ID OnFrame(void* context, unsigned width, unsigned height,
                                  unsigned pixelType, unsigned dataType, void* data);

// Interleaved pixels into three planes of count pixels each.
void ExtractChannelsFromRGB32(size_t count, const uint8_t* source, uint8_t* planes[3]);
void ExtractChannelsFromRGB24(size_t count, const uint8_t* source, uint8_t* planes[3]);
void ExtractChannelsFromRGB16(size_t count, const uint16_t* source, uint8_t* planes[3]);

// Host calls: announced when call tracing is on, a failure passed through HProcessErr.
Herror Traced(Hproc_handle proc, const char* call, int line, Herror result);
#define VT_HCALL(proc, expr)                                                                   \
    ([&] {                                                                                     \
        if (IOGetSpyProcCallSwitch())                                                          \
            IOSpyProcCall(#expr);                                                              \
        return ::Vt::Halcon::Acq::Traced(proc, #expr, __LINE__, (expr));                       \
    }())
// Prints text when the host asks for low-level errors.
void PrintError(const char* text);
// Host memory, through the checking variants when the host traces memory.
Herror Allocate(Hproc_handle proc, size_t size, void** memory);
Herror Free(Hproc_handle proc, void* memory);

} // namespace Vt::Halcon::Acq
