/*
 * Tests the driver against an emulated USB bus wrapped by a bus that can refuse opens per device
 * path. The cases cover properties and the error stack, the version text, discovery of several
 * cameras, open failures, the once-only empty-discovery log and plug callbacks. They also cover
 * release with cameras still held, a camera whose threads outlive its close, the exported create
 * and release pair, and the log trace of a run. The fixture's driver reads PCI ids from a path
 * that does not exist, so its constructor logs no controller.
 */
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DiscoveryTestSupport.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "Vt/Testing/CHold.h"
#include "Vt/Testing/ShortPauses.h"
#include "device/CKelvaneDevice_Q40.h"
#include "driver/CKelvaneDriver.h"
#include "support/tests/TestFolders.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CQ40Model.h"

namespace Vt::Kelvane::Testing {
namespace {

namespace fs = std::filesystem;

// Reports each image as processed without reading it. Tests use it only so that a camera has a
// callback registered.
EImageStatus::ID NoImage(void*, unsigned, unsigned, unsigned, unsigned, void*)
{
    return EImageStatus::Processed;
}

// The process id and the test name make the folder unique. It is removed and recreated, so
// leftovers from earlier runs do not count.
fs::path TestFolder(const char* what)
{
    const fs::path folder = fs::temp_directory_path() /
                            (std::string(what) + "_" + std::to_string(::getpid()) + "_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

class Driver : public testing::Test
{
protected:
    void TearDown() override
    {
        // Releasing the driver and detaching every emulated camera leaves the bus empty for the
        // next test.
        m_xDriver.Release();
        for (const auto& camera : m_xBus.Cameras())
            m_xBus.Detach(camera);
    }
    void Attach(const std::string& serial, uint16_t productId)
    {
        m_xBus.Attach(CDiscoveryEnvironment::MakeCamera(serial, productId));
    }
    void Init()
    {
        // Set before InitDriver, because the core is created there with this flag and would ignore
        // a later change.
        m_xDriver.SetProperty(EDriverProperty::SharedGLContext, 0);
        ASSERT_TRUE(m_xDriver.InitDriver());
    }

    // Discovers until count cameras are found: a discovery may end on a scan that finished
    // before the last attach. The count last found.
    unsigned DiscoverUntil(unsigned count)
    {
        unsigned found = 0;
        // Up to 20 discoveries. The first failing discovery ends the loop and reports its error
        // code.
        for (int i = 0; i < 20 && found != count; ++i) {
            if (!m_xDriver.DiscoverDevices(&found)) {
                ADD_FAILURE() << "discovery: " << m_xDriver.GetLastError();
                break;
            }
        }
        return found;
    }

    CDiscoveryEnvironment m_xEnvironment;
    Emulated::CEmulatedBus m_xBus;
    // Member order is construction order: the bus exists before the wrapper that takes it, and the
    // driver comes last. Destruction runs in reverse, so the driver goes before the buses it uses.
    CRefusingBus m_xRefusing{m_xBus};
    CKelvaneDriver m_xDriver{m_xRefusing, "/nonexistent"};
};

TEST_F(Driver, PropertiesAndTheErrorStack)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        bool ok;
        bool (*call)(CKelvaneDriver&);
        EError::ID code = EError::NoError;
    } cases[] = {
        {true, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::DiscoveryTimeout, 0.0); }},
        {true, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::DiscoveryTimeout, inf); }},
        {false, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::DiscoveryTimeout, -1.0); },
         EError::DriverInvalidPropertyValue},
        {false, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::DiscoveryTimeout, nan); },
         EError::DriverInvalidPropertyValue},
        {false, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::SharedGLContext, 1.0); },
         EError::DriverNoSuchProperty},
        {false, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::Version, 1.0); },
         EError::DriverNoSuchProperty},
        {true, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::SharedGLContext, 5); }},
        {false, [](CKelvaneDriver& d) { return d.SetProperty(EDriverProperty::DiscoveryTimeout, 1); },
         EError::DriverNoSuchProperty},
        {false, [](CKelvaneDriver& d) { double v = 7; return d.GetProperty(EDriverProperty::DiscoveryTimeout, &v) || v != 7; },
         EError::DriverNoSuchProperty},
        {false, [](CKelvaneDriver& d) { int v = 7; return d.GetProperty(EDriverProperty::SharedGLContext, &v) || v != 7; },
         EError::DriverNoSuchProperty},
        {false, [](CKelvaneDriver& d) { return d.Reserved0(); }, EError::DriverNoSuchProperty},
        {false, [](CKelvaneDriver& d) { return d.Reserved5(); }, EError::DriverNoSuchProperty},
        {false, [](CKelvaneDriver& d) { return d.ReleaseDevice(nullptr); }, EError::DriverNullDevice},
    };
    // A fresh driver answers NoError twice, because the bottom entry is refilled when popped.
    EXPECT_EQ(m_xDriver.GetLastError(), EError::NoError);
    EXPECT_EQ(m_xDriver.GetLastError(), EError::NoError);
    // A successful case pushes nothing, so GetLastError then finds only the refilled NoError. A
    // failing case must leave exactly its own code. The getter lambdas answer true if the call
    // succeeded or changed the value, so false means it failed and left 7 untouched.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].call(m_xDriver), cases[i].ok) << "case " << i;
        EXPECT_EQ(m_xDriver.GetLastError(), cases[i].ok ? EError::NoError : cases[i].code)
            << "case " << i;
    }
    // DriverNullDevice has no row in the text table.
    EXPECT_STREQ(GetErrorText(EError::DriverNullDevice), "Undefined error!");

    // Two failures come back newest first, then 0.
    m_xDriver.SetProperty(EDriverProperty::DiscoveryTimeout, -1.0);
    m_xDriver.SetProperty(EDriverProperty::Version, 1);
    // The stack is [NoError, DriverInvalidPropertyValue, DriverNoSuchProperty] here, and each call
    // pops from the back.
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverNoSuchProperty);
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverInvalidPropertyValue);
    EXPECT_EQ(m_xDriver.GetLastError(), EError::NoError);
}

