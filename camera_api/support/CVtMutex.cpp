/*
 * Wraps a recursive mutex as a wait object. Lock is a CVtWaitObject wait whose Acquire makes the
 * calling thread the owner or counts one more level. Unlock gives back one level through
 * ReleaseOwnership, which frees the mutex and wakes waiters when the count reaches zero.
 */
#include "Vt/CVtMutex.h"

#include <cerrno>

#include "SWaitable.h"
#include "Vt/CVtException.h"
#include "Vt/CVtOperatingSystemException.h"

namespace Vt {

namespace {
constexpr const char* kFile = "vtmutex";
}

CVtMutex::CVtMutex()
{
    Create(false);
}

CVtMutex::~CVtMutex()
{
    Destroy();
}

void CVtMutex::Create(bool initialOwner)
{
    Destroy();
    auto mutex = std::make_shared<SWaitable>(SWaitable::EKind::Mutex);
    if (initialOwner) {
        // Acquire expects the object's lock to be held. It records the calling thread as owner and
        // lists the mutex so it is marked abandoned if that thread ends.
        const std::lock_guard lock(mutex->lock);
        Acquire(*mutex);
    }
    m_hHandle = std::move(mutex);
}

void CVtMutex::Destroy()
{
    m_hHandle.reset();
}

bool CVtMutex::Lock(int milliseconds)
{
    try {
        return Wait(milliseconds);
    } catch (CVtException& e) {
        // An abandoned mutex has already been taken when the wait throws, so after this exception
        // the calling thread owns it.
        VT_THROW_INNER(kFile, "Vt::CVtMutex::Lock", "Error locking mutex", e);
    }
}

void CVtMutex::Unlock()
{
    bool released = false;
    if (m_hHandle != nullptr) {
        const std::lock_guard lock(m_hHandle->lock);
        released = ReleaseOwnership(*m_hHandle);
    }
    if (!released) {
        // EBADF means there is no handle. EPERM means the calling thread does not own the mutex.
        errno = m_hHandle == nullptr ? EBADF : EPERM;
        throw CVtOperatingSystemException::Create("Error releasing mutex", kFile,
                                                  "Vt::CVtMutex::Unlock", __LINE__);
    }
}

} // namespace Vt
