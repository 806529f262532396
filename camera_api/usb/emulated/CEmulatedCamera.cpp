/*
 * Emulates one USB camera around a replaceable model. Control and bulk OUT requests go to the
 * model under m_xLock, with injected faults, a request log and an optional observer, while a
 * producer thread turns the model's frames into packets for the host's transfer slots. Every plug
 * and unplug raises the generation, so callers holding an older one are refused, and an atomic
 * copy lets IsPresent check without the lock. Plug listeners are called only after m_xLock is
 * released, so they may call back into the camera.
 */
#include "CEmulatedCamera.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <pthread.h>

#include "CSettings.h"

namespace Vt::Kelvane::Emulated {

namespace {
// How long the producer gives the slots to receive a transfer before it looks again at its queue
// and trigger pulses.
constexpr auto kProducerIdle = std::chrono::milliseconds(2);
constexpr uint8_t kGarbageByte = 0x5A;
} // namespace

CEmulatedCamera::CEmulatedCamera(std::unique_ptr<IEmulatedModel> model, std::string serial)
    : m_sSerial(std::move(serial)), m_pModel(std::move(model))
{
    // The producer starts at once and idles in 50 ms steps until the camera is plugged and a
    // stream is attached.
    m_xProducer = std::thread([this] { Produce(); });
}

// m_bStop is set under the lock so no waiter misses it. The notify ends the producer's wait, a
// re-enumeration delay and any Timeout-fault wait.
CEmulatedCamera::~CEmulatedCamera()
{
    {
        std::lock_guard lock(m_xLock);
        m_bStop = true;
    }
    m_xWake.notify_all();
    if (m_xProducer.joinable())
        m_xProducer.join();
    std::lock_guard lock(m_xReenumeratorLock);
    if (m_xReenumerator.joinable())
        m_xReenumerator.join();
}

// Overrides win over the settings vendor and the model. Without a set path one is built: port 2,
// serial S7, vendor 0x1234 and product 0x0042 give emulated:port002:S7:vid_1234&pid_0042, and
// without a port the port part is left out.
Usb::SUsbDeviceInfo CEmulatedCamera::InfoLocked() const
{
    const SEmulatedIdentity identity = m_pModel->Identity();
    Usb::SUsbDeviceInfo info;
    info.vendorId = m_oVendorId.value_or(CSettings::UsbVendorId());
    info.productId = identity.productId;
    info.superSpeed = m_oSuperSpeed.value_or(identity.superSpeed);
    if (m_oDevicePath) {
        info.devicePath = *m_oDevicePath;
    } else {
        char port[16] = "";
        if (m_oPort)
            std::snprintf(port, sizeof port, "port%03u:", *m_oPort);
        char ids[32];
        std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", info.vendorId, info.productId);
        info.devicePath = "emulated:" + std::string(port) + m_sSerial + ":" + ids;
    }
    return info;
}

Usb::SUsbDeviceInfo CEmulatedCamera::Info() const
{
    std::lock_guard lock(m_xLock);
    return InfoLocked();
}

void CEmulatedCamera::SetVendorId(std::optional<uint16_t> vendorId)
{
    std::lock_guard lock(m_xLock);
    m_oVendorId = vendorId;
}

void CEmulatedCamera::SetDevicePath(std::optional<std::string> path)
{
    std::lock_guard lock(m_xLock);
    m_oDevicePath = std::move(path);
}

void CEmulatedCamera::SetPort(std::optional<unsigned> port)
{
    std::lock_guard lock(m_xLock);
    m_oPort = port;
}

void CEmulatedCamera::SetSuperSpeed(std::optional<bool> superSpeed)
{
    std::lock_guard lock(m_xLock);
    m_oSuperSpeed = superSpeed;
}

void CEmulatedCamera::SetMaxPacket(std::optional<uint32_t> maxPacket)
{
    std::lock_guard lock(m_xLock);
    m_oMaxPacket = maxPacket;
}

void CEmulatedCamera::SetZeroLengthPackets(bool on)
{
    std::lock_guard lock(m_xLock);
    m_bZeroLengthPackets = on;
}

void CEmulatedCamera::SetReenumerationDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_xLock);
    m_xReenumerationDelay = delay;
}

