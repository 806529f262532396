#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Vt::Kelvane {

// Events per second over the events of about the last second: one thread adds the events'
// times, any thread reads the rate. No lock and no allocation: the times of the last kEvents
// events lie in a ring of atomics.
class CRateMeter
{
public:
    static constexpr uint32_t kEvents = 256;
    static constexpr int64_t kWindow = 1'000'000'000; // nanoseconds

    // An event at time, in nanoseconds of a clock of the adding thread's choice. An event at
    // the time of the one before adds no interval and is left out.
    void Add(int64_t nanoseconds);
    // An event now, on the steady clock.
    void AddNow();
    // From now on the rate counts only events added later (a new stream's).
    void Restart();
    // The events from the newest back to one second before it, as (count - 1) over the time
    // between the first and the last of them; 0 with fewer than two. A time that goes back
    // (a clock that restarted) ends the events counted.
    double Rate() const;

private:
    std::array<std::atomic<int64_t>, kEvents> m_aTimes{};
    std::atomic<uint64_t> m_uiAdded{0}; // events added; the newest lies at m_uiAdded - 1
    std::atomic<uint64_t> m_uiFirst{0}; // the first event Rate counts
};

} // namespace Vt::Kelvane
