/*
 * Implements events as flags guarded by one process-wide mutex with one condition variable. Create
 * and Set change a flag and wake every waiter, and each waiter then rechecks its own events. Every
 * wait builds an array of event pointers and passes it to WaitFor. Because WaitFor checks all of
 * its events under the one lock, a wait over several events sees them all in a single consistent
 * state.
 */
#include "CVtEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Veltano {

namespace {

// One lock and one condition for all events, so that a wait can cover several of them.
std::mutex& EventLock()
{
    static std::mutex lock;
    return lock;
}

std::condition_variable& EventChanged()
{
    static std::condition_variable changed;
    return changed;
}

} // namespace

CVtEvent::CVtEvent(bool manualReset, bool initiallySignalled)
    : m_bManualReset(manualReset), m_bSignalled(initiallySignalled)
{
}

bool CVtEvent::Create(bool manualReset, bool initiallySignalled)
{
    {
        std::lock_guard lock(EventLock());
        m_bManualReset = manualReset;
        m_bSignalled = initiallySignalled;
    }
    EventChanged().notify_all();
    return true;
}

void CVtEvent::Set()
{
    {
        std::lock_guard lock(EventLock());
        m_bSignalled = true;
    }
    // The condition is shared by all events, so every waiter is woken, and a waiter whose events
    // are still unsignalled goes back to waiting.
    EventChanged().notify_all();
}

// No notification here, because clearing a flag can only make a waiter less ready, never wake one.
void CVtEvent::Reset()
{
    std::lock_guard lock(EventLock());
    m_bSignalled = false;
}

bool CVtEvent::Wait(int timeoutMs)
{
    CVtEvent* events[] = {this};
    return WaitFor(events, 1, true, timeoutMs, nullptr);
}

bool CVtEvent::WaitForAll(CVtEvent& first, CVtEvent& second, int timeoutMs)
{
    CVtEvent* events[] = {&first, &second};
    return WaitFor(events, 2, true, timeoutMs, nullptr);
}

bool CVtEvent::WaitForAny(int* index, CVtEvent& first, int timeoutMs)
{
    CVtEvent* events[] = {&first};
    return WaitFor(events, 1, false, timeoutMs, index);
}

bool CVtEvent::WaitForAny(int* index, CVtEvent& first, CVtEvent& second, int timeoutMs)
{
    CVtEvent* events[] = {&first, &second};
    return WaitFor(events, 2, false, timeoutMs, index);
}

bool CVtEvent::WaitForAny(int* index, CVtEvent& first, CVtEvent& second, CVtEvent& third,
                          int timeoutMs)
{
    CVtEvent* events[] = {&first, &second, &third};
    return WaitFor(events, 3, false, timeoutMs, index);
}

bool CVtEvent::WaitFor(CVtEvent* const* events, int count, bool all, int timeoutMs, int* index)
{
    int signalled = -1;
    // Recomputed on each wake-up, and signalled ends as the lowest set index; e.g. with flags
    // {false, true, true} and all false, the lambda returns true and signalled is 1.
    const auto ready = [&] {
        int set = 0;
        signalled = -1;
        for (int i = 0; i < count; ++i)
            if (events[i]->m_bSignalled) {
                ++set;
                if (signalled < 0)
                    signalled = i;
            }
        return all ? set == count : set > 0;
    };
    std::unique_lock lock(EventLock());
    // A negative timeout waits without limit, while a timeout of 0 only checks the flags once,
    // which is what IsSignaled relies on.
    if (timeoutMs < 0)
        EventChanged().wait(lock, ready);
    else if (!EventChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // Automatic-reset events are taken by the wait that saw them.
    for (int i = 0; i < count; ++i)
        if ((all || i == signalled) && !events[i]->m_bManualReset)
            events[i]->m_bSignalled = false;
    if (index)
        *index = signalled;
    return true;
}

} // namespace Veltano
