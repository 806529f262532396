/*
 * Keeps the state of a fixed set of bulk IN transfer slots shared by a host thread and a device
 * side under one mutex. Begin queues a slot in m_qOrder; the device side waits in WaitPending and
 * fills the oldest pending slot through DeliverPackets, while Complete, Revert and the Fail calls
 * change slots directly; the host then calls Wait and Finish. Host waiters sleep on m_xChanged and
 * the device side on m_xQueued, with wake-ups batched by counters. A packet copy runs unlocked, so
 * calls that could complete a slot first wait for it on m_xCopied.
 */
#include "CTransferSlots.h"

#include <algorithm>
#include <cstring>

namespace Vt::Kelvane::Usb {

CTransferSlots::CTransferSlots(unsigned count) : m_vSlots(count) {}

EUsbResult::ID CTransferSlots::Begin(unsigned slot, uint8_t* buffer, uint32_t capacity)
{
    std::lock_guard lock(m_xLock);
    // A null buffer is accepted with capacity 0, a zero-length transfer.
    if (slot >= m_vSlots.size() || (buffer == nullptr && capacity > 0))
        return EUsbResult::InvalidParam;
    SSlot& s = m_vSlots[slot];
    if (s.state != EState::Idle)
        return EUsbResult::Busy;
    // A fresh record: received goes back to 0 and result to Success, whatever the last Finish
    // left.
    s = SSlot{EState::Pending, buffer, capacity, 0, EUsbResult::Success};
    m_qOrder.push_back(slot);
    // A device side that waits is woken once per batch; Wait wakes it for the rest.
    if (++m_uiQueuedUnseen >= std::min<size_t>(kCompletionsPerWake, m_vSlots.size()))
        WakeDeviceLocked();
    return EUsbResult::Success;
}

void CTransferSlots::WakeDeviceLocked()
{
    m_uiQueuedUnseen = 0;
    if (m_uiDeviceWaiters > 0)
        m_xQueued.notify_all();
}

void CTransferSlots::WaitForCopyLocked(std::unique_lock<std::mutex>& lock)
{
    m_xCopied.wait(lock, [this] { return !m_bCopying; });
}

void CTransferSlots::Revert(unsigned slot)
{
    std::unique_lock lock(m_xLock);
    // Waiting for the copy keeps a pending slot from being reverted while packet data is written
    // into its buffer.
    WaitForCopyLocked(lock);
    if (slot >= m_vSlots.size() || m_vSlots[slot].state != EState::Pending)
        return;
    m_vSlots[slot].state = EState::Idle;
    std::erase(m_qOrder, slot);
    m_xChanged.notify_all();
}

void CTransferSlots::CompleteLocked(unsigned slot, EUsbResult::ID result)
{
    SSlot& s = m_vSlots[slot];
    s.state = EState::Done;
    s.result = result;
    std::erase(m_qOrder, slot);
}

void CTransferSlots::Complete(unsigned slot, EUsbResult::ID result, uint32_t received)
{
    std::unique_lock lock(m_xLock);
    WaitForCopyLocked(lock);
    if (slot >= m_vSlots.size() || m_vSlots[slot].state != EState::Pending)
        return;
    // Clamped to the buffer: 5000 bytes reported for capacity 4096 record 4096.
    m_vSlots[slot].received = std::min(received, m_vSlots[slot].capacity);
    CompleteLocked(slot, result);
    m_xChanged.notify_all();
}

bool CTransferSlots::Wait(unsigned slot, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_xLock);
    if (slot >= m_vSlots.size())
        return true;
    const auto done = [&] { return m_vSlots[slot].state != EState::Pending; };
    if (done())
        return true;
    // Begins below the batch threshold would otherwise stay unseen by a waiting device side while
    // the host sleeps.
    WakeDeviceLocked(); // the host waits: whatever it queued goes to the device now
    return m_xChanged.wait_for(lock, timeout, done);
}

EUsbResult::ID CTransferSlots::Finish(unsigned slot, uint32_t* received)
{
    std::lock_guard lock(m_xLock);
    // Zeroed first, so every failure answer leaves 0 bytes.
    if (received != nullptr)
        *received = 0;
    if (slot >= m_vSlots.size() || m_vSlots[slot].state == EState::Idle)
        return EUsbResult::InvalidParam;
    SSlot& s = m_vSlots[slot];
    if (s.state == EState::Pending)
        return EUsbResult::Busy;
    if (received != nullptr)
        *received = s.received;
    s.state = EState::Idle;
    return s.result;
}

