#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

namespace Vt::Testing {

// A CI run: the environment variable CI is set and not empty.
inline bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

} // namespace Vt::Testing

// Ends the running test because this machine cannot run its subject (no EGL, no USB library):
// a skip that says why, or under CI a failure, so that a CI run never passes untested.
#define VT_SKIP_OR_FAIL(why)                                                                       \
    do {                                                                                           \
        if (::Vt::Testing::UnderCi())                                                              \
            GTEST_FAIL() << "cannot run under CI: " << why;                                        \
        GTEST_SKIP() << why;                                                                       \
    } while (false)
