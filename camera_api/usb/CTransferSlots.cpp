#include "CTransferSlots.h"

#include <algorithm>
#include <cstring>

namespace Vt::Kelvane::Usb {

CTransferSlots::CTransferSlots(unsigned count) : m_vSlots(count) {}

EUsbResult::ID CTransferSlots::Begin(unsigned slot, uint8_t* buffer, uint32_t capacity)
{
    std::lock_guard lock(m_xLock);
    if (slot >= m_vSlots.size() || (buffer == nullptr && capacity > 0))
        return EUsbResult::InvalidParam;
    SSlot& s = m_vSlots[slot];
    if (s.state != EState::Idle)
        return EUsbResult::Busy;
    s = SSlot{EState::Pending, buffer, capacity, 0, EUsbResult::Success};
    m_qOrder.push_back(slot);
    m_xChanged.notify_all();
    return EUsbResult::Success;
}

void CTransferSlots::Revert(unsigned slot)
{
    std::lock_guard lock(m_xLock);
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
    m_xChanged.notify_all();
}

void CTransferSlots::Complete(unsigned slot, EUsbResult::ID result, uint32_t received)
{
    std::lock_guard lock(m_xLock);
    if (slot >= m_vSlots.size() || m_vSlots[slot].state != EState::Pending)
        return;
    m_vSlots[slot].received = std::min(received, m_vSlots[slot].capacity);
    CompleteLocked(slot, result);
}

bool CTransferSlots::Wait(unsigned slot, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_xLock);
    if (slot >= m_vSlots.size())
        return true;
    return m_xChanged.wait_for(lock, timeout,
                               [&] { return m_vSlots[slot].state != EState::Pending; });
}

EUsbResult::ID CTransferSlots::Finish(unsigned slot, uint32_t* received)
{
    std::lock_guard lock(m_xLock);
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
    m_xChanged.notify_all();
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
    return m_xChanged.wait_for(lock, timeout, [&] { return m_qOrder.empty(); });
}

bool CTransferSlots::WaitPending(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_xLock);
    return m_xChanged.wait_for(lock, timeout, [&] { return !m_qOrder.empty(); });
}

CTransferSlots::EPacket::ID CTransferSlots::DeliverPackets(const uint8_t* data, uint32_t length,
                                                           uint32_t maxPacket, uint32_t* taken)
{
    if (taken != nullptr)
        *taken = 0;
    std::lock_guard lock(m_xLock);
    if (m_qOrder.empty())
        return EPacket::NoTransfer;
    const unsigned slot = m_qOrder.front();
    SSlot& s = m_vSlots[slot];
    maxPacket = std::max(maxPacket, 1u);
    // Packet by packet, then one copy of what they brought.
    const uint32_t room = s.capacity - s.received;
    uint32_t used = 0, copied = 0;
    EPacket::ID outcome = EPacket::Appended;
    EUsbResult::ID result = EUsbResult::Success;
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
    if (copied > 0)
        std::memcpy(s.buffer + s.received, data, copied);
    s.received += copied;
    if (taken != nullptr)
        *taken = used;
    if (outcome == EPacket::Completed)
        CompleteLocked(slot, result);
    return outcome;
}

bool CTransferSlots::FailOldest(EUsbResult::ID result)
{
    std::lock_guard lock(m_xLock);
    if (m_qOrder.empty())
        return false;
    CompleteLocked(m_qOrder.front(), result);
    return true;
}

void CTransferSlots::FailAll(EUsbResult::ID result)
{
    std::lock_guard lock(m_xLock);
    while (!m_qOrder.empty())
        CompleteLocked(m_qOrder.front(), result);
}

void CTransferSlots::Notify()
{
    std::lock_guard lock(m_xLock);
    m_xChanged.notify_all();
}

} // namespace Vt::Kelvane::Usb
