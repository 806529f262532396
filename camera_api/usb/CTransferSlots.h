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
// done, and pending slots keep the order in which they were queued. Thread-safe; the backend's
// completion path calls Complete (or, in the emulator, the packet calls) while the host's thread
// calls Begin, Wait and Finish. Complete and the failures wake the host's waiters at once;
// packets moderate their wake-ups as a host controller moderates its interrupts (see
// DeliverPackets), and Begin wakes a device side that waits for transfers once a batch of them
// is queued or the host waits for one.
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

    // Full transfers completed by packets per wake-up of the host's waiters.
    static constexpr unsigned kCompletionsPerWake = 64;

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
    // True once the slot is not pending, false when timeout passed first.
    bool Wait(unsigned slot, std::chrono::milliseconds timeout);
    // Done -> idle, answering the result; Busy while pending, InvalidParam when idle.
    EUsbResult::ID Finish(unsigned slot, uint32_t* received);

    unsigned PendingCount() const;
    std::vector<unsigned> PendingSlots() const;
    // True once nothing is pending, false when timeout passed first.
    bool WaitSettled(std::chrono::milliseconds timeout);
    // The device side's wait, after announcing what packets completed: true when a transfer is
    // pending, false when timeout passed first.
    bool WaitPending(std::chrono::milliseconds timeout);

    // A host controller's view of bulk packets: data cut into packets of maxPacket bytes, the
    // last one short when length is not a multiple (length 0: one zero-length packet). They are
    // appended to the oldest pending transfer until it completes: when it is full or takes a
    // short packet. A packet larger than the room left completes it with Overflow and is used up.
    // *taken (optional) is the bytes of the packets used. The bytes are copied outside the lock;
    // the host's waiters are woken when the transfer completes short or with an error, and
    // otherwise once per kCompletionsPerWake completions (or by Announce).
    EPacket::ID DeliverPackets(const uint8_t* data, uint32_t length, uint32_t maxPacket,
                               uint32_t* taken = nullptr);
    // One packet of at most maxPacket bytes.
    EPacket::ID DeliverPacket(const uint8_t* data, uint32_t length, uint32_t maxPacket)
    {
        return DeliverPackets(data, length, maxPacket);
    }
    // Completes the oldest pending transfer with result and what it holds so far.
    bool FailOldest(EUsbResult::ID result);
    // Completes every pending transfer with result. Waits for a packet copy that is under way.
    void FailAll(EUsbResult::ID result);
    // Wakes the waiters for the completions that packets have not announced yet: the device
    // side calls it before it pauses.
    void Announce();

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
    // Waits until no packet copy is under way: a transfer is then completed only between copies.
    void WaitForCopyLocked(std::unique_lock<std::mutex>& lock);
    void WakeDeviceLocked();
    void AnnounceLocked();

    mutable std::mutex m_xLock;
    std::condition_variable m_xChanged; // a slot's state changed (the host's waiters)
    std::condition_variable m_xQueued;  // transfers were queued (the device side's waiter)
    std::condition_variable m_xCopied;  // a packet copy ended
    std::vector<SSlot> m_vSlots;  // guarded by m_xLock
    std::deque<unsigned> m_qOrder; // pending slots in queueing order; guarded by m_xLock
    bool m_bCopying = false;       // packets are copied into the oldest slot; guarded by m_xLock
    unsigned m_uiUnannounced = 0;  // completions by packets not yet woken for; guarded by m_xLock
    unsigned m_uiDeviceWaiters = 0; // in WaitPending; guarded by m_xLock
    unsigned m_uiQueuedUnseen = 0;  // Begins since the device side was last woken; by m_xLock
};

} // namespace Vt::Kelvane::Usb
