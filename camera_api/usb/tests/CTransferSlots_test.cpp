/*
 * Checks CTransferSlots, a fixed number of slots. Each slot goes from idle to pending on Begin, to
 * completed by Complete, a delivered packet or FailAll, and back to idle on Finish, which hands
 * over the result and byte count. Packets fill the oldest pending transfer, in Begin order rather
 * than slot order. The tests cover state errors, short, zero-length and overflowing packets, and
 * wake-ups of Wait, WaitPending and WaitSettled across threads.
 */
#include "usb/CTransferSlots.h"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Vt::Kelvane::Usb {
namespace {

using namespace std::chrono_literals;

TEST(CTransferSlots, BeginWaitFinishCycle)
{
    CTransferSlots slots(2);
    uint8_t buffer[8] = {};
    EXPECT_EQ(slots.Begin(0, buffer, 8), EUsbResult::Success);
    // A pending slot refuses a second Begin, and index 2 is past the two slots.
    EXPECT_EQ(slots.Begin(0, buffer, 8), EUsbResult::Busy);
    EXPECT_EQ(slots.Begin(2, buffer, 8), EUsbResult::InvalidParam);
    EXPECT_EQ(slots.PendingCount(), 1u);
    EXPECT_FALSE(slots.Wait(0, 1ms));
    uint32_t received = 99;
    // Finish on a pending slot gives Busy, and on one never begun (slot 1) gives InvalidParam.
    EXPECT_EQ(slots.Finish(0, &received), EUsbResult::Busy);
    EXPECT_EQ(slots.Finish(1, &received), EUsbResult::InvalidParam);
    slots.Complete(0, EUsbResult::Success, 5);
    EXPECT_TRUE(slots.Wait(0, 1ms));
    EXPECT_EQ(slots.PendingCount(), 0u);
    EXPECT_EQ(slots.Finish(0, &received), EUsbResult::Success);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(slots.Begin(0, buffer, 8), EUsbResult::Success); // idle again
}

TEST(CTransferSlots, RevertAndLateCompletionAreHarmless)
{
    CTransferSlots slots(1);
    uint8_t buffer[4];
    ASSERT_EQ(slots.Begin(0, buffer, 4), EUsbResult::Success);
    // Revert makes the slot idle without a result, so a later Complete and Finish find nothing.
    slots.Revert(0);
    EXPECT_EQ(slots.PendingCount(), 0u);
    slots.Complete(0, EUsbResult::Success, 4); // not pending: ignored
    uint32_t received = 0;
    EXPECT_EQ(slots.Finish(0, &received), EUsbResult::InvalidParam);
}

TEST(CTransferSlots, PacketsFillTheOldestTransferInOrder)
{
    CTransferSlots slots(2);
    uint8_t a[8] = {}, b[8] = {};
    // Slot 1 is begun first, so it is the oldest and takes the packets before slot 0.
    ASSERT_EQ(slots.Begin(1, b, 8), EUsbResult::Success);
    ASSERT_EQ(slots.Begin(0, a, 8), EUsbResult::Success);
    const uint8_t packet[4] = {1, 2, 3, 4};
    // The last argument is the maximum packet size. The first 4 of 8 bytes leave slot 1 pending
    // and the next 4 fill it. Then 2 bytes, a short packet, end slot 0 at 2.
    EXPECT_EQ(slots.DeliverPacket(packet, 4, 4), CTransferSlots::EPacket::Appended);
    EXPECT_EQ(slots.DeliverPacket(packet, 4, 4), CTransferSlots::EPacket::Completed); // full
    EXPECT_EQ(slots.DeliverPacket(packet, 2, 4), CTransferSlots::EPacket::Completed); // short
    EXPECT_EQ(slots.DeliverPacket(packet, 4, 4), CTransferSlots::EPacket::NoTransfer);
    uint32_t received = 0;
    EXPECT_EQ(slots.Finish(1, &received), EUsbResult::Success);
    EXPECT_EQ(received, 8u);
    // b[5] is the second byte of the second packet.
    EXPECT_EQ(b[5], 2);
    EXPECT_EQ(slots.Finish(0, &received), EUsbResult::Success);
    EXPECT_EQ(received, 2u);
}

TEST(CTransferSlots, ZeroLengthPacketEndsATransferAndOverflowIsReported)
{
    CTransferSlots slots(2);
    uint8_t a[8], b[6];
    ASSERT_EQ(slots.Begin(0, a, 8), EUsbResult::Success);
    ASSERT_EQ(slots.Begin(1, b, 6), EUsbResult::Success);
    const uint8_t packet[4] = {};
    EXPECT_EQ(slots.DeliverPacket(packet, 4, 4), CTransferSlots::EPacket::Appended);
    // Slot 0 ends at 4 bytes. Slot 1 holds 6, so its second packet brings the total to 8 and
    // completes it with Overflow, reporting 6 received.
    EXPECT_EQ(slots.DeliverPacket(nullptr, 0, 4), CTransferSlots::EPacket::Completed);
    EXPECT_EQ(slots.DeliverPacket(packet, 4, 4), CTransferSlots::EPacket::Appended);
    EXPECT_EQ(slots.DeliverPacket(packet, 4, 4), CTransferSlots::EPacket::Completed);
    uint32_t received = 0;
    EXPECT_EQ(slots.Finish(0, &received), EUsbResult::Success);
    EXPECT_EQ(received, 4u);
    EXPECT_EQ(slots.Finish(1, &received), EUsbResult::Overflow);
    EXPECT_EQ(received, 6u);
}

// Packets of 4 bytes cut from one run: they fill the oldest transfer until it is full, takes a
// short packet or overflows, and the caller learns how much of the run they used.
TEST(CTransferSlots, ARunOfPacketsFillsTheOldestTransfer)
{
    // Traced for overflow: capacity 6 takes the first packet and the second would make 8, so both
    // are taken (8). The transfer then completes with Overflow, and only 6 bytes are written.
    const struct
    {
        const char* name;
        uint32_t capacity;
        uint32_t length; // of the run
        CTransferSlots::EPacket::ID outcome;
        uint32_t taken;
        EUsbResult::ID result; // of a completed transfer
        uint32_t received;
    } cases[] = {
        {"full transfer", 8, 12, CTransferSlots::EPacket::Completed, 8, EUsbResult::Success, 8},
        {"short last packet", 16, 10, CTransferSlots::EPacket::Completed, 10, EUsbResult::Success,
         10},
        {"whole packets, room left", 16, 8, CTransferSlots::EPacket::Appended, 8,
         EUsbResult::Success, 8},
        {"zero-length packet", 16, 0, CTransferSlots::EPacket::Completed, 0, EUsbResult::Success,
         0},
        {"overflow", 6, 12, CTransferSlots::EPacket::Completed, 8, EUsbResult::Overflow, 6},
    };
    const uint8_t run[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTransferSlots slots(1);
        // The canary checks that no byte lands past capacity, even on overflow.
        std::vector<uint8_t> buffer(c.capacity + 1, 0xEE); // one canary byte
        ASSERT_EQ(slots.Begin(0, buffer.data(), c.capacity), EUsbResult::Success);
        uint32_t taken = 99;
        EXPECT_EQ(slots.DeliverPackets(run, c.length, 4, &taken), c.outcome);
        EXPECT_EQ(taken, c.taken);
        if (c.outcome == CTransferSlots::EPacket::Appended) {
            // A zero-length run completes what whole packets left open.
            EXPECT_EQ(slots.DeliverPackets(nullptr, 0, 4), CTransferSlots::EPacket::Completed);
        }
        uint32_t received = 0;
        EXPECT_EQ(slots.Finish(0, &received), c.result);
        EXPECT_EQ(received, c.received);
        for (uint32_t i = 0; i < received; ++i)
            EXPECT_EQ(buffer[i], run[i]) << i;
        EXPECT_EQ(buffer[c.capacity], 0xEE);
    }
    CTransferSlots idle(1);
    uint32_t taken = 99;
    // With nothing pending, taken is still written, as 0.
    EXPECT_EQ(idle.DeliverPackets(run, 12, 4, &taken), CTransferSlots::EPacket::NoTransfer);
    EXPECT_EQ(taken, 0u);
}

// Wake-ups are moderated, never lost: a device side waiting for transfers hears of one that
// the host queued once the host waits for it, and the host hears of a full transfer once the
// device side pauses.
TEST(CTransferSlots, ModeratedWakeUpsReachTheOtherSide)
{
    CTransferSlots slots(32);
    uint8_t buffer[8] = {};
    const uint8_t packet[4] = {1, 2, 3, 4};
    // The device side blocks until a transfer is pending, then fills the 8-byte buffer in two
    // packets.
    auto device = std::async(std::launch::async, [&] {
        if (!slots.WaitPending(10s))
            return false;
        EXPECT_EQ(slots.DeliverPackets(packet, 4, 4), CTransferSlots::EPacket::Appended);
        EXPECT_EQ(slots.DeliverPackets(packet, 4, 4), CTransferSlots::EPacket::Completed);
        slots.WaitPending(0ms); // pauses: nothing more is queued
        return true;
    });
    ASSERT_EQ(slots.Begin(0, buffer, 8), EUsbResult::Success); // one, below a batch
    // The host may start waiting before or after the device side completes slot 0.
    auto host = std::async(std::launch::async, [&] { return slots.Wait(0, 10s); });
    // Either side waiting out its 10 s would mean a lost wake-up.
    ASSERT_EQ(device.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(device.get());
    ASSERT_EQ(host.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(host.get());
    uint32_t received = 0;
    EXPECT_EQ(slots.Finish(0, &received), EUsbResult::Success);
    EXPECT_EQ(received, 8u);
}

TEST(CTransferSlots, FailAllWakesAWaiterAndSettles)
{
    CTransferSlots slots(4);
    uint8_t buffer[4][16];
    for (unsigned i = 0; i < 4; ++i)
        ASSERT_EQ(slots.Begin(i, buffer[i], 16), EUsbResult::Success);
    std::thread canceller([&] {
        // The delay makes it likely that Wait is already blocked, so FailAll has to wake it.
        std::this_thread::sleep_for(20ms);
        slots.FailAll(EUsbResult::Cancelled);
    });
    EXPECT_TRUE(slots.Wait(3, 10s));
    canceller.join();
    // After FailAll nothing is pending, so WaitSettled returns at once with a zero timeout.
    EXPECT_TRUE(slots.WaitSettled(0ms));
    for (unsigned i = 0; i < 4; ++i) {
        uint32_t received = 1;
        // Each slot ends Cancelled with its count set to 0, overwriting the 1 put in.
        EXPECT_EQ(slots.Finish(i, &received), EUsbResult::Cancelled);
        EXPECT_EQ(received, 0u);
    }
}

} // namespace
} // namespace Vt::Kelvane::Usb
