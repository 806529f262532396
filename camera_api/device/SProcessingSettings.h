#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "SGPUSettings.h"
#include "Vt/Kelvane/EWhiteImageStatus.h"
#include "core/CKelvaneImage.h"

namespace Vt::Kelvane {

// What the image core applies to one camera's frames. Client threads and the processing thread
// share it: the counts, requests and flags are atomics, the GPU settings are guarded by xLock,
// and the accumulator belongs to the processing thread alone.
struct SProcessingSettings
{
    SProcessingSettings() = default;
    SProcessingSettings(const SProcessingSettings&) = delete;
    SProcessingSettings& operator=(const SProcessingSettings&) = delete;

    std::atomic<uint32_t> integrationCount{0}; // frames averaged into one; 0 or 1: none
    std::atomic<uint32_t> savedIntegrationCount{0};
    std::atomic<uint32_t> accumulatedCount{0};
    std::atomic<bool> restoreIntegration{false};
    CKelvaneImage accumulator; // processing thread only
    std::mutex xLock;
    SGPUSettings gpu; // guarded by xLock
    std::atomic<EWhiteImageStatus::ID> whiteImageStatus{EWhiteImageStatus::None};
    std::atomic<bool> whiteImageRequest{false};
    std::atomic<bool> whiteBalanceDone{false};
    std::atomic<bool> whiteBalanceRequest{false};
};

} // namespace Vt::Kelvane
