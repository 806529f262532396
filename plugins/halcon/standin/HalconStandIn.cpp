/*
 * Supplies the host library's C entry points over one process-wide state, so tests can run the
 * interface without the real host and inspect what it did. Every entry point takes State().lock
 * before it touches the shared fields. Allocations are counted so that LiveAllocations shows
 * leaked blocks, and FailAllocationsAfter and FailMutexInit let a test make allocations or mutex
 * setup fail. The host mutex calls build a std::mutex inside the opaque storage of
 * H_pthread_mutex_t and count each lock; each count wakes WaitForMutexLocks, so a test can tell
 * that another thread is inside. Process errors, printed messages and traced calls are appended as
 * strings and drained by the Take functions.
 */
#include "HalconStandIn.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Vt::Halcon::StandIn {
namespace {

constexpr Herror kAllocationError = 6001;  // a failed allocation
constexpr Herror kMutexError = 6002;       // a mutex call on a bad handle

struct SState
{
    std::mutex lock;
    long live = 0;                        // guarded by lock
    long failAfter = -1;                  // guarded by lock; -1: never fail
    std::vector<std::string> messages;    // guarded by lock
    std::vector<std::string> errors;      // guarded by lock
    std::vector<std::string> spyCalls;    // guarded by lock
    Hlong imageMode = 1;                  // guarded by lock
    int32_t cpuCache = 8;                 // guarded by lock
    bool spy = false;                     // guarded by lock
    bool failMutexInit = false;           // guarded by lock
    long mutexLocks = 0;                  // guarded by lock
    std::condition_variable locked;       // mutexLocks grew
};

SState& State()
{
    // Constructed on the first call, so the state exists before any entry point or test control
    // uses it, whatever the order of static initialisation.
    static SState state;
    return state;
}

std::mutex* AsMutex(H_pthread_mutex_t* mutex)
{
    static_assert(sizeof(std::mutex) <= sizeof(H_pthread_mutex_t::storage));
    // std::launder is needed because the mutex was made by placement new in HpThreadMutexInit, and
    // a pointer to the byte array is not yet a pointer to that object. The result is only valid
    // between HpThreadMutexInit and HpThreadMutexDestroy.
    return std::launder(reinterpret_cast<std::mutex*>(mutex->storage));
}

std::vector<std::string> Take(std::vector<std::string>& list)
{
    std::lock_guard guard(State().lock);
    // Hands back the collected strings and leaves the list empty in one step under the lock, so an
    // append from another thread is neither lost nor returned twice.
    return std::exchange(list, {});
}

Herror Allocate(size_t size, void** memory)
{
    if (!memory)
        return kAllocationError;
    SState& state = State();
    std::lock_guard guard(state.lock);
    // With FailAllocationsAfter(2), the first two calls succeed and bring failAfter down to 0, and
    // every later call fails until the setting changes. The default of -1 is never decremented, so
    // it never fails.
    if (state.failAfter == 0)
        return kAllocationError;
    *memory = std::malloc(size == 0 ? 1 : size);
    if (!*memory)
        return kAllocationError;
    // Only successful allocations use up the budget.
    if (state.failAfter > 0)
        --state.failAfter;
    ++state.live;
    return EHError::Ok;
}

Herror Free(void* memory)
{
    if (!memory)
        return EHError::Ok;
    // A null block is accepted without touching the count, as with free(nullptr); the block is not
    // checked against those Allocate handed out.
    std::free(memory);
    std::lock_guard guard(State().lock);
    --State().live;
    return EHError::Ok;
}

} // namespace

long LiveAllocations()
{
    std::lock_guard guard(State().lock);
    return State().live;
}
std::vector<std::string> TakeMessages() { return Take(State().messages); }
std::vector<std::string> TakeProcessErrors() { return Take(State().errors); }
std::vector<std::string> TakeSpyCalls() { return Take(State().spyCalls); }
void SetCpuCache(int32_t value)
{
    std::lock_guard guard(State().lock);
    State().cpuCache = value;
}
void SetSpySwitch(bool on)
{
    std::lock_guard guard(State().lock);
    State().spy = on;
}
void FailAllocationsAfter(long successes)
{
    std::lock_guard guard(State().lock);
    State().failAfter = successes;
}
void FailMutexInit(bool fail)
{
    std::lock_guard guard(State().lock);
    State().failMutexInit = fail;
}
long MutexLocks()
{
    std::lock_guard guard(State().lock);
    return State().mutexLocks;
}
bool WaitForMutexLocks(long count, int timeoutMs)
{
    SState& state = State();
    std::unique_lock guard(state.lock);
    // The predicate covers spurious wake-ups and a count that was already reached before the call;
    // false means the timeout passed with fewer locks.
    return state.locked.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return state.mutexLocks >= count; });
}

} // namespace Vt::Halcon::StandIn

using namespace Vt::Halcon;
using namespace Vt::Halcon::StandIn;

