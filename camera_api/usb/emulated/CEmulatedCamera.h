#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedTypes.h"
#include "IEmulatedModel.h"
#include "usb/CTransferSlots.h"

namespace Vt::Kelvane::Emulated {

// One emulated USB device: a model (the firmware) behind real USB requests and packets. It owns
// the plug state, the request log, the fault tables and the bulk IN stream, which a producer
// thread fills: while the host has transfers queued it asks the model for frames, cuts them
// into packets of the maximum packet size and hands them to the oldest transfer, a transfer's
// worth at a time, copied from the model's rendered frame. As a real controller does, a frame
// ends in a short packet, or in a zero-length packet when it fills whole packets, so the
// transfer holding its end completes at once (unless zero-length packets are off). As a host
// controller moderates its interrupts, the host's waiters are woken once per batch of full
// transfers, at a frame's end and whenever the producer pauses (Usb::CTransferSlots).
// Between frames it sleeps until the model's schedule has the next one due (the model paces
// them, IEmulatedModel::NextFrame); anything that may change that wakes it. Opened handles
// (CEmulatedBus) hold the plug generation they were opened in; after an unplug they answer
// EUsbResult::NoDevice.
class CEmulatedCamera
{
public:
    using Clock = IEmulatedModel::Clock;
    using PlugListener = std::function<void(bool arrived, const Usb::SUsbDeviceInfo& device)>;

    CEmulatedCamera(std::unique_ptr<IEmulatedModel> model, std::string serial);
    ~CEmulatedCamera();
    CEmulatedCamera(const CEmulatedCamera&) = delete;
    CEmulatedCamera& operator=(const CEmulatedCamera&) = delete;

    // Identity: the model's, with these overrides.
    Usb::SUsbDeviceInfo Info() const;
    const std::string& Serial() const { return m_sSerial; }
    void SetVendorId(std::optional<uint16_t> vendorId);
    void SetDevicePath(std::optional<std::string> path);
    // The bus port the camera is plugged into; it leads the device path, so that cameras listed
    // in path order come in port order. None: the path starts with the serial number.
    void SetPort(std::optional<unsigned> port);
    void SetSuperSpeed(std::optional<bool> superSpeed);
    // The bulk IN endpoint's maximum packet size in place of the model's.
    void SetMaxPacket(std::optional<uint32_t> maxPacket);
    // Off: a frame of whole packets ends without a zero-length packet, so the transfer that holds
    // its end waits for the next frame's data.
    void SetZeroLengthPackets(bool on);
    void SetReenumerationDelay(std::chrono::milliseconds delay);

    // Plugging. Unplug fails every queued transfer with NoDevice and forgets the stream.
    void Plug();
    void Unplug();
    bool IsPlugged() const;
    uint64_t Generation() const;
    // Plugged in and still in this generation; without the camera's lock, for the stream's
    // per-transfer path.
    bool IsPresent(uint64_t generation) const;
    void SetPlugListener(PlugListener listener);
    // Blocks until a re-enumeration that was started has ended (for tests).
    bool WaitReenumerated(std::chrono::milliseconds timeout);

    // The model, for settings and inspection: fn runs under the camera's lock.
    void WithModel(const std::function<void(IEmulatedModel&)>& fn);
    std::string ModelName() const;
    // A pulse on the trigger input now.
    void ExternalTrigger();
    // Drives the trigger input with pulses at this rate (per second) while streaming; 0: none.
    // The pulses keep a schedule that starts at once, so the model gets each one at its own
    // time; a pulse more than a period late restarts the schedule at its own time instead.
    void SetTriggerPulseRate(double pulsesPerSecond);

    // Faults and the request log.
    void InjectControlFault(const SControlFault& fault);
    void InjectStreamFault(const SStreamFault& fault);
    void ClearFaults();
    // Runs after each control request the model answered, on the requesting thread, without the
    // camera's lock: a test's step at a given point of a request sequence.
    using ControlObserver = std::function<void(const SControlSetup& setup)>;
    void SetControlObserver(ControlObserver observer);
    std::vector<SLoggedRequest> RequestLog() const;
    void ClearRequestLog();

