// The stream of a USB camera: buffers, the receive, frame and idle threads, start and stop.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "CKelvaneDeviceUSB.h"
#include "CLogWriter.h"
#include "STimingPolicy.h"
#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"
#include "core/CKelvaneCore.h"
#include "usb/UsbSettings.h"

namespace Vt::Kelvane {

namespace {

constexpr size_t kReceiveThreadStack = 0x80000;
constexpr uint32_t kBlocksPerTake = 256; // the frame thread takes blocks in runs of up to this
// The receive thread wakes the frame thread at least once per this many pushes.
constexpr uint32_t kPushesPerWake = 256;

int64_t CounterNow()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

int Ms(std::chrono::milliseconds value)
{
    return static_cast<int>(value.count());
}

uint32_t CeilDiv(uint64_t value, uint64_t divisor)
{
    return static_cast<uint32_t>((value + divisor - 1) / divisor);
}

} // namespace

bool CKelvaneDeviceUSB::CreateStreamBuffers()
{
    const uint64_t frameBytes = uint64_t(m_usHeaderRows + uint64_t{m_uiFrameHeight}) *
                                m_uiFrameWidth * m_ucColorDepth / 8;
    LogMessage(2, "image size: %llu\n", static_cast<unsigned long long>(frameBytes));
    LogMessage(2, "create buffers\n");
    // Everything here comes from the camera: refuse what cannot be a stream.
    if (frameBytes == 0 || m_uiFrameWidth == 0 || m_uiFrameHeight == 0 || m_uiBlockSize == 0 ||
        m_uiTransferSize < m_uiBlockSize || m_uiTransferSize % m_uiBlockSize != 0 ||
        frameBytes * m_uiFramesInRing > std::numeric_limits<uint32_t>::max()) {
        LogMessage(2, "invalid stream geometry: %ux%u, %u bits, block %u, transfer %u\n",
                   m_uiFrameWidth, m_uiFrameHeight, unsigned{m_ucColorDepth}, m_uiBlockSize,
                   m_uiTransferSize);
        return false;
    }
    const uint32_t transfersPerFrame = CeilDiv(frameBytes, m_uiTransferSize);
    uint64_t queued = 1;
    while (queued < uint64_t{m_uiFramesInRing} * transfersPerFrame)
        queued *= 2;
    // Linux caps the memory of transfers in flight: the setting bounds the queue.
    const unsigned limit = Usb::UsbSettings::InFlightTransfers(m_uiTransferSize);
    if (queued > limit)
        queued = limit;

    const std::lock_guard streamLock(m_xStreamLock);
    if (!m_pxBlockRing)
        m_pxBlockRing = std::make_unique<CBlockRing>();
    if (!m_pxBlockRing->Init(static_cast<uint32_t>(frameBytes), m_uiFramesInRing,
                             m_uiTransferSize, m_uiBlockSize))
        return false;
    m_uiFrameBytes = static_cast<uint32_t>(frameBytes);
    m_uiTransfersPerFrame = transfersPerFrame;
    m_uiQueuedTransfers = static_cast<uint32_t>(queued);
    m_uiBlocksPerFrame = CeilDiv(frameBytes, m_uiBlockSize);
    m_uiLastTransferLength = static_cast<uint32_t>(frameBytes % m_uiTransferSize);
    m_vReceiveBuffer.assign(size_t{m_uiQueuedTransfers} * m_uiTransferSize, 0);
    return true;
}

bool CKelvaneDeviceUSB::StartDeviceThreads()
{
    const bool started =
        m_hThreadPoll1000ms.Start("VtPoll1000ms", [this] { return ThreadPoll1000ms(); }) &&
        m_hThreadPoll100ms.Start("VtPoll100ms", [this] { return ThreadPoll100ms(); }) &&
        m_hThreadFrame.Start("VtFrame", [this] { return ThreadAssembleFrames(); });
    if (!started)
        return false;
    if (!m_hThreadFrame.SetPriority(CVtThread::EPriority::Highest))
        LogMessage(2, "SetThreadPriority failed\n");
    return CVtWaitObject::WaitAll(&m_hEventThreadPoll1000ms, &m_hEventThreadPoll100ms,
                                  &m_hEventThreadFrame,
                                  Ms(GetTimingPolicy().deviceThreadsStarted)) == 0;
}

bool CKelvaneDeviceUSB::StartStream(ECamTriggerMode::ID mode)
{
    const std::lock_guard streamLock(m_xStreamLock);
    if (!m_pxUsbDevice) {
        _PushError(EError::CameraNoUSBDevice);
        return false;
    }
    const Usb::IUsbDevice* handle = m_pxDeviceHandle;
    if (handle == nullptr || !handle->IsValid() || !m_bOpened || !m_pxBlockRing) {
        _PushError(EError::CameraNoValidHandle);
        return false;
    }
    if (m_uiTriggerMode != ECamTriggerMode::None) {
        _PushError(EError::CameraNoTriggerMode);
        return false;
    }
    if (mode == ECamTriggerMode::None || mode > ECamTriggerMode::External) {
        _PushError(EError::CameraInvalidTriggerMode);
        return false;
    }
    m_uiTransferCount = 0;
    m_uiTransferErrorCount = 0;
    m_uiFrameCount = 0;
    m_uiLostFrames = 0;
    _RestartRates();

    const STimingPolicy policy = GetTimingPolicy();
    const double seconds =
        static_cast<double>(CounterNow() - m_iStopTime) / static_cast<double>(m_iCounterFrequency);
    LogMessage(2, "time between start and stop: %f, ", seconds);
    const double gap = std::chrono::duration<double>(policy.restartGap).count();
    if (seconds < gap)
        std::this_thread::sleep_for(std::chrono::duration<double>(gap - seconds));

    if (m_hThreadReceiveData.GetHandle()) {
        if (!m_hThreadReceiveData.Wait(Ms(policy.threadJoin))) {
            LogMessage(2, "CameraInvalidThreadHandle\n");
            _PushError(EError::CameraInvalidThreadHandle);
            return false;
        }
        m_hThreadReceiveData.Close();
    }
    // The frames' images get their memory now, not while the first frames wait for it.
    if (CKelvaneCore* core = m_pxCore)
        core->PrepareBufferLoop(this, static_cast<int>(m_uiFrameWidth),
                                static_cast<int>(m_uiFrameHeight), _RawPixelType(),
                                EDataType::UByte);
    m_hEventThreadReceiveData.Reset();
    m_hEventReceiveStopped.Reset();
    if (!m_hThreadReceiveData.Start("VtReceive", [this] { return ThreadReceiveData(); },
                                    kReceiveThreadStack)) {
        LogMessage(2, "CameraInvalidThreadHandle\n");
        _PushError(EError::CameraInvalidThreadHandle);
        return false;
    }
    // The frame thread's priority, not above it: a camera that outruns the host must not keep
    // the frame thread from the processor while the receive thread drops what it cannot hold.
    if (!m_hThreadReceiveData.SetPriority(CVtThread::EPriority::Highest))
        LogMessage(2, "SetThreadPriority failed\n");
    if (!m_hEventThreadReceiveData.Wait(Ms(policy.receiveThreadReady))) {
        LogMessage(2, "Timeout in m_hEventThreadReceiveData\n");
        _PushError(EError::CameraInvalidThreadHandle);
        if (!m_hThreadReceiveData.Wait(Ms(policy.receiveThreadReady))) {
            LogMessage(2, "m_hThreadReceiveData got stuck somewhere\n");
            return false;
        }
        unsigned code = 0;
        m_hThreadReceiveData.GetExitCode(&code);
        LogMessage(2, "m_hThreadReceiveData returned %d\n", static_cast<int>(code));
        return false;
    }
    m_bRunning = true;
    m_uiTriggerMode = mode; // the receive thread sends it once the run event is set
    if (mode != ECamTriggerMode::SoftwareSingle)
        m_hEventFrameGate.Set();
    _OpenCallbackGate();
    m_hEventRun.Set();
    m_hEventThreadReceiveData.Wait(Ms(policy.receiveThreadReady));
    std::this_thread::sleep_for(policy.startSettle);
    return true;
}

bool CKelvaneDeviceUSB::StopStream()
{
    const bool stopped = _StopStream();
    // Without the stream lock: the callback that runs now may call into this camera.
    _WaitForCallback();
    return stopped;
}

bool CKelvaneDeviceUSB::_StopStream()
{
    const std::lock_guard streamLock(m_xStreamLock);
    if (m_uiTriggerMode == ECamTriggerMode::None) {
        _PushError(EError::CameraNoTriggerMode);
        return false;
    }
    if (m_uiTriggerMode > ECamTriggerMode::External)
        return false;
    if (!m_bRunning) {
        _PushError(EError::CameraNotRunning);
        return false;
    }
    return _StopStreamLocked();
}

bool CKelvaneDeviceUSB::_StopStreamLocked()
{
    m_bRunning = false;
    LogMessage(2, "reset\n");
    m_hEventRun.Reset();
    // No frame of this stream reaches the client any more.
    _CloseCallbackGate();
    if (m_hThreadReceiveData.GetHandle() &&
        !m_hEventReceiveStopped.Wait(Ms(GetTimingPolicy().receiveStopped)))
        LogMessage(2, "m_hThreadReceiveData got stuck");
    if (m_pxUsbDevice)
        m_pxUsbDevice->ResetPipe(Usb::kBulkInEndpoint);
    m_uiTriggerMode = ECamTriggerMode::None;
    _RestartRates();
    if (m_pxBlockRing)
        m_pxBlockRing->Clear();
    if (CKelvaneCore* core = m_pxCore)
        core->ClearBufferLoop(this);
    std::fill(m_vReceiveBuffer.begin(), m_vReceiveBuffer.end(), 0);
    m_hEventPause.Set();
    m_iStopTime = CounterNow();
    return true;
}

void CKelvaneDeviceUSB::_StopFromReceiveThread()
{
    std::unique_lock streamLock(m_xStreamLock, std::defer_lock);
    // A client that stops or closes meanwhile holds the lock and waits for this thread: the
    // cleared run event tells that the stop is the client's.
    const auto poll = GetTimingPolicy().stopLockPoll;
    while (!streamLock.try_lock_for(poll))
        if (!m_hEventRun.Wait(0))
            return;
    if (m_bRunning && m_hEventRun.Wait(0))
        _StopStreamLocked();
}

unsigned CKelvaneDeviceUSB::ThreadReceiveData()
{
    const STimingPolicy policy = GetTimingPolicy();
    const uint32_t count = m_uiQueuedTransfers;
    const uint32_t size = m_uiTransferSize;
    LogMessage(1, "allocated buffers\n");
    if (count == 0 || m_vReceiveBuffer.size() < size_t{count} * size) {
        LogMessage(1, "no buffer\n");
        m_hEventReceiveStopped.Set();
        return 2;
    }
    LogMessage(1, "set up BeginDataXfer\n");
    std::unique_ptr<Usb::IBulkInQueue> queue =
        m_pxUsbDevice->CreateBulkInQueue(Usb::kBulkInEndpoint, count);
    if (!queue) {
        LogMessage(1, "no bulk IN queue\n");
        m_hEventReceiveStopped.Set();
        return 3;
    }
    uint8_t* buffers = m_vReceiveBuffer.data();
    LogMessage(1, "call BeginDataXfer\n");
    for (uint32_t i = 0; i < count; ++i) {
        if (queue->Begin(i, buffers + size_t{i} * size, size) != Usb::EUsbResult::Success) {
            LogMessage(2, "abort stream...");
            queue.reset(); // cancels and collects what was queued
            m_hEventReceiveStopped.Set();
            return 4;
        }
    }
    m_hEventThreadReceiveData.Set();
    if (!m_hEventRun.Wait(Ms(policy.receiveRunStart))) {
        m_hEventReceiveStopped.Set();
        return 5;
    }
    if (!SendTriggerMode()) {
        m_hEventReceiveStopped.Set();
        return 6;
    }
    m_hEventThreadReceiveData.Set();

    // The frame thread sees the ring's new generation and restarts its header search. The whole
    // frames the ring held for it are lost (the frame in progress counts apart).
    const auto resetRing = [this] { m_uiLostFrames += m_pxBlockRing->Clear(); };
    // Transfers pushed since the last that began with a frame header; none yet: as if past a
    // frame's end.
    uint32_t sinceHeader = m_uiTransfersPerFrame;
    uint32_t unannounced = 0; // pushes the frame thread was not woken for
    // The frame is lost (the ring refused a push, or a transfer failed): the rest of it goes,
    // and it counts once, however many transfers fail until the next header.
    bool dropping = false;
    const auto loseFrame = [&] {
        if (!std::exchange(dropping, true))
            ++m_uiLostFrames;
    };
    for (uint32_t i = 0;;) {
        if (!m_hEventRun.Wait(Ms(policy.receiveRunPoll))) {
            LogMessage(2, "abort stream...");
            queue.reset();
            LogMessage(2, "done\n");
            m_hEventReceiveStopped.Set();
            return 0;
        }
        // No frame due yet (a trigger mode waits for its trigger): look at the run event again.
        if (!queue->Wait(i, static_cast<uint32_t>(policy.transferWait.count())))
            continue;
        uint32_t length = 0;
        const Usb::EUsbResult::ID result = queue->Finish(i, &length);
        if (result != Usb::EUsbResult::Success) {
            ++m_uiTransferErrorCount;
            ++m_uiTransferCount;
            // The transfer's data is lost: a frame it belonged to must not complete.
            resetRing();
            loseFrame();
        } else if (length != size && length != m_uiLastTransferLength) {
            LogMessage(1, "!!!! Invalid package length %u, reset !!!\n", length);
            resetRing();
            loseFrame();
            LogMessage(1, "invalid package size received");
        } else {
            uint8_t* data = buffers + size_t{i} * size;
            if (m_bFrameHeaderCheck) {
                // A header is a frame's start, and a frame's first transfer holds its header
                // (a zero-length transfer leaves the slice's old bytes).
                if (length >= m_uiFrameHeaderBytes && CheckFrameHeader(data)) {
                    m_xReceivedRate.AddNow();
                    sinceHeader = 0;
                    dropping = false;
                }
                if (length > 0 && !dropping) {
                    const bool frameEnd = sinceHeader + 1 == m_uiTransfersPerFrame;
                    if (m_pxBlockRing->Push(data, length, frameEnd)) {
                        // The frame thread is woken when a frame may be complete (its short
                        // last transfer, or its count of transfers since its header) and every
                        // so often between, not for every transfer.
                        ++sinceHeader;
                        if (length != size || frameEnd || ++unannounced >= kPushesPerWake) {
                            m_hEventNewData.Set();
                            unannounced = 0;
                        }
                    } else {
                        // The frame thread is behind: this frame is dropped, and the frames
                        // in the ring stay for it.
                        LogMessage(1, "no buffer, frame dropped\n");
                        loseFrame();
                    }
                }
            }
            ++m_uiTransferCount;
        }
        if (queue->Begin(i, buffers + size_t{i} * size, size) != Usb::EUsbResult::Success) {
            LogMessage(2, "abort stream...");
            queue.reset();
            LogMessage(1, "abort stream\n");
            m_hEventReceiveStopped.Set();
            _StopFromReceiveThread();
            return 4;
        }
        i = (i + 1) % count;
    }
}

unsigned CKelvaneDeviceUSB::ThreadAssembleFrames()
{
    // The header test reads a frame's first m_uiFrameHeaderBytes, which span several blocks
    // when blocks are smaller: it runs on the first bytes of the last `span` blocks taken,
    // copied out of the ring oldest first, and so tests the block taken span - 1 blocks ago.
    const uint32_t blockSize = std::max(m_uiBlockSize, 1u);
    const uint32_t headerBytes = std::max(m_uiFrameHeaderBytes, 1u);
    const uint32_t prefix = std::min(blockSize, headerBytes); // bytes kept of each block
    const uint32_t span = (headerBytes + blockSize - 1) / blockSize;
    std::vector<unsigned char> prefixes(size_t{kBlocksPerTake} * prefix); // of a run's blocks
    std::vector<unsigned char> recent(span > 1 ? size_t{span} * prefix : 0);
    std::vector<unsigned char*> positions(span); // where those blocks lie in the ring
    std::vector<unsigned char> headerLines;      // a frame's header lines when it wraps in them
    uint64_t generation = 0; // of the blocks taken; a reset of the ring starts a new one
    uint32_t taken = 0;      // blocks taken in this generation
    bool headerSeen = false; // no frame completes before its header block was taken
    uint32_t counter = 0;    // blocks taken since the header block
    unsigned char* header = nullptr;
    m_hEventThreadFrame.Set();
    for (;;) {
        const int signal = CVtWaitObject::WaitAny(&m_hEventStop, &m_hEventNewData, -1);
        if (signal == 0)
            return 0;
        if (signal != 1)
            return 1;
        CBlockRing* ring = m_pxBlockRing.get();
        if (ring == nullptr)
            continue;
        uint32_t blocksPerFrame = ring->GetBlocksPerFrame();
        for (;;) {
            const CBlockRing::SBlocks run = ring->TakeBlocks(kBlocksPerTake, prefixes);
            if (run.count == 0)
                break;
            if (run.generation != generation) {
                // The search starts over: a frame of the new generation comes whole.
                generation = run.generation;
                taken = 0;
                headerSeen = false;
                blocksPerFrame = ring->GetBlocksPerFrame();
            }
            for (uint32_t i = 0; i < run.count; ++i) {
                unsigned char* block = run.first + size_t{i} * blockSize;
                const unsigned char* first = prefixes.data() + size_t{i} * prefix;
                if (span > 1) {
                    std::copy(recent.begin() + prefix, recent.end(), recent.begin());
                    std::copy(first, first + prefix, recent.end() - prefix);
                    std::copy(positions.begin() + 1, positions.end(), positions.begin());
                    first = recent.data();
                }
                positions.back() = block;
                ++taken;
                ++counter;
                if (taken >= span && ParseFrameHeader(first, &m_xFrameInfo)) {
                    headerSeen = true;
                    header = positions.front();
                    counter = span - 1;
                }
                if (!headerSeen || counter + 1 != blocksPerFrame)
                    continue;
                // The next frame needs a header of its own.
                headerSeen = false;
                const CBlockRing::SFrame frame =
                    ring->GetFrame(header, block + blockSize, run.generation);
                // No frame (the ring was reset, or the range is unusable): nothing to deliver.
                if (frame.size() == 0) {
                    ++m_uiLostFrames;
                } else {
                    ++m_uiFrameCount;
                    _DeliverFrame(frame, headerLines);
                }
                ring->ReleaseFrame();
            }
        }
    }
}

void CKelvaneDeviceUSB::_DeliverFrame(const CBlockRing::SFrame& frame,
                                      std::vector<unsigned char>& headerLines)
{
    CKelvaneCore* const core = m_pxCore;
    const bool pauseOpen = m_hEventPause.Wait(0);
    const bool triggerOpen = m_hEventFrameGate.Wait(0);
    if (m_uiTriggerMode == ECamTriggerMode::SoftwareSingle)
        m_hEventFrameGate.Reset();
    const size_t width = m_uiFrameWidth;
    const size_t height = m_uiFrameHeight;
    const size_t offset = size_t{m_usHeaderRows} * width;
    if (!pauseOpen || !(m_ucCameraType == CUsbControl::kCameraTypeQ40 || triggerOpen) ||
        core == nullptr)
        return;
    // From here on a frame that does not reach the image core's loop is lost.
    if (frame.size() < offset + width * height) {
        ++m_uiLostFrames;
        return;
    }
    // The model reads the header lines in one piece: copied out only when the frame wraps
    // inside them.
    std::span<const unsigned char> header = frame.head.first(std::min(offset, frame.head.size()));
    if (header.size() < offset) {
        headerLines.resize(offset);
        frame.CopyTo(0, headerLines);
        header = headerLines;
    }
    CVtBufferLoop<CKelvaneImage>* loop = core->GetBufferLoop(this);
    // A full loop: the image core is behind, and this frame goes.
    CKelvaneImage* image = loop ? loop->FirstFree() : nullptr;
    // The image keeps its buffer while the size stays: the frame's one copy out of the ring.
    if (!_FinishFrameInfo(header.data(), static_cast<uint32_t>(header.size()), &m_xFrameInfo) ||
        image == nullptr ||
        !image->Create(static_cast<int>(width), static_cast<int>(height), _RawPixelType(),
                       EDataType::UByte) ||
        !frame.CopyTo(offset, {static_cast<unsigned char*>(image->GetDataPtr()), width * height})) {
        ++m_uiLostFrames;
        return;
    }
    image->m_xFrameInfo = m_xFrameInfo;
    core->PushImage(this);
    m_xHeaderRate.AddNow();
}

void CKelvaneDeviceUSB::_RestartRates()
{
    m_xReceivedRate.Restart();
    m_xTimeStampRate.Restart();
    m_xHeaderRate.Restart();
}

EPixelType::ID CKelvaneDeviceUSB::_RawPixelType() const
{
    return m_uiRawPixelType != 0 ? static_cast<EPixelType::ID>(m_uiRawPixelType)
                                 : EPixelType::BayerBG;
}

bool CKelvaneDeviceUSB::_FinishFrameInfo(const unsigned char*, uint32_t, SFrameInfo*)
{
    return true;
}

unsigned CKelvaneDeviceUSB::ThreadPoll100ms()
{
    m_hEventThreadPoll100ms.Set();
    for (;;) {
        const int signal = CVtWaitObject::WaitAny(&m_hEventStop, &m_hEventWork100ms, -1);
        if (signal == 0)
            return 0;
        if (signal != 1)
            return 1;
        std::this_thread::sleep_for(GetTimingPolicy().idleShortPeriod);
    }
}

unsigned CKelvaneDeviceUSB::ThreadPoll1000ms()
{
    m_hEventThreadPoll1000ms.Set();
    for (;;) {
        const int signal = CVtWaitObject::WaitAny(&m_hEventStop, &m_hEventWork1000ms, -1);
        if (signal == 0)
            return 0;
        if (signal != 1)
            return 1;
        std::this_thread::sleep_for(GetTimingPolicy().idleLongPeriod);
    }
}

} // namespace Vt::Kelvane
