#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "UsbTypes.h"

namespace Vt::Kelvane::Usb {

// The bookkeeping of a bulk IN queue, shared by the backends: each slot is idle, pending or
// done, pending slots keep the order in which they were queued, and waiters are woken on every
// completion. Thread-safe; the backend's completion path calls Complete (or, in the emulator,
// the packet calls) while the host's thread calls Begin, Wait and Finish.
class CTransferSlots
{
public:
    struct EState
    {
        enum ID { Idle, Pending, Done };
    };
    // What one packet did to the oldest pending transfer.
    struct EPacket
    {
        enum ID { NoTransfer, Appended, Completed };
    };

    explicit CTransferSlots(unsigned count);
    CTransferSlots(const CTransferSlots&) = delete;
    CTransferSlots& operator=(const CTransferSlots&) = delete;

    unsigned Count() const { return static_cast<unsigned>(m_vSlots.size()); }

    // Idle -> pending. Busy when the slot is not idle; InvalidParam for a bad slot or buffer.
    EUsbResult::ID Begin(unsigned slot, uint8_t* buffer, uint32_t capacity);
    // Pending -> idle, when the backend could not queue the transfer after Begin.
    void Revert(unsigned slot);
    // Pending -> done with result and the bytes received; ignored for a slot that is not pending.
    void Complete(unsigned slot, EUsbResult::ID result, uint32_t received);
    bool Wait(unsigned slot, std::chrono::milliseconds timeout);
    // Done -> idle, answering the result; Busy while pending, InvalidParam when idle.
    EUsbResult::ID Finish(unsigned slot, uint32_t* received);

    unsigned PendingCount() const;
    std::vector<unsigned> PendingSlots() const;
    // True once nothing is pending, false when timeout passed first.
    bool WaitSettled(std::chrono::milliseconds timeout);
    // True when a transfer is pending, false when timeout passed first.
    bool WaitPending(std::chrono::milliseconds timeout);

    // A host controller's view of bulk packets: data cut into packets of maxPacket bytes, the
    // last one short when length is not a multiple (length 0: one zero-length packet). They are
    // appended to the oldest pending transfer until it completes: when it is full or takes a
    // short packet. A packet larger than the room left completes it with Overflow and is used up.
    // *taken (optional) is the bytes of the packets used. One lock and at most one wake-up.
    EPacket::ID DeliverPackets(const uint8_t* data, uint32_t length, uint32_t maxPacket,
                               uint32_t* taken = nullptr);
    // One packet of at most maxPacket bytes.
    EPacket::ID DeliverPacket(const uint8_t* data, uint32_t length, uint32_t maxPacket)
    {
        return DeliverPackets(data, length, maxPacket);
    }
    // Completes the oldest pending transfer with result and what it holds so far.
    bool FailOldest(EUsbResult::ID result);
    // Completes every pending transfer with result.
    void FailAll(EUsbResult::ID result);
    // Wakes the waiters (after a change they must see, such as a cancel request).
    void Notify();

private:
    struct SSlot
    {
        EState::ID state = EState::Idle;
        uint8_t* buffer = nullptr;
        uint32_t capacity = 0;
        uint32_t received = 0;
        EUsbResult::ID result = EUsbResult::Success;
    };
    void CompleteLocked(unsigned slot, EUsbResult::ID result);

    mutable std::mutex m_xLock;
    std::condition_variable m_xChanged;
    std::vector<SSlot> m_vSlots;  // guarded by m_xLock
    std::deque<unsigned> m_qOrder; // pending slots in queueing order; guarded by m_xLock
};

} // namespace Vt::Kelvane::Usb
