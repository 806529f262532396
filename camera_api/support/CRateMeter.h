#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Vt::Kelvane {

// Events per second over the events of about the last second before the rate is read: one
// thread adds the events' times, any thread reads the rate. No lock and no allocation: the times
// of the last kEvents events lie in a ring of atomics.
class CRateMeter
{
public:
    static constexpr uint32_t kEvents = 256;
    // Nanoseconds. A little over a second, so that a stream of one event a second (a 1 s
    // exposure with its readout) keeps its rate between its events.
    static constexpr int64_t kWindow = 1'200'000'000;

    // Now on the steady clock, in nanoseconds.
    static int64_t Now();

    // An event at time, in nanoseconds of the events' own clock (a camera's time stamps), that
    // came at `at` on the clock Rate is read against. An event at the time of the one before
    // adds no interval and is left out.
    void Add(int64_t time, int64_t at);
    // An event now, on the steady clock.
    void AddNow();
    // From now on the rate counts only events added later (a new stream's).
    void Restart();
    // The rate at `now` (on the clock of Add's `at`): the intervals between the events from
    // the newest back to the first that lies a window or more before now, over the time they
    // span. 0 once the newest event came a window or more before now (the events stalled),
    // and with fewer than two events. A time that goes back (a clock that restarted) or a gap
    // longer than the window (a stall) ends the events counted.
    double Rate(int64_t now) const;
    // The rate now, on the steady clock.
    double Rate() const;

private:
    std::array<std::atomic<int64_t>, kEvents> m_aTimes{};
    std::atomic<int64_t> m_iNewestAt{0}; // when the newest event came
    std::atomic<uint64_t> m_uiAdded{0}; // events added; the newest lies at m_uiAdded - 1
    std::atomic<uint64_t> m_uiFirst{0}; // the first event Rate counts
};

} // namespace Vt::Kelvane
