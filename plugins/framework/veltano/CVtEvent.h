#pragma once

namespace Veltano {

// An event object: manual reset (stays signalled until reset) or automatic reset (a successful
// wait resets it). Waits on several events at once are possible, since all events share one
// wake-up condition.
class CVtEvent
{
public:
    explicit CVtEvent(bool manualReset = true, bool initiallySignalled = false);
    CVtEvent(const CVtEvent&) = delete;
    CVtEvent& operator=(const CVtEvent&) = delete;

    // Starts over with these settings; true.
    bool Create(bool manualReset, bool initiallySignalled);
    bool IsValid() const { return true; }
    void Set();
    void SetTrue() { Set(); }
    void Reset();
    void SetFalse() { Reset(); }
    // timeoutMs < 0 waits without limit; true when the event was signalled within the time.
    bool Wait(int timeoutMs);
    bool IsSignaled() { return Wait(0); }

    static bool WaitForAll(CVtEvent& first, CVtEvent& second, int timeoutMs);
    // *index: the lowest signalled event in argument order.
    static bool WaitForAny(int* index, CVtEvent& first, int timeoutMs);
    static bool WaitForAny(int* index, CVtEvent& first, CVtEvent& second, int timeoutMs);
    static bool WaitForAny(int* index, CVtEvent& first, CVtEvent& second, CVtEvent& third,
                           int timeoutMs);

private:
    static bool WaitFor(CVtEvent* const* events, int count, bool all, int timeoutMs, int* index);

    bool m_bManualReset; // guarded by the shared event lock
    bool m_bSignalled;   // guarded by the shared event lock
};

} // namespace Veltano
