#pragma once

#include "CKelvaneDaemon.h"
#include "usb/IUsbBus.h"

namespace Vt::Kelvane {

// The USB daemon. A scan (asked for through the scan event, by the driver or by a hot-plug
// event of the maker's devices) loads boot images into bare FX3 controllers, creates a camera
// object for every new device path by its product id (DeviceFactory.h), and reports arrivals
// and removals to the client's callbacks, each once, when both callbacks are set. The first
// scan reports no arrivals.
//
// A vanished device leaves the map at once unless both callbacks are set; its camera is then
// destroyed when the client never got it and otherwise kept until the client hands it back.
// With both callbacks set the entry stays until the client releases it, and the removal is
// reported once; a device that comes back under the same path keeps its entry.
//
// A device that cannot be opened gets an entry without a camera object; HandOut gives the code
// of its cause until the device leaves.
class CKelvaneDaemonUSB final : public CKelvaneDaemon
{
public:
    explicit CKelvaneDaemonUSB(Usb::IUsbBus& bus);
    ~CKelvaneDaemonUSB() override;

    // True when a device is attached now; the scan thread runs either way.
    bool Init() override;
    bool Deinit() override;

    // Loads "KELVANE_PID_%04X.img" (working directory first, then the firmware folder) into
    // every device whose product id has one. An image whose structure or checksum is wrong is
    // refused. True when at least one image was sent.
    bool DownloadBootFirmware();

protected:
    unsigned ThreadScanForDevice() override;

private:
    // False when the stop event came first.
    bool _WaitScanOrStop();
    // One scan; false when the daemon is stopped during it.
    bool _Scan(bool firstScan);

    Usb::IUsbBus& m_xBus;
    bool m_bHotplugHandlerSet = false; // Init and Deinit only
};

} // namespace Vt::Kelvane
