#include "device/CBlockRing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Vt::Kelvane {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kBlock = 16;

// count bytes counting up from first.
Bytes Data(size_t count, unsigned char first = 1)
{
    Bytes data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<unsigned char>(first + i);
    return data;
}

unsigned char* TakeOne(CBlockRing& ring)
{
    return ring.TakeBlocks(1).first;
}

// A ring of 5 frames of 4 blocks of 16 bytes, taking pushes of up to 8 blocks.
class CBlockRingTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_ring.Init(4 * kBlock, 5, 8 * kBlock, kBlock)); }

    bool Push(size_t blocks, unsigned char first = 1)
    {
        const Bytes data = Data(blocks * kBlock, first);
        return m_ring.Push(data.data(), static_cast<uint32_t>(data.size()));
    }

    // Takes count blocks one by one; answers the first one.
    unsigned char* Take(int count)
    {
        unsigned char* first = nullptr;
        for (int i = 0; i < count; ++i) {
            unsigned char* block = TakeOne(m_ring);
            EXPECT_NE(block, nullptr) << i;
            if (i == 0)
                first = block;
        }
        return first;
    }

    CBlockRing m_ring;
};

TEST(CBlockRing, SizesFollowFrameAndBlockSize)
{
    const struct
    {
        uint32_t frameBytes, frames, transfer, block;
        bool valid;
        uint32_t blocksPerFrame, totalBlocks;
    } cases[] = {
        {4096, 5, 32768, 1024, true, 4, 20},    {4097, 5, 32768, 1024, true, 5, 25},
        {1, 1, 1024, 1024, true, 1, 1},         {4096, 5, 32768, 0, false, 0, 0},
        {0, 5, 32768, 1024, false, 0, 0},       {4096, 0, 32768, 1024, false, 0, 0},
        {0xFFFFFFFF, 5, 32768, 1, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameBytes << " " << c.frames << " " << c.block);
        CBlockRing ring;
        EXPECT_EQ(ring.Init(c.frameBytes, c.frames, c.transfer, c.block), c.valid);
        EXPECT_EQ(ring.GetBlocksPerFrame(), c.blocksPerFrame);
        EXPECT_EQ(ring.GetTotalBlocks(), c.totalBlocks);
        if (!c.valid) {
            const Bytes data = Data(64);
            EXPECT_FALSE(ring.Push(data.data(), 64));
            EXPECT_EQ(TakeOne(ring), nullptr);
            unsigned char byte = 0;
            EXPECT_EQ(ring.GetFrame(&byte, &byte + 1).size(), 0u);
            ring.ReleaseFrame();
        }
    }
}

TEST(CBlockRing, PushLargerThanTheRingIsRefusedAndResetsIt)
{
    CBlockRing ring;
    ASSERT_TRUE(ring.Init(4096, 5, 32768, 1024));
    const Bytes transfer = Data(32768);
    EXPECT_FALSE(ring.Push(transfer.data(), 32768)); // 32 blocks, the ring has 20
    // The refusal cleared the ring: the next frame reports the reset once.
    ASSERT_TRUE(ring.Push(transfer.data(), 2048));
    unsigned char* start = TakeOne(ring);
    TakeOne(ring);
    EXPECT_EQ(ring.GetFrame(start, start + 2048).size(), 0u);
    ring.ReleaseFrame();
    const CBlockRing::SFrame frame = ring.GetFrame(start, start + 2048);
    EXPECT_EQ(frame.head.data(), start);
    EXPECT_EQ(frame.head.size(), 2048u);
    EXPECT_TRUE(frame.tail.empty());
    ring.ReleaseFrame();
}

// A new stream of the same geometry reuses the ring memory, emptied; a new size gets new memory.
TEST_F(CBlockRingTest, InitKeepsTheMemoryWhileTheSizeStays)
{
    ASSERT_TRUE(Push(2));
    unsigned char* memory = TakeOne(m_ring);
    ASSERT_TRUE(m_ring.Init(4 * kBlock, 5, 8 * kBlock, kBlock));
    EXPECT_EQ(TakeOne(m_ring), nullptr);
    ASSERT_TRUE(Push(1, 7));
    EXPECT_EQ(TakeOne(m_ring), memory);
    EXPECT_EQ(memory[0], 7);
    ASSERT_TRUE(m_ring.Init(5 * kBlock, 5, 8 * kBlock, kBlock));
    EXPECT_EQ(m_ring.GetTotalBlocks(), 25u);
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8)); // 24 of 25 blocks
    EXPECT_FALSE(Push(1));
}

