#pragma once

#include "Vt/CVtWaitObject.h"

namespace Vt {

// An event. A manual-reset event stays signalled until Reset; after an automatic-reset event
// released one waiter it is clear again. The default is manual reset, not signalled.
class CVtEvent : public CVtWaitObject
{
public:
    CVtEvent();
    ~CVtEvent();

    // Replaces the event with a new one.
    void Create(bool manualReset, bool initialState);
    void Destroy();
    void Set();
    void Reset();
};

} // namespace Vt
