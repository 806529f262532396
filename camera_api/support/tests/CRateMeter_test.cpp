#include "CRateMeter.h"

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace Vt::Kelvane {
namespace {

constexpr int64_t kMs = 1'000'000;

// Adds events at period nanoseconds from start, each moved by up to an eighth of the period
// either way.
void AddSteady(CRateMeter& meter, int64_t start, int64_t period, int count)
{
    for (int64_t i = 0; i < count; ++i)
        meter.Add(start + i * period + (i * 7919 % 9 - 4) * period / 32);
}

TEST(CRateMeter, MeasuresOverAboutTheLastSecond)
{
    struct SCase
    {
        double fps;
        int frames;
    };
    // Up to rates whose second holds more events than the ring.
    for (const SCase c : {SCase{30, 100}, {6, 20}, {1.5, 10}, {29.97, 1000}, {400, 2000}}) {
        CRateMeter meter;
        AddSteady(meter, 5000 * kMs, static_cast<int64_t>(1e9 / c.fps), c.frames);
        EXPECT_NEAR(meter.Rate(), c.fps, c.fps < 100 ? 1.0 : c.fps / 100) << c.fps;
    }
    // A rate that changes shows the new one once a second has passed.
    CRateMeter meter;
    AddSteady(meter, 0, 1000 * kMs / 50, 100);
    AddSteady(meter, 2000 * kMs, 1000 * kMs / 10, 12);
    EXPECT_NEAR(meter.Rate(), 10.0, 1.0);
}

TEST(CRateMeter, NeedsTwoEventsOfOneRun)
{
    CRateMeter meter;
    EXPECT_EQ(meter.Rate(), 0.0);
    meter.Add(100 * kMs);
    EXPECT_EQ(meter.Rate(), 0.0);
    meter.Add(100 * kMs); // no interval
    EXPECT_EQ(meter.Rate(), 0.0);
    meter.Add(200 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(), 10.0);
    // A restart forgets what came before; the new run counts from its second event.
    meter.Restart();
    EXPECT_EQ(meter.Rate(), 0.0);
    meter.Add(250 * kMs);
    EXPECT_EQ(meter.Rate(), 0.0);
    meter.Add(275 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(), 40.0);
    // A clock that starts again lower ends the run at its first event.
    meter.Add(5 * kMs);
    EXPECT_EQ(meter.Rate(), 0.0);
    meter.Add(55 * kMs);
    EXPECT_DOUBLE_EQ(meter.Rate(), 20.0);
    // Events more than a second apart make no rate.
    meter.Add(2000 * kMs);
    EXPECT_EQ(meter.Rate(), 0.0);
}

// One thread adds while another reads (ThreadSanitizer checks this test for races): every rate
// read is one the events can give.
TEST(CRateMeter, ReadWhileAdding)
{
    CRateMeter meter;
    std::thread writer([&] {
        for (int64_t i = 0; i < 20000; ++i)
            meter.Add(i * 10 * kMs);
    });
    for (int i = 0; i < 20000; ++i) {
        const double rate = meter.Rate();
        EXPECT_TRUE(rate == 0.0 || (rate > 99.9 && rate < 100.1)) << rate;
    }
    writer.join();
    EXPECT_NEAR(meter.Rate(), 100.0, 0.01);
}

} // namespace
} // namespace Vt::Kelvane
