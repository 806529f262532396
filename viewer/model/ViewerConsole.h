#pragma once

#include <functional>
#include <string_view>

namespace Vt::KelvaneView::Console {

// The viewer's diagnostic lines go to standard output; a test may take them instead.
using Sink = std::function<void(std::string_view text)>;

// Writes text as given (callers add "\n" where a line ends) and flushes. Any thread.
void Write(std::string_view text);
// Replaces standard output by sink; an empty sink restores it.
void SetSink(Sink sink);

} // namespace Vt::KelvaneView::Console
