#include "CRateMeter.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace Vt::Kelvane {
namespace {

constexpr int64_t kMs = 1'000'000;

// Events of the steady clock at the times the test drives: each comes at its own time.
void Add(CRateMeter& meter, int64_t time)
{
    meter.Add(time, time);
}

// Adds events at period nanoseconds from start, each moved by up to a fiftieth of the period
// either way; answers the time of the last one.
int64_t AddSteady(CRateMeter& meter, int64_t start, int64_t period, int count)
{
    int64_t time = start;
    for (int64_t i = 0; i < count; ++i) {
        time = start + i * period + (i * 7919 % 9 - 4) * period / 200;
        Add(meter, time);
    }
    return time;
}

// At any moment between a steady stream's events the rate is its pace: also at one event a
// second, and at rates whose window holds more events than the ring.
TEST(CRateMeter, ReadsThePaceBetweenTheEvents)
{
    for (const double fps : {30.0, 6.0, 1.5, 1.0, 29.97, 400.0}) {
        SCOPED_TRACE(fps);
        CRateMeter meter;
        const auto period = static_cast<int64_t>(1e9 / fps);
        const int64_t last = AddSteady(meter, 5000 * kMs, period, static_cast<int>(10 * fps));
        for (int quarter = 0; quarter < 4; ++quarter) {
            const double rate = meter.Rate(last + quarter * period / 4);
            EXPECT_NEAR(rate, fps, fps < 100 ? fps / 8 : fps / 100) << quarter;
        }
    }
}

// A 1 s exposure with its readout: one event a little more than a second after the other,
// read every 50 ms, is about 1 every time, never 0.
TEST(CRateMeter, OneEventASecondReadsAboutOneThroughout)
{
    CRateMeter meter;
    constexpr int64_t kPeriod = 1030 * kMs;
    for (int64_t event = 0; event < 5; ++event) {
        Add(meter, event * kPeriod);
        for (int64_t now = event * kPeriod; event > 0 && now < (event + 1) * kPeriod;
             now += 50 * kMs)
            EXPECT_NEAR(meter.Rate(now), 1e9 / kPeriod, 0.01) << event << ", " << now;
    }
}

// A stream that stops delivering reads 0 once a window has passed since its last event, and
// its rate is again the pace from the second event after it resumed.
TEST(CRateMeter, StalledStreamReadsZero)
{
    CRateMeter meter;
    const int64_t last = AddSteady(meter, 0, 1000 * kMs / 30, 90);
    EXPECT_NEAR(meter.Rate(last + 500 * kMs), 30.0, 1.0);
    EXPECT_EQ(meter.Rate(last + CRateMeter::kWindow), 0.0);
    EXPECT_EQ(meter.Rate(last + 60'000 * kMs), 0.0);
    // Resumed: the gap is no interval of the new run.
    const int64_t resumed = last + 5000 * kMs;
    Add(meter, resumed);
    EXPECT_EQ(meter.Rate(resumed), 0.0);
    Add(meter, resumed + 100 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(resumed + 150 * kMs), 10.0);
}

// Events that come in bunches (a thread held back, then let run) read their mean rate.
TEST(CRateMeter, BunchedEventsReadTheirMeanRate)
{
    CRateMeter meter;
    int64_t last = 0;
    for (int64_t bunch = 0; bunch < 30; ++bunch) // three events within 2 ms every 100 ms
        for (int64_t i = 0; i < 3; ++i)
            Add(meter, last = bunch * 100 * kMs + i * kMs);
    for (const int64_t after : {0, 10, 50, 99})
        EXPECT_NEAR(meter.Rate(last + after * kMs), 30.0, 3.0) << after;
}

TEST(CRateMeter, NeedsTwoEventsOfOneRun)
{
    CRateMeter meter;
    EXPECT_EQ(meter.Rate(0), 0.0);
    Add(meter, 100 * kMs);
    EXPECT_EQ(meter.Rate(100 * kMs), 0.0);
    Add(meter, 100 * kMs); // no interval
    EXPECT_EQ(meter.Rate(100 * kMs), 0.0);
    Add(meter, 200 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(200 * kMs), 10.0);
    // A restart forgets what came before; the new run counts from its second event.
    meter.Restart();
    EXPECT_EQ(meter.Rate(200 * kMs), 0.0);
    Add(meter, 250 * kMs);
    EXPECT_EQ(meter.Rate(250 * kMs), 0.0);
    Add(meter, 275 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(275 * kMs), 40.0);
    // A clock that starts again lower ends the run at its first event.
    meter.Add(5 * kMs, 300 * kMs);
    EXPECT_EQ(meter.Rate(300 * kMs), 0.0);
    meter.Add(55 * kMs, 350 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(350 * kMs), 20.0);
}

// Events of a clock of their own (a camera's time stamps): their intervals make the rate, and
// the moment they came on the reading clock tells when they stalled.
TEST(CRateMeter, EventsOfAnotherClock)
{
    CRateMeter meter;
    constexpr int64_t kStamps = 7'000'000 * kMs; // the camera's clock runs far from the host's
    // Stamped every 40 ms, arriving 30 to 50 ms apart.
    for (int64_t i = 0; i < 20; ++i)
        meter.Add(kStamps + i * 40 * kMs, i * 40 * kMs + (i % 2) * 10 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(19 * 40 * kMs + 20 * kMs), 25.0);
    EXPECT_EQ(meter.Rate(19 * 40 * kMs + 10 * kMs + CRateMeter::kWindow), 0.0);
}

// One thread adds while another reads (ThreadSanitizer checks this test for races): every rate
// read is one the events can give.
TEST(CRateMeter, ReadWhileAdding)
{
    CRateMeter meter;
    std::atomic<int64_t> clock{0}; // driven by the adding thread
    std::thread writer([&] {
        for (int64_t i = 0; i < 20000; ++i) {
            Add(meter, i * 10 * kMs);
            clock.store(i * 10 * kMs);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const double rate = meter.Rate(clock.load());
        EXPECT_TRUE(rate == 0.0 || (rate > 99.9 && rate < 100.1)) << rate;
    }
    writer.join();
    EXPECT_NEAR(meter.Rate(clock.load()), 100.0, 0.01);
}

} // namespace
} // namespace Vt::Kelvane
