/*
 * Checks the GUID text round trip: the all-zero default, the text variants the parser accepts, the
 * ones it refuses with a standard exception, that a refused assignment leaves the value alone, and
 * field-by-field equality.
 */
#include "Vt/Interop/Runtime30/CGuid.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using Vt::Interop::Runtime30::CGuid;

namespace {

constexpr const char* kUpper = "{491260D2-0D75-4CCD-A2C5-46428B450B66}";

TEST(CGuid, DefaultIsZeroAndPrintsZeroText)
{
    const CGuid zero;
    EXPECT_EQ(zero.ToString(), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(zero == CGuid("{00000000-0000-0000-0000-000000000000}"));
}

// Every form must parse to the same bytes and print as the upper-case compact text; the brace-less
// and trailing-text forms pass because sscanf stops counting after its eleventh number.
TEST(CGuid, AcceptedTextForms)
{
    const struct {
        const char* text;
    } cases[] = {
        {"{491260D2-0D75-4CCD-A2C5-46428B450B66}"},
        {"{491260d2-0d75-4ccd-a2c5-46428b450b66}"},             // lower case
        {"{491260D2 - 0D75 - 4CCD - A2C5 - 46428B450B66}"},     // blanks around hyphens
        {"{491260D2-0D75-4CCD-A2C5-46428B450B66"},              // no closing brace
        {"{491260D2-0D75-4CCD-A2C5-46428B450B66} and more"},    // text after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CGuid guid(c.text);
        EXPECT_EQ(guid.ToString(), kUpper);
        EXPECT_TRUE(guid == CGuid(kUpper));
    }
}

TEST(CGuid, RefusedTextsThrowStandardException)
{
    // In the ten-number text the sixth pair of the last group meets the brace, so the count stops
    // at 10; null is refused before any scan.
    const char* cases[] = {
        "491260D2-0D75-4CCD-A2C5-46428B450B66}", // no opening brace
        "{491260D2-0D75-4CCD-A2C5-46428B450B}",  // only ten numbers
        "",
        nullptr,
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text == nullptr ? "null" : text);
        try {
            const CGuid guid(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Error creating GUID");
        }
    }
}

TEST(CGuid, FailedAssignmentKeepsTheBytes)
{
    CGuid guid(kUpper);
    // The scan stops after three numbers and throws, so the old bytes remain; from offset 20 the
    // printed text starts at the unchanged A2C5 group.
    EXPECT_THROW(guid = "{11111111-2222-3333-zz", std::exception);
    char text[40];
    guid.ToString(text);
    EXPECT_STREQ(text + 20, "A2C5-46428B450B66}");
}

TEST(CGuid, LastByteDecidesEquality)
{
    const CGuid a("{491260D2-0D75-4CCD-A2C5-46428B450B66}");
    const CGuid b("{491260D2-0D75-4CCD-A2C5-46428B450B67}");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    CGuid c;
    c = b;
    EXPECT_TRUE(c == b);
    EXPECT_FALSE(c != b);
}

} // namespace
