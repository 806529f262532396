/*
 * Chooses the instruction-set level the conversion loops run at. BestTarget detects the
 * processor's highest level once, on its first call, and caches it. Active holds the level in use
 * in an atomic that starts at that best; SetActiveTarget may lower it, and ActiveTarget reads it
 * for every thread.
 */
#include "ConversionTarget.h"

#include <atomic>

namespace Vt::Conversion {
namespace {

ETarget::ID DetectTarget()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The features that tell the levels apart; the checks include the operating system's
    // support for the AVX and AVX-512 registers.
    __builtin_cpu_init();
    const bool v2 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
    const bool v3 = v2 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    // Each level needs every feature of the one below, so a processor with AVX2 but no SSE4.2 gets
    // Baseline.
    return v4 ? ETarget::V4 : v3 ? ETarget::V3 : v2 ? ETarget::V2 : ETarget::Baseline;
#else
    return ETarget::Baseline;
#endif
}

std::atomic<int>& Active()
{
    static std::atomic<int> active{BestTarget()};
    return active;
}

} // namespace

ETarget::ID BestTarget()
{
    static const ETarget::ID best = DetectTarget();
    return best;
}

ETarget::ID ActiveTarget()
{
    return static_cast<ETarget::ID>(Active().load(std::memory_order_relaxed));
}

bool SetActiveTarget(ETarget::ID target)
{
    // A level above the detected best, or below Baseline, is refused and leaves the active level
    // unchanged.
    if (target < ETarget::Baseline || target > BestTarget())
        return false;
    Active().store(target, std::memory_order_relaxed);
    return true;
}

} // namespace Vt::Conversion
