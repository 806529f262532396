/*
 * Turns the texts of the advanced settings boxes into checked numbers and box colours. ReadNumber
 * does the shared reading into sign and magnitude, and the ParseInt32 family applies each type's
 * range to that. GetNumberInLimits adds a box's own bounds. CheckRegion and ParseRegionRequest
 * build on it for the region of interest, with CheckSide holding the rules for one side. The pad
 * and devignetting helpers are plain mappings.
 */
#include "AdvancedSettings.h"

#include <climits>
#include <cstdint>

namespace Vt::KelvaneView::AdvancedSettings {

namespace {

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The sign and magnitude of a decimal integer text; the magnitude saturates above 2^32.
struct SNumber
{
    bool negative = false;
    uint64_t magnitude = 0;
};

std::optional<SNumber> ReadNumber(std::string_view text)
{
    // Blanks are trimmed at both ends only. A blank between the sign and the digits, or among the
    // digits, fails the digit check below.
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    SNumber number;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign with no digits, an empty text or an all-blank text is a format error.
    if (text.empty())
        return std::nullopt;
    // Capping at 2^33 keeps magnitude * 10 + 9 far from wrapping and still above every limit the
    // callers test. For example, "99999999999" reads as 8589934592, and ParseInt32 then reports
    // Overflow.
    constexpr uint64_t kSaturated = uint64_t{1} << 33;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number.magnitude = number.magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (number.magnitude > kSaturated)
            number.magnitude = kSaturated;
    }
    return number;
}

// One side of the region check: start and size already parsed and within limits.
void CheckSide(int start, int size, int binning, int limit, int sizeStep, bool* startRed,
               bool* sizeRed, bool* valid, int* output)
{
    *valid = true;
    // A start must be a multiple of 4 on both sides.
    if (start % 4 != 0) {
        *startRed = true;
        *valid = false;
    }
    // Running past the limit marks both boxes, since either may be the one to change. For example,
    // start 4 and size 7716 on x give 7720, which is more than 7716.
    if (start + size > limit) {
        *startRed = *sizeRed = true;
        *valid = false;
    }
    // The size must divide by step times binning. On x with binning 2 that step is 24, so 648
    // passes with output 324.
    if (size % (sizeStep * binning) != 0) {
        *sizeRed = true;
        *valid = false;
    }
    *output = size / binning;
}

} // namespace

EParse::ID ParseInt32(std::string_view text, int* value)
{
    const std::optional<SNumber> number = ReadNumber(text);
    if (!number)
        return EParse::Format;
    // A negative number may reach 2^31, one more than INT_MAX. "-2147483648" passes, and negating
    // through int64_t keeps that value in range.
    const uint64_t limit = number->negative ? uint64_t{1} << 31 : uint64_t{INT_MAX};
    if (number->magnitude > limit)
        return EParse::Overflow;
    *value = number->negative ? static_cast<int>(-static_cast<int64_t>(number->magnitude))
                              : static_cast<int>(number->magnitude);
    return EParse::Ok;
}

EParse::ID ParseUInt32(std::string_view text, unsigned* value)
{
    const std::optional<SNumber> number = ReadNumber(text);
    if (!number)
        return EParse::Format;
    // A minus sign is allowed only on zero: "-0" gives 0, and "-1" is Overflow.
    if (number->magnitude > UINT32_MAX || (number->negative && number->magnitude != 0))
        return EParse::Overflow;
    *value = static_cast<unsigned>(number->magnitude);
    return EParse::Ok;
}

EParse::ID ParseUInt32ForInt(std::string_view text, int* value)
{
    unsigned number = 0;
    const EParse::ID result = ParseUInt32(text, &number);
    if (result != EParse::Ok)
        return result;
    // For example, "3000000000" passes ParseUInt32 but exceeds INT_MAX, so it is Overflow.
    if (number > static_cast<unsigned>(INT_MAX))
        return EParse::Overflow;
    *value = static_cast<int>(number);
    return EParse::Ok;
}

bool GetNumberInLimits(std::string_view text, int* result, int minimum, int maximum)
{
    int number = 0;
    // A number outside [minimum, maximum] fails just as unparsable text does, and *result is
    // written only on success.
    if (ParseInt32(text, &number) != EParse::Ok || number < minimum || number > maximum)
        return false;
    *result = number;
    return true;
}

