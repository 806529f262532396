/*
 * Emulates the FX3 boot loader. Data writes fill a sparse byte map, and a write with no data
 * counts as a jump. A jump that starts the firmware lets TakeReplacement hand over a new model
 * once.
 */
#include "CFx3Controller.h"

namespace Vt::Kelvane::Emulated {

CFx3Controller::CFx3Controller(uint16_t productId, Factory firmware, ImageCheck check)
    : m_uProductId(productId), m_fnFirmware(std::move(firmware)), m_fnCheck(std::move(check))
{
}

SEmulatedIdentity CFx3Controller::Identity() const
{
    SEmulatedIdentity identity;
    identity.productId = m_uProductId;
    identity.hasBulkIn = false;
    return identity;
}

SControlAnswer CFx3Controller::HandleControl(const SControlSetup& setup,
                                             std::span<const uint8_t> outData, uint16_t length)
{
    if (setup.requestType != Usb::kRequestTypeVendorOut ||
        setup.request != Usb::kRequestFx3RamWrite)
        return SControlAnswer::Stall();
    // wIndex gives bits 16-31 and wValue bits 0-15: index 0x4000 with value 0x0010 addresses
    // 0x40000010.
    const uint32_t address = uint32_t(setup.index) << 16 | setup.value;
    if (length > 0) {
        for (size_t i = 0; i < outData.size(); ++i)
            m_mRam[address + static_cast<uint32_t>(i)] = outData[i];
        return SControlAnswer::Ok();
    }
    ++m_uJumps;
    // The entry byte itself must have been written. With no check set, any written entry starts
    // the firmware.
    if (m_mRam.count(address) != 0 && (!m_fnCheck || m_fnCheck(m_mRam, address)))
        m_bStarted = true;
    return SControlAnswer::Ok();
}

std::unique_ptr<IEmulatedModel> CFx3Controller::TakeReplacement()
{
    if (!m_bStarted || !m_fnFirmware)
        return nullptr;
    // Clearing the flag before calling the factory makes the replacement one-shot until another
    // accepted jump.
    m_bStarted = false;
    return m_fnFirmware();
}

} // namespace Vt::Kelvane::Emulated
