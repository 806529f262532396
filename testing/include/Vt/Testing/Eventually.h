#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Vt::Testing {

// Polls state that has no event of its own until done says so (a minute at most); false on
// time-out. No ordering may rest on it.
inline bool Eventually(const std::function<bool()>& done)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace Vt::Testing
