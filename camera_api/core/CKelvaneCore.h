#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "CKelvaneImage.h"
#include "CVtThread.h"
#include "SRegistration.h"
#include "Vt/CVtBufferLoop.h"
#include "Vt/CVtEvent.h"
#include "Vt/Kelvane/EImageTransferMode.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/ImageCallback.h"

namespace Vt::Kelvane {

class CGPUPipeline;
class IDeviceExtended;
struct SGPUSettings;
struct SProcessingSettings;

// The image core: one per driver. It keeps a registration (callback, context and a loop of two
// camera images) per camera and one processing thread for all of them, which takes the oldest
// frame of each camera per new-image signal, processes it on the GPU unless raw output was
// asked for, and hands it to the camera's callback. All GL work runs on the processing thread.
class CKelvaneCore
{
public:
    explicit CKelvaneCore(bool sharedGLContext);
    // Stops and joins the processing thread, then frees the pipeline and the registrations.
    ~CKelvaneCore();
    CKelvaneCore(const CKelvaneCore&) = delete;
    CKelvaneCore& operator=(const CKelvaneCore&) = delete;

    // Creates the GPU pipeline and starts the processing thread; false when the thread could not
    // start or did not report in time. Later calls answer as the first did. The pipeline's
    // construction failure is thrown (CVtException "GPUPipeline"), and a later call tries again.
    bool Init();
    // False for a null callback or a device that is not a camera of this library. A camera
    // that is registered already keeps its first callback and context (still true).
    bool RegisterDevice(ImageCallback callback, IDevice* device, void* context);
    // Removes the camera's registration; returns when no frame step or callback of the camera
    // runs (from inside a callback, once no frame step other than its own runs). The camera's GL
    // objects are deleted later, on the processing thread.
    void UnregisterDevice(IDevice* device);
    // The camera's loop (valid until it unregisters), or null when it is not registered.
    CVtBufferLoop<CKelvaneImage>* GetBufferLoop(IDevice* device);
    // Marks the loop's first free image used and wakes the processing thread.
    void PushImage(IDevice* device);
    // Empties the camera's loop once no frame of the camera is being taken or processed.
    void ClearBufferLoop(IDevice* device);
    // Empties the camera's loop as ClearBufferLoop does and gives each of its images the storage
    // of a frame of this geometry, so that a stream's first frames find their memory ready.
    void PrepareBufferLoop(IDevice* device, int width, int height, EPixelType::ID pixel,
                           EDataType::ID data);
    // The callback gate: while closed, the camera's frames are taken and dropped. Closing waits
    // only for a frame being processed, never for the client: no callback starts afterwards,
    // but one may still run. WaitForCallback returns once the callback that runs has returned;
    // on the processing thread (a callback's own call) it returns at once. A caller may hold its
    // own locks while it closes the gate, but none that a callback's call may need while it
    // waits. Opening the gate (a stream starts) starts a new integration run.
    void OpenCallbackGate(IDevice* device);
    void CloseCallbackGate(IDevice* device);
    void WaitForCallback(IDevice* device);

    // The rate of the camera's callbacks since its gate last opened (0 while it is closed, or
    // when the camera is not registered).
    double GetCallbackRate(IDevice* device);
    EImageTransferMode::ID GetTransferMode() const { return m_uiTransferMode; }
    void SetTransferMode(EImageTransferMode::ID mode) { m_uiTransferMode = mode; }

    // The pipeline, from Init on: whether its OpenGL is 3 or newer, and the addresses of its
    // EGLContext and EGLDisplay handles (valid while the core lives) for clients that share.
    bool IsGPUCapable() const;
    void* const* GetGLContext() const;
    void* const* GetGLDeviceContext() const;
    // The GPU-processing switch; nothing waits for it.
    void SetGPUProcessing(bool on);

    // The frame steps before the GPU, on the processing thread.
    // Expands the 10-8-10 DPCM codes (one byte per pixel) into the top 10 bits of 16-bit values.
    // A source that is not one byte per pixel, or a failed creation, leaves destination empty.
    static void DecodeDPCM10(IImage& source, IImage& destination);
    // Averages settings.integrationCount 8-bit frames into the last one: true when the frame
    // goes on (averaged, or not 8-bit), false when it was only accumulated.
    static bool IntegrateFrames(IImage& frame, IImage& accumulator, SProcessingSettings& settings);
    // Answers a white-balance request: the RGB balance from the frame's centre when the factors
    // are usable; the done flag in any case. Throws for a frame that is not a Bayer mosaic.
    static void WhiteBalance(const IImage& frame, SProcessingSettings& settings);
    // Answers a white-image request: false when the frame only raised the integration count;
    // else builds the white texture from the frame and sets the status.
    static bool BuildWhiteImage(CGPUPipeline& pipeline, IImage& frame,
                                SProcessingSettings& settings);

private:
    using Registrations = std::map<IDevice*, std::shared_ptr<SRegistration>>;

    unsigned _ThreadProcess();
    // Fills m_vRegistrations with the registrations as they stand, in map order.
    void _TakeRegistrations();
    void _Pass();
    void _FrameStep(SRegistration& registration);
    // Hands the camera's FPN data to the GPU, once.
    void _UploadFPN(IDeviceExtended& device, SGPUSettings& gpu, int width);
    // Lets every registered camera's GL objects go; on the processing thread at its end.
    void _ReleaseDeviceObjects();
    static bool _TakeOldestFrame(CVtBufferLoop<CKelvaneImage>& loop, CKelvaneImage& working);
    // Calls the client with image; lock (the registration's, held on entry, the gate found
    // open) is let go for the call.
    void _Deliver(SRegistration& registration, CVtImage& image, std::unique_lock<std::mutex>& lock);
    std::shared_ptr<SRegistration> _Find(IDevice* device);
    // With the registration's lock held: returns once the callback running now has returned,
    // logging each time the wait outlasts the join time-out; at once on the processing thread.
    void _WaitForCallback(SRegistration& registration, std::unique_lock<std::mutex>& lock) const;

    uint32_t m_uiLoopSize = 2;
    std::atomic<EImageTransferMode::ID> m_uiTransferMode{EImageTransferMode::Texture};
    bool m_bSharedGLContext;
    std::mutex m_xMapLock;
    Registrations m_mapRegistrations; // guarded by m_xMapLock
    CVtEvent m_xEventNewImage;        // auto: set by every push
    CVtEvent m_xEventStarted;         // auto: the processing thread runs
    CVtEvent m_xEventImagePushed;     // auto: set by every push
    CVtEvent m_xEventGPUProcessing;   // manual
    CVtEvent m_xEventStop;            // manual: ends the processing thread
    std::once_flag m_xInitOnce;
    bool m_bInitResult = false;
    // Set once by Init, before any camera of the driver can reach the core.
    std::unique_ptr<CGPUPipeline> m_pxPipeline;
    // processing thread only: the registrations of the current pass
    std::vector<std::shared_ptr<SRegistration>> m_vRegistrations;
    // processing thread only: the frame taken from a loop, whose buffer it trades for the
    // frame's (each keeps its storage while the size stays)
    CKelvaneImage m_xWorkingImage;
    CVtImage m_xOutputImage;       // processing thread only; what the GPU delivers
    CKelvaneImage m_xDecodedImage; // processing thread only; the DPCM-decoded frame
    CVtThread m_hThread;           // last: joined before the members above go
};

} // namespace Vt::Kelvane
