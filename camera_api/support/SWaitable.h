#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vt {

// The object behind a wait-object handle: an event, a mutex or a thread's end. Every SWaitable
// is guarded by the one lock of WaitLock(), so a wait on several objects tests and takes them
// in one step.
struct SWaitable : std::enable_shared_from_this<SWaitable>
{
    enum class EKind { ManualEvent, AutoEvent, Mutex, Thread };

    explicit SWaitable(EKind objectKind) : kind(objectKind) {}

    const EKind kind;
    bool signalled = false;  // events and threads; guarded by WaitLock()
    std::thread::id owner;   // mutex: the owning thread, none while free; guarded by WaitLock()
    unsigned ownerCount = 0; // mutex: locks not yet unlocked; guarded by WaitLock()
    bool abandoned = false;  // mutex: its owner ended owning it; guarded by WaitLock()
    unsigned exitCode = 0;   // thread: the body's result once signalled; guarded by WaitLock()
    std::vector<std::condition_variable*> waiters; // guarded by WaitLock()
};

// The lock of every SWaitable.
std::mutex& WaitLock();

// The following expect WaitLock() to be held.

// Wakes the threads waiting on w, after w became signalled or free.
void WakeWaiters(SWaitable& w);
// Whether a wait of the calling thread on w would succeed now.
bool IsSignalled(const SWaitable& w);
// Takes w for the calling thread: clears an automatic-reset event, takes (or takes again) a
// mutex. True when the mutex was abandoned by its previous owner.
bool Acquire(SWaitable& w);
// Gives back one ownership of mutex w; false when the calling thread does not own it.
bool ReleaseOwnership(SWaitable& w);

} // namespace Vt
