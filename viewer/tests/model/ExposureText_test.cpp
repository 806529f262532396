/*
 * Checks the text helpers behind the exposure and frame-rate boxes. splitString cuts a text into
 * its number and its unit, and ParseBoxNumber and ParseExposureBox turn the text into a value in
 * seconds or an error kind. FrameRatePosition checks a value against a slider range before it
 * becomes an int. The writers format exposures, the status-line rate and plain numbers with a
 * given decimal separator.
 */
#include "ExposureText.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kv = Vt::KelvaneView;
using kv::EBoxInput;

namespace {

TEST(ExposureText, SplitStringTakesTheLeadingDigitsBlanksAndSeparators)
{
    struct SCase
    {
        const char* text;
        const char* number;
        const char* unit;
    };
    // The number part takes leading digits, blanks, dots and commas, including a trailing blank. A
    // minus sign ends it at once, so "-5 ms" is all unit.
    const SCase cases[] = {
        {"33", "33", ""},
        {" 1.5 MS", " 1.5 ", "MS"},
        {"1,5ms", "1,5", "ms"},
        {"-5 ms", "", "-5 ms"},
        {"ms", "", "ms"},
        {"", "", ""},
        {"12.6 FPS", "12.6 ", "FPS"},
        {"1 5 m s", "1 5 ", "m s"},
    };
    for (const SCase& c : cases) {
        const kv::SSplitText split = kv::splitString(c.text);
        EXPECT_EQ(split.number, c.number) << '"' << c.text << '"';
        EXPECT_EQ(split.unit, c.unit) << '"' << c.text << '"';
    }
}

TEST(ExposureText, TheExposureBoxTakesANumberAndAUnit)
{
    struct SCase
    {
        std::string text;
        EBoxInput::ID result;
        double seconds;
        const char* unit;
    };
    // Four hundred nines are far beyond the largest double, about 1.8e308.
    const std::string nines(400, '9');
    // A bare number is taken in milliseconds, units match in any case, and both comma and dot work
    // as the decimal separator; for example "250 us" is 250 x 10^-6 = 0.00025 s. Format covers
    // missing digits, a lone separator, a sign, a blank between digits and two separators. Unit
    // covers unit names that are not accepted, such as min and sec.
    const SCase cases[] = {
        {"33", EBoxInput::Ok, 0.033, "ms"},
        {"1,5 ms", EBoxInput::Ok, 0.0015, "ms"},
        {"1.5ms", EBoxInput::Ok, 0.0015, "ms"},
        {" 1.5 MS", EBoxInput::Ok, 0.0015, "ms"},
        {"1.5 M s", EBoxInput::Ok, 0.0015, "ms"}, // blanks inside the unit are removed
        {"2s", EBoxInput::Ok, 2.0, "s"},
        {"250 us", EBoxInput::Ok, 0.00025, "us"},
        {"100 ns", EBoxInput::Ok, 0.0000001, "ns"},
        {"5.", EBoxInput::Ok, 0.005, "ms"},
        {",5 s", EBoxInput::Ok, 0.5, "s"},
        {"1" + std::string(308, '0') + " s", EBoxInput::Ok, 1e308, "s"},
        // Too small for a double: 0, not an error.
        {"0." + std::string(400, '0') + "1 s", EBoxInput::Ok, 0.0, "s"},
        {"ms", EBoxInput::Format, 0.0, ""},
        {"", EBoxInput::Format, 0.0, ""},
        {"   ", EBoxInput::Format, 0.0, ""},
        {".", EBoxInput::Format, 0.0, ""},
        {"-5 ms", EBoxInput::Format, 0.0, ""},
        {"1 5 ms", EBoxInput::Format, 0.0, ""},
        {"1,5,3 ms", EBoxInput::Format, 0.0, ""},
        {"5 min", EBoxInput::Unit, 0.0, ""},
        {"5 sec", EBoxInput::Unit, 0.0, ""},
        {nines, EBoxInput::Overflow, 0.0, ""},
        {nines + " min", EBoxInput::Overflow, 0.0, ""}, // the number is checked first
        {"1" + std::string(309, '0'), EBoxInput::Overflow, 0.0, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE('"' + c.text.substr(0, 40) + '"');
        const kv::SExposureInput input = kv::ParseExposureBox(c.text);
        ASSERT_EQ(input.result, c.result);
        if (c.result == EBoxInput::Ok) {
            EXPECT_DOUBLE_EQ(input.seconds, c.seconds);
            EXPECT_STREQ(input.unit.name, c.unit);
        }
    }
}

TEST(ExposureText, ANumberTooSmallForADoubleKeepsItsDenormalValue)
{
    // 5 x 10^-323 still fits as a denormal double, above 0 and below the smallest normal value.
    // The 401-digit fraction in the previous test instead rounds to 0.
    const kv::SBoxNumber number = kv::ParseBoxNumber("0." + std::string(322, '0') + "5");
    ASSERT_EQ(number.result, EBoxInput::Ok);
    EXPECT_GT(number.value, 0.0);
    EXPECT_LT(number.value, std::numeric_limits<double>::min());
}

TEST(ExposureText, TheFrameRateBoxPositionIsCheckedBeforeItBecomesAnInt)
{
    constexpr int kIntMax = std::numeric_limits<int>::max();
    struct SCase
    {
        double number;
        int minimum, maximum;
        std::optional<int> position;
    };
    // The value is rounded to the nearest int, with halves going up, and checked against the range
    // while it is still a double. So 1e300, infinity and NaN are refused before any conversion,
    // 2147483646.5 rounds to the int maximum, and 2147483647.5 would be one past it.
    const SCase cases[] = {
        {12.6, 1, 30, 13},
        {12.4, 1, 30, 12},
        {0.5, 1, 30, 1},
        {30.49, 1, 30, 30},
        {30.5, 1, 30, std::nullopt},
        {0.4, 1, 30, std::nullopt},
        {1e300, 1, 30, std::nullopt},
        {std::numeric_limits<double>::infinity(), 1, 30, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), 1, 30, std::nullopt},
        {2147483646.5, 0, kIntMax, kIntMax},
        {2147483647.5, 0, kIntMax, std::nullopt},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(kv::FrameRatePosition(c.number, c.minimum, c.maximum), c.position)
            << c.number << " in " << c.minimum << ".." << c.maximum;

    // The number of the box, unit ignored, ready for the position check.
    const kv::SBoxNumber typed = kv::ParseBoxNumber(kv::splitString("12,6 FPS").number);
    ASSERT_EQ(typed.result, EBoxInput::Ok);
    EXPECT_EQ(typed.value, 12.6);
}

TEST(ExposureText, ExposureTextsRoundHalvesToEvenAndUseTheDecimalSeparator)
{
    struct SCase
    {
        double seconds;
        const char* point;
        const char* text;
    };
    // The unit is chosen from the value, and the number keeps at most three decimals. Exact halves
    // such as 2.0625 and 1.1875 round to the even digit, giving 2.062 and 1.188. ks is the largest
    // unit, so 1e20 s is written as 1E+17 ks.
    const SCase display[] = {
        {0.0004, ".", "400 us"},  {0.0333333, ".", "33.333 ms"}, {2.5, ".", "2.5 s"},
        {1000.0, ".", "1 ks"},    {0.0333333, ",", "33,333 ms"}, {2.5, ",", "2,5 s"},
        {0.5, ".", "500 ms"},     {999.999, ".", "1 ks"},        {0.0, ".", "0 us"},
        {2.0625, ".", "2.062 s"}, {1.1875, ".", "1.188 s"},      {1e20, ".", "1E+17 ks"},
    };
    for (const SCase& c : display)
        EXPECT_EQ(kv::WriteInExposureBox(c.seconds, c.point), c.text) << c.seconds;

    // ExposureBoxText keeps the unit it is given and two decimals, with halves going to the even
    // digit: 0.125 s gives 0.12 and 0.375 s gives 0.38.
    const kv::SExposureUnit ms = kv::kExposureUnits[1], s = kv::kExposureUnits[0];
    EXPECT_EQ(kv::ExposureBoxText(0.033, ms, "."), "33 ms");
    EXPECT_EQ(kv::ExposureBoxText(0.0333333, ms, ","), "33,33 ms");
    EXPECT_EQ(kv::ExposureBoxText(0.125, s, "."), "0.12 s");
    EXPECT_EQ(kv::ExposureBoxText(0.375, s, "."), "0.38 s");
    EXPECT_EQ(kv::ExposureBoxText(0.00025, kv::kExposureUnits[2], "."), "250 us");
}

TEST(ExposureText, TheStatusLineRoundsTheRateAsA32BitFloat)
{
    struct SCase
    {
        double rate;
        const char* point;
        const char* text;
    };
    // 0.25 and 0.75 are exact halves and go to the even digit. 1e300 overflows a 32-bit float, so
    // it reads as Infinity.
    const SCase cases[] = {
        {0.25, ".", "FPS: 0.2"}, {0.35, ".", "FPS: 0.3"}, // as a double 0.35 would give 0.4
        {0.75, ".", "FPS: 0.8"}, {29.95, ".", "FPS: 30"}, {0.85, ".", "FPS: 0.9"},
        {0.25, ",", "FPS: 0,2"}, {0.0, ".", "FPS: 0"},    {1e300, ".", "FPS: Infinity"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(kv::StatusLineFps(c.rate, c.point), c.text) << c.rate;
}

TEST(ExposureText, NumbersAreWrittenWithFifteenSignificantDigits)
{
    struct SCase
    {
        double value;
        const char* text;
    };
    // Numbers get fifteen significant digits with trailing zeros dropped. From 1e15 upward and
    // below 1e-4 they switch to exponent form, with a sign and at least two exponent digits. 0.1 +
    // 0.2 shows as 0.3 because its error lies past the fifteenth digit.
    const SCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {-2.25, "-2.25"},
        {100.0, "100"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {1234567890123456.0, "1.23456789012346E+15"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {-1.5e-7, "-1.5E-07"},
        {1e300, "1E+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(kv::FormatNumber(c.value, "."), c.text) << c.text;
    // The separator is inserted as a whole string, so a two-byte UTF-8 separator works.
    EXPECT_EQ(kv::FormatNumber(-1.5e-7, "\u066B"), "-1\u066B5E-07"); // a separator of two bytes
}

TEST(ExposureText, DenoiseModes)
{
    // Rows 0, 1 and 2 give modes 0, 2 and 6; any other row has no mode.
    EXPECT_EQ(kv::DenoiseMode(0), 0);
    EXPECT_EQ(kv::DenoiseMode(1), 2);
    EXPECT_EQ(kv::DenoiseMode(2), 6);
    EXPECT_EQ(kv::DenoiseMode(-1), std::nullopt);
    EXPECT_EQ(kv::DenoiseMode(3), std::nullopt);
    // Back from the mode; a mode without a row has none.
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(kv::DenoiseIndex(*kv::DenoiseMode(index)), index);
    EXPECT_EQ(kv::DenoiseIndex(1), -1);
}

} // namespace