extern "C" {

bool HTraceMemory = false;
bool HDoLowError = true;

Herror HXAlloc(Hproc_handle, size_t size, void** memory) { return Allocate(size, memory); }
// The file and line arguments are dropped; both variants share Allocate's counting and failure
// injection.
Herror HXAllocMemCheck(Hproc_handle, size_t size, const char*, int32_t, void** memory)
{
    return Allocate(size, memory);
}
Herror HXFree(Hproc_handle, void* memory) { return Free(memory); }
Herror HXFreeMemCheck(Hproc_handle, void* memory, const char*, int32_t) { return Free(memory); }

Herror HpThreadMutexInit(H_pthread_mutex_t* mutex)
{
    if (!mutex)
        return kMutexError;
    {
        std::lock_guard guard(State().lock);
        // Only the failure check runs under the global lock; the mutex itself is built outside it.
        if (State().failMutexInit)
            return kMutexError;
    }
    // The caller owns the storage; the mutex lives in it until HpThreadMutexDestroy runs its
    // destructor.
    new (mutex->storage) std::mutex;
    return EHError::Ok;
}
Herror HpThreadMutexLock(H_pthread_mutex_t* mutex)
{
    if (!mutex)
        return kMutexError;
    // The mutex is taken before the count rises, so once a test sees mutexLocks reach n, the nth
    // locker already holds it.
    AsMutex(mutex)->lock();
    std::lock_guard guard(State().lock);
    ++State().mutexLocks;
    State().locked.notify_all();
    return EHError::Ok;
}
Herror HpThreadMutexUnlock(H_pthread_mutex_t* mutex)
{
    if (!mutex)
        return kMutexError;
    AsMutex(mutex)->unlock();
    return EHError::Ok;
}
Herror HpThreadMutexDestroy(H_pthread_mutex_t* mutex)
{
    if (!mutex)
        return kMutexError;
    // Only the destructor runs, because the storage belongs to the caller; any lock after this
    // needs a new HpThreadMutexInit.
    AsMutex(mutex)->~mutex();
    return EHError::Ok;
}

Herror HNewImage(Hproc_handle proc, Himage* image, int32_t kind, int32_t width, int32_t height)
{
    if (!image || width <= 0 || height <= 0)
        return kAllocationError;
    // Byte kind takes 1 byte per pixel, UInt2 takes 2 and any other kind takes 4. A UInt2 image of
    // 16 x 8 therefore asks for 256 bytes.
    const size_t bytes = kind == EImageKind::Byte ? 1 : kind == EImageKind::UInt2 ? 2 : 4;
    *image = Himage{kind, width, height, 0, nullptr};
    // The pixels come from HXAlloc, so they count in LiveAllocations and must be given back with
    // HXFree.
    return HXAlloc(proc, bytes * size_t(width) * size_t(height), &image->pixels);
}

Herror HAccessGlVar(Hproc_handle, int32_t variable, int32_t mode, Hlong* value)
{
    // Only the image mode variable is served; any other variable or a null value gets the
    // allocation error code. Read mode returns the stored mode, and any other mode stores *value.
    if (variable != kGlVarImageMode || !value)
        return kAllocationError;
    std::lock_guard guard(State().lock);
    if (mode == EGlVarMode::Read)
        *value = State().imageMode;
    else
        State().imageMode = *value;
    return EHError::Ok;
}

Herror HFgGetDefaults(Hproc_handle proc, const FGClass* cls, Hcpar** values, int32_t* numValues)
{
    const FGInstance& d = cls->defaults;
    // Fifteen values in this fixed order; gain is built by the lambda because it is the only
    // Double.
    const Hcpar list[] = {Long(d.horizontal_resolution), Long(d.vertical_resolution),
                          Long(d.image_width), Long(d.image_height), Long(d.start_row),
                          Long(d.start_col), Long(d.field), Long(d.bits_per_channel),
                          Text(d.color_space), [&] {
                              Hcpar gain{};
                              gain.par.d = d.gain;
                              gain.type = EParType::Double;
                              return gain;
                          }(),
                          Text(d.external_trigger ? "true" : "false"), Text(d.camera_type),
                          Text(d.device), Long(d.port), Long(d.line_in)};
    void* memory = nullptr;
    // The caller owns the returned block and must give it back through HXFree, or LiveAllocations
    // stays above zero.
    if (const Herror error = HXAlloc(proc, sizeof(list), &memory); error != EHError::Ok)
        return error;
    std::memcpy(memory, list, sizeof(list));
    *values = static_cast<Hcpar*>(memory);
    *numValues = int32_t(std::size(list));
    return EHError::Ok;
}

int32_t HGVGet_CPUCache(int32_t)
{
    std::lock_guard guard(State().lock);
    return State().cpuCache;
}

Herror HProcessErr(Hproc_handle, Herror error, const char* call, int32_t, const char*)
{
    std::lock_guard guard(State().lock);
    // Stored as "call|error", with an empty call name for null; the error is returned unchanged so
    // the caller can pass it on.
    State().errors.push_back(std::string(call ? call : "") + "|" + std::to_string(error));
    return error;
}

void IOPrintErrorMessage(const char* text)
{
    std::lock_guard guard(State().lock);
    State().messages.emplace_back(text ? text : "");
}

bool IOGetSpyProcCallSwitch()
{
    std::lock_guard guard(State().lock);
    return State().spy;
}

void IOSpyProcCall(const char* call)
{
    std::lock_guard guard(State().lock);
    State().spyCalls.emplace_back(call ? call : "");
}

} // extern "C"