TEST_F(Driver, VersionTextIsCheckedBeforeItIsWritten)
{
    char text[16];
    std::memset(text, 'x', sizeof text);
    char* buffer = text;
    // 8 is one short of the 9 chars the version needs with its terminator, so the call fails and
    // every byte stays 'x'.
    EXPECT_FALSE(m_xDriver.GetProperty(EDriverProperty::Version, &buffer, 8));
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverBufferTooSmall);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
    char* none = nullptr;
    // A null target buffer is reported as too small as well.
    EXPECT_FALSE(m_xDriver.GetProperty(EDriverProperty::Version, &none, 16));
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverBufferTooSmall);
    // The wrong id is rejected before the buffer is looked at.
    EXPECT_FALSE(m_xDriver.GetProperty(EDriverProperty::DiscoveryTimeout, &buffer, 16));
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverNoSuchProperty);
    // 9 fits exactly, terminator included.
    ASSERT_TRUE(m_xDriver.GetProperty(EDriverProperty::Version, &buffer, 9));
    EXPECT_STREQ(text, "2.0.22.0");

    wchar_t wide[9] = {};
    wchar_t* wideBuffer = wide;
    // The same text is widened char by char into wchar_t.
    ASSERT_TRUE(m_xDriver.GetProperty(EDriverProperty::Version, &wideBuffer, 9));
    EXPECT_EQ(std::wstring(wide), L"2.0.22.0");
}

TEST_F(Driver, BeforeInitNothingIsFound)
{
    unsigned count = 5;
    // Without InitDriver there is no daemon: discovery fails with DriverError, and GetDevice
    // answers null without pushing a code.
    EXPECT_FALSE(m_xDriver.DiscoverDevices(&count));
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverError);
    EXPECT_EQ(m_xDriver.GetDevice(0), nullptr);
    CTestCamera foreign(nullptr, EDeviceModel::Q40);
    // A camera the driver never saw is found neither by a daemon nor among the retained cameras.
    EXPECT_FALSE(m_xDriver.ReleaseDevice(&foreign));
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverCameraNotFound);
}

