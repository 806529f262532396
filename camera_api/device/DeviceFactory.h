#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "usb/IUsbDevice.h"

namespace Vt::Kelvane {

class CKelvaneDevice;

// Which camera object a USB product id gets. With c = id >> 10 and b = the low byte: c = 1 is
// the Q7 (variant A of the Q7/Q14 class), 2 the Q40, 3 the Q14 (variant B); when c is 0 or
// above 3, b picks by the same numbers; anything else gets no camera object.
struct EDeviceModel
{
    enum ID { None = 0, Q7 = 1, Q40 = 2, Q14 = 3 };
};
EDeviceModel::ID ModelForProductId(uint16_t productId);

// Makes the camera object of a model; it takes the opened USB device over.
using DeviceConstructor = std::unique_ptr<CKelvaneDevice> (*)(std::unique_ptr<Usb::IUsbDevice>);

struct SDeviceFactoryRow
{
    EDeviceModel::ID model;
    DeviceConstructor create;
};
// The factory table (DeviceFactory.cpp): one row per model class.
std::span<const SDeviceFactoryRow> DeviceFactoryTable();

// The camera object for a device by its product id; null when the id names no model or the
// model has no row (the device then gets a map entry without a camera object).
std::unique_ptr<CKelvaneDevice> CreateDevice(std::unique_ptr<Usb::IUsbDevice> device);

// Tests: replaces the constructor of a model (null restores the table's); answers the one
// replaced.
DeviceConstructor SetDeviceConstructor(EDeviceModel::ID model, DeviceConstructor create);

} // namespace Vt::Kelvane
