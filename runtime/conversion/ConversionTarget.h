#pragma once

// The instruction-set levels the conversion loops are built for, and which one runs. Every level
// runs the same scalar rules; the higher ones are compiled for wider vectors, so their results
// are the same bit for bit.

namespace Vt::Conversion {

struct ETarget
{
    enum ID : int {
        Baseline = 0, // x86-64 (SSE2): runs everywhere
        V2 = 1,       // x86-64-v2: SSSE3 byte shuffles, SSE4.2
        V3 = 2,       // x86-64-v3: AVX2
        V4 = 3,       // x86-64-v4: AVX-512
    };
};

// Each vector level: X(name, the compiler's target string). Built with GCC and clang on x86-64;
// elsewhere only the baseline exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VT_FOR_EACH_VECTOR_TARGET(X)                                                               \
    X(V2, "arch=x86-64-v2")                                                                        \
    X(V3, "arch=x86-64-v3")                                                                        \
    X(V4, "arch=x86-64-v4")
#else
#define VT_FOR_EACH_VECTOR_TARGET(X)
#endif

// The highest level this processor (and its operating system) runs.
ETarget::ID BestTarget();

// The level the loops use: the best one unless SetActiveTarget chose another.
ETarget::ID ActiveTarget();

// Makes the loops use target, for all threads; false, and no change, when this processor cannot
// run it. For tests, which run every level this processor has.
bool SetActiveTarget(ETarget::ID target);

} // namespace Vt::Conversion