TEST_F(CBlockRingTest, TakeBlockGivesPushedBlocksInOrder)
{
    EXPECT_EQ(TakeOne(m_ring), nullptr);
    ASSERT_TRUE(Push(2, 10));
    const Bytes one(1, 0xAB);
    ASSERT_TRUE(m_ring.Push(one.data(), 1)); // one byte takes a whole block
    const unsigned char* first = TakeOne(m_ring);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(TakeOne(m_ring), first + kBlock);
    const unsigned char* third = TakeOne(m_ring);
    EXPECT_EQ(third, first + 2 * kBlock);
    EXPECT_EQ(third[0], 0xAB);
    EXPECT_EQ(third[1], 0); // the rest of the block is padding
    EXPECT_EQ(TakeOne(m_ring), nullptr);
}

// A take hands out what was pushed, up to its limit and the ring memory's end, with the first
// bytes of each block in its slot and the generation that resets and new sizes change.
TEST_F(CBlockRingTest, TakeBlocksGivesRunsWithTheirPrefixesAndGeneration)
{
    Bytes prefixes(4 * 3, 0xEE);
    CBlockRing::SBlocks run = m_ring.TakeBlocks(4, prefixes);
    EXPECT_EQ(run.count, 0u);
    const uint64_t first = run.generation;
    ASSERT_TRUE(Push(6, 10));
    run = m_ring.TakeBlocks(4, prefixes);
    ASSERT_EQ(run.count, 4u);
    EXPECT_EQ(run.generation, first);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Bytes(prefixes.begin() + 3 * i, prefixes.begin() + 3 * (i + 1)),
                  Data(3, static_cast<unsigned char>(10 + i * kBlock)))
            << i;
    unsigned char* memory = run.first;
    run = m_ring.TakeBlocks(4);
    EXPECT_EQ(run.first, memory + 4 * kBlock);
    EXPECT_EQ(run.count, 2u); // what is there
    m_ring.GetFrame(memory, memory + 6 * kBlock);
    m_ring.ReleaseFrame();
    // 16 blocks pushed across the memory's end: runs stop there and go on from the start.
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    const struct
    {
        uint32_t max, count, at;
    } runs[] = {{20, 14, 6}, {1, 1, 0}, {20, 1, 1}, {20, 0, 0}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.max);
        run = m_ring.TakeBlocks(r.max);
        EXPECT_EQ(run.count, r.count);
        if (r.count > 0) {
            EXPECT_EQ(run.first, memory + r.at * kBlock);
        }
    }
    // One slot wider than a block gets one block's bytes.
    ASSERT_TRUE(Push(1, 40));
    Bytes wide(kBlock + 2, 0xEE);
    ASSERT_EQ(m_ring.TakeBlocks(1, wide).count, 1u);
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + kBlock), Data(kBlock, 40));
    EXPECT_EQ(wide[kBlock], 0xEE);
    // A reset and a new size each start a new generation.
    m_ring.Clear();
    const uint64_t cleared = m_ring.TakeBlocks(1).generation;
    EXPECT_NE(cleared, first);
    ASSERT_TRUE(m_ring.Init(2 * kBlock, 5, 8 * kBlock, kBlock));
    EXPECT_NE(m_ring.TakeBlocks(1).generation, cleared);
}

// The receive thread pushes and resets while the frame thread takes: each block taken holds the
// bytes of one push, never bytes that a reset zeroed or a later push wrote meanwhile.
TEST(CBlockRing, BlocksTakenDuringResetsAreWhole)
{
    constexpr uint32_t kBytes = 1024;
    CBlockRing ring;
    ASSERT_TRUE(ring.Init(4 * kBytes, 5, 8 * kBytes, kBytes));
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        Bytes transfer(8 * kBytes);
        for (unsigned i = 0; !done; ++i) {
            std::fill(transfer.begin(), transfer.end(), static_cast<unsigned char>(1 + i % 255));
            if (!ring.Push(transfer.data(), static_cast<uint32_t>(transfer.size())) || i % 3 == 0)
                ring.Clear();
            std::this_thread::yield();
        }
    });
    Bytes copies(3 * kBytes);
    size_t torn = 0;
    for (uint32_t taken = 0; taken < 2000;) {
        const uint32_t count = ring.TakeBlocks(3, copies).count;
        if (count == 0) {
            std::this_thread::yield();
            continue;
        }
        taken += count;
        for (uint32_t i = 0; i < count; ++i) {
            const auto copy = copies.begin() + i * kBytes;
            if (std::count(copy, copy + kBytes, copy[0]) != kBytes || copy[0] == 0)
                ++torn;
        }
    }
    done = true;
    receiver.join();
    EXPECT_EQ(torn, 0u);
}

