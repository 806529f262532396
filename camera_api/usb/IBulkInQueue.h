#pragma once

#include <cstdint>

#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

// A fixed number of asynchronous bulk IN transfers on one endpoint, addressed by slot
// (0 .. SlotCount()-1). A slot is idle, pending (Begin queued it) or done (the device completed
// it, it failed, or it was cancelled). Begin queues into a caller buffer that must stay valid
// until Finish of the slot or the queue's destruction; Wait waits for one slot; Finish collects
// a done slot and makes it idle again; Abort cancels every pending transfer (each then becomes
// done with EUsbResult::Cancelled, or with its data when it completed first).
// The destructor cancels what is pending and waits for the last completion before it returns.
class IBulkInQueue
{
public:
    virtual ~IBulkInQueue() = default;

    virtual unsigned SlotCount() const = 0;
    virtual uint8_t Endpoint() const = 0;

    // Queues slot's transfer of up to length bytes into buffer. Busy when the slot is not idle.
    virtual EUsbResult::ID Begin(unsigned slot, uint8_t* buffer, uint32_t length) = 0;
    // True when the slot is done (or idle) within timeoutMs; false on time-out.
    virtual bool Wait(unsigned slot, uint32_t timeoutMs) = 0;
    // Collects a done slot: its result and the bytes received. Busy while it is pending;
    // InvalidParam when it is idle.
    virtual EUsbResult::ID Finish(unsigned slot, uint32_t* received) = 0;
    // Cancels every pending transfer; returns at once (completions follow).
    virtual void Abort() = 0;
    // Transfers queued and not yet done.
    virtual unsigned PendingCount() const = 0;
};

} // namespace Vt::Kelvane::Usb
