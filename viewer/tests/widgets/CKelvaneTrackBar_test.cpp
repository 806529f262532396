/*
 * Tests CKelvaneTrackBar, a slider with an integer position and a converter that maps the position
 * to a value, linear or not, between two limits. Every position change emits ValueChanged at once.
 * DelayedValueChanged comes once, after the configured delay, when a burst of changes has settled,
 * and it carries the last position. A value set through SetConverted reads back exactly from
 * GetConverted until the position is moved by hand or the limits change.
 */
#include "CKelvaneTrackBar.h"

#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using Vt::KelvaneView::CKelvaneTrackBar;
using Vt::KelvaneView::CValueConverter;

namespace {

constexpr int kWaitMs = 10000; // generous: the tests also run under sanitizers on a loaded host

// A bar like the exposure bar of the control window, with a short delay.
struct CKelvaneTrackBarTest : ::testing::Test
{
    void SetUp() override
    {
        // Moving to 2000 during setup emits signals. The fixture waits for the delayed one and
        // clears both spies, so each test counts from zero.
        bar.setDelay(20);
        bar.setRange(0, 2000);
        bar.setValue(2000);
        bar.SetConverterLimits(1e-5, 1.0);
        ASSERT_TRUE(delayed.wait(kWaitMs)); // the start-up move settles
        changed.clear();
        delayed.clear();
    }
    // After a settled burst no further delayed signal may follow.
    void ExpectNoLateDelayedSignal()
    {
        const int count = delayed.count();
        // Five delays of 20 ms, 100 ms in all, give any late delayed signal time to arrive.
        QTest::qWait(5 * bar.delay());
        EXPECT_EQ(delayed.count(), count);
    }

    CKelvaneTrackBar bar{"Exposure Time"};
    QSignalSpy changed{&bar, &CKelvaneTrackBar::ValueChanged};
    QSignalSpy delayed{&bar, &CKelvaneTrackBar::DelayedValueChanged};
};

TEST_F(CKelvaneTrackBarTest, ABurstOfChangesGivesOneDelayedSignalWithTheLastPosition)
{
    for (int p = 100; p <= 500; p += 100)
        bar.setValue(p);
    // SetConverted(0.01) moves the position away from 500, so the burst gives six ValueChanged
    // signals and the last one holds the converted position.
    bar.SetConverted(0.01);
    const int last = bar.value();
    ASSERT_EQ(changed.count(), 6);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 100);
    EXPECT_EQ(changed.at(5).at(0).toInt(), last);

    ASSERT_TRUE(delayed.wait(kWaitMs));
    EXPECT_EQ(delayed.count(), 1);
    EXPECT_EQ(delayed.at(0).at(0).toInt(), last);
    ExpectNoLateDelayedSignal();
}

TEST_F(CKelvaneTrackBarTest, SettingThePositionItHasReportsNothing)
{
    bar.setValue(2000);
    bar.SetConverted(1.0);
    bar.setRange(0, 2000);
    // The limits change while the position stays at the maximum, 2000, so the value there becomes
    // 2.0 and no signal fires.
    bar.SetConverterLimits(1e-4, 2.0); // the position stays; only the mapping changes
    EXPECT_EQ(bar.value(), 2000);
    EXPECT_EQ(bar.GetConverted(), 2.0);
    EXPECT_EQ(changed.count(), 0);
    ExpectNoLateDelayedSignal();
}

TEST_F(CKelvaneTrackBarTest, ARangeThatExcludesThePositionMovesItAndReportsTheMove)
{
    // Lowering the maximum below 2000 clamps the position to 1500 and reports it. A range of 1600
    // to 1700 lifts the position to 1600.
    bar.setMaximum(1500);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1500);
    ASSERT_TRUE(delayed.wait(kWaitMs));
    EXPECT_EQ(delayed.at(0).at(0).toInt(), 1500);

    bar.setRange(1600, 1700);
    EXPECT_EQ(bar.value(), 1600);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CKelvaneTrackBarTest, SetConvertedAndGetConvertedAreInverseWithinTheLimits)
{
    struct SLimits
    {
        bool linear;
        int pmin, pmax;
        double vmin, vmax;
    };
    // The cases cover a lower limit of 0, equal limits, a one-position range and reversed limits
    // from 1023 down to 0.
    const SLimits cases[] = {
        {false, 0, 2000, 1e-5, 1.0},  {false, 0, 2000, 0.0, 0.5},   {true, 1, 30, 1.0, 30.0},
        {true, 1, 30, 0.5, 61.7},     {false, 0, 2000, 0.02, 0.02}, {true, 5, 5, 1.0, 9.0},
        {true, 0, 1023, 1023.0, 0.0},
    };
    for (const SLimits& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.vmin << " to " << c.vmax);
        bar.setLinear(c.linear);
        bar.setRange(c.pmin, c.pmax);
        bar.SetConverterLimits(c.vmin, c.vmax);
        const double lo = std::min(c.vmin, c.vmax), hi = std::max(c.vmin, c.vmax);
        for (const double f : {0.0, 0.013, 0.25, 0.5, 0.7071, 1.0}) {
            const double v = lo + f * (hi - lo);
            bar.SetConverted(v);
            // Exact equality holds because the set value is kept, not rebuilt from the rounded
            // position.
            EXPECT_EQ(bar.GetConverted(), v);
            EXPECT_EQ(bar.value(),
                      CValueConverter(c.linear, c.pmin, c.pmax, c.vmin, c.vmax).ToPosition(v));
        }
        // Values outside the limits are clamped to the nearer limit.
        bar.SetConverted(hi + 1.0);
        EXPECT_EQ(bar.GetConverted(), hi);
        bar.SetConverted(lo - 1.0);
        EXPECT_EQ(bar.GetConverted(), lo);
    }
}

TEST_F(CKelvaneTrackBarTest, AMoveOrNewLimitsGiveTheValueOfThePosition)
{
    bar.SetConverted(0.0333);
    const int position = bar.value();
    bar.setValue(position + 1);
    // After a hand move the value comes from the position, even when it returns to the same place.
    bar.setValue(position); // back, but moved by hand: no longer the exact value
    const CValueConverter exposure(false, 0, 2000, 1e-5, 1.0);
    EXPECT_EQ(bar.GetConverted(), exposure.ToValue(position));

    bar.SetConverted(0.0333);
    // New limits keep the position and recompute the value from it under the new mapping.
    bar.SetConverterLimits(1e-5, 2.0);
    EXPECT_EQ(bar.value(), position);
    EXPECT_EQ(bar.GetConverted(), CValueConverter(false, 0, 2000, 1e-5, 2.0).ToValue(position));
}

TEST(CKelvaneTrackBar, RightToLeftGrowsTowardsTheLeft)
{
    for (const bool rightToLeft : {false, true}) {
        CKelvaneTrackBar bar("Focus Control");
        bar.setRange(0, 1023);
        bar.setValue(100);
        bar.setRightToLeft(rightToLeft);
        // Key_Left lowers the position normally but raises it when the bar runs right to left. A
        // fresh bar each pass keeps the two cases apart.
        QTest::keyClick(bar.slider(), Qt::Key_Left);
        EXPECT_EQ(bar.value(), rightToLeft ? 101 : 99) << "right to left: " << rightToLeft;
    }
}

} // namespace
