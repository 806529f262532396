#pragma once

#include <memory>
#include <mutex>

#include "CKelvaneImage.h"
#include "Vt/CVtBufferLoop.h"
#include "Vt/Kelvane/ImageCallback.h"

namespace Vt::Kelvane {

class IDeviceExtended;
struct SProcessingSettings;

// One camera's registration with the image core. The processing thread holds xGateLock for a
// whole frame step, callback included; closing the gate or removing the registration takes it
// too, so neither returns while a step of the camera runs. The lock is recursive so that a
// callback may stop or release its own camera.
struct SRegistration
{
    ImageCallback callback = nullptr; // never null
    std::unique_ptr<CVtBufferLoop<CKelvaneImage>> loop;
    void* context = nullptr;
    IDeviceExtended* device = nullptr;       // the camera's library interface
    SProcessingSettings* settings = nullptr; // the camera's; lives as long as the camera
    std::recursive_timed_mutex xGateLock;
    bool bGateOpen = true; // guarded by xGateLock
    bool bRemoved = false; // guarded by xGateLock
};

} // namespace Vt::Kelvane