TEST_F(Driver, DiscoversSeveralCameras)
{
    Attach("SN1", 0x0801);
    Attach("SN2", 0x0401);
    // This product id is counted but gets no camera object, so only indexes 0 and 1 yield devices.
    Attach("SN3", 0x0005);
    Init();
    unsigned count = 0;
    // With no time at all, only a scan that has finished already counts.
    m_xDriver.SetProperty(EDriverProperty::DiscoveryTimeout, 0.0);
    // A time-out of 0 becomes a wait of 0 ms, which fails unless the scan has already set the
    // found event; count is then set to 0.
    EXPECT_FALSE(m_xDriver.DiscoverDevices(&count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverDiscoveryTimeout);
    // An unlimited time-out waits for the scan.
    m_xDriver.SetProperty(EDriverProperty::DiscoveryTimeout, std::numeric_limits<double>::infinity());
    count = DiscoverUntil(3);
    ASSERT_EQ(count, 3u);

    IDevice* q40 = m_xDriver.GetDevice(0);
    IDevice* q7 = m_xDriver.GetDevice(1);
    ASSERT_TRUE(q40 && q7);
    EXPECT_EQ(dynamic_cast<CTestCamera*>(q40)->Model(), EDeviceModel::Q40);
    EXPECT_EQ(dynamic_cast<CTestCamera*>(q7)->Model(), EDeviceModel::Q7);
    // A handed-out camera has been given the driver's core.
    EXPECT_NE(dynamic_cast<CTestCamera*>(q40)->Core(), nullptr);
    EXPECT_TRUE(q40->RegisterCallback(nullptr, &NoImage));
    EXPECT_EQ(m_xDriver.GetDevice(2), nullptr); // no camera object for its product id
    EXPECT_EQ(m_xDriver.GetDevice(3), nullptr);
    EXPECT_EQ(m_xDriver.GetDevice(-1), nullptr);

    // A camera handed back leaves the list: the devices after it move down one index.
    EXPECT_TRUE(m_xDriver.ReleaseDevice(q40));
    // With q40 gone, q7 is found at index 0.
    EXPECT_EQ(m_xDriver.GetDevice(0), q7);

    EXPECT_TRUE(m_xDriver.ReleaseDevice(q7));
    // A camera handed back to the daemon is destroyed at once.
    EXPECT_FALSE(CTestCamera::IsLive(q7));
    // A second hand-back finds the pointer nowhere.
    EXPECT_FALSE(m_xDriver.ReleaseDevice(q7));
    EXPECT_EQ(m_xDriver.GetLastError(), EError::DriverCameraNotFound);
    // Still attached: the released path is found anew, though a discovery may end on a scan
    // that finished before it (the core's initialisation above takes its time).
    count = DiscoverUntil(3);
    EXPECT_EQ(count, 3u);
}

TEST_F(Driver, ADeviceThatCannotBeOpenedGivesItsCodeToTheClient)
{
    const struct
    {
        const char* serial;
        uint16_t productId;
        Usb::EUsbResult::ID refused; // Success: opens
        EError::ID code;
    } cases[] = {
        {"SN1", 0x0801, Usb::EUsbResult::Access, EError::CameraNoValidHandle},
        {"SN2", 0x0801, Usb::EUsbResult::Busy, EError::CameraOpenFail},
        {"SN3", 0x0801, Usb::EUsbResult::Success, EError::NoError},
        {"SN4", 0x0005, Usb::EUsbResult::Success, EError::NoError}, // no camera model
    };
    for (const auto& c : cases) {
        auto camera = CDiscoveryEnvironment::MakeCamera(c.serial, c.productId);
        // Only the refused paths fail to open, each with its own USB result. Access maps to
        // CameraNoValidHandle and Busy to CameraOpenFail.
        if (c.refused != Usb::EUsbResult::Success)
            m_xRefusing.Refuse(camera->Info().devicePath, c.refused);
        m_xBus.Attach(camera);
    }
    Init();
    unsigned count = DiscoverUntil(unsigned(std::size(cases)));
    ASSERT_EQ(count, std::size(cases)); // counted, like any device of the vendor id
    // The indexes follow attach order. Each GetLastError pops the code the preceding GetDevice
    // pushed, so every device is checked from a clean stack.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].serial);
        IDevice* device = m_xDriver.GetDevice(static_cast<int>(i));
        // Only SN3 both opens and has a camera model.
        EXPECT_EQ(device != nullptr, i == 2);
        EXPECT_EQ(m_xDriver.GetLastError(), cases[i].code);
    }
    EXPECT_STREQ(GetErrorText(EError::CameraNoValidHandle), "No valid handle to an USB device.");
}