void CEmulatedCamera::Plug()
{
    Usb::SUsbDeviceInfo info;
    {
        std::lock_guard lock(m_xLock);
        if (m_bPlugged)
            return;
        m_bPlugged = true;
        // The generation is raised before it is published, so handles from any earlier plug stop
        // matching IsPresent.
        ++m_ullGeneration;
        PublishPlugStateLocked();
        info = InfoLocked();
    }
    m_xWake.notify_all();
    Notify(true, info);
}

// The caller holds m_xLock and raises the departure after releasing it. The info is taken first,
// so the event names the device that left; pending transfers fail with NoDevice and queued packets
// are dropped. Returns false when already unplugged, so no second event is raised.
bool CEmulatedCamera::UnplugLocked(Usb::SUsbDeviceInfo* info)
{
    if (!m_bPlugged)
        return false;
    *info = InfoLocked();
    m_bPlugged = false;
    ++m_ullGeneration;
    PublishPlugStateLocked();
    if (m_pStream)
        m_pStream->FailAll(EUsbResult::NoDevice);
    m_pStream.reset();
    FlushStreamLocked();
    m_pModel->StopStream();
    m_xWake.notify_all();
    return true;
}

void CEmulatedCamera::Unplug()
{
    Usb::SUsbDeviceInfo info;
    bool gone = false;
    {
        std::lock_guard lock(m_xLock);
        gone = UnplugLocked(&info);
    }
    if (gone)
        Notify(false, info);
}

bool CEmulatedCamera::IsPlugged() const
{
    std::lock_guard lock(m_xLock);
    return m_bPlugged;
}

uint64_t CEmulatedCamera::Generation() const
{
    std::lock_guard lock(m_xLock);
    return m_ullGeneration;
}

bool CEmulatedCamera::IsPresent(uint64_t generation) const
{
    // The published value is 0 while unplugged and the current generation while plugged, so any
    // plug change after a caller took its generation makes this false.
    return m_ullPresentGeneration.load(std::memory_order_acquire) == generation;
}

void CEmulatedCamera::PublishPlugStateLocked()
{
    m_ullPresentGeneration.store(m_bPlugged ? m_ullGeneration : 0, std::memory_order_release);
}

void CEmulatedCamera::SetPlugListener(PlugListener listener)
{
    std::lock_guard lock(m_xListenerLock);
    m_fnListener = std::move(listener);
}

// The listener runs with m_xListenerLock held, so it must not call SetPlugListener on this camera.
void CEmulatedCamera::Notify(bool arrived, const Usb::SUsbDeviceInfo& info)
{
    std::lock_guard lock(m_xListenerLock);
    if (m_fnListener)
        m_fnListener(arrived, info);
}

bool CEmulatedCamera::WaitReenumerated(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_xLock);
    return m_xWake.wait_for(lock, timeout, [&] { return !m_bReenumerating; });
}

// Joins any earlier re-enumeration, then unplugs now, announcing the departure only if the camera
// was plugged. A thread then waits out the delay, installs the next model and plugs it with a new
// generation. Takes m_xLock itself, so the caller must not hold it.
void CEmulatedCamera::StartReenumeration(std::unique_ptr<IEmulatedModel> next)
{
    std::lock_guard threadLock(m_xReenumeratorLock);
    if (m_xReenumerator.joinable())
        m_xReenumerator.join();
    Usb::SUsbDeviceInfo gone;
    bool wasPlugged = false;
    {
        std::lock_guard lock(m_xLock);
        wasPlugged = UnplugLocked(&gone);
        m_bReenumerating = true;
    }
    if (wasPlugged)
        Notify(false, gone);
    m_xReenumerator = std::thread([this, model = std::move(next)]() mutable {
        Usb::SUsbDeviceInfo info;
        {
            std::unique_lock lock(m_xLock);
            // Only m_bStop ends the wait early; other notifications re-check the predicate, so
            // otherwise the whole delay passes.
            m_xWake.wait_for(lock, m_xReenumerationDelay, [&] { return m_bStop; });
            m_bReenumerating = false;
            if (m_bStop) {
                m_xWake.notify_all();
                return;
            }
            m_pModel = std::move(model);
            FlushStreamLocked(); // nothing may point into the old model's frame
            m_bPlugged = true;
            ++m_ullGeneration;
            PublishPlugStateLocked();
            info = InfoLocked();
        }
        m_xWake.notify_all();
        Notify(true, info);
    });
}

