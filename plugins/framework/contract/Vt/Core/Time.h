#pragma once

#include <chrono>

namespace Vt::Core {

// The core library's clock: milliseconds of a steady clock.
inline double GetTime()
{
    using Milliseconds = std::chrono::duration<double, std::milli>;
    return std::chrono::duration_cast<Milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace Vt::Core
