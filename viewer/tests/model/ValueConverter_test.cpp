/*
 * Checks that CValueConverter maps integer slider positions to double values and back. A linear
 * mapping spreads the values evenly. A non-linear mapping is logarithmic, or a cubic power curve
 * when a limit makes logarithms fail. The kMappings table drives the shared checks: exact ends, a
 * lossless round trip at every position, strict monotony, and clamping of out-of-range and NaN
 * input. Separate tests cover degenerate limits and a position range as wide as int.
 */
#include "CValueConverter.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using Vt::KelvaneView::CValueConverter;

namespace {

// Special inputs: NaN and infinities must land on an end position, and the int extremes make the
// span pmax - pmin (4294967295) too large for an int.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// One row of the table: the converter's constructor arguments in order, with a name that
// SCOPED_TRACE prints when a check fails.
struct SMapping
{
    const char* name;
    bool linear;
    int pmin, pmax;
    double vmin, vmax;
};

// The track bars of the viewer and the awkward limits a camera range can give.
constexpr SMapping kMappings[] = {
    {"frame rate, linear", true, 1, 30, 1.0, 30.0},
    {"gain, linear", true, 0, 1535, 0.0, 1535.0},
    {"exposure, logarithmic", false, 0, 2000, 1e-5, 1.0},
    {"logarithmic over wide limits", false, 0, 2000, 2e-7, 100.0},
    {"power curve, lower limit 0", false, 0, 2000, 0.0, 1.0},
    {"power curve, negative lower limit", false, 0, 100, -5.0, 5.0},
    {"linear, falling values", true, 0, 100, 10.0, -10.0},
    {"logarithmic, falling values", false, 0, 100, 1.0, 1e-3},
    {"linear, negative positions", true, -50, 50, 0.1, 0.3},
};

TEST(CValueConverter, EveryPositionSurvivesTheRoundTripAndTheEndsAreExact)
{
    for (const SMapping& m : kMappings) {
        SCOPED_TRACE(m.name);
        const CValueConverter converter(m.linear, m.pmin, m.pmax, m.vmin, m.vmax);
        // The ends are compared with EXPECT_EQ, not EXPECT_NEAR: ToValue(pmin) must give vmin bit
        // for bit, even on logarithmic curves where exp(log(x)) would drift.
        EXPECT_EQ(converter.ToValue(m.pmin), m.vmin);
        EXPECT_EQ(converter.ToValue(m.pmax), m.vmax);
        // For a falling mapping such as 10.0 to -10.0, direction is -1, so the monotony check
        // below still asks for a positive product.
        const double direction = m.vmax > m.vmin ? 1.0 : -1.0;
        for (int p = m.pmin; p <= m.pmax; ++p) {
            const double value = converter.ToValue(p);
            // ASSERT stops the inner loop at the first failure, so a bad mapping reports one
            // position instead of up to 2001.
            ASSERT_EQ(converter.ToPosition(value), p) << "value " << value;
            if (p > m.pmin) {
                // Each value must lie strictly beyond its neighbour's. Two positions sharing a
                // value could not both round-trip.
                ASSERT_GT(direction * (value - converter.ToValue(p - 1)), 0.0) << "position " << p;
            }
        }
    }
}

TEST(CValueConverter, NonLinearIsLogarithmicOrAPowerCurveWhereLogarithmsFail)
{
    // Half way is the geometric mean of the limits...
    const CValueConverter logarithmic(false, 0, 2000, 1e-5, 1.0);
    // Worked number: positions 0 to 2000 and values 1e-5 to 1.0 give a log midpoint of exp((ln
    // 1e-5 + ln 1)/2) = sqrt(1e-5), about 0.00316.
    EXPECT_NEAR(logarithmic.ToValue(1000), std::sqrt(1e-5), 1e-12);
    // ...or, with a lower limit of 0, an eighth of the way (a cubic curve).
    const CValueConverter power(false, 0, 2000, 0.0, 1.0);
    // Worked number: position 1000 of 2000 is the fraction 0.5, and 0.5 cubed is 0.125.
    EXPECT_NEAR(power.ToValue(1000), 0.125, 1e-12);
    const CValueConverter linear(true, 0, 2000, 0.0, 1.0);
    EXPECT_NEAR(linear.ToValue(1000), 0.5, 1e-12);
}

TEST(CValueConverter, ValuesOutsideTheLimitsGoToTheNearerEnd)
{
    for (const SMapping& m : kMappings) {
        SCOPED_TRACE(m.name);
        const CValueConverter converter(m.linear, m.pmin, m.pmax, m.vmin, m.vmax);
        // On a falling mapping "below" is +infinity, because the smaller value sits at pmax.
        const double below = m.vmin < m.vmax ? -kInf : kInf;
        EXPECT_EQ(converter.ToPosition(below), m.pmin);
        EXPECT_EQ(converter.ToPosition(-below), m.pmax);
        // One whole span past vmax, on whichever side vmax lies: for 10 to -10 this is -30, which
        // must clamp to pmax.
        EXPECT_EQ(converter.ToPosition(m.vmax + (m.vmax - m.vmin)), m.pmax);
        // NaN has no order with anything, so it is pinned to pmin rather than left to comparisons
        // that are all false.
        EXPECT_EQ(converter.ToPosition(kNaN), m.pmin);
        // Positions outside the range clamp too: five past either end gives that end's exact
        // value.
        EXPECT_EQ(converter.ToValue(m.pmin - 5), m.vmin);
        EXPECT_EQ(converter.ToValue(m.pmax + 5), m.vmax);
    }
    // 0 and negative values have no logarithm: the end of the smaller limit.
    const CValueConverter rising(false, 0, 2000, 1e-5, 1.0);
    EXPECT_EQ(rising.ToPosition(0.0), 0);
    EXPECT_EQ(rising.ToPosition(-1.0), 0);
    const CValueConverter falling(false, 0, 2000, 1.0, 1e-5);
    EXPECT_EQ(falling.ToPosition(0.0), 2000);
}

TEST(CValueConverter, DegenerateLimitsDivideByNothing)
{
    for (const bool linear : {true, false}) {
        SCOPED_TRACE(linear ? "linear" : "non-linear");
        // A single position (7 to 7) gives a zero span. Every value, NaN included, must map to
        // that one position.
        const CValueConverter onePosition(linear, 7, 7, 0.001, 1.0);
        for (const double v : {0.0, 0.001, 0.5, 1.0, 5.0, kNaN})
            EXPECT_EQ(onePosition.ToPosition(v), 7);
        EXPECT_EQ(onePosition.ToValue(7), 0.001);
        // Position 8 lies past the range and still gives vmin.
        EXPECT_EQ(onePosition.ToValue(8), 0.001);

        for (const double limit : {0.0, 0.033, -2.0}) {
            // Equal value limits, including 0 and a negative limit where logarithms fail, give a
            // zero value span.
            const CValueConverter oneValue(linear, 0, 2000, limit, limit);
            for (const int p : {0, 1, 999, 2000})
                EXPECT_EQ(oneValue.ToValue(p), limit);
            for (const double v : {limit, limit + 1.0, kNaN}) {
                const int p = oneValue.ToPosition(v);
                // Any position returned must map back to the single value.
                EXPECT_EQ(oneValue.ToValue(p), limit);
            }
        }
    }
}

TEST(CValueConverter, TheWholeIntRangeDoesNotOverflow)
{
    for (const bool linear : {true, false}) {
        // The full int range: pmax - pmin does not fit an int, so the span must be formed without
        // int overflow.
        const CValueConverter converter(linear, kIntMin, kIntMax, 1e-3, 1.0);
        EXPECT_EQ(converter.ToPosition(1.0), kIntMax);
        EXPECT_EQ(converter.ToPosition(1e-3), kIntMin);
        EXPECT_EQ(converter.ToValue(kIntMax), 1.0);
        // Midpoint round trip: doubles cannot hold every one of 2^32 positions exactly, so a drift
        // of up to 2 is tolerated.
        const int middle = converter.ToPosition(converter.ToValue(0));
        EXPECT_NEAR(middle, 0, 2);
    }
}

} // namespace