void CEmulatedCamera::WithModel(const std::function<void(IEmulatedModel&)>& fn)
{
    std::lock_guard lock(m_xLock);
    fn(*m_pModel);
    m_xWake.notify_all(); // the settings may bring a frame sooner
}

std::string CEmulatedCamera::ModelName() const
{
    std::lock_guard lock(m_xLock);
    return m_pModel->ModelName();
}

void CEmulatedCamera::SetTriggerPulseRate(double pulsesPerSecond)
{
    std::lock_guard lock(m_xLock);
    m_dPulseRate = pulsesPerSecond;
    // The zero time point is already past, so the producer fires a pulse on its next pass; a rate
    // of zero or less turns pulses off.
    m_xNextPulse = {};
    m_xWake.notify_all();
}

void CEmulatedCamera::ExternalTrigger()
{
    std::lock_guard lock(m_xLock);
    m_pModel->ExternalTrigger(Clock::now());
    m_xWake.notify_all();
}

void CEmulatedCamera::InjectControlFault(const SControlFault& fault)
{
    std::lock_guard lock(m_xLock);
    m_vControlFaults.push_back(fault);
}

void CEmulatedCamera::InjectStreamFault(const SStreamFault& fault)
{
    std::lock_guard lock(m_xLock);
    // Frames are numbered from 0 in the order they are queued. With 5 frames queued and
    // afterFrames 2, the fault hits frame 7, the third one queued from now.
    m_vStreamFaults.push_back({fault, m_ullFramesQueued + fault.afterFrames});
}

void CEmulatedCamera::ClearFaults()
{
    std::lock_guard lock(m_xLock);
    m_vControlFaults.clear();
    m_vStreamFaults.clear();
}

void CEmulatedCamera::SetControlObserver(ControlObserver observer)
{
    std::lock_guard lock(m_xLock);
    m_fnControlObserver = std::move(observer);
}

std::vector<SLoggedRequest> CEmulatedCamera::RequestLog() const
{
    std::lock_guard lock(m_xLock);
    return m_vLog;
}

void CEmulatedCamera::ClearRequestLog()
{
    std::lock_guard lock(m_xLock);
    m_vLog.clear();
}

void CEmulatedCamera::LogLocked(SLoggedRequest entry)
{
    m_vLog.push_back(std::move(entry));
}

