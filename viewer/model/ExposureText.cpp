/*
 * Parses and formats the texts of the exposure and frame-rate controls. ParseExposureBox splits
 * the text with splitString, then reads the number with ParseBoxNumber and the unit with
 * ExposureUnit. The text writers round with RoundHalfEven and write with FormatNumber, which takes
 * its decimal separator from the caller. The denoise functions map between list rows and camera
 * modes through the table in the header.
 */
#include "ExposureText.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Vt::KelvaneView {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsWhiteSpace(char c)
{
    // Only the ASCII blank, tab, line feed, vertical tab, form feed and carriage return count as
    // white space.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A double as a 32-bit float; beyond the float range it becomes infinite.
float ToFloat(double value)
{
    // Converting a double beyond the float range is undefined behaviour, so such values are mapped
    // to infinity first.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace

SSplitText splitString(std::string_view text)
{
    const auto isNumberChar = [](char c) { return IsDigit(c) || c == ' ' || c == '.' || c == ','; };
    // For example, "12,5 ms" splits into "12,5 " and "ms". A blank inside the number also stays in
    // the number part, which ParseBoxNumber then refuses.
    const auto end = std::find_if_not(text.begin(), text.end(), isNumberChar);
    const auto length = static_cast<size_t>(end - text.begin());
    return {std::string(text.substr(0, length)), std::string(text.substr(length))};
}

SBoxNumber ParseBoxNumber(std::string_view numberPart)
{
    std::string text(numberPart);
    std::replace(text.begin(), text.end(), ',', '.');
    const auto first = std::find_if_not(text.begin(), text.end(), IsWhiteSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsWhiteSpace).base();
    // Empty or white space only: there is no digit to read.
    if (first >= last)
        return {EBoxInput::Format, 0.0};
    // Here first < last, so dereferencing first is valid.
    const std::string_view number(&*first, static_cast<size_t>(last - first));

    // Digits with at most one decimal point; anything else (a blank inside, say) is malformed.
    if (std::count(number.begin(), number.end(), '.') > 1 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return IsDigit(c) || c == '.'; }) ||
        std::none_of(number.begin(), number.end(), IsDigit))
        return {EBoxInput::Format, 0.0};

    double value = 0.0;
    // The fixed format reads no exponent, and the character check above has already refused any
    // "e".
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // Without an exponent only a whole part above 0 can exceed the range; otherwise the
        // number is too small for a double, which counts as 0.
        const std::string_view whole = number.substr(0, number.find('.'));
        // For example, a whole part of 400 digits overflows, while a fraction with hundreds of
        // leading zeros lies below the double range and gives 0.
        if (whole.find_first_not_of('0') != std::string_view::npos)
            return {EBoxInput::Overflow, 0.0};
        return {EBoxInput::Ok, 0.0};
    }
    // Any character that from_chars did not consume makes the text malformed.
    if (error != std::errc() || end != number.data() + number.size())
        return {EBoxInput::Format, 0.0};
    return {EBoxInput::Ok, value};
}

std::optional<SExposureUnit> ExposureUnit(std::string_view unitPart)
{
    // kExposureUnits[1] is "ms".
    if (std::all_of(unitPart.begin(), unitPart.end(), IsWhiteSpace))
        return kExposureUnits[1];
    std::string name;
    // Only ' ' is dropped, so "M S" becomes "ms".
    for (const char c : unitPart)
        if (c != ' ')
            name += ToLowerAscii(c);
    const auto unit = std::find_if(kExposureUnits.begin(), kExposureUnits.end(),
                                   [&](const SExposureUnit& u) { return name == u.name; });
    if (unit == kExposureUnits.end())
        return std::nullopt;
    return *unit;
}

SExposureInput ParseExposureBox(std::string_view text)
{
    const SSplitText parts = splitString(text);
    const SBoxNumber number = ParseBoxNumber(parts.number);
    if (number.result != EBoxInput::Ok)
        return {number.result};
    const std::optional<SExposureUnit> unit = ExposureUnit(parts.unit);
    if (!unit)
        return {EBoxInput::Unit};
    // For example, "2,5 ms" gives 2.5 * 0.001 = 0.0025 seconds, with unit ms.
    return {EBoxInput::Ok, number.value * unit->factor, *unit};
}

std::string ExposureBoxText(double seconds, const SExposureUnit& unit,
                            std::string_view decimalPoint)
{
    // For example, 0.0025 seconds in ms is 2.5, written "2.5 ms" with a point as separator.
    return FormatNumber(RoundHalfEven(seconds / unit.factor, 2), decimalPoint) + " " + unit.name;
}

