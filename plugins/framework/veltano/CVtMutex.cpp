/*
 * Locks the recursive timed mutex, waiting without limit for a negative timeout.
 */
#include "CVtMutex.h"

#include <chrono>

namespace Veltano {

bool CVtMutex::Lock(int timeoutMs)
{
    if (timeoutMs < 0) {
        m_xMutex.lock();
        return true;
    }
    return m_xMutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

} // namespace Veltano