EUsbResult::ID CEmulatedCamera::Control(uint64_t generation, const SControlSetup& setup,
                                        void* data, uint32_t length, uint32_t timeoutMs,
                                        uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    // wLength is 16 bits, so a longer buffer is refused, as is a missing buffer with a nonzero
    // length. Nothing is logged for these cases or for a stale generation.
    if (length > 0xFFFF || (length > 0 && data == nullptr))
        return EUsbResult::InvalidParam;
    auto* bytes = static_cast<uint8_t*>(data);
    std::unique_lock lock(m_xLock);
    if (!m_bPlugged || generation != m_ullGeneration)
        return EUsbResult::NoDevice;

    const bool in = setup.IsDeviceToHost();
    SLoggedRequest entry{SLoggedRequest::EKind::Control, setup, length, {}, EUsbResult::Success};
    // OUT data is logged as sent; IN data is logged further down, once the model has answered.
    if (!in && length > 0)
        entry.data.assign(bytes, bytes + length);

    std::optional<SControlFault> fault;
    // Only the first matching fault counts, and a negative requestType or request matches
    // anything. A pending skip lets this request through unfaulted. A count of 0 lasts until
    // ClearFaults. Example: skip 1 and count 2 let one request pass, fail the next two, then the
    // fault is gone.
    for (auto it = m_vControlFaults.begin(); it != m_vControlFaults.end(); ++it) {
        if ((it->requestType >= 0 && it->requestType != setup.requestType) ||
            (it->request >= 0 && it->request != setup.request))
            continue;
        if (it->skip > 0) {
            --it->skip;
            break;
        }
        fault = *it;
        if (it->count > 0 && --it->count == 0)
            m_vControlFaults.erase(it);
        break;
    }
    const bool shortened = fault && fault->fault == EControlFault::Short;
    const bool torn = fault && fault->fault == EControlFault::TornPowerLoss;
    const bool powerLoss = torn || (fault && fault->fault == EControlFault::PowerLossAfter);
    const bool leavesAfter = powerLoss || (fault && fault->fault == EControlFault::UnplugAfter);
    // Stall and Timeout replace the request and leave the device plugged; any other kind not
    // handled further down unplugs the device before the model sees anything.
    if (fault && !shortened && !leavesAfter) {
        switch (fault->fault) {
        case EControlFault::Stall:
            entry.result = EUsbResult::Stall;
            LogLocked(std::move(entry));
            return EUsbResult::Stall;
        case EControlFault::Timeout: {
            entry.result = EUsbResult::Timeout;
            LogLocked(std::move(entry));
            // Waits out the caller's timeout with the lock free, ending early when the camera ends
            // or the plug state changes; a plug change makes the answer NoDevice.
            m_xWake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_bStop || generation != m_ullGeneration; });
            return generation != m_ullGeneration ? EUsbResult::NoDevice : EUsbResult::Timeout;
        }
        default: {
            entry.result = EUsbResult::NoDevice;
            LogLocked(std::move(entry));
            Usb::SUsbDeviceInfo info;
            const bool gone = UnplugLocked(&info);
            lock.unlock();
            if (gone)
                Notify(false, info);
            return EUsbResult::NoDevice;
        }
        }
    }

    uint32_t moved = 0;
    // A torn IN request reaches no model. A torn OUT request gives the model the whole buffer with
    // shortBytes and tornBits, and the log keeps the first shortBytes.
    if (torn) {
        // Power fails during the request: the model carries out the part it got done.
        entry.data.resize(in ? 0 : std::min(fault->shortBytes, length));
        entry.result = EUsbResult::NoDevice;
        if (!in)
            m_pModel->HandleTornControl(setup, std::span<const uint8_t>(bytes, length),
                                        fault->shortBytes, fault->tornBits);
    } else if (setup.requestType == Usb::kRequestTypeStandardEndpointOut &&
        setup.request == Usb::kRequestClearFeature && setup.value == 0) {
        // CLEAR_FEATURE(ENDPOINT_HALT): the host resets the pipe; the stream stops and flushes.
        const SEmulatedIdentity identity = m_pModel->Identity();
        // Only an endpoint the model has succeeds and anything else stalls; clearing the bulk OUT
        // endpoint changes nothing more.
        const bool known = (setup.index == Usb::kBulkInEndpoint && identity.hasBulkIn) ||
                           (setup.index == Usb::kBulkOutEndpoint && identity.hasBulkOut);
        entry.result = known ? EUsbResult::Success : EUsbResult::Stall;
        if (known && setup.index == Usb::kBulkInEndpoint) {
            m_pModel->StopStream();
            FlushStreamLocked();
        }
    } else if (shortened && !in) {
        // A short OUT data stage: the device takes part of it and the request fails on the
        // device's side, so the model never sees it.
        moved = std::min(fault->shortBytes, length);
        // A 64-byte OUT with shortBytes 10 reports 10 bytes moved and logs those 10; the result
        // stays Success.
        entry.data.resize(moved);
    } else {
        // An IN answer is cut to the buffer and, under a Short fault, to shortBytes. For example,
        // a 100-byte answer into a 64-byte buffer with shortBytes 20 copies 20 bytes. An OUT
        // success counts the whole length.
        SControlAnswer answer = m_pModel->HandleControl(
            setup, std::span<const uint8_t>(bytes, in ? 0 : length), static_cast<uint16_t>(length));
        entry.result = answer.result;
        if (answer.result == EUsbResult::Success) {
            if (in) {
                moved = static_cast<uint32_t>(std::min<size_t>(answer.data.size(), length));
                if (shortened)
                    moved = std::min(moved, fault->shortBytes);
                if (moved > 0)
                    std::memcpy(bytes, answer.data.data(), moved);
                entry.data.assign(answer.data.begin(), answer.data.begin() + moved);
            } else {
                moved = length;
            }
        }
    }
    const EUsbResult::ID result = entry.result;
    LogLocked(std::move(entry));
    if (transferred != nullptr)
        *transferred = moved;
    // Unplug and power-loss faults answer first and then leave. A power loss also swaps in the
    // model's PoweredUp state when it offers one, and the observer and any replacement are
    // skipped.
    if (leavesAfter) {
        Usb::SUsbDeviceInfo info;
        const bool gone = UnplugLocked(&info);
        if (powerLoss)
            if (std::unique_ptr<IEmulatedModel> fresh = m_pModel->PoweredUp())
                m_pModel = std::move(fresh);
        lock.unlock();
        if (gone)
            Notify(false, info);
        return result;
    }
    // Re-enumeration starts only after the lock is dropped, because StartReenumeration takes
    // m_xLock. The observer is copied under the lock and called outside it.
    std::unique_ptr<IEmulatedModel> next = m_pModel->TakeReplacement();
    m_xWake.notify_all();
    const ControlObserver observer = m_fnControlObserver;
    lock.unlock();
    if (next)
        StartReenumeration(std::move(next));
    if (observer)
        observer(setup);
    return result;
}

