// Linked into every library and program under ThreadSanitizer only. Its runtime (GCC 12's and
// clang 14's alike) does not intercept pthread_mutex_clocklock, which libstdc++'s timed mutexes
// call for a steady-clock wait: it would miss those locks and report false races and unlocks of
// unlocked mutexes. This definition is hidden, so each library's own calls bind to it; it waits
// until the same moment through pthread_mutex_timedlock, which the runtime does intercept.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <pthread.h>

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

int64_t ToNs(const timespec& time)
{
    return int64_t{time.tv_sec} * kNsPerSecond + time.tv_nsec;
}

} // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const timespec* deadline) noexcept
{
    timespec now{};
    timespec realNow{};
    if (clock_gettime(clock, &now) != 0 || clock_gettime(CLOCK_REALTIME, &realNow) != 0)
        return EINVAL;
    const int64_t realDeadline = ToNs(realNow) + ToNs(*deadline) - ToNs(now);
    const timespec real{static_cast<time_t>(realDeadline / kNsPerSecond),
                        static_cast<long>(realDeadline % kNsPerSecond)};
    return pthread_mutex_timedlock(mutex, &real);
}
