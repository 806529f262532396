/*
 * Measures an event rate from a ring of event times that one thread writes and other threads read
 * without locks. Add stores a time and its arrival with relaxed stores, then publishes the count
 * with release. A reader that acquires the count therefore sees the slots below it. Rate walks
 * back from the newest slot and divides the intervals found by the span they cover.
 */
#include "CRateMeter.h"

#include <algorithm>
#include <chrono>

namespace Vt::Kelvane {

int64_t CRateMeter::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CRateMeter::Add(int64_t time, int64_t at)
{
    const uint64_t added = m_uiAdded.load(std::memory_order_relaxed);
    if (added > 0 && m_aTimes[(added - 1) % kEvents].load(std::memory_order_relaxed) == time)
        return;
    m_aTimes[added % kEvents].store(time, std::memory_order_relaxed);
    m_iNewestAt.store(at, std::memory_order_relaxed);
    m_uiAdded.store(added + 1, std::memory_order_release);
}

void CRateMeter::AddNow()
{
    const int64_t now = Now();
    Add(now, now);
}

void CRateMeter::Restart()
{
    m_uiFirst.store(m_uiAdded.load(std::memory_order_acquire), std::memory_order_release);
}

double CRateMeter::Rate(int64_t now) const
{
    const uint64_t added = m_uiAdded.load(std::memory_order_acquire);
    // Slots older than the last kEvents adds have been overwritten, so counting starts at the
    // later of the restart point and added - kEvents.
    const uint64_t first =
        std::max(m_uiFirst.load(std::memory_order_acquire), added > kEvents ? added - kEvents : 0);
    if (added < first + 2)
        return 0.0;
    // Read after the count: an event added meanwhile gives a later arrival, never an earlier.
    const int64_t sinceNewest = now - m_iNewestAt.load(std::memory_order_relaxed);
    if (sinceNewest >= kWindow)
        return 0.0;
    const int64_t newest = m_aTimes[(added - 1) % kEvents].load(std::memory_order_relaxed);
    // The window's start on the events' clock.
    const int64_t start = newest + sinceNewest - kWindow;
    int64_t oldest = newest;
    uint64_t count = 1;
    // The first event at or before start is still counted. With events 100 ms apart and now 50 ms
    // after the newest, start lies 1150 ms back, so 13 events spanning 1200 ms are counted: 12 /
    // 1.2 s = 10 per second.
    for (uint64_t i = added - 1; oldest > start && i-- > first;) {
        const int64_t time = m_aTimes[i % kEvents].load(std::memory_order_relaxed);
        // Not before the event after it: overwritten meanwhile, or an older clock's.
        if (time >= oldest || oldest - time > kWindow)
            break;
        oldest = time;
        ++count;
    }
    return count < 2 ? 0.0
                     : static_cast<double>(count - 1) * 1e9 / static_cast<double>(newest - oldest);
}

double CRateMeter::Rate() const
{
    return Rate(Now());
}

} // namespace Vt::Kelvane
