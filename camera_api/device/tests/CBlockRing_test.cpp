#include "device/CBlockRing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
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

constexpr uint32_t kFrameBlocks = 4;

// A ring of 5 frames of 4 blocks of 16 bytes, taking pushes of up to 8 blocks.
bool InitFiveFrames(CBlockRing& ring)
{
    return ring.Init(kFrameBlocks * kBlock, 5, 8 * kBlock, kBlock);
}

// Frame n: each block holds its index in the frame in its first byte and n in the others; its
// block 0 is its header.
Bytes Frame(unsigned char n)
{
    Bytes frame(kFrameBlocks * kBlock, n);
    for (uint32_t b = 0; b < kFrameBlocks; ++b)
        frame[b * kBlock] = static_cast<unsigned char>(b);
    return frame;
}

bool PushFrame(CBlockRing& ring, unsigned char n)
{
    const Bytes frame = Frame(n);
    return ring.Push(frame.data(), static_cast<uint32_t>(frame.size()));
}

// The frame thread's way through a ring of Frame()s: runs of up to 256 blocks with their first
// bytes copied, each frame from its header block to its last block asked for with the generation
// of its run, and a new generation starts the search for a header again. Keeps the numbers of
// the frames handed out whole and as pushed, and counts the others.
class CFrameReader
{
public:
    explicit CFrameReader(CBlockRing& ring) : m_ring(ring) {}

    // Takes one run and answers its block count. step(point) runs before the run's frame i is
    // asked for (point 2i), while it is out (2i + 1), and after the run's last frame.
    uint32_t ReadRun(const std::function<void(int)>& step = {})
    {
        const CBlockRing::SBlocks run = m_ring.TakeBlocks(256, m_prefixes);
        if (run.generation != m_generation) {
            m_generation = run.generation;
            m_header = nullptr;
        }
        int point = 0;
        const auto next = [&] {
            if (step)
                step(point);
            ++point;
        };
        for (uint32_t i = 0; i < run.count; ++i) {
            const unsigned char* block = run.first + i * kBlock;
            if (m_prefixes[i] == 0) {
                m_header = block;
                m_blocks = 0;
            }
            if (m_header == nullptr || ++m_blocks != kFrameBlocks)
                continue;
            next();
            const CBlockRing::SFrame frame =
                m_ring.GetFrame(m_header, block + kBlock, run.generation);
            next();
            if (frame.size() > 0) {
                Bytes copy(kFrameBlocks * kBlock);
                if (frame.CopyTo(0, copy) && frame.size() == copy.size() && copy == Frame(copy[1]))
                    delivered.push_back(copy[1]);
                else
                    ++broken;
            }
            m_ring.ReleaseFrame();
            m_header = nullptr;
        }
        if (run.count > 0)
            next();
        return run.count;
    }

    void ReadAll()
    {
        while (ReadRun() > 0) {
        }
    }

    std::vector<unsigned> delivered;
    unsigned broken = 0;

private:
    CBlockRing& m_ring;
    Bytes m_prefixes = Bytes(256);
    uint64_t m_generation = 0;
    const unsigned char* m_header = nullptr;
    uint32_t m_blocks = 0; // since the header
};

class CBlockRingTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(InitFiveFrames(m_ring)); }

    bool Push(size_t blocks, unsigned char first = 1, bool frameEnd = false)
    {
        const Bytes data = Data(blocks * kBlock, first);
        return m_ring.Push(data.data(), static_cast<uint32_t>(data.size()), frameEnd);
    }

    unsigned char* TakeOne()
    {
        const CBlockRing::SBlocks run = m_ring.TakeBlocks(1);
        m_generation = run.generation;
        return run.first;
    }

    // Takes count blocks one by one; answers the first one.
    unsigned char* Take(int count)
    {
        unsigned char* first = nullptr;
        for (int i = 0; i < count; ++i) {
            unsigned char* block = TakeOne();
            EXPECT_NE(block, nullptr) << i;
            if (i == 0)
                first = block;
        }
        return first;
    }

    // The frame of the blocks taken last.
    CBlockRing::SFrame GetFrame(const unsigned char* start, const unsigned char* end)
    {
        return m_ring.GetFrame(start, end, m_generation);
    }

    CBlockRing m_ring;
    uint64_t m_generation = 0; // of the blocks taken last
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
            const CBlockRing::SBlocks run = ring.TakeBlocks(1);
            EXPECT_EQ(run.count, 0u);
            unsigned char byte = 0;
            EXPECT_EQ(ring.GetFrame(&byte, &byte + 1, run.generation).size(), 0u);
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
    // The refusal cleared the ring: the next frame comes through.
    ASSERT_TRUE(ring.Push(transfer.data(), 2048));
    const CBlockRing::SBlocks run = ring.TakeBlocks(2);
    unsigned char* start = run.first;
    const CBlockRing::SFrame frame = ring.GetFrame(start, start + 2048, run.generation);
    EXPECT_EQ(frame.head.data(), start);
    EXPECT_EQ(frame.head.size(), 2048u);
    EXPECT_TRUE(frame.tail.empty());
    ring.ReleaseFrame();
}

// A new stream of the same geometry reuses the ring memory, emptied; a new size gets new memory.
TEST_F(CBlockRingTest, InitKeepsTheMemoryWhileTheSizeStays)
{
    ASSERT_TRUE(Push(2));
    unsigned char* memory = TakeOne();
    ASSERT_TRUE(m_ring.Init(4 * kBlock, 5, 8 * kBlock, kBlock));
    EXPECT_EQ(TakeOne(), nullptr);
    ASSERT_TRUE(Push(1, 7));
    EXPECT_EQ(TakeOne(), memory);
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
    EXPECT_EQ(TakeOne(), nullptr);
    ASSERT_TRUE(Push(2, 10));
    const Bytes one(1, 0xAB);
    ASSERT_TRUE(m_ring.Push(one.data(), 1)); // one byte takes a whole block
    const unsigned char* first = TakeOne();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(TakeOne(), first + kBlock);
    const unsigned char* third = TakeOne();
    EXPECT_EQ(third, first + 2 * kBlock);
    EXPECT_EQ(third[0], 0xAB);
    EXPECT_EQ(third[1], 0); // the rest of the block is padding
    EXPECT_EQ(TakeOne(), nullptr);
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
    m_ring.GetFrame(memory, memory + 6 * kBlock, run.generation);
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
    EXPECT_EQ(GetFrame(start, start + 8 * kBlock).head.data(), start);
    m_ring.ReleaseFrame();
    EXPECT_TRUE(Push(8));
    EXPECT_FALSE(Push(1));
}

TEST_F(CBlockRingTest, FrameEndingAtTheRingEndIsHandedOutInPlace)
{
    ASSERT_TRUE(Push(8));
    ASSERT_TRUE(Push(8));
    unsigned char* start = Take(16);
    GetFrame(start, start + 16 * kBlock);
    m_ring.ReleaseFrame();    // blocks 0 to 15 are free again
    ASSERT_TRUE(Push(4, 50)); // blocks 16 to 19
    unsigned char* first = Take(4);
    const CBlockRing::SFrame frame = GetFrame(first, first + 4 * kBlock);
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
    GetFrame(start, start + 17 * kBlock);
    m_ring.ReleaseFrame(); // blocks 0 to 16 are free again
    // Three blocks at the end of the ring and one at its start.
    ASSERT_TRUE(Push(3, 100));
    ASSERT_TRUE(Push(1, 200));
    unsigned char* head = Take(3);
    unsigned char* tail = TakeOne();
    ASSERT_EQ(tail, start);
    const CBlockRing::SFrame frame = GetFrame(head, tail + kBlock);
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
    GetFrame(memory, memory + 17 * kBlock);
    m_ring.ReleaseFrame();    // blocks 17 on are in use
    ASSERT_TRUE(Push(3, 70)); // blocks 18, 19, 0
    Take(3);
    const CBlockRing::SFrame frame = GetFrame(memory + 19 * kBlock, memory + kBlock);
    EXPECT_EQ(frame.size(), 2 * kBlock);
    EXPECT_EQ(frame.head[0], 70 + kBlock);
    EXPECT_EQ(frame.tail[0], 70 + 2 * kBlock);
    m_ring.ReleaseFrame();

    // Wrapped and longer than one frame, empty, and outside the ring memory.
    EXPECT_EQ(GetFrame(memory + 19 * kBlock, memory + 5 * kBlock).size(), 0u);
    m_ring.ReleaseFrame();
    EXPECT_EQ(GetFrame(memory + kBlock, memory + kBlock).size(), 0u);
    m_ring.ReleaseFrame();
    unsigned char outside[4];
    EXPECT_EQ(GetFrame(outside, outside + 4).size(), 0u);
    m_ring.ReleaseFrame();
}

