#pragma once

#include <array>
#include <string>

namespace Vt::KelvaneView {

// The four frame-rate labels of the live display, in this order.
inline constexpr std::array<const char*, 4> kFpsLabels = {"FPS Cam:", "FPS Recv:", "FPS Head:",
                                                          "FPS Call:"};

// A label's text for a reading: the label, a blank and the value to one decimal place.
std::string FormatFps(const char* label, double value);

} // namespace Vt::KelvaneView