TEST_F(CBlockRingTest, PushNeedsMoreFreeBlocksThanItFills)
{
    EXPECT_FALSE(Push(9)); // more than one transfer
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(3));  // 19 of 20 blocks in use
    EXPECT_FALSE(Push(1)); // would leave no free block
    // Taking blocks does not free them; releasing a frame does.
    unsigned char* start = Take(8);
    EXPECT_EQ(m_ring.GetFrame(start, start + 8 * kBlock).head.data(), start);
    m_ring.ReleaseFrame();
    EXPECT_TRUE(Push(8));
    EXPECT_FALSE(Push(1));
}

TEST_F(CBlockRingTest, FrameEndingAtTheRingEndIsHandedOutInPlace)
{
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    unsigned char* start = Take(16);
    m_ring.GetFrame(start, start + 16 * kBlock);
    m_ring.ReleaseFrame();    // blocks 0 to 15 are free again
    ASSERT_TRUE(Push(4, 50)); // blocks 16 to 19
    unsigned char* first = Take(4);
    const CBlockRing::SFrame frame = m_ring.GetFrame(first, first + 4 * kBlock);
    EXPECT_EQ(frame.head.data(), first);
    EXPECT_EQ(frame.head.size(), 4 * kBlock);
    EXPECT_TRUE(frame.tail.empty());
    EXPECT_EQ(first[0], 50);
    m_ring.ReleaseFrame();
    // Pending release wrapped to block 0: the whole ring but one block can be filled again.
    EXPECT_TRUE(Push(8));
    EXPECT_TRUE(Push(8));
    EXPECT_TRUE(Push(3));
    EXPECT_FALSE(Push(1));
}

// A wrapped frame comes in two pieces of ring memory, copied out in frame order from any offset.
TEST_F(CBlockRingTest, WrappedFrameIsHandedOutInTwoPiecesInFrameOrder)
{
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(1));
    unsigned char* start = Take(17);
    m_ring.GetFrame(start, start + 17 * kBlock);
    m_ring.ReleaseFrame(); // blocks 0 to 16 are free again
    // Three blocks at the end of the ring and one at its start.
    ASSERT_TRUE(Push(3, 100));
    ASSERT_TRUE(Push(1, 200));
    unsigned char* head = Take(3);
    unsigned char* tail = TakeOne(m_ring);
    ASSERT_EQ(tail, start);
    const CBlockRing::SFrame frame = m_ring.GetFrame(head, tail + kBlock);
    EXPECT_EQ(frame.head.data(), head);
    EXPECT_EQ(frame.head.size(), 3 * kBlock);
    EXPECT_EQ(frame.tail.data(), tail);
    EXPECT_EQ(frame.tail.size(), kBlock);
    Bytes whole = Data(3 * kBlock, 100);
    const Bytes last = Data(kBlock, 200);
    whole.insert(whole.end(), last.begin(), last.end());
    // Every stretch: within the head, across the wrap, within the tail, empty, out of range.
    const struct
    {
        size_t offset, count;
        bool fits;
    } stretches[] = {{0, 4 * kBlock, true},     {5, 2 * kBlock, true}, {3 * kBlock - 1, 2, true},
                     {3 * kBlock + 3, 9, true}, {4 * kBlock, 0, true}, {4 * kBlock - 3, 4, false},
                     {4 * kBlock + 1, 0, false}};
    for (const auto& s : stretches) {
        SCOPED_TRACE(testing::Message() << s.offset << "+" << s.count);
        Bytes copy(s.count, 0xEE);
        ASSERT_EQ(frame.CopyTo(s.offset, copy), s.fits);
        if (s.fits)
            EXPECT_EQ(copy, Bytes(whole.begin() + static_cast<long>(s.offset),
                                  whole.begin() + static_cast<long>(s.offset + s.count)));
        else
            EXPECT_EQ(copy, Bytes(s.count, 0xEE));
    }
    m_ring.ReleaseFrame();
}

