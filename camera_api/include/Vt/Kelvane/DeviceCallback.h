#pragma once

#include "Vt/Kelvane/IDevice.h"

namespace Vt::Kelvane {

// The plug-and-play callback of IDriverPnP: the registered context and the camera that arrived
// or vanished (null for a device without a camera object). It runs on the discovery thread.
using DeviceCallback = void (*)(void* context, IDevice* device);

} // namespace Vt::Kelvane
