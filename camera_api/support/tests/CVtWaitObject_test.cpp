/*
 * Tests events, group waits and the recursive mutex. A default CVtEvent is manual-reset and starts
 * clear, while Create(false, initial) makes an automatic-reset event that one successful wait
 * clears. Wait takes milliseconds, with -1 meaning no limit, and returns whether the object was
 * signalled. WaitAny returns the index of the first signalled object, WaitAll returns 0 only when
 * all are signalled, and both return -1 on timeout. CVtMutex is owned by the thread that locks it,
 * so ownership checks run on other threads through OnOtherThread, and errors are checked as
 * exception chains through CatchChain.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Vt/CVtEvent.h"
#include "Vt/CVtMutex.h"
#include "Vt/Testing/ExceptionText.h"

namespace Vt {
namespace {

using Testing::CatchChain;
using Testing::ThrownMessages;
using Clock = std::chrono::steady_clock;

constexpr int kGenerous = 10000; // ms; a wait that must succeed

// Runs f on another thread and waits for it.
template <class F> auto OnOtherThread(F f)
{
    // result is value-initialised and written through the captured reference; join finishes before
    // result is returned, so the reference never outlives it.
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

TEST(CVtEvent, ManualEventStaysSignalledUntilReset)
{
    CVtEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    // A manual event stays set for every thread that waits on it, not only for the thread that set
    // it.
    EXPECT_TRUE(OnOtherThread([&] { return event.Wait(0); }));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(CVtEvent, InitialStateAndAutomaticReset)
{
    CVtEvent event;
    event.Create(false, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(CVtEvent, AutomaticEventReleasesOneOfTwoWaitersPerSet)
{
    CVtEvent event, passed;
    event.Create(false, false);
    passed.Create(false, false);
    std::atomic<int> passes{0};
    auto waiter = [&] {
        if (event.Wait(kGenerous)) {
            ++passes;
            passed.Set();
        }
    };
    // Each Set releases one of the two waiters; waiting on passed makes the first release happen
    // before the second Set, so both waiters pass once and both threads can be joined.
    std::thread first(waiter), second(waiter);
    event.Set();
    ASSERT_TRUE(passed.Wait(kGenerous));
    EXPECT_FALSE(event.Wait(0)); // taken by the one waiter it released
    event.Set();
    ASSERT_TRUE(passed.Wait(kGenerous));
    first.join();
    second.join();
    EXPECT_EQ(passes, 2);
}

TEST(CVtEvent, SetWakesAWaitingThread)
{
    CVtEvent event;
    std::thread setter([&] { event.Set(); });
    // The setter may run before or after the wait begins; a manual event stays set, so either
    // order succeeds.
    EXPECT_TRUE(event.Wait(-1));
    setter.join();
}

TEST(CVtEvent, DestroyedEventThrowsOnUse)
{
    CVtEvent event;
    event.Destroy();
    const auto set = CatchChain([&] { event.Set(); });
    ASSERT_EQ(set.messages.size(), 1u);
    // rfind at position 0 checks only the prefix; the rest of the message is not fixed by this
    // test.
    EXPECT_EQ(set.messages[0].rfind("Error setting event: ", 0), 0u) << set.messages[0];
    EXPECT_EQ(set.files[0], "vtevent");
    EXPECT_EQ(set.functions[0], "Vt::CVtEvent::Set");
    const auto reset = ThrownMessages([&] { event.Reset(); });
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].rfind("Error resetting Event: ", 0), 0u);

    // Waiting on a destroyed event gives a two-level chain, both levels raised in
    // CVtWaitObject::Wait.
    const auto wait = CatchChain([&] { event.Wait(0); });
    EXPECT_EQ(wait.messages, (std::vector<std::string>{"Error waiting for signal of waiting object",
                                                       "Waiting object isn't created"}));
    EXPECT_EQ(wait.functions,
              (std::vector<std::string>{"Vt::CVtWaitObject::Wait", "Vt::CVtWaitObject::Wait"}));
    EXPECT_EQ(wait.files, (std::vector<std::string>{"vtwaitobject", "vtwaitobject"}));
}

TEST(CVtWaitObject, TimedWaitsLastAtLeastTheirTime)
{
    CVtEvent a, b, c;
    // Each pass checks that a single wait, WaitAny and WaitAll each last at least their timeout;
    // WaitAll still times out with a and b set because c is clear, and the resets make the next
    // pass start clear.
    for (const int ms : {20, 60}) {
        SCOPED_TRACE(ms);
        auto start = Clock::now();
        EXPECT_FALSE(a.Wait(ms));
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
        start = Clock::now();
        EXPECT_EQ(CVtWaitObject::WaitAny(&a, &b, ms), -1);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
        a.Set();
        b.Set();
        start = Clock::now();
        EXPECT_EQ(CVtWaitObject::WaitAll(&a, &b, &c, ms), -1);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
        a.Reset();
        b.Reset();
    }
}

TEST(CVtWaitObject, WaitAnyPrefersTheLowerIndex)
{
    CVtEvent stop, work;
    work.Create(false, false);
    EXPECT_EQ(CVtWaitObject::WaitAny(&stop, &work, 0), -1);
    work.Set();
    // Only work is set, so the result is index 1; that wait takes the automatic event, so the next
    // one returns -1.
    EXPECT_EQ(CVtWaitObject::WaitAny(&stop, &work, 0), 1);
    EXPECT_EQ(CVtWaitObject::WaitAny(&stop, &work, 0), -1); // taken
    work.Set();
    stop.Set();
    // With both events set, the lower index wins.
    EXPECT_EQ(CVtWaitObject::WaitAny(&stop, &work, 0), 0);
    EXPECT_TRUE(work.Wait(0)); // the work event was left alone
}

TEST(CVtWaitObject, WaitAllTakesNothingUntilAllAreSignalled)
{
    CVtEvent first, second, third;
    first.Create(false, true);
    second.Create(false, true);
    // third is clear, so the group times out; first being still set afterwards shows that WaitAll
    // takes nothing from a partial group.
    EXPECT_EQ(CVtWaitObject::WaitAll(&first, &second, &third, 0), -1);
    EXPECT_TRUE(first.Wait(0)); // still set: nothing was taken
    first.Set();
    std::thread setter([&] { third.Set(); });
    // Once the other thread sets third, all three are signalled and WaitAll takes both automatic
    // events at once; third is manual and stays set.
    EXPECT_EQ(CVtWaitObject::WaitAll(&first, &second, &third, kGenerous), 0);
    setter.join();
    EXPECT_FALSE(first.Wait(0)); // both automatic events were taken
    EXPECT_FALSE(second.Wait(0));
    EXPECT_TRUE(third.Wait(0));
}

TEST(CVtWaitObject, GroupWaitWithoutObjectFails)
{
    CVtEvent event, destroyed;
    destroyed.Destroy();
    const auto thrown = CatchChain([&] { CVtWaitObject::WaitAny(&event, &destroyed, 0); });
    ASSERT_EQ(thrown.messages.size(), 2u);
    EXPECT_EQ(thrown.messages[0], "Error waiting for multiple waiting objects");
    EXPECT_EQ(thrown.messages[1].rfind("Waiting failed: ", 0), 0u) << thrown.messages[1];
}

TEST(CVtWaitObject, ManyHandOversLoseNoWakeUp)
{
    CVtEvent ping, pong;
    ping.Create(false, false);
    pong.Create(false, false);
    // A lost wake-up makes one of the 5000 round trips time out after kGenerous, so completed
    // falls short; the partner returns on a timeout, so the join below cannot hang.
    constexpr int kRounds = 5000;
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.Wait(kGenerous))
                return;
            pong.Set();
        }
    });
    int completed = 0;
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        if (!pong.Wait(kGenerous))
            break;
        ++completed;
    }
    partner.join();
    EXPECT_EQ(completed, kRounds);
}

// Each object has its own lock: waits on overlapping groups, named in either order, and on a
// group that names one object twice neither deadlock nor lose a wake-up.
TEST(CVtWaitObject, OverlappingAndRepeatedGroups)
{
    CVtEvent a, b;
    a.Create(false, false);
    b.Create(false, false);
    constexpr int kPasses = 2000;
    std::atomic<int> passes{0};
    const auto waiter = [&](CVtEvent& first, CVtEvent& second) {
        for (int i = 0; i < kPasses / 2; ++i)
            if (CVtWaitObject::WaitAny(&first, &second, kGenerous) >= 0)
                ++passes;
    };
    // The two threads name the same events in opposite orders, and each makes 1000 waits.
    std::thread one(waiter, std::ref(a), std::ref(b)), two(waiter, std::ref(b), std::ref(a));
    // The main thread keeps setting both events until all 2000 waits have passed; yield gives the
    // waiters a chance to take the events between rounds.
    while (passes < kPasses) {
        a.Set();
        b.Set();
        std::this_thread::yield();
    }
    one.join();
    two.join();

    CVtEvent manual;
    manual.Set();
    const CVtWaitObject::Handle twice[] = {manual.GetHandle(), manual.GetHandle()};
    // The same manual event named twice satisfies both WaitAll and WaitAny at index 0; after
    // Reset, a 1 ms WaitAny times out.
    EXPECT_EQ(CVtWaitObject::Wait(twice, 2, true, 0), 0);
    EXPECT_EQ(CVtWaitObject::Wait(twice, 2, false, 0), 0);
    manual.Reset();
    EXPECT_EQ(CVtWaitObject::Wait(twice, 2, false, 1), -1);
}

TEST(CVtMutex, OwnerMayLockAgainAndNeedsOneUnlockPerLock)
{
    CVtMutex mutex;
    // The owner's second lock succeeds at once; after one Unlock a 20 ms attempt from another
    // thread still fails, and only the second Unlock frees the mutex.
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
    mutex.Unlock();
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(20); }));
    mutex.Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        const bool locked = mutex.Lock(0);
        if (locked)
            mutex.Unlock();
        return locked;
    }));
}

TEST(CVtMutex, LockWaitsForTheOwnerToUnlock)
{
    CVtMutex mutex;
    CVtEvent locked;
    ASSERT_TRUE(mutex.Lock(0));
    std::thread other([&] {
        if (mutex.Lock(kGenerous)) {
            locked.Set();
            mutex.Unlock();
        }
    });
    mutex.Unlock();
    EXPECT_TRUE(locked.Wait(kGenerous));
    other.join();
}

TEST(CVtMutex, InitialOwnerOwnsTheNewMutex)
{
    CVtMutex mutex;
    // Create(true) makes the calling thread the owner, so another thread cannot lock the mutex.
    mutex.Create(true);
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
    mutex.Unlock();
}

TEST(CVtMutex, UnlockByANonOwnerThrows)
{
    CVtMutex mutex;
    // Unlocking a mutex that nobody holds throws, and so does unlocking from a thread that is not
    // the owner.
    const auto free = CatchChain([&] { mutex.Unlock(); });
    ASSERT_EQ(free.messages.size(), 1u);
    EXPECT_EQ(free.messages[0].rfind("Error releasing mutex: ", 0), 0u) << free.messages[0];
    EXPECT_EQ(free.functions[0], "Vt::CVtMutex::Unlock");
    EXPECT_EQ(free.files[0], "vtmutex");

    ASSERT_TRUE(mutex.Lock(0));
    const auto other = OnOtherThread([&] { return ThrownMessages([&] { mutex.Unlock(); }); });
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].rfind("Error releasing mutex: ", 0), 0u);
    mutex.Unlock();
}

TEST(CVtMutex, AbandonedMutexPassesToTheNextLockerWithAnError)
{
    CVtMutex mutex;
    // The thread locks and then ends without unlocking, which leaves the mutex abandoned.
    std::thread([&] { mutex.Lock(0); }).join();
    // The next Lock throws a three-level chain but still gets the mutex, as the check below shows.
    const auto thrown = CatchChain([&] { mutex.Lock(kGenerous); });
    EXPECT_EQ(thrown.messages,
              (std::vector<std::string>{"Error locking mutex",
                                        "Error waiting for signal of waiting object",
                                        "Thread has finished without releasing the mutex"}));
    EXPECT_EQ(thrown.functions[0], "Vt::CVtMutex::Lock");
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); })); // the waiter owns it now
    mutex.Unlock();
    EXPECT_TRUE(mutex.Lock(0)); // and it is an ordinary mutex again
    mutex.Unlock();
}

} // namespace
} // namespace Vt
