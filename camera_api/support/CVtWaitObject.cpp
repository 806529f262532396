#include "Vt/CVtWaitObject.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "SWaitable.h"
#include "Vt/CVtException.h"
#include "Vt/CVtOperatingSystemException.h"

namespace Vt {

namespace {

constexpr const char* kFile = "vtwaitobject";
constexpr const char* kWait = "Vt::CVtWaitObject::Wait";

// The mutexes that one thread owns. When the thread ends, each one it still owns is freed and
// marked abandoned, so the next thread that takes it learns that.
class COwnedMutexes
{
public:
    COwnedMutexes() = default;
    COwnedMutexes(const COwnedMutexes&) = delete;
    COwnedMutexes& operator=(const COwnedMutexes&) = delete;

    ~COwnedMutexes()
    {
        const std::lock_guard lock(WaitLock());
        const auto self = std::this_thread::get_id();
        for (const auto& weak : m_owned) {
            const auto w = weak.lock();
            if (w == nullptr || w->owner != self)
                continue;
            w->owner = {};
            w->ownerCount = 0;
            w->abandoned = true;
            WakeWaiters(*w);
        }
    }

    void Add(SWaitable& w) { m_owned.push_back(w.weak_from_this()); }

    void Remove(const SWaitable& w)
    {
        std::erase_if(m_owned, [&w](const std::weak_ptr<SWaitable>& weak) {
            const auto owned = weak.lock();
            return owned == nullptr || owned.get() == &w;
        });
    }

private:
    std::vector<std::weak_ptr<SWaitable>> m_owned;
};

thread_local COwnedMutexes t_ownedMutexes;

// Keeps a waiter's condition variable on the lists of the objects it waits on.
class CWaiterRegistration
{
public:
    CWaiterRegistration(std::vector<std::shared_ptr<SWaitable>>& objects,
                        std::condition_variable& waiter)
        : m_objects(objects), m_waiter(waiter)
    {
        for (const auto& w : m_objects)
            w->waiters.push_back(&m_waiter);
    }
    CWaiterRegistration(const CWaiterRegistration&) = delete;
    CWaiterRegistration& operator=(const CWaiterRegistration&) = delete;
    ~CWaiterRegistration()
    {
        for (const auto& w : m_objects)
            std::erase(w->waiters, &m_waiter);
    }

private:
    std::vector<std::shared_ptr<SWaitable>>& m_objects;
    std::condition_variable& m_waiter;
};

// Takes the objects when the wait is satisfied: the lowest signalled index (any) or all of
// them at once (all). Answers the index (0 for all) or -1; sets abandoned when a mutex taken
// had been abandoned.
int TryAcquire(std::vector<std::shared_ptr<SWaitable>>& objects, bool all, bool& abandoned)
{
    if (all) {
        if (!std::all_of(objects.begin(), objects.end(),
                         [](const auto& w) { return IsSignalled(*w); }))
            return -1;
        for (const auto& w : objects)
            abandoned = Acquire(*w) || abandoned;
        return 0;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (IsSignalled(*objects[i])) {
            abandoned = Acquire(*objects[i]);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The wait itself; the handles are valid. Throws when a taken mutex was abandoned.
int WaitForHandles(const CVtWaitObject::Handle* handles, unsigned count, bool all, int milliseconds)
{
    std::unique_lock lock(WaitLock());
    // Holding the objects keeps them alive while this thread waits, even when their owner
    // destroys them meanwhile.
    std::vector<std::shared_ptr<SWaitable>> objects;
    objects.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        objects.push_back(handles[i]->shared_from_this());

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    bool abandoned = false;
    int result = TryAcquire(objects, all, abandoned);
    if (result < 0 && milliseconds != 0) {
        std::condition_variable waiter;
        const CWaiterRegistration registration(objects, waiter);
        while (result < 0) {
            if (milliseconds < 0) {
                waiter.wait(lock);
            } else if (waiter.wait_until(lock, deadline) == std::cv_status::timeout) {
                result = TryAcquire(objects, all, abandoned);
                break;
            }
            result = TryAcquire(objects, all, abandoned);
        }
    }
    if (abandoned)
        VT_THROW(kFile, kWait, "Thread has finished without releasing the mutex");
    return result;
}

} // namespace

std::mutex& WaitLock()
{
    static std::mutex lock;
    return lock;
}

void WakeWaiters(SWaitable& w)
{
    for (std::condition_variable* waiter : w.waiters)
        waiter->notify_one();
}

bool IsSignalled(const SWaitable& w)
{
    if (w.kind == SWaitable::EKind::Mutex)
        return w.owner == std::thread::id() || w.owner == std::this_thread::get_id();
    return w.signalled;
}

bool Acquire(SWaitable& w)
{
    switch (w.kind) {
    case SWaitable::EKind::AutoEvent:
        w.signalled = false;
        return false;
    case SWaitable::EKind::Mutex:
        if (w.owner == std::this_thread::get_id()) {
            ++w.ownerCount;
            return false;
        }
        w.owner = std::this_thread::get_id();
        w.ownerCount = 1;
        t_ownedMutexes.Add(w);
        if (w.abandoned) {
            w.abandoned = false;
            return true;
        }
        return false;
    case SWaitable::EKind::ManualEvent:
    case SWaitable::EKind::Thread:
        return false;
    }
    return false;
}

bool ReleaseOwnership(SWaitable& w)
{
    if (w.kind != SWaitable::EKind::Mutex || w.owner != std::this_thread::get_id())
        return false;
    if (--w.ownerCount == 0) {
        w.owner = {};
        t_ownedMutexes.Remove(w);
        WakeWaiters(w);
    }
    return true;
}

CVtWaitObject::CVtWaitObject() = default;

CVtWaitObject::~CVtWaitObject() = default;

bool CVtWaitObject::Wait(int milliseconds)
{
    try {
        if (m_hHandle == nullptr)
            VT_THROW(kFile, kWait, "Waiting object isn't created");
        const Handle handle = m_hHandle.get();
        return WaitForHandles(&handle, 1, false, milliseconds) == 0;
    } catch (CVtException& e) {
        VT_THROW_INNER(kFile, kWait, "Error waiting for signal of waiting object", e);
    }
}

int CVtWaitObject::Wait(const Handle* handles, unsigned count, bool all, int milliseconds)
{
    try {
        if (handles == nullptr || count == 0 ||
            std::find(handles, handles + count, nullptr) != handles + count) {
            errno = EINVAL;
            throw CVtOperatingSystemException::Create("Waiting failed", kFile, kWait, __LINE__);
        }
        return WaitForHandles(handles, count, all, milliseconds);
    } catch (CVtException& e) {
        VT_THROW_INNER(kFile, kWait, "Error waiting for multiple waiting objects", e);
    }
}

int CVtWaitObject::WaitAny(CVtWaitObject* first, CVtWaitObject* second, int milliseconds)
{
    const Handle handles[] = {first->GetHandle(), second->GetHandle()};
    return Wait(handles, 2, false, milliseconds);
}

int CVtWaitObject::WaitAll(CVtWaitObject* first, CVtWaitObject* second, CVtWaitObject* third,
                           int milliseconds)
{
    const Handle handles[] = {first->GetHandle(), second->GetHandle(), third->GetHandle()};
    return Wait(handles, 3, true, milliseconds);
}

} // namespace Vt
