/*
 * Wraps an event-kind SWaitable that CVtWaitObject waits can test. Set marks it signalled under
 * its lock and wakes the registered waiters, and Reset only clears the flag. The default
 * constructor makes a manual-reset event that starts unsignalled. Create replaces any earlier
 * object, and a wait already under way keeps its own reference to the old one.
 */
#include "Vt/CVtEvent.h"

#include <cerrno>

#include "SWaitable.h"
#include "Vt/CVtOperatingSystemException.h"

namespace Vt {

namespace {
constexpr const char* kFile = "vtevent";
}

CVtEvent::CVtEvent()
{
    Create(true, false);
}

CVtEvent::~CVtEvent()
{
    Destroy();
}

void CVtEvent::Create(bool manualReset, bool initialState)
{
    Destroy();
    auto event = std::make_shared<SWaitable>(manualReset ? SWaitable::EKind::ManualEvent
                                                         : SWaitable::EKind::AutoEvent);
    // No lock is needed here because the object is not shared yet.
    event->signalled = initialState;
    m_hHandle = std::move(event);
}

void CVtEvent::Destroy()
{
    m_hHandle.reset();
}

void CVtEvent::Set()
{
    if (m_hHandle == nullptr) {
        // Setting an event that has no handle (after Destroy) fails with EBADF in errno.
        errno = EBADF;
        throw CVtOperatingSystemException::Create("Error setting event", kFile, "Vt::CVtEvent::Set",
                                                  __LINE__);
    }
    const std::lock_guard lock(m_hHandle->lock);
    m_hHandle->signalled = true;
    // Waiters are woken while the lock is still held, as WakeWaiters requires. A manual event
    // stays signalled for every waiter, while an automatic one is cleared by the first Acquire
    // that takes it.
    WakeWaiters(*m_hHandle);
}

void CVtEvent::Reset()
{
    if (m_hHandle == nullptr) {
        errno = EBADF;
        throw CVtOperatingSystemException::Create("Error resetting Event", kFile,
                                                  "Vt::CVtEvent::Reset", __LINE__);
    }
    const std::lock_guard lock(m_hHandle->lock);
    // Reset wakes nobody, because no waiter can succeed on a cleared event.
    m_hHandle->signalled = false;
}

} // namespace Vt
