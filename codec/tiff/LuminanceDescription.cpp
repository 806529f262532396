/*
 * Turns a channel's range into image description text and reads the offset and scale back from it.
 * The format function writes labels and numbers in the same order in which the parser reads them,
 * one word at a time.
 */
#include "LuminanceDescription.h"

#include <cstdlib>
#include <sstream>

namespace Vt::Codec::Tiff {

namespace {

// Reads the next word's number into value; an unreadable word leaves value alone.
void ReadNumber(std::istringstream& words, double& value)
{
    std::string word;
    if (!(words >> word))
        return;
    // The whole word must be a number: "2.5" is read, while "2.5x" or an empty word leave the
    // value alone.
    char* end = nullptr;
    const double parsed = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0')
        value = parsed;
}

} // namespace

std::string FormatLuminanceDescription(double min, double max)
{
    std::ostringstream text;
    text.precision(20);
    // For min 2 and max 6 this writes offset 2 and scale 4. Twenty significant digits are more
    // than a double needs to be read back unchanged.
    text << "Veltano Luminance Image\nOffset:\t" << min << "\nScale:\t" << max - min << '\n'
         << "Min Value: " << min << "\nMax Value: " << max << '\n';
    return text.str();
}

SLuminanceScaling ParseLuminanceDescription(const char* description)
{
    SLuminanceScaling scaling;
    if (description == nullptr || description[0] == '\0')
        return scaling;
    std::istringstream words(description);
    std::string first;
    std::string second;
    std::string third;
    words >> first >> second >> third;
    if (first != "Veltano" || second != "Luminance" || third != "Image")
        return scaling;
    // Restoring starts only once the three header words match, so a matching header whose scale
    // cannot be read restores with scale 1.
    scaling.scale = 1.0;
    std::string label;
    // The label words are skipped without being checked.
    words >> label;
    ReadNumber(words, scaling.offset);
    words >> label;
    ReadNumber(words, scaling.scale);
    return scaling;
}

} // namespace Vt::Codec::Tiff
