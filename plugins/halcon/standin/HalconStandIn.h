#pragma once

// Test controls of the stand-in host library: what the interface called, and the settings a
// test chooses.

#include <string>
#include <vector>

#include "Vt/Halcon/HalconContract.h"

namespace Vt::Halcon::StandIn {

// Blocks taken with HXAlloc (or HXAllocMemCheck) and not yet given back.
VT_HALCON_HOST_API long LiveAllocations();
// The texts IOPrintErrorMessage printed, HProcessErr's calls ("call|error") and the calls
// IOSpyProcCall announced, each taken (cleared).
VT_HALCON_HOST_API std::vector<std::string> TakeMessages();
VT_HALCON_HOST_API std::vector<std::string> TakeProcessErrors();
VT_HALCON_HOST_API std::vector<std::string> TakeSpyCalls();
// What HGVGet_CPUCache answers (default 8); whether call tracing is on (default off).
VT_HALCON_HOST_API void SetCpuCache(int32_t value);
VT_HALCON_HOST_API void SetSpySwitch(bool on);
// The next HXAlloc calls that fail (0: none).
VT_HALCON_HOST_API void FailAllocationsAfter(long successes);
// Whether HpThreadMutexInit fails (default no).
VT_HALCON_HOST_API void FailMutexInit(bool fail);
// The locks HpThreadMutexLock has taken so far; waits up to timeoutMs until there are count.
VT_HALCON_HOST_API long MutexLocks();
VT_HALCON_HOST_API bool WaitForMutexLocks(long count, int timeoutMs);

} // namespace Vt::Halcon::StandIn