TEST_F(Driver, AnEmptyDiscoveryIsLoggedOncePerDriver)
{
    const CScopedLog log;
    constexpr const char* kLine = "no USB camera found with vendor id 0xFFFF (set by "
                                  "VT_USB_VENDOR_ID, in the environment or when the library is "
                                  "configured)";
    // The bus has no cameras, so each discovery answers true with count 0.
    Init();
    unsigned count = 5;
    ASSERT_TRUE(m_xDriver.DiscoverDevices(&count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(m_xDriver.DiscoverDevices(&count));
    // The flag that limits the line to one survives Release, so re-initialising the same driver
    // logs nothing new.
    m_xDriver.Release();
    Init();
    ASSERT_TRUE(m_xDriver.DiscoverDevices(&count));
    EXPECT_EQ(log.Count(kLine), 1u) << log.Text();

    // A new driver object has its own flag and logs the line again, giving 2.
    CKelvaneDriver next(m_xBus, "/nonexistent");
    next.SetProperty(EDriverProperty::SharedGLContext, 0);
    next.InitDriver();
    ASSERT_TRUE(next.DiscoverDevices(&count));
    EXPECT_EQ(log.Count(kLine), 2u) << log.Text();
}

TEST_F(Driver, PlugEventsReachTheClientOnce)
{
    CCallbackRecorder recorder;
    CCallbackRecorder unused;
    // This callback is kept by the next call, which only swaps the context to recorder; unused
    // therefore never receives an event.
    m_xDriver.SetDeviceArrivedCallback(&unused, &CCallbackRecorder::Arrived);
    // A null callback keeps the earlier one; the context is replaced.
    EXPECT_TRUE(m_xDriver.SetDeviceArrivedCallback(&recorder, nullptr));
    EXPECT_TRUE(m_xDriver.SetDeviceRemovedCallback(&recorder, &CCallbackRecorder::Removed));
    Init();
    unsigned count = 0;
    ASSERT_TRUE(m_xDriver.DiscoverDevices(&count));
    auto camera = CDiscoveryEnvironment::MakeCamera("SN1", 0x0C01);
    m_xBus.Attach(camera);
    // Waits for the arrival event, then below for the removal event.
    ASSERT_TRUE(recorder.WaitFor(1));
    m_xBus.Detach(camera);
    ASSERT_TRUE(recorder.WaitFor(2));
    // These further discoveries must add no event: the test expects exactly two.
    ASSERT_TRUE(m_xDriver.DiscoverDevices(&count));
    ASSERT_TRUE(m_xDriver.DiscoverDevices(&count));
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].arrived);
    EXPECT_FALSE(events[1].arrived);
    EXPECT_EQ(events[0].device, events[1].device);
    EXPECT_TRUE(unused.Events().empty());
    EXPECT_EQ(count, 1u); // reported vanished, kept until released
    // The vanished camera is still held and can be handed back normally.
    EXPECT_TRUE(m_xDriver.ReleaseDevice(events[1].device));
}

