#include "usb/libusb/CLibUsbBus.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>

#include <gtest/gtest.h>
#include <libusb.h>

#include "FirmwareFiles.h"
#include "Vt/Testing/SkipOrFail.h"
#include "support/tests/TestFolders.h"

namespace Vt::Kelvane::Usb {
namespace {

using Testing::CScopedEnvironment;

// A device list of its own: each token is the index of a row plus one. A device opens with
// its row's results; none is both opened and claimed, as a fake handle must not reach libusb.
class CFakeLibUsbCalls final : public ILibUsbCalls
{
public:
    struct SRow
    {
        uint16_t vendorId;
        uint16_t productId;
        int openResult;
        int claimResult = LIBUSB_ERROR_NOT_SUPPORTED;
    };
    struct SCalls
    {
        std::set<unsigned> opened;
        std::set<unsigned> closed;
    };
    CFakeLibUsbCalls(std::vector<SRow> rows, SCalls* calls)
        : m_vRows(std::move(rows)), m_pCalls(calls)
    {
    }

    std::vector<libusb_device*> Devices(libusb_context*) override
    {
        std::vector<libusb_device*> devices;
        for (uintptr_t i = 0; i < m_vRows.size(); ++i)
            devices.push_back(reinterpret_cast<libusb_device*>(i + 1));
        return devices;
    }
    void Unref(libusb_device*) override {}
    SUsbDeviceInfo Describe(libusb_device* device) override
    {
        SUsbDeviceInfo info;
        info.vendorId = Row(device).vendorId;
        info.productId = Row(device).productId;
        info.devicePath = "fake:" + std::to_string(Index(device));
        return info;
    }
    std::string DeviceNode(libusb_device* device) override
    {
        return "/dev/bus/usb/001/" + std::to_string(100 + Index(device));
    }
    int Open(libusb_device* device, libusb_device_handle** handle) override
    {
        m_pCalls->opened.insert(Index(device));
        *handle = reinterpret_cast<libusb_device_handle*>(device); // the same token
        return Row(device).openResult;
    }
    int Claim(libusb_device_handle* handle) override
    {
        const int result = Row(reinterpret_cast<libusb_device*>(handle)).claimResult;
        EXPECT_NE(result, 0) << "a fake handle would reach libusb";
        return result;
    }
    void Close(libusb_device_handle* handle) override
    {
        m_pCalls->closed.insert(Index(reinterpret_cast<libusb_device*>(handle)));
    }

private:
    static unsigned Index(libusb_device* device)
    {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(device) - 1);
    }
    const SRow& Row(libusb_device* device) const { return m_vRows.at(Index(device)); }

    std::vector<SRow> m_vRows;
    SCalls* m_pCalls;
};

TEST(CLibUsbBus, OpensOnlyCameraProductIdsAndLogsWhyAnOpenFailed)
{
    const Testing::CScopedLog log;
    const CScopedEnvironment vendor("VT_USB_VENDOR_ID", "0x1234");
    CFakeLibUsbCalls::SCalls calls;
    auto bus = CLibUsbBus::Create(std::make_unique<CFakeLibUsbCalls>(
        std::vector<CFakeLibUsbCalls::SRow>{
            {0x1234, 0x0010, LIBUSB_ERROR_NOT_SUPPORTED}, // no camera product id
            {0x1234, 0x0001, LIBUSB_ERROR_ACCESS},        // bare controller, no permission
            {0x4321, 0x0401, LIBUSB_ERROR_NOT_SUPPORTED}, // another vendor's device
            {0x1234, 0x0801, LIBUSB_ERROR_BUSY},          // a Q40 held elsewhere
            {0x1234, 0x0401, 0, LIBUSB_ERROR_BUSY},       // a Q7 whose interface is taken
        },
        &calls));
    if (!bus)
        VT_SKIP_OR_FAIL("libusb cannot be initialised on this machine");

    ASSERT_EQ(bus->Count(), 3u);
    const struct
    {
        uint16_t productId;
        EUsbResult::ID result;
        const char* logged;
    } cases[] = {
        {0x0001, EUsbResult::Access,
         "USB camera /dev/bus/usb/001/101: no permission to open it; install the udev rule "
         "60-vt-kelvane.rules (lib/udev/rules.d of the install), reload udev and join the group "
         "plugdev\n"},
        {0x0801, EUsbResult::Busy,
         "USB camera /dev/bus/usb/001/103 cannot be opened: LIBUSB_ERROR_BUSY\n"},
        {0x0401, EUsbResult::Busy,
         "USB camera /dev/bus/usb/001/104: its interface cannot be claimed (LIBUSB_ERROR_BUSY)"},
    };
    for (unsigned i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        SUsbDeviceInfo info;
        ASSERT_TRUE(bus->Describe(i, &info));
        EXPECT_EQ(info.productId, cases[i].productId);
        EUsbResult::ID result = EUsbResult::Success;
        EXPECT_EQ(bus->Open(i, &result), nullptr);
        EXPECT_EQ(result, cases[i].result);
        EXPECT_EQ(log.Count(cases[i].logged), 1u) << log.Text();
    }
    EUsbResult::ID result = EUsbResult::Success;
    EXPECT_EQ(bus->Open(3, &result), nullptr);
    EXPECT_EQ(result, EUsbResult::NotFound);
    EXPECT_EQ(calls.opened, (std::set<unsigned>{1, 3, 4}));
    EXPECT_EQ(calls.closed, std::set<unsigned>{4}); // the handle whose claim failed
}

TEST(CLibUsbBus, AMissingBootImageIsLoggedWithTheFoldersSearched)
{
    const Testing::CScopedLog log;
    const Testing::CTemporaryFolder folder;
    const CScopedEnvironment common("VT_COMMON_FILES_DIR", (folder.Path() / "common").string());
    uint32_t size = 0;
    EXPECT_EQ(FindFirmwareFile("KELVANE_PID_0001.img", &size), nullptr);
    const std::string text = log.Text();
    EXPECT_NE(text.find("firmware file KELVANE_PID_0001.img not found; searched the working "
                        "directory "),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find(", then " + (folder.Path() / "common/Veltano Shared/Bin/Firmwares").string()),
        std::string::npos)
        << text;
}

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
