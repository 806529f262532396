/*
 * Drives the USB daemon on an emulated bus seen through a refusing bus, and checks the product-id
 * table, listing order, arrival and removal reports, what happens to vanished cameras, refused
 * pointers, the code of a device that cannot be opened, and boot images for bare controllers.
 * Members are built environment first, then bus, wrapper and daemon, so the short timing and the
 * factory rows exist before the daemon starts and outlive it. Each test calls Init, then Scan or
 * ScanUntil to request scans and wait for them, then reads GetDeviceList, HandOut or RemoveDevice.
 * TearDown stops the daemon before detaching cameras.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "DiscoveryTestSupport.h"
#include "Vt/Testing/CScopedEnv.h"
#include "daemon/CKelvaneDaemonUSB.h"
#include "usb/CFx3Image.h"
#include "usb/emulated/CFx3Controller.h"

namespace Vt::Kelvane::Testing {
namespace {

namespace fs = std::filesystem;
using Emulated::CEmulatedCamera;

TEST(DeviceFactory, ProductIdPicksTheModel)
{
    // Each row pairs a product id with the model ModelForProductId must give; ids of no model give
    // None, and a failing row prints its id in hex.
    const struct
    {
        uint16_t productId;
        EDeviceModel::ID model;
    } cases[] = {
        {0x0401, EDeviceModel::Q7},  {0x0C01, EDeviceModel::Q14}, {0x0801, EDeviceModel::Q40},
        {0x0002, EDeviceModel::Q40}, {0x1003, EDeviceModel::Q14}, {0x0001, EDeviceModel::Q7},
        {0x0005, EDeviceModel::None}, {0x00F0, EDeviceModel::None}, {0x1000, EDeviceModel::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelForProductId(c.productId), c.model) << std::hex << c.productId;
    // Without a USB device the factory makes no camera object.
    EXPECT_EQ(CreateDevice(nullptr), nullptr);
}

class DaemonUSB : public testing::Test
{
protected:
    void TearDown() override
    {
        // The scan thread stops before the remaining cameras leave the bus.
        m_xDaemon.Deinit();
        for (const auto& camera : m_xBus.Cameras())
            m_xBus.Detach(camera);
    }

    std::shared_ptr<CEmulatedCamera> Attach(const std::string& serial, uint16_t productId)
    {
        auto camera = CDiscoveryEnvironment::MakeCamera(serial, productId);
        m_xBus.Attach(camera);
        return camera;
    }
    // One scan asked for and finished (possibly one a plug event started earlier).
    void Scan()
    {
        // A zero-time wait takes any found signal left from an earlier scan, so the wait below
        // only ends for a scan finished after this request.
        m_xDaemon.FoundEvent().Wait(0);
        m_xDaemon.ScanEvent().Set();
        // Ten seconds at most; with the environment's 5 ms scan pause a scan ends well before.
        ASSERT_TRUE(m_xDaemon.FoundEvent().Wait(10000));
    }
    // Scans until the device list satisfies done.
    bool ScanUntil(const std::function<bool(const std::vector<CKelvaneDevice*>&)>& done)
    {
        // A scan already running when devices change may miss them, so up to 50 scans are tried
        // before giving up.
        for (int i = 0; i < 50; ++i) {
            Scan();
            if (done(m_xDaemon.GetDeviceList()))
                return true;
        }
        return false;
    }
    bool ScanUntilCount(size_t count)
    {
        return ScanUntil([&](const auto& list) { return list.size() == count; });
    }
    // An entry without a camera object is null, and dynamic_cast of null gives null, so this also
    // answers false for such entries.
    static CTestCamera* Test(CKelvaneDevice* device) { return dynamic_cast<CTestCamera*>(device); }
    // The client parts of the listed cameras, taken while they live.
    static std::vector<IDevice*> Clients(const std::vector<CKelvaneDevice*>& list)
    {
        // Each pointer is converted to its IDevice base now, while the object exists; the copies
        // can then be compared with callback arguments and IsLive after the cameras are destroyed.
        return {list.begin(), list.end()};
    }

    CDiscoveryEnvironment m_xEnvironment;
    Emulated::CEmulatedBus m_xBus;
    // The daemon reaches the emulated bus only through this wrapper, so a test can make chosen
    // paths fail to open.
    CRefusingBus m_xRefusing{m_xBus};
    CKelvaneDaemonUSB m_xDaemon{m_xRefusing};
};

// The cameras VT_EMULATED_CAMERAS names are listed in the order named, as a bus's ports are.
TEST_F(DaemonUSB, ListsTheSettingsCamerasInTheOrderNamed)
{
    // Set for this test only; the scoped object restores the variable when the test ends.
    const Vt::Testing::CScopedEnv cameras("VT_EMULATED_CAMERAS", "Q40:9,Q7:5,Q14:1");
    ASSERT_EQ(m_xBus.AttachFromSettings(), 3u);
    EXPECT_TRUE(m_xDaemon.Init());
    ASSERT_TRUE(ScanUntilCount(3));
    const auto list = m_xDaemon.GetDeviceList();
    ASSERT_TRUE(Test(list[0]) && Test(list[1]) && Test(list[2]));
    EXPECT_EQ(Test(list[0])->Model(), EDeviceModel::Q40);
    EXPECT_EQ(Test(list[1])->Model(), EDeviceModel::Q7);
    EXPECT_EQ(Test(list[2])->Model(), EDeviceModel::Q14);
}

TEST_F(DaemonUSB, CreatesACameraObjectPerDeviceByProductId)
{
    // 0x0005 maps to no model, so SN4 gets an entry without a camera object.
    Attach("SN1", 0x0401);
    Attach("SN2", 0x0C01);
    Attach("SN3", 0x0801);
    Attach("SN4", 0x0005);
    EXPECT_TRUE(m_xDaemon.Init());
    ASSERT_TRUE(ScanUntilCount(4));
    const auto list = m_xDaemon.GetDeviceList(); // in path order, which is serial order here
    ASSERT_TRUE(Test(list[0]) && Test(list[1]) && Test(list[2]));
    EXPECT_EQ(Test(list[0])->Model(), EDeviceModel::Q7);
    EXPECT_EQ(Test(list[1])->Model(), EDeviceModel::Q14);
    EXPECT_EQ(Test(list[2])->Model(), EDeviceModel::Q40);
    EXPECT_EQ(Test(list[2])->ProductId(), 0x0801);
    EXPECT_STREQ(list[2]->GetDevicePath(), "emulated:SN3:vid_ffff&pid_0801");
    // The fourth entry is present but empty.
    EXPECT_EQ(list[3], nullptr);
    // HandOut gives null for the empty entry, for one past the end and for a negative index.
    EXPECT_EQ(m_xDaemon.HandOut(3), nullptr);
    EXPECT_EQ(m_xDaemon.HandOut(4), nullptr);
    EXPECT_EQ(m_xDaemon.HandOut(-1), nullptr);

    // A later scan makes no new objects.
    Scan();
    // The same pointers in the same order show the objects were kept; three cameras live, none for
    // SN4.
    EXPECT_EQ(m_xDaemon.GetDeviceList(), list);
    EXPECT_EQ(CTestCamera::LiveCount(), 3u);
}

TEST_F(DaemonUSB, ReportsEachArrivalAndRemovalOnce)
{
    CCallbackRecorder recorder;
    // Both callbacks are set before Init, so even the first scan runs with them and still reports
    // nothing.
    m_xDaemon.SetCallbacks(recorder.Both());
    auto first = Attach("SN1", 0x0801);
    m_xDaemon.Init();
    ASSERT_TRUE(ScanUntilCount(1));
    EXPECT_TRUE(recorder.Events().empty()); // the first scan reports no arrivals

    auto second = Attach("SN2", 0x0801);
    auto nothing = Attach("SN3", 0x0005);
    ASSERT_TRUE(ScanUntilCount(3));
    ASSERT_TRUE(recorder.WaitFor(2));
    const auto list = m_xDaemon.GetDeviceList();
    const auto clients = Clients(list);
    auto events = recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].arrived && events[1].arrived);
    // SN2 is reported with its camera's IDevice pointer; SN3 has no camera object, so its arrival
    // carries null.
    EXPECT_EQ(events[0].device, clients[1]);
    EXPECT_EQ(events[1].device, nullptr);

    // Two devices vanish together: each is reported once; the camera stays until released,
    // the entry without a camera object goes at once.
    m_xBus.Detach(second);
    m_xBus.Detach(nothing);
    // Detaching may start scans by plug events, so the two removals are awaited first; the three
    // scans after show nothing more is reported.
    ASSERT_TRUE(recorder.WaitFor(4));
    for (int i = 0; i < 3; ++i)
        Scan();
    events = recorder.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_FALSE(events[2].arrived || events[3].arrived);
    // SN2's entry waits for release while SN3's entry is gone already.
    EXPECT_EQ(m_xDaemon.GetDeviceList(), (std::vector<CKelvaneDevice*>{list[0], list[1]}));
    // Releasing a vanished camera destroys it and drops its entry.
    EXPECT_TRUE(m_xDaemon.RemoveDevice(clients[1]));
    EXPECT_FALSE(CTestCamera::IsLive(clients[1]));
    EXPECT_EQ(m_xDaemon.GetDeviceList().size(), 1u);

    // A camera back under a path still in the map keeps its object and is not reported; its
    // next departure is.
    first->Unplug();
    // The fifth event is SN1's removal.
    ASSERT_TRUE(recorder.WaitFor(5));
    first->Plug();
    Scan();
    Scan();
    // Plugged back before the client released it, SN1 keeps its entry and two scans report no
    // arrival.
    EXPECT_EQ(recorder.Events().size(), 5u);
    first->Unplug();
    ASSERT_TRUE(recorder.WaitFor(6));
    // The second departure carries the same IDevice pointer as the first.
    EXPECT_EQ(recorder.Events()[5].device, clients[0]);
    EXPECT_EQ(CTestCamera::LiveCount(), 1u);
}

TEST_F(DaemonUSB, WithoutBothCallbacksVanishedDevicesLeaveTheMap)
{
    CCallbackRecorder recorder;
    // Only the arrival callback is set, so vanished devices leave the map at once and no removal
    // is reported.
    m_xDaemon.SetCallbacks({&recorder, &CCallbackRecorder::Arrived, nullptr, nullptr});
    auto held = Attach("SN1", 0x0401);
    auto unused = Attach("SN2", 0x0401);
    Attach("SN3", 0x0401);
    m_xDaemon.Init();
    ASSERT_TRUE(ScanUntilCount(3));
    const auto list = m_xDaemon.GetDeviceList();
    const auto clients = Clients(list);
    // Handing out list[0] marks it as the client's; list[1] is never handed out.
    ASSERT_EQ(m_xDaemon.HandOut(0), list[0]);

    m_xBus.Detach(held);
    m_xBus.Detach(unused);
    // One entry left means both vanished entries went at once.
    ASSERT_TRUE(ScanUntilCount(1));
    EXPECT_TRUE(recorder.Events().empty());
    // The client's camera lives until it hands it back; the other is gone.
    EXPECT_TRUE(CTestCamera::IsLive(clients[0]));
    EXPECT_FALSE(CTestCamera::IsLive(clients[1]));
    EXPECT_TRUE(m_xDaemon.RemoveDevice(clients[0]));
    EXPECT_FALSE(CTestCamera::IsLive(clients[0]));
    EXPECT_FALSE(m_xDaemon.RemoveDevice(clients[0])); // gone: compared, never dereferenced
}

TEST_F(DaemonUSB, RemoveDeviceRefusesForeignPointers)
{
    Attach("SN1", 0x0801);
    m_xDaemon.Init();
    ASSERT_TRUE(ScanUntilCount(1));
    // A camera the daemon did not make, without a USB device; it must be neither destroyed nor
    // removed.
    CTestCamera foreign(nullptr, EDeviceModel::Q40);
    EXPECT_FALSE(m_xDaemon.RemoveDevice(&foreign));
    EXPECT_FALSE(m_xDaemon.RemoveDevice(nullptr));
    EXPECT_TRUE(CTestCamera::IsLive(&foreign));
    EXPECT_EQ(m_xDaemon.GetDeviceList().size(), 1u);
}

TEST_F(DaemonUSB, ADeviceThatCannotBeOpenedKeepsItsCodeUntilItLeaves)
{
    auto refused = CDiscoveryEnvironment::MakeCamera("SN1", 0x0801);
    const std::string path = refused->Info().devicePath;
    // The path is refused before the camera is attached, so every open by the daemon fails with
    // Access.
    m_xRefusing.Refuse(path, Usb::EUsbResult::Access);
    m_xBus.Attach(refused);
    m_xDaemon.Init();
    ASSERT_TRUE(ScanUntilCount(1));
    EError::ID failure = EError::NoError;
    EXPECT_EQ(m_xDaemon.HandOut(0, &failure), nullptr);
    // The USB cause Access comes back through HandOut as CameraNoValidHandle.
    EXPECT_EQ(failure, EError::CameraNoValidHandle);

    // Plugged in again once access is granted, the same path opens and has no code.
    m_xBus.Detach(refused);
    // The entry and its code leave together with the device.
    ASSERT_TRUE(ScanUntilCount(0));
    // Success lifts the refusal of this path.
    m_xRefusing.Refuse(path, Usb::EUsbResult::Success);
    // Same serial and product id give the same path, as the path shown above is built from both.
    Attach("SN1", 0x0801);
    ASSERT_TRUE(ScanUntilCount(1));
    EXPECT_NE(m_xDaemon.HandOut(0, &failure), nullptr);
    // A successful HandOut overwrites the failure output with NoError.
    EXPECT_EQ(failure, EError::NoError);
}

// Bare FX3 controllers with a boot image in the firmware folder.
class DaemonBootFirmware : public DaemonUSB
{
protected:
    void SetUp() override
    {
        // The folder name holds the process id and the test name, so tests never share an image
        // folder.
        m_xCommon = fs::temp_directory_path() /
                    ("vt_boot_" + std::to_string(::getpid()) + "_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name());
        // The firmware folder beneath VT_COMMON_FILES_DIR that the daemon searches after the
        // working directory.
        fs::create_directories(m_xCommon / "Veltano Shared" / "Bin" / "Firmwares");
        ::setenv("VT_COMMON_FILES_DIR", m_xCommon.c_str(), 1);
    }
    void TearDown() override
    {
        // The daemon stops before the variable and the folder go, so no scan reads them meanwhile.
        DaemonUSB::TearDown();
        ::unsetenv("VT_COMMON_FILES_DIR");
        fs::remove_all(m_xCommon);
    }

    void WriteImage(bool valid)
    {
        std::vector<Usb::CFx3Image::SSection> sections(1);
        sections[0].address = 0x40000000;
        sections[0].data.assign(6000, 0x5A);
        auto bytes = Usb::CFx3Image::Compose(sections, 0x40000000);
        if (!valid)
            bytes.back() ^= 0x01; // the checksum
        // Product id 0002 in the file name matches the bare controller built below.
        std::ofstream(m_xCommon / "Veltano Shared" / "Bin" / "Firmwares" / "KELVANE_PID_0002.img",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A controller with product id 2 that, once booted, becomes a test model with serial SN9 and
    // product id 0x0802; a check answering false keeps it from coming back.
    std::shared_ptr<CEmulatedCamera> AttachController(Emulated::CFx3Controller::ImageCheck check = {})
    {
        auto controller = std::make_shared<CEmulatedCamera>(
            std::make_unique<Emulated::CFx3Controller>(
                2,
                [] {
                    return std::make_unique<Emulated::CTestModel>(
                        "SN9", Emulated::CTestModel::SConfig{0x0802});
                },
                std::move(check)),
            "SN9");
        m_xBus.Attach(controller);
        return controller;
    }
    static size_t BootRequests(const CEmulatedCamera& controller)
    {
        size_t count = 0;
        // Counts the control requests carrying the FX3 RAM-write request code in the controller's
        // log.
        for (const auto& entry : controller.RequestLog())
            count += entry.setup.request == Usb::kRequestFx3RamWrite;
        return count;
    }

    fs::path m_xCommon;
};

TEST_F(DaemonBootFirmware, BareControllerBecomesACamera)
{
    WriteImage(true);
    auto controller = AttachController();
    m_xDaemon.Init();
    ASSERT_TRUE(ScanUntil([](const auto& list) {
        // The controller's own object does not count: the scan must end with the booted camera, id
        // 0x0802.
        return list.size() == 1 && Test(list[0]) && Test(list[0])->ProductId() == 0x0802;
    }));
    EXPECT_EQ(BootRequests(*controller), 3u); // two RAM writes and the jump
    EXPECT_EQ(controller->ModelName(), "TEST");
    // One live camera means the object made for the bare controller was destroyed.
    EXPECT_EQ(CTestCamera::LiveCount(), 1u); // the bare controller's object went with it
}

TEST_F(DaemonBootFirmware, BadImageIsRefusedAndTheControllerStaysBare)
{
    WriteImage(false);
    auto controller = AttachController();
    m_xDaemon.Init();
    ASSERT_TRUE(ScanUntilCount(1));
    // The changed checksum byte makes the daemon refuse the image, so nothing reaches the
    // controller.
    EXPECT_EQ(BootRequests(*controller), 0u);
    EXPECT_EQ(controller->ModelName(), "FX3");
    // The bare controller gets a camera object by the low byte of its product id.
    ASSERT_TRUE(Test(m_xDaemon.GetDeviceList()[0]));
    EXPECT_EQ(Test(m_xDaemon.GetDeviceList()[0])->ProductId(), 2);
}

TEST_F(DaemonBootFirmware, DeinitEndsTheWaitAfterADownload)
{
    WriteImage(true);
    // The controller takes the image but never comes back: the scan waits for a request.
    auto controller = AttachController([](const auto&, uint32_t) { return false; });
    m_xDaemon.Init();
    m_xDaemon.ScanEvent().Set();
    // Polls for up to ten seconds until all three boot requests have arrived.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (BootRequests(*controller) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(BootRequests(*controller), 3u);
    // The scan has not finished, so the found event is still unset.
    EXPECT_FALSE(m_xDaemon.FoundEvent().Wait(0));
    // Deinit still succeeds while the scan waits for the controller.
    EXPECT_TRUE(m_xDaemon.Deinit());
}

} // namespace
} // namespace Vt::Kelvane::Testing
