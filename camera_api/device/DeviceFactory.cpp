/*
 * Picks the camera class for an opened USB device from its product id, and builds that camera
 * object. Constructors set through SetDeviceConstructor are looked up first under a mutex. The
 * fixed table is the fallback. Ownership of the USB device passes into the chosen constructor;
 * when no model or constructor is found, the device is destroyed with the discarded pointer.
 */
#include "DeviceFactory.h"

#include <array>
#include <mutex>

#include "CKelvaneDevice.h"
#include "CKelvaneDevice_Q40.h"
#include "CKelvaneDevice_Q7_14.h"

namespace Vt::Kelvane {

namespace {

// A single template covers both Q7 and Q14, since they differ only in the variant passed to one
// class.
template <CKelvaneDevice_Q7_14::EVariant variant>
std::unique_ptr<CKelvaneDevice> CreateQ7Q14(std::unique_ptr<Usb::IUsbDevice> device)
{
    return std::make_unique<CKelvaneDevice_Q7_14>(std::move(device), variant);
}

std::unique_ptr<CKelvaneDevice> CreateQ40(std::unique_ptr<Usb::IUsbDevice> device)
{
    return std::make_unique<CKelvaneDevice_Q40>(std::move(device));
}

// The camera models, by the model their product id names.
constexpr SDeviceFactoryRow kDeviceFactory[] = {
    {EDeviceModel::Q7, &CreateQ7Q14<CKelvaneDevice_Q7_14::EVariant::Q7>},
    {EDeviceModel::Q14, &CreateQ7Q14<CKelvaneDevice_Q7_14::EVariant::Q14>},
    {EDeviceModel::Q40, &CreateQ40},
};

std::mutex g_xOverrideLock;
// Indexed directly by the enum value, 0 to 3, so slot 0 (None) is never read by CreateDevice.
std::array<DeviceConstructor, 4> g_aOverrides{}; // by EDeviceModel::ID; guarded by the lock

} // namespace

EDeviceModel::ID ModelForProductId(uint16_t productId)
{
    // For example, 0x0800 gives c = 2, which is Q40. 0x0003 gives c = 0 and b = 3, which is Q14.
    // 0x1005 gives c = 4 and b = 5, which is None.
    const unsigned c = productId >> 10;
    const unsigned b = productId & 0xFF;
    const unsigned pick = (c >= 1 && c <= 3) ? c : b;
    return (pick >= 1 && pick <= 3) ? static_cast<EDeviceModel::ID>(pick) : EDeviceModel::None;
}

std::span<const SDeviceFactoryRow> DeviceFactoryTable()
{
    return kDeviceFactory;
}

std::unique_ptr<CKelvaneDevice> CreateDevice(std::unique_ptr<Usb::IUsbDevice> device)
{
    if (!device)
        return nullptr;
    const EDeviceModel::ID model = ModelForProductId(device->ProductId());
    if (model == EDeviceModel::None)
        return nullptr;
    DeviceConstructor create = nullptr;
    {
        const std::lock_guard lock(g_xOverrideLock);
        // Only the lookup is held under the lock. Building the object happens outside it.
        create = g_aOverrides[model];
    }
    for (const SDeviceFactoryRow& row : kDeviceFactory)
        if (create == nullptr && row.model == model)
            create = row.create;
    return create != nullptr ? create(std::move(device)) : nullptr;
}

DeviceConstructor SetDeviceConstructor(EDeviceModel::ID model, DeviceConstructor create)
{
    const std::lock_guard lock(g_xOverrideLock);
    // at() throws std::out_of_range for an id outside 0 to 3.
    DeviceConstructor& slot = g_aOverrides.at(model);
    const DeviceConstructor previous = slot;
    slot = create;
    return previous;
}

} // namespace Vt::Kelvane
