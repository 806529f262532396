#include "CRateMeter.h"

#include <algorithm>
#include <chrono>

namespace Vt::Kelvane {

void CRateMeter::Add(int64_t nanoseconds)
{
    const uint64_t added = m_uiAdded.load(std::memory_order_relaxed);
    if (added > 0 &&
        m_aTimes[(added - 1) % kEvents].load(std::memory_order_relaxed) == nanoseconds)
        return;
    m_aTimes[added % kEvents].store(nanoseconds, std::memory_order_relaxed);
    m_uiAdded.store(added + 1, std::memory_order_release);
}

void CRateMeter::AddNow()
{
    Add(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void CRateMeter::Restart()
{
    m_uiFirst.store(m_uiAdded.load(std::memory_order_acquire), std::memory_order_release);
}

double CRateMeter::Rate() const
{
    const uint64_t added = m_uiAdded.load(std::memory_order_acquire);
    const uint64_t first =
        std::max(m_uiFirst.load(std::memory_order_acquire), added > kEvents ? added - kEvents : 0);
    if (added < first + 2)
        return 0.0;
    const int64_t newest = m_aTimes[(added - 1) % kEvents].load(std::memory_order_relaxed);
    int64_t oldest = newest;
    uint64_t count = 1;
    for (uint64_t i = added - 1; i-- > first;) {
        const int64_t time = m_aTimes[i % kEvents].load(std::memory_order_relaxed);
        // Later than the event after it: overwritten meanwhile, or an older clock's.
        if (time > oldest || newest - time > kWindow)
            break;
        oldest = time;
        ++count;
    }
    return count < 2 || newest == oldest
               ? 0.0
               : static_cast<double>(count - 1) * 1e9 / static_cast<double>(newest - oldest);
}

} // namespace Vt::Kelvane
