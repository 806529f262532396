#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "EmulatedTypes.h"

namespace Vt::Kelvane::Emulated {

// The firmware of an emulated camera: it answers vendor requests and produces frames, and
// knows nothing about the transport. CEmulatedCamera puts it on the bus and calls it under
// the camera's lock, one call at a time. Camera models (the FX3 controller, the test model,
// the Q7, Q14 and Q40) implement it, usually through CEmulatedModel.
class IEmulatedModel
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~IEmulatedModel() = default;

    virtual std::string ModelName() const = 0;
    virtual SEmulatedIdentity Identity() const = 0;

    // One control request other than the transport's own (CLEAR_FEATURE of an endpoint).
    // outData is the data stage of a host-to-device request; length is wLength.
    virtual SControlAnswer HandleControl(const SControlSetup& setup,
                                         std::span<const uint8_t> outData, uint16_t length) = 0;
    virtual EUsbResult::ID HandleBulkOut(uint8_t endpoint, std::span<const uint8_t> data) = 0;
    // A host-to-device request that a power loss cut off: the model carries out its first
    // doneBytes bytes and, of the byte after them, changes only the bits doneBits. By default
    // the first doneBytes bytes of outData reach HandleControl, when there are any.
    virtual void HandleTornControl(const SControlSetup& setup, std::span<const uint8_t> outData,
                                   uint32_t doneBytes, uint8_t /*doneBits*/)
    {
        const size_t reached = std::min<size_t>(doneBytes, outData.size());
        if (reached > 0)
            HandleControl(setup, outData.first(reached), static_cast<uint16_t>(reached));
    }

    // The next frame's bytes when one is due at `now`; false when none is. Then *nextDue is when
    // the model's schedule has the next one due, or Clock::time_point::max() when only a request,
    // a trigger or a change of settings can bring one. The bytes belong to the model and stay
    // valid and unchanged until the next call or the model's end.
    virtual bool NextFrame(Clock::time_point now, std::span<const uint8_t>* frame,
                           Clock::time_point* nextDue) = 0;
    // The host reset the bulk IN pipe, or the camera was reset: stop producing frames.
    virtual void StopStream() = 0;
    // A pulse on the external trigger input at `at` (no later than the next NextFrame's now).
    virtual void ExternalTrigger(Clock::time_point at) = 0;

    // After a request: the model that the device re-enumerates as (the boot firmware started),
    // or null to stay. Asked once after every control request.
    virtual std::unique_ptr<IEmulatedModel> TakeReplacement() { return nullptr; }
    // The model as the device comes back from a power loss: a new one that kept only the
    // non-volatile memory (flash, EEPROM), or null when this one loses nothing.
    virtual std::unique_ptr<IEmulatedModel> PoweredUp() const { return nullptr; }
};

// The time of a schedule's slot that was due at due and is taken at now (not before it): due
// while now is less than one period late, so late wake-ups do not add up; else now, restarting
// the schedule there instead of a burst that catches up.
inline IEmulatedModel::Clock::time_point ScheduledSlot(IEmulatedModel::Clock::time_point due,
                                                      IEmulatedModel::Clock::time_point now,
                                                      IEmulatedModel::Clock::duration period)
{
    return now - due < period ? due : now;
}

} // namespace Vt::Kelvane::Emulated
