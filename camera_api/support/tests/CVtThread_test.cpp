/*
 * Tests CVtThread. Start runs a callable on a new thread with a given name and an optional stack
 * size, Wait and GetExitCode report when it ends and what it returned, and Current finds the
 * running CVtThread from inside its body. Finished threads also act as signalled objects for
 * CVtWaitObject group waits.
 */
#include "CVtThread.h"

#include <cstring>
#include <stdexcept>

#include <pthread.h>

#include <gtest/gtest.h>

#include "Vt/CVtEvent.h"

namespace Vt {
namespace {

constexpr int kGenerous = 10000;

TEST(CVtThread, RunsANamedBodyAndKeepsItsExitCode)
{
    CVtThread thread;
    CVtEvent proceed;
    std::string name;
    size_t stackBytes = 0;
    const CVtThread* current = nullptr;
    // Linux keeps at most 15 characters of a thread name, so the name read back is cut to
    // "receive-thread-"; the last argument asks for a 0x80000-byte stack, which the body compares
    // with its actual size.
    ASSERT_TRUE(thread.Start(
        "receive-thread-of-camera",
        [&] {
            current = CVtThread::Current();
            char text[16] = {};
            pthread_getname_np(pthread_self(), text, sizeof text);
            name = text;
            pthread_attr_t attributes;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &stackBytes);
                pthread_attr_destroy(&attributes);
            }
            // The body blocks here so that the checks below see the thread still running.
            proceed.Wait(kGenerous);
            return 6u;
        },
        0x80000));
    unsigned code = 0;
    EXPECT_FALSE(thread.GetExitCode(&code)); // still running
    EXPECT_FALSE(thread.Wait(0));
    thread.SetPriority(CVtThread::EPriority::TimeCritical); // refused without privileges
    proceed.Set();
    ASSERT_TRUE(thread.Wait(kGenerous));
    ASSERT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(name, "receive-thread-");
    EXPECT_GE(stackBytes, 0x80000u);
    EXPECT_EQ(current, &thread);
    EXPECT_EQ(CVtThread::Current(), nullptr); // a thread it did not start
    thread.Close();
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

TEST(CVtThread, ThreadsAreWaitedOnTogether)
{
    CVtThread threads[3];
    CVtEvent proceed;
    for (auto& thread : threads)
        ASSERT_TRUE(thread.Start("worker", [&] { return proceed.Wait(kGenerous) ? 0u : 1u; }));
    // All three workers block on the manual event, so a zero timeout returns -1; once the event is
    // set, all of them finish and WaitAll returns 0, and finished threads stay signalled for the
    // WaitAny that follows.
    EXPECT_EQ(CVtWaitObject::WaitAll(&threads[0], &threads[1], &threads[2], 0), -1);
    proceed.Set();
    EXPECT_EQ(CVtWaitObject::WaitAll(&threads[0], &threads[1], &threads[2], kGenerous), 0);
    EXPECT_EQ(CVtWaitObject::WaitAny(&threads[2], &threads[0], 0), 0);
}

TEST(CVtThread, AnExceptionEndsOnlyTheThread)
{
    CVtThread thread;
    ASSERT_TRUE(thread.Start("failing", []() -> unsigned { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(thread.Wait(kGenerous));
    unsigned code = 0;
    ASSERT_TRUE(thread.GetExitCode(&code));
    // The exception does not reach the test process; the thread ends with kExceptionExitCode
    // instead.
    EXPECT_EQ(code, CVtThread::kExceptionExitCode);
    // The object starts a new thread after the old one.
    ASSERT_TRUE(thread.Start("again", [] { return 3u; }));
    ASSERT_TRUE(thread.Wait(kGenerous));
    ASSERT_TRUE(thread.GetExitCode(&code));
    EXPECT_EQ(code, 3u);
}

} // namespace
} // namespace Vt
