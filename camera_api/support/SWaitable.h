#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vt {

// A thread in a wait: woken when one of the objects it waits on became signalled or free.
struct SWaiter
{
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false; // guarded by lock
};

// The object behind a wait-object handle: an event, a mutex or a thread's end, each with its own
// lock. A wait on several objects holds all their locks (taken in address order) to test and
// take them in one step; a waiter's own lock is always taken after the objects' locks.
struct SWaitable : std::enable_shared_from_this<SWaitable>
{
    enum class EKind { ManualEvent, AutoEvent, Mutex, Thread };

    explicit SWaitable(EKind objectKind) : kind(objectKind) {}

    const EKind kind;
    std::mutex lock;
    bool signalled = false;  // events and threads; guarded by lock
    std::thread::id owner;   // mutex: the owning thread, none while free; guarded by lock
    unsigned ownerCount = 0; // mutex: locks not yet unlocked; guarded by lock
    bool abandoned = false;  // mutex: its owner ended owning it; guarded by lock
    unsigned exitCode = 0;   // thread: the body's result once signalled; guarded by lock
    std::vector<SWaiter*> waiters; // guarded by lock
};

// The following expect w.lock to be held.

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