// Ranges of blocks pushed but not taken, never pushed, or released already: refused, and the
// ring hands out every later frame.
TEST_F(CBlockRingTest, RangesNotTakenOrReleasedAreRefused)
{
    ASSERT_TRUE(Push(8));
    unsigned char* memory = Take(8);
    GetFrame(memory, memory + 4 * kBlock);
    m_ring.ReleaseFrame(); // blocks 4 to 7 taken, 0 to 3 free
    ASSERT_TRUE(Push(4));  // blocks 8 to 11 pushed, not taken
    const struct
    {
        uint32_t first, end;
    } ranges[] = {{0, 4}, {8, 12}, {6, 10}, {10, 12}, {12, 16}, {16, 20}, {18, 2}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(testing::Message() << r.first << " to " << r.end);
        EXPECT_EQ(GetFrame(memory + r.first * kBlock, memory + r.end * kBlock).size(), 0u);
        m_ring.ReleaseFrame();
    }
    EXPECT_EQ(GetFrame(memory + 4 * kBlock, memory + 8 * kBlock).size(), 4 * kBlock);
    m_ring.ReleaseFrame();
    CFrameReader reader(m_ring);
    std::vector<unsigned> expected;
    for (unsigned char n = 1; n <= 50; ++n) {
        ASSERT_TRUE(PushFrame(m_ring, n));
        reader.ReadAll();
        expected.push_back(n);
    }
    EXPECT_EQ(reader.delivered, expected);
    EXPECT_EQ(reader.broken, 0u);
}

TEST_F(CBlockRingTest, ClearEmptiesTheRingAndRefusesOnlyFramesTakenBeforeIt)
{
    ASSERT_TRUE(Push(4, 7));
    unsigned char* before = Take(4);
    const uint64_t old = m_generation;
    m_ring.Clear();
    EXPECT_EQ(TakeOne(), nullptr);
    ASSERT_TRUE(Push(4, 9));
    unsigned char* start = Take(4);
    EXPECT_EQ(m_ring.GetFrame(before, before + 4 * kBlock, old).size(), 0u);
    m_ring.ReleaseFrame();
    EXPECT_EQ(GetFrame(start, start + 4 * kBlock).head.data(), start);
    EXPECT_EQ(start[0], 9);
    m_ring.ReleaseFrame();
}