TEST_F(Driver, ReleasedDriverDetachesTheCamerasTheClientHolds)
{
    Attach("SN1", 0x0801);
    Attach("SN2", 0x0801);
    Init();
    unsigned count = DiscoverUntil(2);
    ASSERT_EQ(count, 2u);
    // Index 0 is handed out; the camera at index 1 is never handed out.
    IDevice* held = m_xDriver.GetDevice(0);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->RegisterCallback(nullptr, &NoImage));
    const size_t live = CTestCamera::LiveCount();

    m_xDriver.Release();
    // The held camera lives on without a core; the one never handed out is gone.
    EXPECT_TRUE(CTestCamera::IsLive(held));
    // Release destroyed the camera never handed out, so one fewer lives.
    EXPECT_EQ(CTestCamera::LiveCount(), live - 1);
    EXPECT_EQ(dynamic_cast<CTestCamera*>(held)->Core(), nullptr);
    // Without a core, registering fails with CameraError.
    EXPECT_FALSE(held->RegisterCallback(nullptr, &NoImage));
    EXPECT_EQ(held->GetLastError(), EError::CameraError);

    // The driver left behind initialises again and finds the cameras anew.
    Init();
    // The second initialisation creates new camera objects, so the held pointer is not handed out
    // again.
    count = DiscoverUntil(2);
    ASSERT_EQ(count, 2u);
    IDevice* fresh = m_xDriver.GetDevice(0);
    EXPECT_NE(fresh, held);
    EXPECT_TRUE(fresh->RegisterCallback(nullptr, &NoImage));
    // The held camera is found among the retained cameras and destroyed there.
    EXPECT_TRUE(m_xDriver.ReleaseDevice(held));
    EXPECT_FALSE(CTestCamera::IsLive(held));
}

// A Q40 whose threads the test holds: the frame thread in the delivery of its first frame, with
// the core in hand, and the receive thread once it left its loop, past the join time.
class CHeldQ40 final : public CKelvaneDevice_Q40
{
public:
    struct SHolds
    {
        Vt::Testing::CHold frame;
        Vt::Testing::CHold receive;
    };
    // Outlives every camera of the test; opened by the test, also when it fails.
    static SHolds& Holds()
    {
        // A function-local static is created on first use and lives to the end of the process, so
        // camera threads can reach it after the test ends.
        static SHolds holds;
        return holds;
    }
    static std::unique_ptr<CKelvaneDevice> Make(std::unique_ptr<Usb::IUsbDevice> device)
    {
        // Installed as the Q40 factory, so discovery builds this class instead of the usual one.
        return std::make_unique<CHeldQ40>(std::move(device));
    }

    using CKelvaneDevice_Q40::CKelvaneDevice_Q40;
    // Ending the threads in the derived destructor keeps the overrides below in use. Once the base
    // destructor runs, virtual calls no longer reach this class.
    ~CHeldQ40() override { _EndThreads(); } // the threads call the overrides below
    unsigned ThreadReceiveData() override
    {
        const unsigned code = CKelvaneDevice_Q40::ThreadReceiveData();
        // Blocks after the receive loop has returned, until the test opens the hold. This keeps
        // the thread running past the join time.
        Holds().receive.Enter();
        return code;
    }

protected:
    bool _FinishFrameInfo(const unsigned char* header, uint32_t length, SFrameInfo* info) override
    {
        // exchange makes only the first frame wait on the hold; later frames pass straight
        // through.
        if (!m_bFrameHeld.exchange(true))
            Holds().frame.Enter();
        return CKelvaneDevice_Q40::_FinishFrameInfo(header, length, info);
    }

private:
    std::atomic<bool> m_bFrameHeld{false};
};