EUsbResult::ID CEmulatedCamera::BulkOut(uint64_t generation, uint8_t endpoint, const void* data,
                                        uint32_t length, uint32_t* transferred)
{
    if (transferred != nullptr)
        *transferred = 0;
    if (length > 0 && data == nullptr)
        return EUsbResult::InvalidParam;
    std::lock_guard lock(m_xLock);
    if (!m_bPlugged || generation != m_ullGeneration)
        return EUsbResult::NoDevice;
    // Only 0x04 on a model with bulk OUT is accepted. The whole buffer is logged whatever the
    // model answers, and transferred is set only on success.
    if (endpoint != Usb::kBulkOutEndpoint || !m_pModel->Identity().hasBulkOut)
        return EUsbResult::InvalidParam;
    const auto* bytes = static_cast<const uint8_t*>(data);
    SLoggedRequest entry{SLoggedRequest::EKind::BulkOut,
                         SControlSetup{0, 0, 0, endpoint},
                         length,
                         {bytes, bytes + length},
                         EUsbResult::Success};
    entry.result = m_pModel->HandleBulkOut(endpoint, {bytes, length});
    if (entry.result == EUsbResult::Success && transferred != nullptr)
        *transferred = length;
    const EUsbResult::ID result = entry.result;
    LogLocked(std::move(entry));
    m_xWake.notify_all();
    return result;
}

bool CEmulatedCamera::HasEndpoint(uint8_t endpoint) const
{
    std::lock_guard lock(m_xLock);
    const SEmulatedIdentity identity = m_pModel->Identity();
    return endpoint == 0 || (endpoint == Usb::kBulkInEndpoint && identity.hasBulkIn) ||
           (endpoint == Usb::kBulkOutEndpoint && identity.hasBulkOut);
}

uint32_t CEmulatedCamera::MaxPacketLocked() const
{
    return m_oMaxPacket.value_or(m_pModel->Identity().maxPacket);
}

uint32_t CEmulatedCamera::MaxPacket() const
{
    std::lock_guard lock(m_xLock);
    return MaxPacketLocked();
}

// Replaces any earlier stream without failing its slots, and drops queued packets so a new stream
// never starts with the rest of a frame cut for another. Returns false for a stale generation.
bool CEmulatedCamera::AttachStream(uint64_t generation,
                                   const std::shared_ptr<Usb::CTransferSlots>& slots)
{
    std::lock_guard lock(m_xLock);
    if (!m_bPlugged || generation != m_ullGeneration)
        return false;
    m_pStream = slots;
    FlushStreamLocked();
    m_xWake.notify_all();
    return true;
}