    // The transport side, used by CEmulatedBus's handles.
    EUsbResult::ID Control(uint64_t generation, const SControlSetup& setup, void* data,
                           uint32_t length, uint32_t timeoutMs, uint32_t* transferred);
    EUsbResult::ID BulkOut(uint64_t generation, uint8_t endpoint, const void* data,
                           uint32_t length, uint32_t* transferred);
    bool HasEndpoint(uint8_t endpoint) const;
    uint32_t MaxPacket() const;
    // Connects a queue's slots to the stream (one at a time); false when the device is gone.
    bool AttachStream(uint64_t generation, const std::shared_ptr<Usb::CTransferSlots>& slots);
    void DetachStream(const std::shared_ptr<Usb::CTransferSlots>& slots);

private:
    struct EPacketAction
    {
        enum ID { Deliver, FailTransfer, Unplug };
    };
    // An action, or packets to deliver: a view of whole packets of the frame (the last one may
    // be short), or one packet cut short by a fault, or a zero-length packet when empty.
    struct SPacket
    {
        EPacketAction::ID action = EPacketAction::Deliver;
        std::span<const uint8_t> data;
    };
    struct SPendingStreamFault
    {
        SStreamFault fault;
        uint64_t frame = 0; // the frame number (counted by this camera) it applies to
    };

    void Produce();
    void QueueFrameLocked(std::span<const uint8_t> frame);
    void FlushStreamLocked();
    bool UnplugLocked(Usb::SUsbDeviceInfo* info);
    void Notify(bool arrived, const Usb::SUsbDeviceInfo& info);
    void StartReenumeration(std::unique_ptr<IEmulatedModel> next);
    Usb::SUsbDeviceInfo InfoLocked() const;
    uint32_t MaxPacketLocked() const;
    void LogLocked(SLoggedRequest entry);
    void PublishPlugStateLocked();

    const std::string m_sSerial;
    mutable std::mutex m_xLock;
    std::condition_variable m_xWake;
    std::unique_ptr<IEmulatedModel> m_pModel;          // guarded by m_xLock
    std::optional<uint16_t> m_oVendorId;               // guarded by m_xLock
    std::optional<std::string> m_oDevicePath;          // guarded by m_xLock
    std::optional<unsigned> m_oPort;                   // guarded by m_xLock
    std::optional<bool> m_oSuperSpeed;                 // guarded by m_xLock
    std::optional<uint32_t> m_oMaxPacket;              // guarded by m_xLock
    bool m_bZeroLengthPackets = true;                  // guarded by m_xLock
    std::chrono::milliseconds m_xReenumerationDelay{0}; // guarded by m_xLock
    bool m_bPlugged = true;                            // guarded by m_xLock
    double m_dPulseRate = 0.0;                         // guarded by m_xLock
    Clock::time_point m_xNextPulse{};                  // guarded by m_xLock
    uint64_t m_ullGeneration = 1;                      // guarded by m_xLock
    std::atomic<uint64_t> m_ullPresentGeneration{1}; // m_ullGeneration while plugged, else 0
    std::vector<SControlFault> m_vControlFaults;       // guarded by m_xLock
    ControlObserver m_fnControlObserver;               // guarded by m_xLock
    std::vector<SPendingStreamFault> m_vStreamFaults;  // guarded by m_xLock
    std::vector<SLoggedRequest> m_vLog;                // guarded by m_xLock
    std::shared_ptr<Usb::CTransferSlots> m_pStream;    // guarded by m_xLock
    // The queued frame: views into the model's frame (valid until it is asked for the next
    // one, which waits for this queue to empty) or into m_vFaultFrame.
    std::deque<SPacket> m_qPackets;                    // guarded by m_xLock
    uint32_t m_uiPacketBytes = 1;       // the packet size they were cut at; guarded by m_xLock
    std::vector<uint8_t> m_vFaultFrame; // a frame after garbage; guarded by m_xLock
    uint64_t m_ullFramesQueued = 0;                    // guarded by m_xLock
    bool m_bStop = false;                              // guarded by m_xLock
    bool m_bReenumerating = false;                     // guarded by m_xLock

    std::mutex m_xListenerLock;
    PlugListener m_fnListener; // guarded by m_xListenerLock

    std::mutex m_xReenumeratorLock;
    std::thread m_xReenumerator; // guarded by m_xReenumeratorLock
    std::thread m_xProducer; // last member: started when everything else exists
};

} // namespace Vt::Kelvane::Emulated
