/*
 * Checks the advanced settings helpers: parsing numbers from text boxes, limit checks, region
 * validation and request parsing, mapping the pad position, and devignetting messages. Each test
 * walks a table of cases under SCOPED_TRACE, so a failing row names its input. Several tests
 * preset the output with a sentinel such as 12345 or 7 to show that a failed parse leaves it
 * untouched. The region tests compare CheckRegion, which judges each axis and computes the output
 * size, with ParseRegionRequest, which accepts wider limits and builds an SRegion.
 */
#include "AdvancedSettings.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Vt::KelvaneView::AdvancedSettings;
using Vt::Kelvane::EWhiteImageStatus;
using Vt::KelvaneView::SRegion;

TEST(AdvancedSettings, NumberParsing)
{
    // Each row holds the expected status and value of all three parsers side by side, so one text
    // shows how they differ; "2147483648" is Ok unsigned but Overflow for the other two.
    struct SCase
    {
        const char* text;
        EParse::ID signedResult;
        int signedValue;
        EParse::ID unsignedResult;
        unsigned unsignedValue;
        EParse::ID forIntResult; // the unsigned boxes sent in int form
    };
    // Surrounding spaces, tabs and CR/LF are ignored, and one leading sign and leading zeros are
    // accepted. Inner spaces, trailing letters, decimals and bare signs are Format errors. Digits
    // past the range give Overflow rather than Format, and "-0" parses as 0 even for the unsigned
    // parsers.
    const SCase cases[] = {
        {"+4", EParse::Ok, 4, EParse::Ok, 4, EParse::Ok},
        {" 4 ", EParse::Ok, 4, EParse::Ok, 4, EParse::Ok},
        {"\t7\r\n", EParse::Ok, 7, EParse::Ok, 7, EParse::Ok},
        {"007", EParse::Ok, 7, EParse::Ok, 7, EParse::Ok},
        {"x", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"  ", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"-", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"1 2", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"4x", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"+-4", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"1.0", EParse::Format, 0, EParse::Format, 0, EParse::Format},
        {"-0", EParse::Ok, 0, EParse::Ok, 0, EParse::Ok},
        {"-1", EParse::Ok, -1, EParse::Overflow, 0, EParse::Overflow},
        {"2147483647", EParse::Ok, INT_MAX, EParse::Ok, 2147483647u, EParse::Ok},
        {"2147483648", EParse::Overflow, 0, EParse::Ok, 2147483648u, EParse::Overflow},
        {"-2147483648", EParse::Ok, INT_MIN, EParse::Overflow, 0, EParse::Overflow},
        {"-2147483649", EParse::Overflow, 0, EParse::Overflow, 0, EParse::Overflow},
        {"4294967295", EParse::Overflow, 0, EParse::Ok, 4294967295u, EParse::Overflow},
        {"4294967296", EParse::Overflow, 0, EParse::Overflow, 0, EParse::Overflow},
        {"99999999999999999999999999", EParse::Overflow, 0, EParse::Overflow, 0, EParse::Overflow},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // 12345 is a sentinel: after any non-Ok result the output must still hold it, so the
        // parsers write their output only on success.
        int signedValue = 12345;
        ASSERT_EQ(ParseInt32(c.text, &signedValue), c.signedResult);
        EXPECT_EQ(signedValue, c.signedResult == EParse::Ok ? c.signedValue : 12345);
        unsigned unsignedValue = 12345;
        ASSERT_EQ(ParseUInt32(c.text, &unsignedValue), c.unsignedResult);
        EXPECT_EQ(unsignedValue, c.unsignedResult == EParse::Ok ? c.unsignedValue : 12345u);
        int forInt = 12345;
        ASSERT_EQ(ParseUInt32ForInt(c.text, &forInt), c.forIntResult);
        // ParseUInt32ForInt accepts only 0..INT_MAX. Its expected value reuses the unsigned column
        // cast to int, which is only compared when the result is Ok.
        EXPECT_EQ(forInt, c.forIntResult == EParse::Ok ? int(c.unsignedValue) : 12345);
    }
}

