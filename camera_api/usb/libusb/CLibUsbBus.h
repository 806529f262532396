#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "usb/IUsbBus.h"
#include "usb/libusb/ILibUsbCalls.h"

struct libusb_device;

namespace Vt::Kelvane::Usb {

struct SLibUsbContext;

// The libusb-1.0 backend: devices of the maker's vendor id whose product id names a camera model
// or the bare controller (no other device is opened or claimed), a thread that handles libusb's
// events (asynchronous transfers and hot-plug) every 100 ms, and hot-plug callbacks where the
// system offers them. Devices and queues keep the context, and so the event thread, alive: a
// queue's destructor waits for the completion of every transfer it cancelled. A failing event
// turn is logged once per lasting error and tried again 100 ms later.
class CLibUsbBus final : public IUsbBus
{
public:
    // Null when libusb cannot be initialised here. Tests pass a fake device list (null: libusb's).
    static std::unique_ptr<CLibUsbBus> Create(std::unique_ptr<ILibUsbCalls> calls = nullptr);
    ~CLibUsbBus() override;
    CLibUsbBus(const CLibUsbBus&) = delete;
    CLibUsbBus& operator=(const CLibUsbBus&) = delete;

    unsigned Count() override;
    bool Describe(unsigned index, SUsbDeviceInfo* info) override;
    // A device that cannot be opened or whose interface cannot be claimed is logged at level 0
    // with its device node; *result says why.
    std::unique_ptr<IUsbDevice> Open(unsigned index, EUsbResult::ID* result = nullptr) override;
    void SetHotplugHandler(HotplugHandler handler) override;

private:
    explicit CLibUsbBus(std::shared_ptr<SLibUsbContext> context);
    void ReleaseSnapshot();

    std::shared_ptr<SLibUsbContext> m_pContext; // holds the libusb calls
    std::mutex m_xLock;
    std::vector<libusb_device*> m_vSnapshot; // referenced; guarded by m_xLock
};

// A libusb error code or transfer status as the transport's result.
EUsbResult::ID ResultFromLibUsbError(int error);
EUsbResult::ID ResultFromLibUsbStatus(int status);

} // namespace Vt::Kelvane::Usb