TEST_F(Driver, ACameraWhoseThreadsDoNotEndKeepsTheCoreTheyUse)
{
    // Opens the holds and restores the factory and the pauses at the end, also of a failure.
    struct SHeldCameras
    {
        // saved is declared first so it is read before the factory changes. The destructor opens
        // the holds before restoring, so held threads can finish.
        const STimingPolicy saved = GetTimingPolicy();
        const DeviceConstructor usual = SetDeviceConstructor(EDeviceModel::Q40, &CHeldQ40::Make);
        ~SHeldCameras()
        {
            CHeldQ40::Holds().frame.Open();
            CHeldQ40::Holds().receive.Open();
            SetDeviceConstructor(EDeviceModel::Q40, usual);
            SetTimingPolicy(saved);
        }
    } heldCameras;
    STimingPolicy policy = Vt::Testing::ShortPauses(heldCameras.saved);
    // Short transfer and poll waits keep the streaming loop moving fast in the test.
    policy.transferWait = 20ms;
    policy.receiveRunPoll = 20ms;
    SetTimingPolicy(policy);
    m_xBus.Attach(std::make_shared<Emulated::CEmulatedCamera>(
        std::make_unique<Emulated::CQ40Model>("SN40", Emulated::SQ40ModelConfig{}), "SN40"));
    Init();
    unsigned count = DiscoverUntil(1);
    ASSERT_EQ(count, 1u);
    IDevice* held = m_xDriver.GetDevice(0);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->Open());
    ASSERT_TRUE(held->SetProperty(ECamProperty::ImageSize, 96, 32));
    ASSERT_TRUE(held->RegisterCallback(nullptr, &NoImage));
    ASSERT_TRUE(held->StartStream(ECamTriggerMode::FreeRun));
    // The frame thread now waits inside the first frame's delivery with the core in hand.
    ASSERT_TRUE(CHeldQ40::Holds().frame.WaitEntered());

    // With a 1 s join limit the close gives up on the blocked receive thread, so Release keeps the
    // core for this camera.
    policy.threadJoin = 1s;
    SetTimingPolicy(policy);
    m_xDriver.Release(); // the close waits for the receive thread in vain
    // The failed join leaves this code on the camera.
    EXPECT_EQ(held->GetLastError(), EError::CameraInvalidThreadHandle);
    // The frame thread goes on with the core it took; the camera goes once its threads ended.
    CHeldQ40::Holds().frame.Open();
    CHeldQ40::Holds().receive.Open();
    // ReleaseDevice gives the kept core back to the camera, then destroys it. That waits for the
    // now-opened threads before the core is freed.
    EXPECT_TRUE(m_xDriver.ReleaseDevice(held));
}

TEST(DriverExports, CreateAndReleaseWithACameraStillHeld)
{
    CDiscoveryEnvironment environment;
    Emulated::CEmulatedBus::Process().Attach(CDiscoveryEnvironment::MakeCamera("SN1", 0x0801));
    // With no driver, ReleaseDriver does nothing.
    ReleaseDriver(); // no driver: nothing happens

    IDriver* driver = CreateDriver();
    // CreateDriver returns the same object until ReleaseDriver runs.
    EXPECT_EQ(CreateDriver(), driver);
    ASSERT_NE(dynamic_cast<IDriver2*>(driver), nullptr);
    ASSERT_NE(dynamic_cast<IDriverPnP*>(driver), nullptr);
    driver->SetProperty(EDriverProperty::SharedGLContext, 0);
    // 10 s becomes a 10000 ms wait, enough for one discovery to find the camera.
    driver->SetProperty(EDriverProperty::DiscoveryTimeout, 10.0);
    ASSERT_TRUE(driver->InitDriver());
    unsigned count = 0;
    ASSERT_TRUE(driver->DiscoverDevices(&count));
    ASSERT_EQ(count, 1u);
    IDevice* held = driver->GetDevice(0);
    ASSERT_TRUE(held);
    ReleaseDriver();
    // The released driver detached the held camera from its core.
    EXPECT_FALSE(held->RegisterCallback(nullptr, &NoImage));
    EXPECT_EQ(held->GetLastError(), EError::CameraError);

    IDriver* next = CreateDriver();
    // The released driver stays alive, so the new one is a different object.
    EXPECT_NE(next, driver);
    next->SetProperty(EDriverProperty::SharedGLContext, 0);
    ASSERT_TRUE(next->InitDriver());
    ASSERT_TRUE(next->DiscoverDevices(&count));
    EXPECT_EQ(count, 1u);
    EXPECT_NE(next->GetDevice(0), held);
    // The held camera goes back to the driver it came from.
    EXPECT_TRUE(driver->ReleaseDevice(held));
    EXPECT_FALSE(CTestCamera::IsLive(held));
    ReleaseDriver();
}

