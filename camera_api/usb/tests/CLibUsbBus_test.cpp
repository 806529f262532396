#include "usb/libusb/CLibUsbBus.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <libusb.h>

#include "Vt/Testing/SkipOrFail.h"

namespace Vt::Kelvane::Usb {
namespace {

TEST(CLibUsbBus, FindsNoCameraUnderTheUnheldDefaultVendor)
{
    unsetenv("VT_USB_VENDOR_ID");
    auto bus = CLibUsbBus::Create();
    if (!bus)
        VT_SKIP_OR_FAIL("libusb cannot be initialised on this machine");
    EXPECT_EQ(bus->Count(), 0u);
    EXPECT_EQ(bus->Open(0), nullptr);
    SUsbDeviceInfo info;
    EXPECT_FALSE(bus->Describe(0, &info));
    bus->SetHotplugHandler([](bool, const SUsbDeviceInfo&) {});
    bus->SetHotplugHandler({});
}

TEST(CLibUsbBus, MapsErrorsAndStatusByCause)
{
    EXPECT_EQ(ResultFromLibUsbError(LIBUSB_ERROR_PIPE), EUsbResult::Stall);
    EXPECT_EQ(ResultFromLibUsbError(LIBUSB_ERROR_TIMEOUT), EUsbResult::Timeout);
    EXPECT_EQ(ResultFromLibUsbError(LIBUSB_ERROR_NO_DEVICE), EUsbResult::NoDevice);
    EXPECT_EQ(ResultFromLibUsbError(LIBUSB_ERROR_IO), EUsbResult::Io);
    EXPECT_EQ(ResultFromLibUsbError(-1234), EUsbResult::Other);
    EXPECT_EQ(ResultFromLibUsbStatus(LIBUSB_TRANSFER_COMPLETED), EUsbResult::Success);
    EXPECT_EQ(ResultFromLibUsbStatus(LIBUSB_TRANSFER_CANCELLED), EUsbResult::Cancelled);
    EXPECT_EQ(ResultFromLibUsbStatus(LIBUSB_TRANSFER_NO_DEVICE), EUsbResult::NoDevice);
    EXPECT_EQ(ResultFromLibUsbStatus(LIBUSB_TRANSFER_STALL), EUsbResult::Stall);
}

} // namespace
} // namespace Vt::Kelvane::Usb