SRegionCheck CheckRegion(const SRegionText& text)
{
    SRegionCheck check;
    int startX = 0, startY = 0, sizeX = 0, sizeY = 0, binningX = 0, binningY = 0;
    // Every box is checked even after another one fails, so all four colours are set together.
    check.red.startX = !GetNumberInLimits(text.startX, &startX, 0, kRegionWidth);
    check.red.sizeX = !GetNumberInLimits(text.sizeX, &sizeX, 0, kRegionWidth);
    check.red.startY = !GetNumberInLimits(text.startY, &startY, 0, kRegionHeight);
    check.red.sizeY = !GetNumberInLimits(text.sizeY, &sizeY, 0, kRegionHeight);
    // The binning boxes have no colour of their own. A failed or negative binning only leaves
    // parsed false.
    const bool binningParsed = ParseInt32(text.binningX, &binningX) == EParse::Ok &&
                               ParseInt32(text.binningY, &binningY) == EParse::Ok &&
                               binningX >= 0 && binningY >= 0;
    check.parsed = binningParsed &&
                   !(check.red.startX || check.red.sizeX || check.red.startY || check.red.sizeY);
    // On this early return both sides stay invalid and both outputs stay 0, so ButtonEnabled
    // answers false.
    if (!check.parsed)
        return check;
    // The first binning row, "0", leaves the picture unbinned.
    binningX = binningX == 0 ? 1 : binningX;
    binningY = binningY == 0 ? 1 : binningY;
    CheckSide(startX, sizeX, binningX, kRegionWidth, 12, &check.red.startX, &check.red.sizeX,
              &check.xValid, &check.outputX);
    CheckSide(startY, sizeY, binningY, kRegionHeight, 4, &check.red.startY, &check.red.sizeY,
              &check.yValid, &check.outputY);
    return check;
}

std::optional<SRegion> ParseRegionRequest(const SRegionText& text, SRegionBoxes* red)
{
    SRegion request;
    // These bounds are the set button's own, checked on all four boxes before any early return.
    red->sizeX = !GetNumberInLimits(text.sizeX, &request.sizeX, 256, 7716);
    red->sizeY = !GetNumberInLimits(text.sizeY, &request.sizeY, 152, 5364);
    red->startX = !GetNumberInLimits(text.startX, &request.startX, 0, 7460);
    red->startY = !GetNumberInLimits(text.startY, &request.startY, 0, 5212);
    if (red->sizeX || red->sizeY || red->startX || red->startY)
        return std::nullopt;
    // Binning is not range-checked here. A failure in it returns none with all four boxes left
    // uncoloured.
    if (ParseInt32(text.binningX, &request.binningX) != EParse::Ok ||
        ParseInt32(text.binningY, &request.binningY) != EParse::Ok)
        return std::nullopt;
    return request;
}

bool SPadPosition::InRange() const
{
    return x >= -kPadHalf && x <= kPadHalf && y >= -kPadHalf && y <= kPadHalf;
}

SPadPosition PadPosition(int mouseX, int mouseY)
{
    // The mouse origin is the pad's top-left corner, and y flips so that up is positive. (0, 0)
    // maps to (-90, 90), (90, 90) to the centre, and (180, 180) to (90, -90).
    return {mouseX - kPadHalf, kPadHalf - mouseY};
}

const char* DevignettingMessage(Kelvane::EWhiteImageStatus::ID status)
{
    using S = Kelvane::EWhiteImageStatus;
    switch (status) {
    case S::Done:
        return "Devignetting done. The devignetting will be lost if the resolution is changed or "
               "VtVistra is restarted!";
    case S::UnderExposed:
        return "Devignetting could not be applied. The current Image is under-exposed.";
    case S::OverExposed:
        return "Devignetting could not be applied. The current Image is over-exposed.";
    case S::NotAvailable:
        return "Devignetting is not available in this camera mode (e.g. HDR mode).";
    case S::CreationFailed:
        return "Devignetting could not be applied, there was a timeout in image creation.";
    // Any other status falls back to the generic message.
    default:
        return "Devignetting could not be applied. Unexpected results";
    }
}

} // namespace Vt::KelvaneView::AdvancedSettings
