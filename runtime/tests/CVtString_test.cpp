/*
 * Checks the string type's handling of null input, number formatting, replacement and assigning or
 * appending from itself, reading results back as C strings.
 */
#include "Vt/CVtString.h"

#include <locale>
#include <string>

#include <gtest/gtest.h>

using Vt::CVtString;

namespace {

TEST(CVtString, NullAndEmpty)
{
    // A null C string gives a valid empty string of one-byte elements; assigning or appending null
    // leaves it empty.
    CVtString s(nullptr);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_STREQ(s.ToCString(), "");
    EXPECT_EQ(s.GetElementSize(), 1u);
    EXPECT_TRUE(s.IsValid());

    CVtString t("abc");
    t = static_cast<const char*>(nullptr);
    EXPECT_STREQ(t.ToCString(), "");
    t << static_cast<const char*>(nullptr);
    EXPECT_STREQ(t.ToCString(), "");
}

TEST(CVtString, AppendsNumbers)
{
    const struct {
        double value;
        const char* text;
    } doubles[] = {{0.5, "0.5"}, {100.0, "100"}, {1234567.0, "1.23457e+06"}, {-0.25, "-0.25"}};
    // Doubles print with six significant digits and no trailing zeros, in exponent form when
    // needed, so 1234567 becomes 1.23457e+06.
    for (const auto& c : doubles) {
        CVtString s;
        s << c.value;
        EXPECT_STREQ(s.ToCString(), c.text);
    }
    CVtString s("n=");
    s << 0u << "," << 4294967295u << "," << 18446744073709551615ul;
    EXPECT_STREQ(s.ToCString(), "n=0,4294967295,18446744073709551615");
}

// A comma decimal point and groups of three, so a locale-aware format would print 0,5 and 1,234.
struct SCommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(CVtString, NumbersIgnoreTheGlobalLocale)
{
    // The locale owns the facet; the old global locale comes back before the check, so later tests
    // format with it.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new SCommaDecimal));
    CVtString s;
    s << 0.5 << " " << 1234u;
    std::locale::global(previous);
    EXPECT_STREQ(s.ToCString(), "0.5 1234");
}

TEST(CVtString, Replace)
{
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"Software/Veltano/VtKelvane", "/", "\\", "Software\\Veltano\\VtKelvane"},
        {"aaa", "aa", "b", "ba"},        // left to right, no overlap
        {"aaa", "a", "aa", "aaaaaa"},    // inserted text is not searched again
        {"abc", "x", "y", "abc"},        // no occurrence
        {"abc", nullptr, "y", "abc"},    // null pattern
        {"abc", "b", nullptr, "abc"},    // null replacement
        {"abc", "", "y", "abc"},         // empty pattern ends at once
        {"text\r\n", "\n", "", "text\r"}, // a carriage return stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const CVtString s(c.text);
        // Replace returns a new string and leaves the original unchanged.
        EXPECT_STREQ(s.Replace(c.from, c.to).ToCString(), c.expected);
        EXPECT_STREQ(s.ToCString(), c.text);
    }
}

TEST(CVtString, AssignmentAndConcatenation)
{
    CVtString a("left");
    const CVtString b = a + " right";
    EXPECT_STREQ(a.ToCString(), "left");
    EXPECT_STREQ(b.ToCString(), "left right");
    EXPECT_STREQ((a + b).ToCString(), "leftleft right");
    EXPECT_STREQ((a + static_cast<const char*>(nullptr)).ToCString(), "left");

    CVtString& self = a;
    a = self;
    EXPECT_STREQ(a.ToCString(), "left");
    a << self;
    EXPECT_STREQ(a.ToCString(), "leftleft");
    // The source points into a's own buffer, at the second left of leftleft, so assignment must
    // read it before overwriting.
    a = a.ToCString() + 4;
    EXPECT_STREQ(a.ToCString(), "left");
    EXPECT_EQ(a.Length(), 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(a.GetDataPtr())), "left");
}

} // namespace
