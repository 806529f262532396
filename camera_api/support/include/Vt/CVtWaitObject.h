#pragma once

#include <memory>

namespace Vt {

// The state behind one waitable object (event, mutex or thread); defined in the sources only.
struct SWaitable;

// Base of the waitable objects: holds the object's handle, null while no object exists, and
// waits on one object or on a group. A negative time waits without limit; 0 only tests.
// Failures are thrown as CVtException chains.
class CVtWaitObject
{
public:
    using Handle = SWaitable*;

    CVtWaitObject(const CVtWaitObject&) = delete;
    CVtWaitObject& operator=(const CVtWaitObject&) = delete;

    // True when the object was signalled (for a mutex: the caller now owns it), false when the
    // time ran out.
    bool Wait(int milliseconds);

    // Waits for any one (all false) or all (all true) of count handles. Answers the lowest index
    // of a signalled handle, 0 when all were awaited and are signalled, -1 when the time ran out.
    static int Wait(const Handle* handles, unsigned count, bool all, int milliseconds);
    // 0 for first, 1 for second (first wins when both are signalled), -1 on time-out.
    static int WaitAny(CVtWaitObject* first, CVtWaitObject* second, int milliseconds);
    // 0 when all three are signalled, -1 on time-out.
    static int WaitAll(CVtWaitObject* first, CVtWaitObject* second, CVtWaitObject* third,
                       int milliseconds);

    Handle GetHandle() const { return m_hHandle.get(); }

protected:
    CVtWaitObject();
    ~CVtWaitObject();

    std::shared_ptr<SWaitable> m_hHandle;
};

} // namespace Vt
