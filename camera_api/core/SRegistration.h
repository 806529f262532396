#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CKelvaneImage.h"
#include "CRateMeter.h"
#include "Vt/CVtBufferLoop.h"
#include "Vt/Kelvane/ImageCallback.h"

namespace Vt::Kelvane {

class IDeviceExtended;
struct SProcessingSettings;

// One camera's registration with the image core. The processing thread holds xLock while it
// takes and processes a frame of the camera, and lets it go before it calls the client: the
// callback runs with no lock held, counted in uiInFlight, so that it may call any operation of
// its camera. Whoever must not return while a callback runs waits on xCallbackDone.
struct SRegistration
{
    ImageCallback callback = nullptr; // never null
    std::unique_ptr<CVtBufferLoop<CKelvaneImage>> loop;
    void* context = nullptr;
    IDeviceExtended* device = nullptr;       // the camera's library interface
    SProcessingSettings* settings = nullptr; // the camera's; lives as long as the camera
    std::mutex xLock;
    std::condition_variable xCallbackDone;
    bool bGateOpen = true;      // guarded by xLock
    bool bRemoved = false;      // guarded by xLock
    unsigned uiInFlight = 0;    // guarded by xLock: callbacks running
    uint64_t uiDelivered = 0;   // guarded by xLock: callbacks returned
    CRateMeter callbackRate;    // of the callbacks of the stream; added by the processing thread
};

} // namespace Vt::Kelvane
