#include "Vt/CVtWaitObject.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>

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
        const auto self = std::this_thread::get_id();
        for (const auto& weak : m_owned) {
            const auto w = weak.lock();
            if (w == nullptr)
                continue;
            const std::lock_guard lock(w->lock);
            if (w->owner != self)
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

// The objects of one wait, kept alive while it lasts, and their locks, taken in address order
// (each object once) so that waits on overlapping groups never deadlock. Small groups, the
// usual ones, take no memory from the heap.
class CWaitGroup
{
public:
    CWaitGroup(const CVtWaitObject::Handle* handles, unsigned count)
    {
        if (count > kInline) {
            m_moreObjects.resize(count);
            m_moreOrder.resize(count);
        }
        m_objects = count > kInline ? std::span(m_moreObjects)
                                    : std::span<std::shared_ptr<SWaitable>>(m_inlineObjects);
        m_objects = m_objects.first(count);
        const std::span<SWaitable*> order =
            count > kInline ? std::span(m_moreOrder) : std::span<SWaitable*>(m_inlineOrder);
        for (unsigned i = 0; i < count; ++i) {
            m_objects[i] = handles[i]->shared_from_this();
            order[i] = handles[i];
        }
        std::sort(order.begin(), order.begin() + count);
        m_order = order.first(static_cast<size_t>(
            std::unique(order.begin(), order.begin() + count) - order.begin()));
    }
    CWaitGroup(const CWaitGroup&) = delete;
    CWaitGroup& operator=(const CWaitGroup&) = delete;

    std::span<std::shared_ptr<SWaitable>> Objects() { return m_objects; }

    void Lock()
    {
        for (SWaitable* w : m_order)
            w->lock.lock();
    }
    void Unlock()
    {
        for (auto w = m_order.rbegin(); w != m_order.rend(); ++w)
            (*w)->lock.unlock();
    }
    // With the locks held.
    void Register(SWaiter& waiter)
    {
        for (SWaitable* w : m_order)
            w->waiters.push_back(&waiter);
    }
    void Unregister(SWaiter& waiter)
    {
        for (SWaitable* w : m_order)
            std::erase(w->waiters, &waiter);
    }

private:
    static constexpr unsigned kInline = 4;

    std::array<std::shared_ptr<SWaitable>, kInline> m_inlineObjects;
    std::array<SWaitable*, kInline> m_inlineOrder{};
    std::vector<std::shared_ptr<SWaitable>> m_moreObjects;
    std::vector<SWaitable*> m_moreOrder;
    std::span<std::shared_ptr<SWaitable>> m_objects;
    std::span<SWaitable*> m_order;
};

// Takes the objects when the wait is satisfied: the lowest signalled index (any) or all of
// them at once (all). Answers the index (0 for all) or -1; sets abandoned when a mutex taken
// had been abandoned.
int TryAcquire(std::span<std::shared_ptr<SWaitable>> objects, bool all, bool& abandoned)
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
    // Holding the objects keeps them alive while this thread waits, even when their owner
    // destroys them meanwhile.
    CWaitGroup group(handles, count);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    bool abandoned = false;
    group.Lock();
    int result = TryAcquire(group.Objects(), all, abandoned);
    if (result < 0 && milliseconds != 0) {
        SWaiter waiter;
        group.Register(waiter);
        for (;;) {
            // A wake-up from now on finds woken set: the objects' locks are still held.
            {
                const std::lock_guard lock(waiter.lock);
                waiter.woken = false;
            }
            group.Unlock();
            bool expired = false;
            {
                std::unique_lock lock(waiter.lock);
                const auto woken = [&waiter] { return waiter.woken; };
                if (milliseconds < 0)
                    waiter.wake.wait(lock, woken);
                else
                    expired = !waiter.wake.wait_until(lock, deadline, woken);
            }
            group.Lock();
            result = TryAcquire(group.Objects(), all, abandoned);
            if (result >= 0 || expired)
                break;
        }
        group.Unregister(waiter);
    }
    group.Unlock();
    if (abandoned)
        VT_THROW(kFile, kWait, "Thread has finished without releasing the mutex");
    return result;
}

} // namespace

void WakeWaiters(SWaitable& w)
{
    for (SWaiter* waiter : w.waiters) {
        {
            const std::lock_guard lock(waiter->lock);
            waiter->woken = true;
        }
        // The waiter stays registered, and so alive, while w's lock is held.
        waiter->wake.notify_one();
    }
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
