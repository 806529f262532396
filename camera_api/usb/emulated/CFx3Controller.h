#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "IEmulatedModel.h"

namespace Vt::Kelvane::Emulated {

// A bare FX3 controller waiting for its boot firmware (product id 1, 2 or 3). It answers only
// the boot protocol: 0x40/0xA0 with wValue = address bits 0-15 and wIndex = bits 16-31 writes
// the data stage into RAM; 0xA0 without data jumps to that address. A jump into RAM that was
// written (and that the optional image check accepts) starts the firmware: the device then
// re-enumerates as the model that the factory makes. A jump anywhere else leaves it bare.
class CFx3Controller final : public IEmulatedModel
{
public:
    using Factory = std::function<std::unique_ptr<IEmulatedModel>()>;
    // Sees the RAM (address -> byte) and the entry point; false keeps the controller bare.
    using ImageCheck = std::function<bool(const std::map<uint32_t, uint8_t>&, uint32_t)>;

    CFx3Controller(uint16_t productId, Factory firmware, ImageCheck check = {});

    std::string ModelName() const override { return "FX3"; }
    SEmulatedIdentity Identity() const override;
    SControlAnswer HandleControl(const SControlSetup& setup, std::span<const uint8_t> outData,
                                 uint16_t length) override;
    EUsbResult::ID HandleBulkOut(uint8_t, std::span<const uint8_t>) override
    {
        return EUsbResult::Stall;
    }
    bool NextFrame(Clock::time_point, std::span<const uint8_t>*,
                   Clock::time_point* nextDue) override
    {
        *nextDue = Clock::time_point::max();
        return false;
    }
    void StopStream() override {}
    void ExternalTrigger(Clock::time_point) override {}
    std::unique_ptr<IEmulatedModel> TakeReplacement() override;

    size_t RamBytesWritten() const { return m_mRam.size(); }
    unsigned Jumps() const { return m_uJumps; }

private:
    uint16_t m_uProductId;
    Factory m_fnFirmware;
    ImageCheck m_fnCheck;
    std::map<uint32_t, uint8_t> m_mRam;
    unsigned m_uJumps = 0;
    bool m_bStarted = false;
};

} // namespace Vt::Kelvane::Emulated
