/*
 * Tests CVtBufferLoop with an element that records the order in which it was built, and reads a
 * loop's state as its used count plus the ids of FirstFree and FirstUsed. Scripted single-thread
 * steps trace the index arithmetic for sizes -3 to 3; further tests cover locking a full loop,
 * Clear against Create, a failing allocation, and a producer and a consumer thread that wait on
 * two automatic-reset events.
 */
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtBufferLoop.h"
#include "Vt/CVtEvent.h"
#include "Vt/Testing/ExceptionText.h"

namespace Vt {
namespace {

// An element that knows the order in which it was made; the n-th construction can be made to
// fail as an allocation would.
struct SNumbered
{
    // Shared by every loop in the process, so tests that compare ids set it to 0 first.
    static inline int s_next = 0;
    // -1 lets every construction succeed, since ids start at 0.
    static inline int s_failAt = -1;

    // The id is taken before the throw, so a failed construction still uses up its number.
    SNumbered() : id(s_next++)
    {
        if (id == s_failAt)
            throw std::bad_alloc();
    }

    int id;
    int content = 0;
};

// The state a loop shows: used count, ids of FirstFree and FirstUsed (-1 for none).
struct SState
{
    int used;
    int firstFree;
    int firstUsed;
    bool operator==(const SState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SState& s)
{
    return out << "{used " << s.used << ", free " << s.firstFree << ", used first " << s.firstUsed
               << "}";
}

// Besides reading the state, checks that IsFull holds exactly when there is no free element and
// IsEmpty exactly when there is no used one.
SState StateOf(CVtBufferLoop<SNumbered>& loop)
{
    const SNumbered* free = loop.FirstFree();
    const SNumbered* used = loop.FirstUsed();
    // These are element ids, not indices; after Create with s_next at 0 they are equal.
    const SState state{loop.UsedCount(), free != nullptr ? free->id : -1,
                       used != nullptr ? used->id : -1};
    EXPECT_EQ(loop.IsFull(), free == nullptr);
    EXPECT_EQ(loop.IsEmpty(), used == nullptr);
    return state;
}

// A script of steps: 'P' a producer step (only when an element is free), 'C' a consumer step,
// 'X' Clear; with the state expected after each step.
struct SScript
{
    int size;
    std::string steps;
    std::vector<SState> expected;
};

TEST(CVtBufferLoop, ScriptedProducerAndConsumerSteps)
{
    // Trace of size 2 "PPCPC": two P steps use both elements, so FirstFree is -1; C frees 0,
    // leaving first free 0 and first used 1; P uses 0 again and fills the loop; C frees 1, leaving
    // 0 used and 1 free. Sizes 0 and -3 stay at {0, -1, -1}.
    const SScript scripts[] = {
        {0, "PC", {{0, -1, -1}, {0, -1, -1}}},
        {-3, "PCX", {{0, -1, -1}, {0, -1, -1}, {0, -1, -1}}},
        {1, "PPCC", {{1, -1, 0}, {1, -1, 0}, {0, 0, -1}, {0, 0, -1}}},
        {2, "PPCC", {{1, 1, 0}, {2, -1, 0}, {1, 0, 1}, {0, 0, -1}}},
        {2, "PPCPC", {{1, 1, 0}, {2, -1, 0}, {1, 0, 1}, {2, -1, 1}, {1, 1, 0}}},
        {3,
         "PPCPPCCC",
         {{1, 1, 0},
          {2, 2, 0},
          {1, 2, 1},
          {2, 0, 1},
          {3, -1, 1},
          {2, 1, 2},
          {1, 1, 0},
          {0, 1, -1}}},
        {3, "PPX", {{1, 1, 0}, {2, 2, 0}, {0, 0, -1}}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(std::to_string(script.size) + " " + script.steps);
        SNumbered::s_next = 0;
        CVtBufferLoop<SNumbered> loop;
        loop.Create(script.size);
        // A new loop has nothing used and element 0 first free, or no free element when the size
        // is below 1.
        EXPECT_EQ(StateOf(loop), (SState{0, script.size > 0 ? 0 : -1, -1}));
        for (size_t i = 0; i < script.steps.size(); ++i) {
            switch (script.steps[i]) {
            case 'P':
                // Locks only when FirstFree gives an element, as a producer does.
                if (loop.FirstFree() != nullptr)
                    loop.LockFirstFree();
                break;
            case 'C': {
                const bool hadUsed = loop.FirstUsed() != nullptr;
                // UnlockFirstUsed answers true exactly when a used element was there.
                EXPECT_EQ(loop.UnlockFirstUsed(), hadUsed);
                break;
            }
            case 'X':
                loop.Clear();
                break;
            }
            EXPECT_EQ(StateOf(loop), script.expected[i]) << "after step " << i;
        }
    }
}

TEST(CVtBufferLoop, LockFirstFreeOnAFullLoopChangesNothing)
{
    CVtBufferLoop<SNumbered> loop;
    loop.Create(2);
    loop.LockFirstFree();
    loop.LockFirstFree();
    // This third lock finds the two-element loop full and is ignored, so the count stays 2.
    loop.LockFirstFree();
    EXPECT_EQ(loop.UsedCount(), 2);
    EXPECT_TRUE(loop.UnlockFirstUsed());
    EXPECT_EQ(loop.UsedCount(), 1);
}

TEST(CVtBufferLoop, ClearKeepsContentAndCreateMakesNewElements)
{
    SNumbered::s_next = 0;
    CVtBufferLoop<SNumbered> loop;
    loop.Create(2);
    // Content written through FirstFree survives LockFirstFree and Clear, since Clear resets only
    // the indices.
    loop.FirstFree()->content = 7;
    loop.LockFirstFree();
    loop.Clear();
    EXPECT_EQ(loop.UsedCount(), 0);
    ASSERT_NE(loop.FirstFree(), nullptr);
    EXPECT_EQ(loop.FirstFree()->id, 0);
    EXPECT_EQ(loop.FirstFree()->content, 7);

    loop.Destroy();
    EXPECT_EQ(loop.FirstFree(), nullptr);
    // After Destroy there are no elements, so Clear leaves nothing free.
    loop.Clear();
    EXPECT_EQ(loop.FirstFree(), nullptr);
    loop.Create(3);
    // The first two elements took ids 0 and 1, so the new three are 2, 3 and 4 and s_next ends at
    // 5.
    EXPECT_EQ(loop.FirstFree()->id, 2); // three new elements, made after the first two
    EXPECT_EQ(SNumbered::s_next, 5);
}

TEST(CVtBufferLoop, AllocationFailureLeavesALoopWithoutElements)
{
    SNumbered::s_next = 0;
    // The third construction, id 2, throws bad_alloc after two elements were made.
    SNumbered::s_failAt = 2;
    CVtBufferLoop<SNumbered> loop;
    std::string innerType;
    const auto thrown = Testing::CatchChain([&] {
        try {
            loop.Create(4);
        } catch (CIException& e) {
            // The inner exception is read here before the chain is rethrown, because only the
            // messages, files and functions are collected.
            innerType = e.GetInnerException()->GetTypeName();
            throw;
        }
    });
    SNumbered::s_failAt = -1;
    // The outer message is the one Create passes for lock failures; the inner is the text of
    // bad_alloc.
    ASSERT_EQ(thrown.messages.size(), 2u);
    EXPECT_EQ(thrown.messages[0], "Error creating buffer loop");
    EXPECT_EQ(thrown.messages[1], std::bad_alloc().what());
    EXPECT_EQ(thrown.files, (std::vector<std::string>{"VtBufferLoop", "VtBufferLoop"}));
    // The type name appears as the compiler spells the anonymous namespace.
    EXPECT_EQ(thrown.functions[0], "Vt::CVtBufferLoop<Vt::{anonymous}::SNumbered>::Create");
    EXPECT_EQ(innerType, "Vt.OutOfMemoryException");
    // Without elements, and unlocked for another thread.
    SState state{};
    // The mutex is recursive, so only another thread can show that Create released it after the
    // failure.
    std::thread([&] { state = StateOf(loop); }).join();
    EXPECT_EQ(state, (SState{0, -1, -1}));
}

// A producer and a consumer thread pass numbered elements through a small loop: every number
// arrives once, in order, with the content the producer wrote.
TEST(CVtBufferLoop, ProducerAndConsumerThreadsLoseAndRepeatNothing)
{
    struct SFrame
    {
        uint64_t sequence = 0;
        uint64_t check = 0;
    };
    constexpr uint64_t kCount = 20000;
    // Ten seconds: a wait that runs out ends the thread instead of hanging the test.
    constexpr int kGenerous = 10000;
    CVtBufferLoop<SFrame> loop;
    // Three elements make the producer find the loop full and wait on freed often.
    loop.Create(3);
    CVtEvent filled, freed;
    // Both are automatic reset: a Set with no waiter stays signalled until the next Wait, so a Set
    // between a null check and the Wait is not lost.
    filled.Create(false, false);
    freed.Create(false, false);

    std::thread producer([&] {
        for (uint64_t sequence = 1; sequence <= kCount;) {
            // The producer fills the element outside the lock and only then publishes it with
            // LockFirstFree.
            SFrame* frame = loop.FirstFree();
            if (frame == nullptr) {
                if (!freed.Wait(kGenerous))
                    return;
                continue;
            }
            frame->sequence = sequence;
            // The check value is derived from the sequence, so a frame with fields from two
            // different writes fails the comparison.
            frame->check = sequence * 0x9E3779B97F4A7C15ull;
            loop.LockFirstFree();
            filled.Set();
            ++sequence;
        }
    });
    uint64_t expected = 1;
    bool intact = true;
    // Stops early at the first wrong frame or after ten seconds with no frame.
    while (expected <= kCount && intact) {
        const SFrame* frame = loop.FirstUsed();
        if (frame == nullptr) {
            if (!filled.Wait(kGenerous))
                break;
            continue;
        }
        // Both fields are read before UnlockFirstUsed, since after it the producer may overwrite
        // the element.
        intact = frame->sequence == expected && frame->check == expected * 0x9E3779B97F4A7C15ull;
        ++expected;
        loop.UnlockFirstUsed();
        freed.Set();
    }
    // One more Set wakes the producer if it is waiting on freed when the consumer leaves.
    freed.Set();
    producer.join();
    EXPECT_TRUE(intact) << "at " << expected - 1;
    EXPECT_EQ(expected, kCount + 1);
    // Every frame was consumed, so no element is left used.
    EXPECT_TRUE(loop.IsEmpty());
}

} // namespace
} // namespace Vt
