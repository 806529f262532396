#pragma once

#include "Vt/CVtWaitObject.h"

namespace Vt {

// A recursive mutex: its owner may lock it again and needs one Unlock per successful Lock.
// A mutex whose owner thread ended while owning it passes to the next thread that locks it,
// and that Lock throws "Thread has finished without releasing the mutex" under its wrappers.
class CVtMutex : public CVtWaitObject
{
public:
    CVtMutex();
    ~CVtMutex();

    // Replaces the mutex with a new one, owned by the calling thread when initialOwner is set.
    void Create(bool initialOwner);
    void Destroy();
    // True when the caller owns the mutex, false on time-out.
    bool Lock(int milliseconds);
    // Releases one ownership; throws "Error releasing mutex" when the caller is not the owner.
    void Unlock();
};

} // namespace Vt