void CEmulatedCamera::DetachStream(const std::shared_ptr<Usb::CTransferSlots>& slots)
{
    std::lock_guard lock(m_xLock);
    if (m_pStream == slots) {
        m_pStream.reset();
        FlushStreamLocked();
        m_xWake.notify_all();
    }
}

void CEmulatedCamera::FlushStreamLocked()
{
    m_qPackets.clear();
}

// Packets are spans into the model's frame or into m_vFaultFrame, so both must stay unchanged
// until the queue drains or is flushed. Faults due on this frame are removed as they are used, so
// each fires once.
void CEmulatedCamera::QueueFrameLocked(std::span<const uint8_t> frame)
{
    const uint64_t number = m_ullFramesQueued++;
    std::vector<SStreamFault> faults;
    std::erase_if(m_vStreamFaults, [&](const SPendingStreamFault& pending) {
        if (pending.frame != number)
            return false;
        faults.push_back(pending.fault);
        return true;
    });
    size_t garbage = 0;
    for (const SStreamFault& fault : faults)
        if (fault.fault == EStreamFault::GarbageBeforeHeader)
            garbage += fault.bytes;
    if (garbage > 0) {
        // Garbage from every matching fault is summed and put before a copy of the frame; two
        // faults of 8 bytes put 16 filler bytes first.
        m_vFaultFrame.assign(garbage, kGarbageByte);
        m_vFaultFrame.insert(m_vFaultFrame.end(), frame.begin(), frame.end());
        frame = m_vFaultFrame;
    }

    // At least 1, so the division is never by zero. Packets round up: 1300 bytes at 512 make three
    // packets of 512, 512 and 276 bytes.
    const uint32_t maxPacket = std::max<uint32_t>(1, MaxPacketLocked());
    m_uiPacketBytes = maxPacket;
    const size_t count = (frame.size() + maxPacket - 1) / maxPacket;
    // The packets with faults in order; the clean ones between them go as runs.
    std::vector<size_t> faulty;
    for (const SStreamFault& fault : faults)
        if (fault.fault != EStreamFault::GarbageBeforeHeader && fault.packet < count)
            faulty.push_back(fault.packet);
    std::sort(faulty.begin(), faulty.end());
    faulty.erase(std::unique(faulty.begin(), faulty.end()), faulty.end());
    size_t run = 0; // where the current run of clean packets starts
    const auto endRun = [&](size_t end) {
        if (end > run)
            m_qPackets.push_back({EPacketAction::Deliver, frame.subspan(run, end - run)});
    };
    // Example: 1300 bytes at 512 with packet 1 missing. Bytes 0 to 512 go as a run, packet 1 is
    // skipped, the run restarts at 1024, and 1024 to 1300 follows. A ShortPacket of 100 on packet
    // 1 would send 512 to 612 alone instead. Unplug and transfer-error actions come before the
    // packet's data.
    for (const size_t i : faulty) {
        const size_t begin = i * maxPacket;
        endRun(begin);
        bool missing = false;
        std::optional<uint32_t> cut;
        for (const SStreamFault& fault : faults) {
            if (fault.packet != i)
                continue;
            if (fault.fault == EStreamFault::UnplugMidFrame)
                m_qPackets.push_back({EPacketAction::Unplug, {}});
            else if (fault.fault == EStreamFault::TransferError)
                m_qPackets.push_back({EPacketAction::FailTransfer, {}});
            else if (fault.fault == EStreamFault::MissingPacket)
                missing = true;
            else if (fault.fault == EStreamFault::ShortPacket)
                cut = fault.bytes;
        }
        run = std::min(frame.size(), begin + maxPacket);
        if (missing)
            continue;
        size_t end = run;
        if (cut)
            end = std::min(end, begin + *cut);
        m_qPackets.push_back({EPacketAction::Deliver, frame.subspan(begin, end - begin)});
    }
    endRun(frame.size());
    // A frame that fills its last packet exactly, such as 1024 bytes at 512, ends with an empty
    // packet.
    if (m_bZeroLengthPackets && !frame.empty() && frame.size() % maxPacket == 0)
        m_qPackets.push_back({EPacketAction::Deliver, {}});
}

