/*
 * Implements the parts of a camera that do not depend on bus or model: the error stack that
 * GetLastError pops, callback registration and gate calls forwarded to the image core in m_pxCore,
 * polling waits for white balance and white image that the frame pipeline answers through the
 * shared processing settings, and the shutdown of the four worker threads. The constructor creates
 * each event in the state the threads expect. The destructor joins the threads before it leaves
 * the core, so no thread or callback runs past the object's end.
 */
#include "CKelvaneDevice.h"

#include <chrono>
#include <thread>

#include "CLogWriter.h"
#include "STimingPolicy.h"
#include "core/CKelvaneCore.h"

namespace Vt::Kelvane {

CKelvaneDevice::CKelvaneDevice()
{
    // The stack is never empty: GetLastError pops and refills with NoError, so a call with nothing
    // pushed answers NoError.
    m_xErrorStack.push_back(EError::NoError);
    m_hEventStop.Create(true, false);
    m_hEventThreadFrame.Create(false, false);
    m_hEventNewData.Create(false, false);
    m_hEventThreadReceiveData.Create(false, false);
    m_hEventRun.Create(true, false);
    m_hEventThreadPoll100ms.Create(false, false);
    m_hEventWork100ms.Create(true, false);
    m_hEventThreadPoll1000ms.Create(false, false);
    m_hEventWork1000ms.Create(true, false);
    m_hEventFrameGate.Create(true, false);
    // Created set, meaning not paused; PauseStream resets it to pause and sets it again to resume.
    m_hEventPause.Create(true, true);
    // The denominator of the steady clock's period, which is its ticks per second when the
    // numerator is 1.
    m_iCounterFrequency = std::chrono::steady_clock::period::den;
}

CKelvaneDevice::~CKelvaneDevice()
{
    // Threads first: they wait on the events and read the ring.
    _EndThreads();
    // No frame step or callback of this camera runs once this returns.
    if (CKelvaneCore* core = m_pxCore)
        core->UnregisterDevice(this);
}

EError::ID CKelvaneDevice::GetLastError()
{
    const std::lock_guard lock(m_xErrorLock);
    // Newest first: after pushes A then B, calls answer B, then A, then NoError on every further
    // call.
    const EError::ID code = m_xErrorStack.back();
    m_xErrorStack.pop_back();
    if (m_xErrorStack.empty())
        m_xErrorStack.push_back(EError::NoError);
    return code;
}

void CKelvaneDevice::_PushError(EError::ID code)
{
    const std::lock_guard lock(m_xErrorLock);
    m_xErrorStack.push_back(code);
}

bool CKelvaneDevice::RegisterCallback(void* context, ImageCallback callback)
{
    // The context is stored even when the call then fails for a null callback or a missing core.
    m_pxCallbackContext = context;
    if (!callback) {
        WriteLogLine(2, "CameraNullCallback\n");
        _PushError(EError::CameraNullCallback);
        return false;
    }
    CKelvaneCore* core = m_pxCore;
    if (!core) {
        WriteLogLine(2, "no image core\n");
        _PushError(EError::CameraError);
        return false;
    }
    core->RegisterDevice(callback, this, context);
    WriteLogLine(2, "register callback\n>>> VT is now ready! <<<\n");
    return true;
}

bool CKelvaneDevice::PauseStream(bool pause)
{
    // Pausing always closes the gate, but resuming opens it only while the stream runs.
    if (pause)
        m_hEventPause.Reset();
    else if (m_bRunning)
        m_hEventPause.Set();
    return true;
}

bool CKelvaneDevice::DoWhiteBalance()
{
    SProcessingSettings& settings = m_xProcessingSettings;
    // Cleared before the request is raised, so a done flag left over from an earlier balance
    // cannot end this wait.
    settings.whiteBalanceDone = false;
    if (!m_bWhiteBalanceAvailable)
        return false;
    settings.whiteBalanceRequest = true;
    const STimingPolicy policy = GetTimingPolicy();
    // Waits at most whiteBalancePolls times whiteBalancePoll; the frame pipeline must set
    // whiteBalanceDone for a true answer.
    for (int poll = 0; poll < policy.whiteBalancePolls; ++poll) {
        std::this_thread::sleep_for(policy.whiteBalancePoll);
        if (settings.whiteBalanceDone)
            return true;
    }
    return false; // the request stays; a later frame may still answer it
}

EWhiteImageStatus::ID CKelvaneDevice::CaptureWhiteImage()
{
    SProcessingSettings& settings = m_xProcessingSettings;
    settings.whiteImageStatus = EWhiteImageStatus::InProgress;
    settings.whiteImageRequest = true;
    const STimingPolicy policy = GetTimingPolicy();
    std::chrono::milliseconds elapsed{0};
    EWhiteImageStatus::ID status = EWhiteImageStatus::InProgress;
    // Elapsed time is the sum of the sleeps: with a 100 ms poll and a 1000 ms limit, status is
    // read after sleeps 1 to 10, and the 11th sleep (1100 ms > 1000 ms) answers Timeout.
    while (status == EWhiteImageStatus::InProgress) {
        std::this_thread::sleep_for(policy.whiteImagePoll);
        elapsed += policy.whiteImagePoll;
        if (elapsed > policy.whiteImageLimit)
            return EWhiteImageStatus::Timeout;
        status = settings.whiteImageStatus;
    }
    return status;
}

bool CKelvaneDevice::SoftwareTrigger()
{
    // Succeeds only in SoftwareSingle mode and sends nothing to the camera; any other mode pushes
    // CameraInvalidTriggerMode.
    if (m_uiTriggerMode == ECamTriggerMode::SoftwareSingle) {
        WriteLogLine(2, "set Triggermode to SoftwareSingle\n");
        return true;
    }
    _PushError(EError::CameraInvalidTriggerMode);
    return false;
}

unsigned CKelvaneDevice::GetMLAMode()
{
    return m_uiMLAMode;
}

unsigned CKelvaneDevice::GetBitDepth()
{
    return m_uiBitDepth;
}

SProcessingSettings* CKelvaneDevice::GetProcessingSettings()
{
    return &m_xProcessingSettings;
}

void CKelvaneDevice::_OpenCallbackGate()
{
    if (CKelvaneCore* core = m_pxCore)
        core->OpenCallbackGate(this);
}

void CKelvaneDevice::_CloseCallbackGate()
{
    if (CKelvaneCore* core = m_pxCore)
        core->CloseCallbackGate(this);
}

void CKelvaneDevice::_WaitForCallback()
{
    if (CKelvaneCore* core = m_pxCore)
        core->WaitForCallback(this);
}

void CKelvaneDevice::_EndThreads()
{
    // Run is cleared and stop is set before any join, so each thread's wait can end.
    m_hEventRun.Reset();
    m_hEventStop.Set();
    const int timeout = static_cast<int>(GetTimingPolicy().threadJoin.count());
    for (CVtThread* thread :
         {&m_hThreadReceiveData, &m_hThreadPoll1000ms, &m_hThreadPoll100ms, &m_hThreadFrame}) {
        // A thread that was never started has no handle and is skipped.
        if (!thread->GetHandle())
            continue;
        if (!thread->Wait(timeout))
            WriteLogLine(2, "AT LEAST ONE THREAD IS STILL ALIVE!!! THIS IS VERY BAD!!!");
        thread->Close(); // joins: nothing the thread uses is freed before it ends
    }
    // Reset so that threads started later do not end at once.
    m_hEventStop.Reset();
}

} // namespace Vt::Kelvane
