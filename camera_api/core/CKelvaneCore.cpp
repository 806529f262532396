#include "CKelvaneCore.h"

#include <chrono>
#include <exception>
#include <thread>

#include "CLogWriter.h"
#include "STimingPolicy.h"
#include "Vt/CVtException.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "device/IDeviceExtended.h"
#include "device/SProcessingSettings.h"
#include "gpu/CGPUPipeline.h"

namespace Vt::Kelvane {

namespace {

int ToMs(std::chrono::milliseconds time)
{
    return static_cast<int>(time.count());
}

// Counts a callback as running from construction (the registration's lock held) until the
// client has returned or thrown. The registration outlives a callback that releases its camera:
// the pass holds it.
class CCallbackInFlight
{
public:
    explicit CCallbackInFlight(SRegistration& registration) : m_xRegistration(registration)
    {
        ++m_xRegistration.uiInFlight;
    }
    ~CCallbackInFlight()
    {
        {
            const std::lock_guard lock(m_xRegistration.xLock);
            --m_xRegistration.uiInFlight;
            ++m_xRegistration.uiDelivered;
        }
        m_xRegistration.xCallbackDone.notify_all();
    }
    CCallbackInFlight(const CCallbackInFlight&) = delete;
    CCallbackInFlight& operator=(const CCallbackInFlight&) = delete;

private:
    SRegistration& m_xRegistration;
};

} // namespace

CKelvaneCore::CKelvaneCore(bool sharedGLContext) : m_bSharedGLContext(sharedGLContext)
{
    // The events exist from construction, so pushes before Init wait in their loops.
    m_xEventNewImage.Create(false, false);
    m_xEventStarted.Create(false, false);
    m_xEventImagePushed.Create(false, false);
    m_xEventGPUProcessing.Create(true, false);
    m_xEventStop.Create(true, false);
}

CKelvaneCore::~CKelvaneCore()
{
    m_xEventStop.Set();
    if (m_hThread.GetHandle()) {
        if (!m_hThread.Wait(ToMs(GetTimingPolicy().threadJoin)))
            WriteLogLine(4, "image core thread still busy, waiting for it");
        m_hThread.Close(); // joins: nothing it uses is freed before it ends
    }
    // Releases what the thread left, then the context.
    m_pxPipeline.reset();
}

bool CKelvaneCore::Init()
{
    std::call_once(m_xInitOnce, [this] {
        m_pxPipeline = std::make_unique<CGPUPipeline>(m_bSharedGLContext);
        if (!m_hThread.Start("VtImageCore", [this] { return _ThreadProcess(); }))
            return;
        // Beside the cameras' receive and frame threads, which run above normal: a frame that
        // waits for this thread holds one of the buffer loop's two elements.
        if (!m_hThread.SetPriority(CVtThread::EPriority::Highest))
            WriteLogLine(2, "SetThreadPriority failed\n");
        m_bInitResult = m_xEventStarted.Wait(ToMs(GetTimingPolicy().coreThreadStarted));
    });
    return m_bInitResult;
}

bool CKelvaneCore::RegisterDevice(ImageCallback callback, IDevice* device, void* context)
{
    if (!callback || !device)
        return false;
    auto* extended = dynamic_cast<IDeviceExtended*>(device);
    if (!extended)
        return false;
    const std::lock_guard lock(m_xMapLock);
    if (m_mapRegistrations.count(device))
        return true; // the first registration stays in force
    auto registration = std::make_shared<SRegistration>();
    registration->callback = callback;
    registration->loop = std::make_unique<CVtBufferLoop<CKelvaneImage>>();
    registration->loop->Create(static_cast<int>(m_uiLoopSize));
    registration->context = context;
    registration->device = extended;
    registration->settings = extended->GetProcessingSettings();
    m_mapRegistrations.emplace(device, std::move(registration));
    return true;
}

void CKelvaneCore::UnregisterDevice(IDevice* device)
{
    std::shared_ptr<SRegistration> registration;
    {
        const std::lock_guard lock(m_xMapLock);
        const auto found = m_mapRegistrations.find(device);
        if (found == m_mapRegistrations.end())
            return;
        registration = std::move(found->second);
        m_mapRegistrations.erase(found);
    }
    std::unique_lock lock(registration->xLock);
    registration->bRemoved = true;
    registration->bGateOpen = false;
    if (m_pxPipeline) {
        const std::lock_guard settingsLock(registration->settings->xLock);
        m_pxPipeline->ReleaseDeviceObjects(registration->settings->gpu);
    }
    _WaitForCallback(*registration, lock);
}

CVtBufferLoop<CKelvaneImage>* CKelvaneCore::GetBufferLoop(IDevice* device)
{
    const auto registration = _Find(device);
    return registration ? registration->loop.get() : nullptr;
}

void CKelvaneCore::PushImage(IDevice* device)
{
    const auto registration = _Find(device);
    if (!registration)
        return;
    registration->loop->LockFirstFree();
    m_xEventImagePushed.Set();
    m_xEventNewImage.Set();
}

void CKelvaneCore::ClearBufferLoop(IDevice* device)
{
    const auto registration = _Find(device);
    if (!registration)
        return;
    const std::lock_guard lock(registration->xLock);
    registration->loop->Clear();
}

void CKelvaneCore::PrepareBufferLoop(IDevice* device, int width, int height,
                                     EPixelType::ID pixel, EDataType::ID data)
{
    const auto registration = _Find(device);
    if (!registration)
        return;
    const std::lock_guard lock(registration->xLock);
    CVtBufferLoop<CKelvaneImage>& loop = *registration->loop;
    // Each free image in turn (marked used to reach the next), then all free again.
    loop.Clear();
    while (CKelvaneImage* image = loop.FirstFree()) {
        image->Create(width, height, pixel, data);
        loop.LockFirstFree();
    }
    loop.Clear();
}

void CKelvaneCore::OpenCallbackGate(IDevice* device)
{
    if (const auto registration = _Find(device)) {
        const std::lock_guard lock(registration->xLock);
        registration->bGateOpen = !registration->bRemoved;
        // A new stream starts a new integration run: the sums of a run that a stop cut short
        // are dropped. The frame steps run under the same lock, so none is summing now.
        registration->settings->accumulatedCount = 0;
    }
}

void CKelvaneCore::CloseCallbackGate(IDevice* device)
{
    if (const auto registration = _Find(device)) {
        const std::lock_guard lock(registration->xLock);
        registration->bGateOpen = false;
        registration->callbackRate.Restart();
    }
}

void CKelvaneCore::WaitForCallback(IDevice* device)
{
    if (const auto registration = _Find(device)) {
        std::unique_lock lock(registration->xLock);
        _WaitForCallback(*registration, lock);
    }
}

double CKelvaneCore::GetCallbackRate(IDevice* device)
{
    const auto registration = _Find(device);
    return registration ? registration->callbackRate.Rate() : 0.0;
}

bool CKelvaneCore::IsGPUCapable() const
{
    return m_pxPipeline && m_pxPipeline->IsGPUCapable();
}

void* const* CKelvaneCore::GetGLContext() const
{
    return m_pxPipeline ? m_pxPipeline->GetGLContext() : nullptr;
}

void* const* CKelvaneCore::GetGLDeviceContext() const
{
    return m_pxPipeline ? m_pxPipeline->GetGLDeviceContext() : nullptr;
}

void CKelvaneCore::SetGPUProcessing(bool on)
{
    if (on)
        m_xEventGPUProcessing.Set();
    else
        m_xEventGPUProcessing.Reset();
}

std::shared_ptr<SRegistration> CKelvaneCore::_Find(IDevice* device)
{
    const std::lock_guard lock(m_xMapLock);
    const auto found = m_mapRegistrations.find(device);
    return found == m_mapRegistrations.end() ? nullptr : found->second;
}

void CKelvaneCore::_WaitForCallback(SRegistration& registration,
                                    std::unique_lock<std::mutex>& lock) const
{
    if (CVtThread::Current() == &m_hThread)
        return; // a callback's own call: the callback is the caller
    // Only the callback running now counts: one of a stream started meanwhile does not.
    const uint64_t delivered = registration.uiDelivered;
    const auto done = [&] {
        return registration.uiInFlight == 0 || registration.uiDelivered != delivered;
    };
    const auto patience = GetTimingPolicy().threadJoin;
    while (!registration.xCallbackDone.wait_for(lock, patience, done))
        WriteLogLine(2, "waiting for an image callback to return");
}

unsigned CKelvaneCore::_ThreadProcess()
{
    std::this_thread::sleep_for(GetTimingPolicy().coreStartPause);
    if (m_pxPipeline->IsGPUCapable()) {
        WriteLogLine(2, "System is GPU capable!\n");
        m_xEventGPUProcessing.Set();
    }
    m_xEventStarted.Set();
    const int patience = ToMs(GetTimingPolicy().threadJoin);
    for (;;) {
        const int signal = CVtWaitObject::WaitAny(&m_xEventStop, &m_xEventNewImage, patience);
        if (signal == 0)
            break;
        if (signal == 1)
            _Pass();
    }
    _ReleaseDeviceObjects();
    m_pxPipeline->releaseGPUResources();
    if (!m_bSharedGLContext)
        m_pxPipeline->DestroyHiddenGLWindow();
    WriteLogLine(2, "thread handler done\n");
    return 0;
}

void CKelvaneCore::_TakeRegistrations()
{
    m_vRegistrations.clear();
    const std::lock_guard lock(m_xMapLock);
    for (const auto& [device, registration] : m_mapRegistrations)
        m_vRegistrations.push_back(registration);
}

void CKelvaneCore::_ReleaseDeviceObjects()
{
    // Cameras that stay registered outlive the pipeline (the driver keeps the ones its client
    // still holds): their GL names must not reach the next one.
    _TakeRegistrations();
    for (const auto& registration : m_vRegistrations) {
        const std::lock_guard lock(registration->xLock);
        if (registration->bRemoved)
            continue;
        const std::lock_guard settingsLock(registration->settings->xLock);
        m_pxPipeline->ReleaseDeviceObjects(registration->settings->gpu);
    }
    m_vRegistrations.clear();
}

void CKelvaneCore::_Pass()
{
    _TakeRegistrations();
    for (const auto& registration : m_vRegistrations) {
        try {
            _FrameStep(*registration);
        } catch (const CIException& e) {
            WriteLogLine(1, std::string("frame skipped: ") + e.GetFullText());
        } catch (const std::exception& e) {
            WriteLogLine(1, std::string("frame skipped: ") + e.what());
        } catch (...) {
            WriteLogLine(1, "frame skipped: unknown exception");
        }
    }
    // Frames pushed meanwhile may have been announced by the one signal this pass answered:
    // the next pass starts at once.
    if (std::any_of(m_vRegistrations.begin(), m_vRegistrations.end(),
                    [](const auto& registration) { return registration->loop->UsedCount() > 0; }))
        m_xEventNewImage.Set();
    m_vRegistrations.clear(); // keeps its room for the next pass; lets removed cameras go
}

void CKelvaneCore::_FrameStep(SRegistration& registration)
{
    CVtBufferLoop<CKelvaneImage>& loop = *registration.loop;
    if (loop.UsedCount() == 0) {
        m_xEventImagePushed.Wait(ToMs(GetTimingPolicy().coreImagePushedWait));
        WriteLogLine(1, "No Image in buffer");
        return;
    }
    // Held until the callback: the camera stays alive and its gate stays as found.
    std::unique_lock lock(registration.xLock);
    if (registration.bRemoved)
        return;
    if (!_TakeOldestFrame(loop, m_xWorkingImage)) {
        WriteLogLine(1, "No Image in buffer");
        return;
    }
    if (!registration.bGateOpen)
        return; // stopped: the frame is dropped

    IDeviceExtended& device = *registration.device;
    SProcessingSettings& settings = *registration.settings;
    // The frame the steps work on: the working image, or its decoded values.
    CKelvaneImage* image = &m_xWorkingImage;
    const SFrameInfo frame = image->m_xFrameInfo;
    const unsigned mlaMode = device.GetMLAMode();
    const bool binned = mlaMode == 3; // 2 x 2 into luminance
    const auto format = static_cast<EImageFormat::ID>(frame.imageFormat);
    {
        const std::lock_guard settingsLock(settings.xLock);
        SGPUSettings& gpu = settings.gpu;
        gpu.hdr = frame.hdr != 0;
        gpu.readBack = m_uiTransferMode != EImageTransferMode::Texture;
        gpu.pixelBuffer = true;
        gpu.colour = format == EImageFormat::Rgb || format == EImageFormat::RgbProc;
        gpu.colourCorrection = format == EImageFormat::RgbProc;
        gpu.finish = false;
        gpu.monoBinning = binned; // cleared again when the mode is left
        if (gpu.monoBinning)
            gpu.colour = false;
    }
    // Raw frames of a 10-bit camera stay coded.
    if (format != EImageFormat::Raw && device.GetBitDepth() == 10) {
        DecodeDPCM10(m_xWorkingImage, m_xDecodedImage);
        if (m_xDecodedImage.IsValid()) {
            m_xDecodedImage.m_xFrameInfo = frame;
            image = &m_xDecodedImage;
        }
    }
    if (settings.integrationCount >= 2 && !IntegrateFrames(*image, settings.accumulator, settings))
        return; // accumulated only
    if (settings.whiteBalanceRequest)
        WhiteBalance(*image, settings);
    if (settings.whiteImageRequest) {
        if (!m_pxPipeline->initGPUResources()) {
            settings.whiteImageRequest = false;
            settings.whiteImageStatus = EWhiteImageStatus::CreationFailed;
        } else if (!BuildWhiteImage(*m_pxPipeline, *image, settings)) {
            return; // used only to switch on integration
        }
    }
    // Raw frames take no GPU work, so they flow also where the GPU cannot process.
    if (format == EImageFormat::Raw && !binned) {
        _Deliver(registration, *image, lock);
        return;
    }
    // Makes the pipeline's context current here with the first frame. A pipeline that cannot
    // process frames has logged why, once.
    if (!m_pxPipeline->initGPUResources())
        return;
    {
        const std::lock_guard settingsLock(settings.xLock);
        _UploadFPN(device, settings.gpu, static_cast<int>(frame.width));
        if (binned) {
            SFrameInfo& info = image->m_xFrameInfo;
            info.windowLeft = 0;
            info.windowTop = 0;
            info.windowRight /= 2;
            info.windowBottom /= 2;
        }
        m_pxPipeline->ProcessRAWOnGPU(*image, m_xOutputImage, settings.gpu);
    }
    // Outside the settings' lock: the callback may release its camera.
    _Deliver(registration, m_xOutputImage, lock);
}

void CKelvaneCore::_UploadFPN(IDeviceExtended& device, SGPUSettings& gpu, int width)
{
    if (gpu.fpnTexture != 0)
        return; // uploaded already
    std::vector<float> first, second;
    if (!device.GetFPNData(&first, &second))
        return;
    gpu.fpnRemoval =
        m_pxPipeline->UploadFPNTexture(std::move(first), std::move(second), width, gpu);
    if (!gpu.fpnRemoval)
        WriteLogLine(1, "error on FPN Upload");
}

bool CKelvaneCore::_TakeOldestFrame(CVtBufferLoop<CKelvaneImage>& loop, CKelvaneImage& working)
{
    CKelvaneImage* oldest = loop.FirstUsed();
    if (!oldest)
        return false;
    if (!oldest->IsValid()) {
        loop.UnlockFirstUsed();
        return false;
    }
    // The frame's buffer becomes the working image's, and the working image's buffer goes back
    // into the loop for the producer to fill: no copy, and both keep their storage while the
    // frame size stays. A working image of another size takes the frame's first, so that the
    // producer never waits for new memory.
    int width = 0, height = 0;
    EPixelType::ID pixel{};
    EDataType::ID data{};
    oldest->GetSize(&width, &height);
    oldest->GetType(&pixel, &data);
    working.Create(width, height, pixel, data);
    working.Swap(*oldest);
    loop.UnlockFirstUsed();
    return true;
}

void CKelvaneCore::_Deliver(SRegistration& registration, CVtImage& image,
                            std::unique_lock<std::mutex>& lock)
{
    registration.callbackRate.AddNow();
    int width = 0, height = 0;
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetSize(&width, &height);
    image.GetType(&pixel, &data);
    const ImageCallback callback = registration.callback;
    void* const context = registration.context;
    const CCallbackInFlight inFlight(registration);
    lock.unlock();
    callback(context, static_cast<unsigned>(width), static_cast<unsigned>(height),
             static_cast<unsigned>(pixel), static_cast<unsigned>(data), image.GetDataPtr());
}

} // namespace Vt::Kelvane
