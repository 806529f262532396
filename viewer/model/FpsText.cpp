/*
 * Formats one frame-rate reading as its label, a blank, and the value rounded to one decimal.
 */
#include "FpsText.h"

#include <cstdio>

namespace Vt::KelvaneView {

std::string FormatFps(const char* label, double value)
{
    char number[64];
    std::snprintf(number, sizeof number, "%.1f", value);
    return std::string(label) + " " + number;
}

} // namespace Vt::KelvaneView
