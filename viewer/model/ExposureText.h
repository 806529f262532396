#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The texts of the control window's camera-setting controls: the exposure and frame-rate boxes,
// the exposure display, the status line's frame rate, and the denoise table.
// Numbers are written as the viewer writes doubles everywhere: up to 15 significant digits, no
// trailing zeros, ASCII digits and the decimal separator passed in (the current locale's).
namespace Vt::KelvaneView {

// The number part (the leading run of digits, blanks, "." and ",") and the rest, the unit part.
struct SSplitText
{
    std::string number;
    std::string unit;
};
SSplitText splitString(std::string_view text);

// How a box's text was taken.
struct EBoxInput
{
    enum ID : int { Ok = 0, Format = 1, Overflow = 2, Unit = 3 };
};

struct SBoxNumber
{
    EBoxInput::ID result = EBoxInput::Format;
    double value = 0.0;
};
// The number part of a box: every "," counts as ".", then digits with at most one decimal
// point, white space around them allowed. Nothing, a second point, a blank inside or any other
// character is Format; a number beyond the double range is Overflow; one too small for a double
// is Ok with the nearest denormal or 0.
SBoxNumber ParseBoxNumber(std::string_view numberPart);

// An exposure unit and its factor in seconds.
struct SExposureUnit
{
    const char* name;
    double factor;
};
inline constexpr std::array<SExposureUnit, 4> kExposureUnits = {
    {{"s", 1.0}, {"ms", 0.001}, {"us", 0.000001}, {"ns", 0.000000001}}};
// The unit of a unit part: empty or white space only is "ms"; otherwise lower-cased with every
// blank removed and looked up. Unknown units give nothing.
std::optional<SExposureUnit> ExposureUnit(std::string_view unitPart);

// The exposure box's text taken on Enter.
struct SExposureInput
{
    EBoxInput::ID result = EBoxInput::Format;
    double seconds = 0.0; // the number times the unit's factor
    SExposureUnit unit = kExposureUnits[1];
};
// The number is checked first (Format, Overflow), then the unit (Unit).
SExposureInput ParseExposureBox(std::string_view text);

// The exposure box after Enter: seconds / the unit's factor, rounded to 2 decimals, a blank and
// the unit.
std::string ExposureBoxText(double seconds, const SExposureUnit& unit,
                            std::string_view decimalPoint);
// The exposure box after a track-bar move: "us" below 999.999 us, else "ms" below 999.999 ms,
// else "s" below 999.999 s, else "ks"; 3 decimals.
std::string WriteInExposureBox(double seconds, std::string_view decimalPoint);
// The status line's "FPS: " text: the received rate taken as a 32-bit float, 1 decimal.
std::string StatusLineFps(double receivedRate, std::string_view decimalPoint);

// The frame-rate track-bar position for a number typed into the frame-rate box: the number plus
// 0.5, truncated, when that lies within [minimum, maximum]; nothing otherwise (also for NaN and
// numbers no int can hold).
std::optional<int> FrameRatePosition(double number, int minimum, int maximum);

// Rounds to the given decimals (0 to 15), halves to even on the scaled value; magnitudes of
// 1e16 and more are returned as they are.
double RoundHalfEven(double value, int decimals);
// A double as the viewer writes it (see above); "NaN", "Infinity" and "-Infinity" for the
// non-finite values, "0" for both zeros.
std::string FormatNumber(double value, std::string_view decimalPoint);

// The denoise list: its texts in list order and the denoise mode each sends to the camera.
struct SDenoiseEntry
{
    const char* text;
    int mode;
};
inline constexpr std::array<SDenoiseEntry, 3> kDenoiseEntries = {
    {{"None", 0}, {"Medium", 2}, {"High", 6}}};
// The mode of a list index; nothing for an index outside the list (-1: no selection).
std::optional<int> DenoiseMode(int index);
// The list index of a mode; -1 (no selection) for a mode the list has no row for.
int DenoiseIndex(int mode);

} // namespace Vt::KelvaneView
