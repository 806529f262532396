#pragma once

#include <string>

namespace Vt::Codec::Tiff {

// The offset and scale that undo the normalisation of floating-point luminance; a scale of 0
// means that nothing is to be restored.
struct SLuminanceScaling
{
    double offset = 0.0;
    double scale = 0.0;
};

// The image description that records the normalisation of a channel ranging from min to max.
std::string FormatLuminanceDescription(double min, double max);

// Reads the scaling back. Descriptions of other origin (whose first three words are not ours)
// restore nothing; a number that cannot be read leaves the value before it.
SLuminanceScaling ParseLuminanceDescription(const char* description);

} // namespace Vt::Codec::Tiff
