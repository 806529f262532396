#include "usb/libusb/CLibUsbBus.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <libusb.h>

#include "CSettings.h"
#include "FirmwareFiles.h"
#include "Vt/Testing/SkipOrFail.h"
#include "support/tests/TestFolders.h"

namespace Vt::Kelvane::Usb {
namespace {

using Testing::CScopedEnvironment;

// A device list of its own: each token is the index of a row plus one, and no device opens.
class CFakeLibUsbCalls final : public ILibUsbCalls
{
public:
    struct SRow
    {
        uint16_t vendorId;
        uint16_t productId;
        int openResult;
    };
    CFakeLibUsbCalls(std::vector<SRow> rows, std::set<unsigned>* opened)
        : m_vRows(std::move(rows)), m_pOpened(opened)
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
    int Open(libusb_device* device, libusb_device_handle**) override
    {
        m_pOpened->insert(Index(device));
        return Row(device).openResult;
    }

private:
    static unsigned Index(libusb_device* device)
    {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(device) - 1);
    }
    const SRow& Row(libusb_device* device) const { return m_vRows.at(Index(device)); }

    std::vector<SRow> m_vRows;
    std::set<unsigned>* m_pOpened;
};

std::string ReadLog()
{
    std::ifstream file(*CSettings::LogFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CLibUsbBus, ListsAndOpensOnlyCameraProductIdsAndNamesTheUdevRuleWhenRefused)
{
    const Testing::CTemporaryFolder folder;
    const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
    const CScopedEnvironment vendor("VT_USB_VENDOR_ID", "0x1234");
    std::set<unsigned> opened;
    auto bus = CLibUsbBus::Create(std::make_unique<CFakeLibUsbCalls>(
        std::vector<CFakeLibUsbCalls::SRow>{
            {0x1234, 0x0010, LIBUSB_ERROR_NOT_SUPPORTED}, // no camera product id
            {0x1234, 0x0001, LIBUSB_ERROR_ACCESS},        // bare controller, no permission
            {0x4321, 0x0401, LIBUSB_ERROR_NOT_SUPPORTED}, // another vendor's device
            {0x1234, 0x0801, LIBUSB_ERROR_BUSY},          // a Q40 held elsewhere
        },
        &opened));
    if (!bus)
        VT_SKIP_OR_FAIL("libusb cannot be initialised on this machine");

    ASSERT_EQ(bus->Count(), 2u);
    SUsbDeviceInfo info;
    ASSERT_TRUE(bus->Describe(0, &info));
    EXPECT_EQ(info.productId, 0x0001);
    ASSERT_TRUE(bus->Describe(1, &info));
    EXPECT_EQ(info.productId, 0x0801);
    EXPECT_EQ(bus->Open(0), nullptr);
    EXPECT_EQ(bus->Open(1), nullptr);
    EXPECT_EQ(opened, (std::set<unsigned>{1, 3}));

    const std::string log = ReadLog();
    EXPECT_NE(log.find("USB camera /dev/bus/usb/001/101: no permission to open it; install the "
                       "udev rule 60-vt-kelvane.rules"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("join the group plugdev"), std::string::npos) << log;
    EXPECT_NE(log.find("USB camera /dev/bus/usb/001/103 cannot be opened: LIBUSB_ERROR_BUSY"),
              std::string::npos)
        << log;
}

TEST(CLibUsbBus, AMissingBootImageIsLoggedWithTheFoldersSearched)
{
    const Testing::CTemporaryFolder folder;
    const CScopedEnvironment data("XDG_DATA_HOME", folder.Path().string());
    const CScopedEnvironment common("VT_COMMON_FILES_DIR", (folder.Path() / "common").string());
    uint32_t size = 0;
    EXPECT_EQ(FindFirmwareFile("KELVANE_PID_0001.img", &size), nullptr);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("firmware file KELVANE_PID_0001.img not found; searched the working "
                       "directory "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find((folder.Path() / "common/Veltano Shared/Bin/Firmwares").string()),
              std::string::npos)
        << log;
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
