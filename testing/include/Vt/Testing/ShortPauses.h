#pragma once

#include <chrono>

#include "STimingPolicy.h"

namespace Vt::Testing {

// The policy with every pause of the camera API cut short for emulated cameras; time-outs are
// left as they are, for the test to shorten where it needs to.
inline Kelvane::STimingPolicy ShortPauses(Kelvane::STimingPolicy policy)
{
    using namespace std::chrono_literals;
    policy.coreStartPause = 1ms;
    policy.scanPause = 5ms;
    policy.restartGap = 1ms;
    policy.startSettle = 1ms;
    policy.closePause = 1ms;
    policy.resetPause = 1ms;
    policy.fpgaResetPause = 1ms;
    policy.fpgaConfigurePause = 1ms;
    policy.windowSettle = 1ms;
    return policy;
}

} // namespace Vt::Testing