TEST(AdvancedSettings, GetNumberInLimitsKeepsTheResultOnFailure)
{
    struct SCase
    {
        const char* text;
        bool ok;
        int result;
    };
    // The limits -90 and 90 are inclusive: 90 and -90 pass, 91 and -91 fail, and text that does
    // not parse also fails. Every failure leaves 7 in result.
    const SCase cases[] = {
        {"+4", true, 4},  {" 4 ", true, 4}, {"-90", true, -90},
        {"90", true, 90}, {"91", false, 7}, {"-91", false, 7},
        {"x", false, 7},  {"", false, 7},   {"99999999999", false, 7},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        int result = 7;
        EXPECT_EQ(GetNumberInLimits(c.text, &result, -90, 90), c.ok);
        EXPECT_EQ(result, c.result);
    }
}

TEST(AdvancedSettings, RegionCheck)
{
    // red flags the boxes in the order start x, start y, size x, size y, while xValid and yValid
    // judge each axis separately.
    struct SCase
    {
        const char* name;
        SRegionText text;
        bool parsed;
        SRegionBoxes red;
        bool xValid, yValid;
        int outputX, outputY;
    };
    const SRegionBoxes none;
    // The output size is the size divided by the binning, with binning 0 counting as 1 and integer
    // division: 7704/2 = 3852 and 7716/8 = 964. The outputs are still computed when an axis is
    // invalid, as the start x 8 row shows.
    const SCase cases[] = {
        {"start values, binning 0 counts as 1",
         {"0", "0", "7716", "5360", "0", "0"},
         true,
         none,
         true,
         true,
         7716,
         5360},
        {"start x 4, size 7704, binning 2",
         {"4", "0", "7704", "5360", "2", "2"},
         true,
         none,
         true,
         true,
         3852,
         2680},
        {"start x 2",
         {"2", "0", "7704", "5360", "2", "0"},
         true,
         {true, false, false, false},
         false,
         true,
         3852,
         5360},
        {"size x 7716 is no multiple of 96",
         {"0", "0", "7716", "5360", "8", "0"},
         true,
         {false, false, true, false},
         false,
         true,
         964,
         5360},
        {"start y 8 + size y 5356 > 5360",
         {"0", "8", "7716", "5356", "0", "0"},
         true,
         {false, true, false, true},
         true,
         false,
         7716,
         5356},
        {"size y no multiple of 4 x binning",
         {"0", "0", "7716", "5352", "0", "8"},
         true,
         {false, false, false, true},
         true,
         false,
         7716,
         669},
        {"start x 8 + size x 7716 > 7716",
         {"8", "0", "7716", "5360", "0", "0"},
         true,
         {true, false, true, false},
         false,
         true,
         7716,
         5360},
        {"size y above its limit",
         {"0", "0", "7716", "5364", "0", "0"},
         false,
         {false, false, false, true},
         false,
         false,
         0,
         0},
        {"start x not a number",
         {"x", "0", "7716", "5360", "0", "0"},
         false,
         {true, false, false, false},
         false,
         false,
         0,
         0},
        {"negative start y",
         {"0", "-4", "7716", "5360", "0", "0"},
         false,
         {false, true, false, false},
         false,
         false,
         0,
         0},
        {"no binning selected",
         {"0", "0", "7716", "5360", "", "0"},
         false,
         none,
         false,
         false,
         0,
         0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SRegionCheck check = CheckRegion(c.text);
        EXPECT_EQ(check.parsed, c.parsed);
        EXPECT_EQ(check.red, c.red);
        EXPECT_EQ(check.xValid, c.xValid);
        EXPECT_EQ(check.yValid, c.yValid);
        // The outputs are compared only for rows that parse.
        if (c.parsed) {
            EXPECT_EQ(check.outputX, c.outputX);
            EXPECT_EQ(check.outputY, c.outputY);
        }
        // The button is enabled only when the region parses and both axes are valid.
        EXPECT_EQ(check.ButtonEnabled(), c.parsed && c.xValid && c.yValid);
    }
}

TEST(AdvancedSettings, RegionRequestUsesTheSetLimits)
{
    // red is reused across every call below, and each expectation is exact. So ParseRegionRequest
    // must reset all four flags on each call, not add to them: the last refused row expects none
    // right after a row that set all four. SRegion takes the sizes first, then the starts, then
    // the two binning values.
    SRegionBoxes red;
    // The set limits are wider than the check's: size y 5364 and start x 7460 pass.
    EXPECT_EQ(ParseRegionRequest({"7460", "5212", "7716", "5364", "0", "8"}, &red),
              (SRegion{7716, 5364, 7460, 5212, 0, 8}));
    // A request that is accepted flags no box.
    EXPECT_EQ(red, SRegionBoxes{});

    // Each refused row pushes one field past the set limits and expects only its box to be red.
    // Four non-numbers flag all four boxes, while an empty binning refuses the request without
    // flagging any.
    const struct
    {
        SRegionText text;
        SRegionBoxes red;
    } refused[] = {
        {{"7464", "0", "7716", "5360", "0", "0"}, {true, false, false, false}},
        {{"0", "5216", "7716", "5360", "0", "0"}, {false, true, false, false}},
        {{"0", "0", "252", "5360", "0", "0"}, {false, false, true, false}},
        {{"0", "0", "7716", "148", "0", "0"}, {false, false, false, true}},
        {{"a", "b", "c", "d", "0", "0"}, {true, true, true, true}},
        {{"0", "0", "7716", "5360", "", "0"}, {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text.startX + " " + c.text.startY + " " + c.text.sizeX + " " + c.text.sizeY);
        EXPECT_FALSE(ParseRegionRequest(c.text, &red));
        EXPECT_EQ(red, c.red);
    }
}

TEST(AdvancedSettings, PadPositionCornersAndRange)
{
    // Mouse positions map to pad values as x = mouseX - 90 and y = 90 - mouseY, so (0,0) gives
    // (-90, 90) and (90,90) gives (0,0). InRange fails once either value leaves -90..90, for
    // example mouseX 181 gives 91.
    const struct
    {
        int mouseX, mouseY;
        SPadPosition position;
        bool inRange;
    } cases[] = {
        {0, 0, {-90, 90}, true},   {180, 180, {90, -90}, true}, {90, 90, {0, 0}, true},
        {181, 90, {91, 0}, false}, {90, -1, {0, 91}, false},    {-5, 200, {-95, -110}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mouseX) + ", " + std::to_string(c.mouseY));
        EXPECT_EQ(PadPosition(c.mouseX, c.mouseY), c.position);
        EXPECT_EQ(PadPosition(c.mouseX, c.mouseY).InRange(), c.inRange);
    }
}

TEST(AdvancedSettings, DevignettingMessages)
{
    // Timeout, InProgress, None and a raw value cast to the enum all fall back to this text.
    const std::string unexpected = "Devignetting could not be applied. Unexpected results";
    const struct
    {
        EWhiteImageStatus::ID status;
        std::string message;
    } cases[] = {
        {EWhiteImageStatus::Done, "Devignetting done. The devignetting will be lost if the "
                                  "resolution is changed or VtVistra is restarted!"},
        {EWhiteImageStatus::UnderExposed,
         "Devignetting could not be applied. The current Image is under-exposed."},
        {EWhiteImageStatus::OverExposed,
         "Devignetting could not be applied. The current Image is over-exposed."},
        {EWhiteImageStatus::NotAvailable,
         "Devignetting is not available in this camera mode (e.g. HDR mode)."},
        {EWhiteImageStatus::CreationFailed,
         "Devignetting could not be applied, there was a timeout in image creation."},
        {EWhiteImageStatus::Timeout, unexpected},
        {EWhiteImageStatus::InProgress, unexpected},
        {EWhiteImageStatus::None, unexpected},
        {EWhiteImageStatus::ID(7), unexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        EXPECT_EQ(DevignettingMessage(c.status), c.message);
    }
}

} // namespace
