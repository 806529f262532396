/*
 * Holds one process-wide timing policy. A single mutex serialises reads and writes, so a reader
 * always gets a whole copy, never a half-written one.
 */
#include "STimingPolicy.h"

#include <mutex>

namespace Vt::Kelvane {

namespace {

std::mutex g_xPolicyLock;
STimingPolicy g_xPolicy; // guarded by g_xPolicyLock

} // namespace

STimingPolicy GetTimingPolicy()
{
    const std::lock_guard lock(g_xPolicyLock);
    return g_xPolicy;
}

void SetTimingPolicy(const STimingPolicy& policy)
{
    const std::lock_guard lock(g_xPolicyLock);
    g_xPolicy = policy;
}

} // namespace Vt::Kelvane
