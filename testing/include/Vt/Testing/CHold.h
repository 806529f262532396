#pragma once

#include <atomic>

#include "Vt/CVtEvent.h"

namespace Vt::Testing {

// A place in code under test where its threads stop until the test opens it: tells when one has
// entered and whether one is inside. A wait gives up after a generous deadline, so that a test
// that fails never hangs.
class CHold
{
public:
    // Called by the thread to hold.
    void Enter()
    {
        ++m_iInside;
        m_xEntered.Set();
        m_xOpen.Wait(kDeadlineMs);
        --m_iInside;
    }
    bool WaitEntered() { return m_xEntered.Wait(kDeadlineMs); }
    void Open() { m_xOpen.Set(); }
    bool Inside() const { return m_iInside > 0; }

private:
    static constexpr int kDeadlineMs = 60000; // sanitizer builds on a loaded machine are slow

    CVtEvent m_xEntered; // both manual reset
    CVtEvent m_xOpen;
    std::atomic<int> m_iInside{0};
};

} // namespace Vt::Testing