// Holds m_xLock except while waiting. With nothing queued, it fires due pulses, waits for a host
// transfer, then asks the model for a frame; otherwise it feeds the front action of the queue into
// the slots.
void CEmulatedCamera::Produce()
{
    pthread_setname_np(pthread_self(), "VtEmulated");
    std::unique_lock lock(m_xLock);
    while (!m_bStop) {
        const std::shared_ptr<Usb::CTransferSlots> stream = m_pStream;
        if (!m_bPlugged || !stream) {
            m_xWake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // Until the host queues a transfer; the camera's lock is free meanwhile.
        const auto waitForTransfer = [&] {
            lock.unlock();
            stream->WaitPending(kProducerIdle);
            lock.lock();
        };
        if (m_qPackets.empty()) {
            const Clock::time_point now = Clock::now();
            Clock::time_point wake = Clock::time_point::max();
            if (m_dPulseRate > 0.0) {
                const auto period = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(1.0 / m_dPulseRate));
                if (now >= m_xNextPulse) {
                    // The pulse fires at the time ScheduledSlot picks from the last due time, now
                    // and the period, and the next pulse is due one period later; a rate of 10
                    // gives 100 ms.
                    const Clock::time_point at = ScheduledSlot(m_xNextPulse, now, period);
                    m_pModel->ExternalTrigger(at);
                    m_xNextPulse = at + period;
                }
                wake = m_xNextPulse;
            }
            // No frame is taken while no transfer is queued, but pulses keep firing on each return
            // from the short wait.
            if (stream->PendingCount() == 0) {
                waitForTransfer();
                continue;
            }
            std::span<const uint8_t> frame;
            Clock::time_point due;
            if (!m_pModel->NextFrame(now, &frame, &due)) {
                // Until the model's next frame or the next pulse is due; every request, trigger,
                // plug change, setting and the camera's end wake it at once. The host hears of
                // every transfer completed so far.
                stream->Announce();
                wake = std::min(wake, due);
                if (wake == Clock::time_point::max())
                    m_xWake.wait(lock);
                else
                    m_xWake.wait_until(lock, wake);
                continue;
            }
            QueueFrameLocked(frame);
            continue;
        }
        SPacket& packet = m_qPackets.front();
        bool done = false;
        switch (packet.action) {
        case EPacketAction::Deliver: {
            // A run longer than a call takes goes on in whole packets.
            const size_t most = std::numeric_limits<uint32_t>::max() / m_uiPacketBytes;
            const auto length =
                static_cast<uint32_t>(std::min(packet.data.size(), most * m_uiPacketBytes));
            uint32_t taken = 0;
            // NoTransfer means no slot could take data, so the front stays and the producer waits.
            // A partly taken run keeps its rest at the front and is offered again at once.
            done = stream->DeliverPackets(packet.data.data(), length, m_uiPacketBytes, &taken) !=
                   Usb::CTransferSlots::EPacket::NoTransfer;
            // The rest of a run goes to the next transfer.
            if (done && taken < packet.data.size()) {
                packet.data = packet.data.subspan(taken);
                continue;
            }
            break;
        }
        case EPacketAction::FailTransfer: done = stream->FailOldest(EUsbResult::Io); break;
        case EPacketAction::Unplug: {
            // Popped before UnplugLocked, because that call empties the queue; the next pass finds
            // the camera unplugged and idles.
            m_qPackets.pop_front();
            Usb::SUsbDeviceInfo info;
            const bool gone = UnplugLocked(&info);
            lock.unlock();
            if (gone)
                Notify(false, info);
            lock.lock();
            continue;
        }
        }
        if (done)
            m_qPackets.pop_front();
        else
            waitForTransfer();
    }
}

} // namespace Vt::Kelvane::Emulated