TEST_F(CBlockRingTest, OverlongWrappedAndInvalidRangesAreRefused)
{
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(2));
    unsigned char* memory = Take(18);
    m_ring.GetFrame(memory, memory + 17 * kBlock);
    m_ring.ReleaseFrame();    // blocks 17 on are in use
    ASSERT_TRUE(Push(3, 70)); // blocks 18, 19, 0
    Take(3);
    const CBlockRing::SFrame frame = m_ring.GetFrame(memory + 19 * kBlock, memory + kBlock);
    EXPECT_EQ(frame.size(), 2 * kBlock);
    EXPECT_EQ(frame.head[0], 70 + kBlock);
    EXPECT_EQ(frame.tail[0], 70 + 2 * kBlock);
    m_ring.ReleaseFrame();

    // Wrapped and longer than one frame, empty, and outside the ring memory.
    EXPECT_EQ(m_ring.GetFrame(memory + 19 * kBlock, memory + 5 * kBlock).size(), 0u);
    m_ring.ReleaseFrame();
    EXPECT_EQ(m_ring.GetFrame(memory + kBlock, memory + kBlock).size(), 0u);
    m_ring.ReleaseFrame();
    unsigned char outside[4];
    EXPECT_EQ(m_ring.GetFrame(outside, outside + 4).size(), 0u);
    m_ring.ReleaseFrame();
}

TEST_F(CBlockRingTest, ClearEmptiesTheRingAndSignalsTheResetOnce)
{
    ASSERT_TRUE(Push(4));
    m_ring.Clear();
    EXPECT_EQ(TakeOne(m_ring), nullptr);
    ASSERT_TRUE(Push(4, 9));
    unsigned char* start = Take(4);
    EXPECT_EQ(m_ring.GetFrame(start, start + 4 * kBlock).size(), 0u);
    m_ring.ReleaseFrame();
    EXPECT_EQ(m_ring.GetFrame(start, start + 4 * kBlock).head.data(), start);
    EXPECT_EQ(start[0], 9);
    m_ring.ReleaseFrame();

    m_ring.Clear();
    m_ring.ClearResetSignal();
    ASSERT_TRUE(Push(1));
    start = Take(1);
    EXPECT_EQ(m_ring.GetFrame(start, start + kBlock).head.data(), start);
    m_ring.ReleaseFrame();

    // A reader that started over at a generation answers the resets up to it, not a later one.
    m_ring.Clear();
    ASSERT_TRUE(Push(1));
    CBlockRing::SBlocks run = m_ring.TakeBlocks(1);
    m_ring.ClearResetSignal(run.generation);
    EXPECT_EQ(m_ring.GetFrame(run.first, run.first + kBlock).head.data(), run.first);
    m_ring.ReleaseFrame();
    ASSERT_TRUE(Push(1));
    run = m_ring.TakeBlocks(1);
    m_ring.Clear();
    m_ring.ClearResetSignal(run.generation);
    EXPECT_EQ(m_ring.GetFrame(run.first, run.first + kBlock).size(), 0u);
    m_ring.ReleaseFrame();
}

// While a frame is out, pushes fill the rest of the ring but never its blocks; a reset drops
// everything else and keeps them until the frame is released.
TEST_F(CBlockRingTest, HandedOutFrameKeepsItsBlocksAcrossPushesAndResets)
{
    // Frames of 8, 8 and 2 blocks pass: the next push starts at block 18.
    unsigned char* memory = nullptr;
    for (const int blocks : {8, 8, 2}) {
        ASSERT_TRUE(Push(blocks));
        unsigned char* first = Take(blocks);
        memory = memory == nullptr ? first : memory;
        m_ring.GetFrame(first, first + blocks * kBlock);
        m_ring.ReleaseFrame();
    }
    // A frame of 4 blocks across the memory's end (blocks 18, 19, 0, 1).
    ASSERT_TRUE(Push(4, 100));
    unsigned char* start = Take(4);
    ASSERT_EQ(start, memory + 18 * kBlock);
    const CBlockRing::SFrame frame = m_ring.GetFrame(start, memory + 2 * kBlock);
    ASSERT_EQ(frame.size(), 4 * kBlock);
    const Bytes expected = Data(4 * kBlock, 100);
    Bytes copy(4 * kBlock);
    const auto intact = [&] { return frame.CopyTo(0, copy) && copy == expected; };

    // Blocks 2 to 17 are free: 15 of them can be filled, none of the frame's.
    ASSERT_TRUE(Push(8, 1));
    ASSERT_TRUE(Push(7, 1));
    EXPECT_FALSE(Push(1, 1));
    EXPECT_TRUE(intact());
    // The refusal above left blocks unread; taking them all and pushing again resets the ring,
    // and pushes after the reset go on behind the frame.
    Take(15);
    EXPECT_FALSE(Push(1, 1));
    EXPECT_EQ(TakeOne(m_ring), nullptr);
    ASSERT_TRUE(Push(8, 1));
    ASSERT_TRUE(Push(7, 1));
    EXPECT_FALSE(Push(1, 1));
    m_ring.Clear();
    ASSERT_TRUE(Push(8, 1));
    ASSERT_TRUE(Push(7, 1));
    EXPECT_FALSE(Push(1, 1));
    EXPECT_TRUE(intact());
    EXPECT_EQ(TakeOne(m_ring), memory + 2 * kBlock);
    // Releasing the frame frees its blocks.
    m_ring.ReleaseFrame();
    ASSERT_TRUE(Push(4, 1));
    EXPECT_FALSE(Push(1, 1));
    m_ring.ReleaseFrame(); // nothing is out: no change
    EXPECT_FALSE(Push(1, 1));
}