std::string WriteInExposureBox(double seconds, std::string_view decimalPoint)
{
    constexpr double kLimit = 999.999;
    const auto text = [&](double value, const char* unit) {
        return FormatNumber(RoundHalfEven(value, 3), decimalPoint) + " " + unit;
    };
    // The unit is chosen before rounding. For example, 0.0333 seconds is 33300 us, which is not
    // below the limit, and then 33.3 ms, giving "33.3 ms".
    const double micro = seconds * 1000000.0;
    if (micro < kLimit)
        return text(micro, "us");
    const double milli = seconds * 1000.0;
    if (milli < kLimit)
        return text(milli, "ms");
    if (seconds < kLimit)
        return text(seconds, "s");
    return text(seconds * 0.001, "ks");
}

std::string StatusLineFps(double receivedRate, std::string_view decimalPoint)
{
    // Rounding the float's value instead of the double's can change the last digit. The float
    // nearest 0.05 lies just above it, so 10 times it rounds to 1, giving 0.1. The double 0.05
    // times 10 is exactly 0.5, which rounds to even and gives 0.
    const float rate = ToFloat(receivedRate);
    return "FPS: " + FormatNumber(RoundHalfEven(rate, 1), decimalPoint);
}

std::optional<int> FrameRatePosition(double number, int minimum, int maximum)
{
    // Checked as a double: a number no int can hold must not be converted.
    const double position = std::trunc(number + 0.5);
    // For example, 29.6 gives 30, and -0.3 gives 0 after truncation toward zero. NaN fails both
    // tests and gives nothing.
    if (!(position >= minimum && position <= maximum))
        return std::nullopt;
    return static_cast<int>(position);
}

double RoundHalfEven(double value, int decimals)
{
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // The negated test also returns NaN unchanged; at 1e16 and beyond, a double holds no fraction
    // to round.
    if (!(std::fabs(value) < 1e16))
        return value;
    const double power = kPowers[std::clamp(decimals, 0, 15)];
    // For example, 0.125 to 2 decimals scales to 12.5, which rounds to 12, giving 0.12.
    return std::nearbyint(value * power) / power; // the default rounding: halves to even
}

std::string FormatNumber(double value, std::string_view decimalPoint)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0.0)
        return "0";

    // 15 significant digits: "-d.dddddddddddddde+XXX".
    char buffer[40];
    // %.14e writes one digit before the point and 14 after, which is 15 significant digits,
    // already rounded.
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    const std::string_view scientific(buffer);
    const bool negative = scientific.front() == '-';
    const size_t mantissaStart = negative ? 1 : 0;
    const size_t e = scientific.find('e');
    std::string digits;
    for (size_t i = mantissaStart; i < e; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    // The value is not 0, so a non-zero digit exists and the erase keeps it.
    digits.erase(digits.find_last_not_of('0') + 1);
    const int exponent = std::atoi(buffer + e + 1);

    std::string text = negative ? "-" : "";
    // For example, 1e20 gives the digits "1" and the text "1E+20"; 1.5e-5 gives "1.5E-05".
    if (exponent >= 15 || exponent < -4) {
        text += digits.front();
        if (digits.size() > 1)
            text.append(decimalPoint).append(digits, 1);
        char power[16];
        std::snprintf(power, sizeof power, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return text + power;
    }
    if (exponent < 0)
        return text.append("0").append(decimalPoint).append(-exponent - 1, '0').append(digits);
    const auto whole = static_cast<size_t>(exponent) + 1;
    // For example, 100 has the digit "1" and three whole places, padded to "100". 1234.5 gives
    // "1234", the separator and "5".
    if (digits.size() <= whole)
        return text.append(digits).append(whole - digits.size(), '0');
    return text.append(digits, 0, whole).append(decimalPoint).append(digits, whole);
}

std::optional<int> DenoiseMode(int index)
{
    if (index < 0 || index >= static_cast<int>(kDenoiseEntries.size()))
        return std::nullopt;
    return kDenoiseEntries[static_cast<size_t>(index)].mode;
}

int DenoiseIndex(int mode)
{
    // The first match wins, and the table's modes all differ, so each mode has at most one row.
    for (size_t index = 0; index < kDenoiseEntries.size(); ++index)
        if (kDenoiseEntries[index].mode == mode)
            return static_cast<int>(index);
    return -1;
}

} // namespace Vt::KelvaneView