unsigned CTransferSlots::PendingCount() const
{
    std::lock_guard lock(m_xLock);
    return static_cast<unsigned>(m_qOrder.size());
}

std::vector<unsigned> CTransferSlots::PendingSlots() const
{
    std::lock_guard lock(m_xLock);
    return {m_qOrder.begin(), m_qOrder.end()};
}

bool CTransferSlots::WaitSettled(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_xLock);
    if (m_qOrder.empty())
        return true;
    WakeDeviceLocked();
    return m_xChanged.wait_for(lock, timeout, [&] { return m_qOrder.empty(); });
}

bool CTransferSlots::WaitPending(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_xLock);
    // Completions below the announce threshold are announced before the device side blocks, so
    // host waiters are not left waiting for them.
    if (m_uiUnannounced > 0) // the device side pauses
        AnnounceLocked();
    // Counted so that WakeDeviceLocked notifies only when a device side waits here.
    ++m_uiDeviceWaiters;
    const bool pending = m_xQueued.wait_for(lock, timeout, [&] { return !m_qOrder.empty(); });
    --m_uiDeviceWaiters;
    return pending;
}

CTransferSlots::EPacket::ID CTransferSlots::DeliverPackets(const uint8_t* data, uint32_t length,
                                                           uint32_t maxPacket, uint32_t* taken)
{
    if (taken != nullptr)
        *taken = 0;
    std::unique_lock lock(m_xLock);
    WaitForCopyLocked(lock);
    if (m_qOrder.empty())
        return EPacket::NoTransfer;
    const unsigned slot = m_qOrder.front();
    SSlot& s = m_vSlots[slot];
    // With maxPacket 0 every packet would be 0 bytes and used would never grow.
    maxPacket = std::max(maxPacket, 1u);
    // Packet by packet, then one copy of what they brought.
    const uint32_t room = s.capacity - s.received;
    uint32_t used = 0, copied = 0;
    EPacket::ID outcome = EPacket::Appended;
    EUsbResult::ID result = EUsbResult::Success;
    // Capacity 1024, maxPacket 512, length 1200: two full packets fill the slot, which is
    // Completed with taken 1024, leaving 176 bytes for the next call. With capacity 1000 the
    // second packet exceeds the 488 bytes left, so 1000 bytes are copied and it completes with
    // Overflow, taken 1024. Length 0 is one short packet, which completes the transfer.
    do {
        const uint32_t packet = std::min(maxPacket, length - used);
        used += packet;
        if (packet > room - copied) {
            copied = room;
            outcome = EPacket::Completed;
            result = EUsbResult::Overflow;
            break;
        }
        copied += packet;
        if (copied == room || packet < maxPacket) {
            outcome = EPacket::Completed;
            break;
        }
    } while (used < length);
    if (copied > 0) {
        // The slot stays pending meanwhile: whatever would complete it waits for the copy.
        uint8_t* destination = s.buffer + s.received;
        m_bCopying = true;
        lock.unlock();
        // m_vSlots is never resized after construction, so s and destination stay valid across the
        // unlock.
        std::memcpy(destination, data, copied);
        lock.lock();
        m_bCopying = false;
        m_xCopied.notify_all();
    }
    s.received += copied;
    if (taken != nullptr)
        *taken = used;
    if (outcome == EPacket::Completed) {
        CompleteLocked(slot, result);
        // A short or failed transfer ends a run of data: the host hears of it at once.
        if (++m_uiUnannounced >= kCompletionsPerWake || s.received < s.capacity ||
            result != EUsbResult::Success)
            AnnounceLocked();
    }
    return outcome;
}

bool CTransferSlots::FailOldest(EUsbResult::ID result)
{
    std::unique_lock lock(m_xLock);
    WaitForCopyLocked(lock);
    if (m_qOrder.empty())
        return false;
    // The oldest transfer keeps what packets put into it so far.
    CompleteLocked(m_qOrder.front(), result);
    AnnounceLocked();
    return true;
}

void CTransferSlots::FailAll(EUsbResult::ID result)
{
    std::unique_lock lock(m_xLock);
    WaitForCopyLocked(lock);
    while (!m_qOrder.empty())
        CompleteLocked(m_qOrder.front(), result);
    // Announced even when nothing was pending, so completions left unannounced by packets are
    // woken for too.
    AnnounceLocked();
}

void CTransferSlots::Announce()
{
    std::lock_guard lock(m_xLock);
    if (m_uiUnannounced > 0)
        AnnounceLocked();
}

void CTransferSlots::AnnounceLocked()
{
    m_uiUnannounced = 0;
    m_xChanged.notify_all();
}

} // namespace Vt::Kelvane::Usb