TEST(DriverLog, ARunLeavesItsTraceInTheLog)
{
    CDiscoveryEnvironment environment;
    const fs::path data = TestFolder("vt_driver_log");
    const fs::path pci = TestFolder("vt_driver_pci");
    for (const auto& [name, vendor, device] :
         {std::tuple{"0000:00:14.0", "0x8086", "0x1e31"}, {"0000:03:00.0", "0x1106", "0x3483"},
          {"0000:00:02.0", "0x8086", "0x0166"}}) {
        fs::create_directories(pci / name);
        std::ofstream(pci / name / "vendor") << vendor << "\n";
        std::ofstream(pci / name / "device") << device << "\n";
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Level 4 lets the driver's level-4 trace lines reach the file; the level is set back to 0
    // afterwards.
    SetInfoLogLevel(4);
    {
        Emulated::CEmulatedBus bus;
        bus.Attach(CDiscoveryEnvironment::MakeCamera("SN1", 0x0801));
        CKelvaneDriver driver(bus, pci);
        driver.SetProperty(EDriverProperty::SharedGLContext, 0);
        driver.InitDriver();
        unsigned count = 0;
        EXPECT_TRUE(driver.DiscoverDevices(&count));
        driver.Release();
        for (const auto& camera : bus.Cameras())
            bus.Detach(camera);
    }
    SetInfoLogLevel(0);
    ::unsetenv("XDG_DATA_HOME");

    std::ifstream file(data / "Veltano GmbH" / "KelvaneApi.1.0" / "KelvaneAPI.1.0.log");
    std::vector<std::string> texts;
    // Strips the time prefix from each line and keeps the text after it.
    const std::regex line(R"(\d{1,2}:\d{1,2}:\d{1,2}:\d{3} (.*))");
    for (std::string text; std::getline(file, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            texts.push_back(match[1]);
    }
    // Each thread's lines in its order, with other lines between them.
    const std::vector<std::vector<std::string>> expected = {
        {"matching usb card with white list: VID 0x8086, DEV 0x1E31",
         "KelvaneDriver: InitDriver", "KelvaneDriver: Created core",
         "KelvaneDriver: Created daemons", "KelvaneDriver: DiscoverDevices",
         "KelvaneDriver: Wait for USB events", "KelvaneDriver: Get device count",
         "KelvaneDriver: Initialize core"},
        {"CKelvaneDaemonUSB: Init", "CKelvaneDaemonUSB: ThreadScanForDevice",
         "CKelvaneDaemonUSB: scan for new devices", "CKelvaneDaemonUSB: create actual device",
         "CKelvaneDaemonUSB: ThreadScanForDevice done", "KelvaneDriver: Get device count"},
    };
    // Each sequence must appear in order. The search resumes after the previous match, so lines of
    // other threads may come in between.
    for (const auto& sequence : expected) {
        auto at = texts.begin();
        for (const std::string& text : sequence) {
            at = std::find(at, texts.end(), text);
            ASSERT_NE(at, texts.end()) << "missing or out of order: " << text;
        }
    }
    // The whitelist line is written once, by the single driver constructed.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const auto& t) { return t.starts_with("matching usb card"); }),
              1);
    fs::remove_all(data);
    fs::remove_all(pci);
}

} // namespace
} // namespace Vt::Kelvane::Testing