// A reset answers the whole frames it discarded: those pushed up to their end whose last block
// was not taken. A frame taken whole is the frame thread's to count, one out stays, and the
// frame still being pushed is the pusher's.
TEST_F(CBlockRingTest, ClearAnswersTheWholeFramesNotTakenYet)
{
    // Frames of 4 blocks in two pushes, the second ending the frame.
    const auto pushFrame = [&] { return Push(2) && Push(2, 1, true); };
    ASSERT_TRUE(pushFrame());
    ASSERT_TRUE(pushFrame());
    ASSERT_TRUE(pushFrame());
    ASSERT_TRUE(Push(2));
    Take(6); // the first frame and half the second
    EXPECT_EQ(m_ring.Clear(), 2u);
    EXPECT_EQ(m_ring.Clear(), 0u);
    // A frame out: the one pushed after it is discarded.
    ASSERT_TRUE(pushFrame());
    unsigned char* start = Take(4);
    ASSERT_EQ(GetFrame(start, start + 4 * kBlock).size(), 4 * kBlock);
    ASSERT_TRUE(pushFrame());
    EXPECT_EQ(m_ring.Clear(), 1u);
    m_ring.ReleaseFrame();
    // Frames taken whole before the reset: none discarded.
    ASSERT_TRUE(pushFrame());
    ASSERT_TRUE(pushFrame());
    Take(8);
    EXPECT_EQ(m_ring.Clear(), 0u);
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
        GetFrame(first, first + blocks * kBlock);
        m_ring.ReleaseFrame();
    }
    // A frame of 4 blocks across the memory's end (blocks 18, 19, 0, 1).
    ASSERT_TRUE(Push(4, 100));
    unsigned char* start = Take(4);
    ASSERT_EQ(start, memory + 18 * kBlock);
    const CBlockRing::SFrame frame = GetFrame(start, memory + 2 * kBlock);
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
    EXPECT_EQ(TakeOne(), nullptr);
    ASSERT_TRUE(Push(8, 1));
    ASSERT_TRUE(Push(7, 1));
    EXPECT_FALSE(Push(1, 1));
    m_ring.Clear();
    ASSERT_TRUE(Push(8, 1));
    ASSERT_TRUE(Push(7, 1));
    EXPECT_FALSE(Push(1, 1));
    EXPECT_TRUE(intact());
    EXPECT_EQ(TakeOne(), memory + 2 * kBlock);
    // Releasing the frame frees its blocks.
    m_ring.ReleaseFrame();
    ASSERT_TRUE(Push(4, 1));
    EXPECT_FALSE(Push(1, 1));
    m_ring.ReleaseFrame(); // nothing is out: no change
    EXPECT_FALSE(Push(1, 1));
}

// A reset at any point of a run of frames taken in one piece (a transfer error, a full ring, or
// a stop and a start), with a frame pushed right after it: the run's frames asked for before it
// come out whole, none after it, and every frame pushed after it comes through.
TEST(CBlockRing, ResetWithinARunGivesNoFrameOfTheRunAfterIt)
{
    const struct
    {
        uint32_t frames; // in the run
        int point;       // see CFrameReader::ReadRun
        unsigned before; // frames of the run handed out
    } cases[] = {
        {2, 0, 0}, {3, 0, 0}, {3, 1, 1}, {3, 2, 1}, {3, 3, 2}, {3, 4, 2}, {3, 5, 3}, {3, 6, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, reset at " << c.point);
        CBlockRing ring;
        ASSERT_TRUE(InitFiveFrames(ring));
        for (unsigned char n = 1; n <= c.frames; ++n)
            ASSERT_TRUE(PushFrame(ring, n));
        CFrameReader reader(ring);
        constexpr unsigned char kFirstAfter = 10;
        unsigned char next = kFirstAfter;
        EXPECT_EQ(reader.ReadRun([&](int point) {
            if (point != c.point)
                return;
            ring.Clear();
            EXPECT_TRUE(PushFrame(ring, next++));
        }),
                  c.frames * kFrameBlocks);
        // Steady streaming: one frame at a time, many times round the ring.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(PushFrame(ring, next++));
            reader.ReadAll();
        }
        std::vector<unsigned> expected;
        for (unsigned n = 1; n <= c.before; ++n)
            expected.push_back(n);
        for (unsigned n = kFirstAfter; n < next; ++n)
            expected.push_back(n);
        EXPECT_EQ(reader.delivered, expected);
        EXPECT_EQ(reader.broken, 0u);
    }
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
            const CBlockRing::SFrame frame = ring.GetFrame(start, block + kBytes, run.generation);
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