// The frame thread's use of the ring on a real pair of threads: the receive thread pushes
// numbered frames across the ring's end and resets the ring now and then, while frames are
// copied out without its lock. Every frame copied out is whole and as pushed.
TEST(CBlockRing, FramesCopiedOutWhilePushingAndResettingAreWhole)
{
    constexpr uint32_t kBytes = 64, kBlocksPerFrame = 12, kPerPush = 4;
    constexpr uint32_t kFrameBytes = kBlocksPerFrame * kBytes;
    CBlockRing ring;
    ASSERT_TRUE(ring.Init(kFrameBytes, 3, kPerPush * kBytes, kBytes));
    // Frame n's block b holds n in its first four bytes and b in every other byte.
    const auto fill = [&](uint32_t frame, uint32_t block, unsigned char* bytes) {
        std::memcpy(bytes, &frame, sizeof frame);
        std::memset(bytes + sizeof frame, static_cast<int>(block), kBytes - sizeof frame);
    };
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        Bytes transfer(kPerPush * kBytes);
        uint32_t refused = 0;
        for (uint32_t frame = 1; !done; ++frame) {
            if (frame % 7 == 0)
                ring.Clear(); // a reset between frames, once every 7
            for (uint32_t block = 0; block < kBlocksPerFrame && !done;) {
                for (uint32_t i = 0; i < kPerPush; ++i)
                    fill(frame, block + i, transfer.data() + i * kBytes);
                if (ring.Push(transfer.data(), static_cast<uint32_t>(transfer.size())))
                    block += kPerPush;
                else if (++refused % 64 == 0)
                    ring.Clear(); // a reset in mid-frame when the ring stays full
                else
                    std::this_thread::yield();
            }
        }
    });

    constexpr size_t kSlot = sizeof(uint32_t) + 1; // a block's number and index
    Bytes prefixes(16 * kSlot);
    Bytes copy(kFrameBytes);
    uint64_t generation = 0;
    unsigned char* start = nullptr; // the current frame's first block
    uint32_t blocks = 0, frames = 0, broken = 0;
    while (frames < 300) {
        const CBlockRing::SBlocks run = ring.TakeBlocks(16, prefixes);
        if (run.count == 0) {
            std::this_thread::yield();
            continue;
        }
        if (run.generation != generation) {
            generation = run.generation;
            start = nullptr;
        }
        for (uint32_t i = 0; i < run.count; ++i) {
            unsigned char* block = run.first + i * kBytes;
            // A frame starts with its block 0 (read from the copy: after a reset, pushes may
            // write the taken blocks again).
            if (prefixes[i * kSlot + sizeof(uint32_t)] == 0) {
                start = block;
                blocks = 0;
            }
            if (start == nullptr || ++blocks != kBlocksPerFrame)
                continue;
            const CBlockRing::SFrame frame = ring.GetFrame(start, block + kBytes);
            if (frame.size() == kFrameBytes && frame.CopyTo(0, copy)) {
                ++frames;
                uint32_t number = 0;
                std::memcpy(&number, copy.data(), sizeof number);
                Bytes expected(kFrameBytes);
                for (uint32_t b = 0; b < kBlocksPerFrame; ++b)
                    fill(number, b, expected.data() + b * kBytes);
                broken += copy != expected ? 1 : 0;
            }
            ring.ReleaseFrame();
            start = nullptr;
        }
    }
    done = true;
    receiver.join();
    EXPECT_EQ(broken, 0u);
}

} // namespace
} // namespace Vt::Kelvane
