#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CameraRegion.h"
#include "Vt/Kelvane/EWhiteImageStatus.h"

// The logic of the advanced settings window that needs no widgets: number parsing, the region
// of interest, the stabiliser pad and the devignetting messages.
namespace Vt::KelvaneView::AdvancedSettings {

// Outcome of parsing a decimal number.
struct EParse
{
    enum ID { Ok = 0, Overflow = 1, Format = 2 };
};

// Decimal integers: blanks (tab to carriage return, space) around, an optional leading "+" or
// "-", at least one digit. A number outside the type's range is an overflow, also a negative one
// for the unsigned type ("-0" is 0).
EParse::ID ParseInt32(std::string_view text, int* value);
EParse::ID ParseUInt32(std::string_view text, unsigned* value);
// An unsigned 32-bit box whose number goes to the camera in int form: a number above INT_MAX
// counts as an overflow, so it never arrives as a negative value.
EParse::ID ParseUInt32ForInt(std::string_view text, int* value);

// A signed 32-bit number within [minimum, maximum]: true with *result set; false, with *result
// unchanged, when the text is no such number. The caller colours the box by the answer.
bool GetNumberInLimits(std::string_view text, int* result, int minimum, int maximum);

// The region-of-interest boxes: start and size of each side and the two binning boxes' texts.
struct SRegionText
{
    std::string startX, startY, sizeX, sizeY, binningX, binningY;
};

// Which of the four number boxes show red.
struct SRegionBoxes
{
    bool startX = false, startY = false, sizeX = false, sizeY = false;
    bool operator==(const SRegionBoxes&) const = default;
};

// The region check run on every change of a box: box colours, the output size of each side and
// whether "Set Resolution/ROI" may be used.
struct SRegionCheck
{
    bool parsed = false; // all six boxes held numbers in their limits
    SRegionBoxes red;    // boxes shown red
    bool xValid = false; // the x side's output label is black
    bool yValid = false;
    int outputX = 0; // size / binning, when parsed
    int outputY = 0;
    bool ButtonEnabled() const { return parsed && xValid && yValid; }
};

inline constexpr int kRegionWidth = 7716;
inline constexpr int kRegionHeight = 5360;

SRegionCheck CheckRegion(const SRegionText& text);

// The region "Set Resolution/ROI" asks for, within the set button's own limits (wider than the
// check's); the binning values as the boxes show them. *red tells the box colours; none when a
// box failed.
std::optional<SRegion> ParseRegionRequest(const SRegionText& text, SRegionBoxes* red);

// The stabiliser pad: 181 x 181 pixels, its centre the position (0, 0), up positive.
inline constexpr int kPadSize = 181;
inline constexpr int kPadHalf = 90;

struct SPadPosition
{
    int x = 0;
    int y = 0;
    bool InRange() const;
    bool operator==(const SPadPosition&) const = default;
};

SPadPosition PadPosition(int mouseX, int mouseY);

// The plain message the devignetting button shows for a white-image status.
const char* DevignettingMessage(Kelvane::EWhiteImageStatus::ID status);

} // namespace Vt::KelvaneView::AdvancedSettings
