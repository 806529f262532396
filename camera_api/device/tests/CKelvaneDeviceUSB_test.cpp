/*
 * Tests a USB camera device class against an emulated bus that carries one emulated test camera.
 * The fixture shortens the pauses in the timing policy, attaches the camera, opens it on the bus
 * and hands the USB object to CTestDeviceUSB. That subclass reaches the protected state, and its
 * stream operations only flip flags and the callback gate. Each test drives device operations,
 * then checks the camera's request log and the error codes taken from the device. Faults injected
 * into the camera (stall, time-out, short answer, unplug) show which failures leave a code and
 * which only return false.
 */
#include "device/CKelvaneDeviceUSB.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "STimingPolicy.h"
#include "Vt/Testing/ErrorCodes.h"
#include "core/CKelvaneCore.h"
#include "device/tests/TModelStubs.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CTestModel.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono_literals;
using Emulated::CEmulatedCamera;
using Emulated::CTestModel;
using Emulated::EControlFault;
using Emulated::SLoggedRequest;

// A model on top of the USB camera: Open takes the USB objects, the stream operations only move
// the running flag and the callback gate, every model operation answers false.
class CTestDeviceUSB final : public Testing::TModelStubs<CKelvaneDeviceUSB>
{
public:
    using TModelStubs::TModelStubs;

    // Setters and getters on protected base members, so tests can choose the camera type and
    // trigger mode and read back what an operation left behind.
    void SetCameraType(uint8_t type) { m_ucCameraType = type; }
    void SetTriggerMode(ECamTriggerMode::ID mode) { m_uiTriggerMode = mode; }
    // Waits with a zero time-out, so it reports whether the gate event is set without blocking the
    // test.
    bool FrameGateOpen() { return m_hEventFrameGate.Wait(0); }
    bool IsOpened() const { return m_bOpened; }
    bool IsRunning() const { return m_bRunning; }
    EImageFormat::ID ImageFormat() const { return m_uiImageFormat; }
    EImageTransferMode::ID TransferMode() const { return m_uiImageTransferMode; }
    uint32_t TransferWaitTimeout() const { return m_uiTransferWaitTimeout; }
    uint16_t ProductId() const { return m_usProductId; }
    std::vector<uint32_t> FirmwareVersion() const
    {
        // Builds the vector from a pointer range of four, so the base member must hold at least
        // four words; a fresh device gives four zeros.
        return {m_uiFirmwareVersion, m_uiFirmwareVersion + 4};
    }
    // Counts every call to _StopStream, whether or not it succeeds.
    int m_iStopCalls = 0;
    // Set to false to make stopping fail, which the Close test uses to show that the camera stays
    // open.
    bool m_bStopResult = true;

    bool Open() override
    {
        // Opening only takes the USB objects, so it fails on a device built without a USB object.
        m_bOpened = _TakeUsbObjects();
        return m_bOpened;
    }
    bool StartStream(ECamTriggerMode::ID mode) override
    {
        m_uiTriggerMode = mode;
        m_bRunning = true;
        _OpenCallbackGate();
        return true;
    }
    bool _StopStream() override
    {
        ++m_iStopCalls;
        // A refused stop leaves the running flag, trigger mode and callback gate as they were.
        if (!m_bStopResult)
            return false;
        m_bRunning = false;
        m_uiTriggerMode = ECamTriggerMode::None;
        _CloseCallbackGate();
        return true;
    }

};

using Operation = std::function<bool(CTestDeviceUSB&)>;

// Operations that end in a control request, with their arguments.
bool Reset(CTestDeviceUSB& d)
{
    return d.ResetCamera();
}
bool Trigger(CTestDeviceUSB& d)
{
    return d.SoftwareTrigger();
}
bool TriggerMode(CTestDeviceUSB& d)
{
    return d.SendTriggerMode();
}
bool Firmware(CTestDeviceUSB& d)
{
    return d.ReadFirmwareVersion();
}
bool Eeprom(CTestDeviceUSB& d)
{
    uint8_t bytes[8] = {};
    // The logged request carries value 1 and index 0x40: the high 16 bits of 0x10040 go in value
    // and the low 16 bits in index.
    return d.ReadEEPROM(0x10040, sizeof bytes, bytes);
}

// Does nothing with the frame and reports it processed; RegisterCallback needs a function to
// accept.
EImageStatus::ID IgnoreFrame(void*, unsigned, unsigned, unsigned, unsigned, void*)
{
    return EImageStatus::Processed;
}

// A USB camera over an emulated test camera, with short pauses.
class CKelvaneDeviceUSBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removes the variable from the process environment, so every test starts without it
        // whatever the shell set.
        unsetenv("VT_USB_VENDOR_ID");
        STimingPolicy policy = m_xSaved;
        policy.resetPause = 1ms;
        policy.closePause = 1ms;
        // The short transfer limit keeps injected time-out faults from slowing the tests.
        policy.controlTransfer = 30ms;
        SetTimingPolicy(policy);
        CTestModel::SConfig config;
        config.eepromBytes = 0x20000; // addresses beyond 16 bits
        m_pCamera =
            std::make_shared<CEmulatedCamera>(std::make_unique<CTestModel>("SN", config), "SN");
        m_xBus.Attach(m_pCamera);
        // An assertion failing here ends SetUp before any device is built.
        ASSERT_EQ(m_xBus.Count(), 1u);
        auto usb = m_xBus.Open(0);
        ASSERT_TRUE(usb);
        // The device takes ownership of the opened USB object.
        m_pDevice = std::make_unique<CTestDeviceUSB>(std::move(usb));
    }
    void TearDown() override
    {
        // Destroys the device while the shortened policy is still set, then restores the policy
        // saved when the fixture was built.
        m_pDevice.reset();
        SetTimingPolicy(m_xSaved);
    }

    std::vector<SLoggedRequest> Log() const { return m_pCamera->RequestLog(); }
    // The codes on the device's stack, newest first.
    std::vector<EError::ID> Codes() { return Vt::Testing::TakeErrorCodes(*m_pDevice); }
    void SetFirmware(uint64_t number)
    {
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            // The reference cast throws if the model is of another type; SetUp always installs a
            // CTestModel.
            dynamic_cast<CTestModel&>(model).SetFirmwareNumber(number);
        });
    }

    // Initialised when the fixture is constructed, before SetUp changes the policy, so it holds
    // the policy the process had.
    const STimingPolicy m_xSaved = GetTimingPolicy();
    Emulated::CEmulatedBus m_xBus;
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    std::unique_ptr<CTestDeviceUSB> m_pDevice;
};

TEST_F(CKelvaneDeviceUSBTest, FreshCamera)
{
    // Read twice, and both reads give NoError.
    EXPECT_EQ(m_pDevice->GetLastError(), EError::NoError);
    EXPECT_EQ(m_pDevice->GetLastError(), EError::NoError);
    EXPECT_EQ(m_pDevice->ImageFormat(), EImageFormat::Raw);
    EXPECT_EQ(m_pDevice->TransferMode(), EImageTransferMode::Memory);
    EXPECT_EQ(m_pDevice->TransferWaitTimeout(), 1000u);
    EXPECT_EQ(std::string(m_pDevice->GetDevicePath()), m_pCamera->Info().devicePath);
    // A null core is refused.
    EXPECT_FALSE(m_pDevice->SetCore(nullptr));
    EXPECT_TRUE(m_pDevice->Open());
    EXPECT_EQ(m_pDevice->ProductId(), m_pCamera->Info().productId);
}

// Before Open nothing reaches the camera; without a USB device nothing can.
TEST_F(CKelvaneDeviceUSBTest, NoRequestBeforeOpenOrWithoutDevice)
{
    // A device without a USB object has an empty path and cannot open.
    CTestDeviceUSB bare(nullptr);
    EXPECT_STREQ(bare.GetDevicePath(), "");
    EXPECT_FALSE(bare.Open());
    struct SCase
    {
        const char* name;
        Operation operation;
        std::vector<EError::ID> unopened; // codes on the camera that was not opened
        std::vector<EError::ID> bare;     // codes on the camera without a USB device
    };
    const SCase cases[] = {
        {"reset", Reset, {EError::CameraNoValidHandle}, {EError::CameraNoUSBDevice}},
        {"trigger", Trigger, {EError::CameraNoValidHandle}, {EError::CameraNoUSBDevice}},
        {"trigger mode", TriggerMode, {}, {}},
        {"firmware", Firmware, {}, {}},
        {"eeprom", Eeprom, {}, {}},
        {"control",
         [](CTestDeviceUSB& d) { return d.ControlTransfer(0x40, 0x01, 0, 0, 0, nullptr, 200); },
         {},
         {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both devices get SoftwareSingle first, so the trigger cases fail for want of a handle or
        // device rather than on the mode.
        for (CTestDeviceUSB* device : {m_pDevice.get(), &bare})
            device->SetTriggerMode(ECamTriggerMode::SoftwareSingle);
        EXPECT_FALSE(c.operation(*m_pDevice));
        // Unopened: reset and trigger leave CameraNoValidHandle; the other operations fail without
        // a code.
        EXPECT_EQ(Codes(), c.unopened);
        EXPECT_FALSE(c.operation(bare));
        EXPECT_EQ(Vt::Testing::TakeErrorCodes(bare), c.bare);
    }
    // Not one request reached the camera in any case.
    EXPECT_TRUE(Log().empty());
    // Failed firmware reads leave the version at four zeros.
    EXPECT_EQ(m_pDevice->FirmwareVersion(), std::vector<uint32_t>(4, 0));
}

TEST_F(CKelvaneDeviceUSBTest, EachOperationSendsItsRequest)
{
    ASSERT_TRUE(m_pDevice->Open());
    // Type 42 with SoftwareSingle makes the trigger send a request and the trigger mode send the
    // 0xFF pattern, as the next tests show.
    m_pDevice->SetCameraType(42);
    m_pDevice->SetTriggerMode(ECamTriggerMode::SoftwareSingle);
    // With this number set, the firmware read stores {4, 0, 0, 0}, checked after the loop.
    SetFirmware(4000000000ull);
    struct SCase
    {
        const char* name;
        Operation operation;
        uint8_t type, request;
        uint16_t value, index;
        uint32_t length;
    };
    // Request types follow the USB setup encoding: 0x40 is vendor host-to-device, 0xC0 vendor
    // device-to-host, 0x21 class host-to-interface.
    const SCase cases[] = {
        {"reset", Reset, 0x40, 0x01, 0, 0, 0},
        {"trigger", Trigger, 0x40, 0xBB, 0, 0, 0},
        {"trigger mode", TriggerMode, 0x21, 0x01, 0x0200, 1, 32},
        {"firmware", Firmware, 0xC0, 0xFE, 0, 0, 8},
        {"eeprom", Eeprom, 0xC0, 0x03, 1, 0x40, 64},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared per case, so each operation must send exactly one request.
        m_pCamera->ClearRequestLog();
        EXPECT_TRUE(c.operation(*m_pDevice));
        const auto log = Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].setup.requestType, c.type);
        EXPECT_EQ(log[0].setup.request, c.request);
        EXPECT_EQ(log[0].setup.value, c.value);
        EXPECT_EQ(log[0].setup.index, c.index);
        EXPECT_EQ(log[0].length, c.length);
        EXPECT_EQ(log[0].result, Usb::EUsbResult::Success);
    }
    EXPECT_EQ(m_pDevice->FirmwareVersion(), (std::vector<uint32_t>{4, 0, 0, 0}));
    EXPECT_TRUE(Codes().empty());
}

TEST_F(CKelvaneDeviceUSBTest, TriggerPatternFollowsCameraTypeAndMode)
{
    ASSERT_TRUE(m_pDevice->Open());
    struct SCase
    {
        uint8_t cameraType;
        ECamTriggerMode::ID mode;
        int pattern; // -1: none
    };
    // The 32 data bytes depend on type and mode: 42 with SoftwareSingle gives 0xFF, 5 gives 0x00,
    // 12 with External gives 0x66. Mode None sends nothing and leaves CameraNoTriggerMode.
    const SCase cases[] = {{42, ECamTriggerMode::SoftwareSingle, 0xFF},
                           {5, ECamTriggerMode::SoftwareSingle, 0x00},
                           {12, ECamTriggerMode::External, 0x66},
                           {42, ECamTriggerMode::None, -1}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.cameraType) << " mode " << c.mode);
        m_pCamera->ClearRequestLog();
        m_pDevice->SetCameraType(c.cameraType);
        m_pDevice->SetTriggerMode(c.mode);
        if (c.pattern < 0) {
            EXPECT_FALSE(m_pDevice->SendTriggerMode());
            EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraNoTriggerMode});
            EXPECT_TRUE(Log().empty());
        } else {
            EXPECT_TRUE(m_pDevice->SendTriggerMode());
            ASSERT_EQ(Log().size(), 1u);
            EXPECT_EQ(Log()[0].data, std::vector<uint8_t>(32, uint8_t(c.pattern)));
        }
    }
}

TEST_F(CKelvaneDeviceUSBTest, SoftwareTriggerByModeAndModel)
{
    ASSERT_TRUE(m_pDevice->Open());
    m_pDevice->SetCameraType(5);
    m_pDevice->SetTriggerMode(ECamTriggerMode::FreeRun);
    // FreeRun does not allow a software trigger: CameraInvalidTriggerMode, and the gate stays
    // closed.
    EXPECT_FALSE(m_pDevice->SoftwareTrigger());
    EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraInvalidTriggerMode});
    EXPECT_FALSE(m_pDevice->FrameGateOpen());

    // Q7/Q14: only the frame gate opens.
    m_pDevice->SetTriggerMode(ECamTriggerMode::SoftwareSingle);
    EXPECT_TRUE(m_pDevice->SoftwareTrigger());
    EXPECT_TRUE(m_pDevice->FrameGateOpen());
    EXPECT_TRUE(Log().empty());

    // Q40: a refused trigger request is reported on standard output, and the call succeeds.
    m_pDevice->SetCameraType(42);
    // The fault matches only the trigger request, type 0x40 and request 0xBB.
    m_pCamera->InjectControlFault({EControlFault::Stall, 0x40, 0xBB, 0, 1});
    // Standard output is captured to find the message the refused trigger prints.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_pDevice->SoftwareTrigger());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("single trigger failed\n"),
              std::string::npos);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].result, Usb::EUsbResult::Stall);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(CKelvaneDeviceUSBTest, RefusedRequestsFailWithoutCode)
{
    ASSERT_TRUE(m_pDevice->Open());
    m_pDevice->SetTriggerMode(ECamTriggerMode::FreeRun);
    // Reads the firmware first, so each case can check that a failed request leaves the stored
    // version unchanged.
    ASSERT_TRUE(m_pDevice->ReadFirmwareVersion());
    const auto firmware = m_pDevice->FirmwareVersion();
    struct SCase
    {
        const char* name;
        EControlFault::ID fault;
        Operation operation;
    };
    const SCase cases[] = {
        {"reset stalls", EControlFault::Stall, Reset},
        {"reset times out", EControlFault::Timeout, Reset},
        {"trigger mode stalls", EControlFault::Stall, TriggerMode},
        {"trigger mode times out", EControlFault::Timeout, TriggerMode},
        {"firmware stalls", EControlFault::Stall, Firmware},
        {"firmware answers short", EControlFault::Short, Firmware},
        {"firmware times out", EControlFault::Timeout, Firmware},
        {"eeprom answers short", EControlFault::Short, Eeprom},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With -1 for type and request, the fault hits whichever request the operation sends,
        // which is what lets one table mix reset, trigger mode, firmware and EEPROM reads.
        m_pCamera->InjectControlFault({c.fault, -1, -1, 4, 1});
        EXPECT_FALSE(c.operation(*m_pDevice));
        EXPECT_TRUE(Codes().empty());
        EXPECT_EQ(m_pDevice->FirmwareVersion(), firmware);
        // The fault is spent after one request, so the same call now succeeds.
        EXPECT_TRUE(c.operation(*m_pDevice)); // the camera answers again
    }
}

TEST_F(CKelvaneDeviceUSBTest, BusyControlLockPushesNoControlEndpoint)
{
    STimingPolicy policy = GetTimingPolicy();
    // The lock wait is far shorter than the transfer limit, so a second caller gives up while the
    // reset still holds the lock.
    policy.controlLockWait = 50ms;
    policy.controlTransfer = 2000ms;
    SetTimingPolicy(policy);
    ASSERT_TRUE(m_pDevice->Open());
    // A reset that the camera never answers holds the lock for its whole time-out.
    m_pCamera->InjectControlFault({EControlFault::Timeout, 0x40, 0x01, 0, 1});
    std::thread holder([&] { m_pDevice->ResetCamera(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Spins until the reset's request is logged, meaning the holder is inside its transfer; the
    // deadline bounds the wait if it never gets there.
    while (Log().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(m_pDevice->ReadFirmwareVersion());
    holder.join();
    // Only the firmware read leaves a code; the timed-out reset leaves none.
    EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraNoControlEP});
    // The firmware read never reached the camera.
    EXPECT_EQ(Log().size(), 1u);
}

TEST_F(CKelvaneDeviceUSBTest, VanishedCamera)
{
    ASSERT_TRUE(m_pDevice->Open());
    m_pDevice->SetTriggerMode(ECamTriggerMode::SoftwareSingle);
    // The camera goes away in the middle of a reset.
    m_pCamera->InjectControlFault({EControlFault::Unplug, 0x40, 0x01, 0, 1});
    EXPECT_FALSE(m_pDevice->ResetCamera());
    EXPECT_TRUE(Codes().empty());
    // The unplug fault removed the camera from the bus.
    ASSERT_FALSE(m_pCamera->IsPlugged());

    struct SCase
    {
        const char* name;
        Operation operation;
        std::vector<EError::ID> codes;
    };
    const SCase cases[] = {
        {"reset", Reset, {EError::CameraNoValidHandle}},
        {"trigger", Trigger, {EError::CameraNoValidHandle}},
        {"trigger mode", TriggerMode, {}},
        {"firmware", Firmware, {}},
        {"eeprom", Eeprom, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.operation(*m_pDevice));
        EXPECT_EQ(Codes(), c.codes);
    }
    // The path is still reported, and Close still succeeds.
    EXPECT_EQ(std::string(m_pDevice->GetDevicePath()), m_pCamera->Info().devicePath);
    EXPECT_TRUE(m_pDevice->Close());
    EXPECT_EQ(Log().size(), 1u); // only the reset that met the unplug
}

TEST_F(CKelvaneDeviceUSBTest, CloseStopsTheStreamAndDropsTheControlEndpoint)
{
    CKelvaneCore core(false);
    ASSERT_TRUE(m_pDevice->SetCore(&core));
    ASSERT_TRUE(m_pDevice->RegisterCallback(nullptr, &IgnoreFrame));
    ASSERT_TRUE(m_pDevice->Open());
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));

    // A stream that does not stop keeps the camera open.
    m_pDevice->m_bStopResult = false;
    EXPECT_FALSE(m_pDevice->Close());
    // The refused stop makes Close fail with CameraStopError.
    EXPECT_EQ(Codes(), std::vector<EError::ID>{EError::CameraStopError});
    EXPECT_TRUE(m_pDevice->IsOpened());

    m_pDevice->m_bStopResult = true;
    EXPECT_TRUE(m_pDevice->Close());
    // One stop attempt per Close call.
    EXPECT_EQ(m_pDevice->m_iStopCalls, 2);
    EXPECT_FALSE(m_pDevice->IsRunning());
    EXPECT_FALSE(m_pDevice->IsOpened());
    // The handle stays, the control endpoint is gone: requests fail without a code.
    EXPECT_FALSE(m_pDevice->ResetCamera());
    EXPECT_FALSE(m_pDevice->ReadFirmwareVersion());
    EXPECT_TRUE(Codes().empty());
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(std::string(m_pDevice->GetDevicePath()), m_pCamera->Info().devicePath);

    // Opened again, then destroyed while streaming: it leaves the core before the core goes.
    ASSERT_TRUE(m_pDevice->Open());
    EXPECT_TRUE(m_pDevice->ReadFirmwareVersion());
    ASSERT_TRUE(m_pDevice->StartStream(ECamTriggerMode::FreeRun));
    // The pointer is kept as a key before the device is destroyed; it is only compared, never used
    // after.
    IDevice* const key = m_pDevice.get();
    ASSERT_NE(core.GetBufferLoop(key), nullptr);
    m_pDevice.reset();
    // Destroying the streaming device removed its buffer loop from the core, which outlives it as
    // a local.
    EXPECT_EQ(core.GetBufferLoop(key), nullptr);
}

// The real pause after a reset, while the camera restarts.
TEST_F(CKelvaneDeviceUSBTest, ResetWaitsForTheRestart)
{
    // The default policy restores the real pauses; TearDown later puts back the saved policy.
    SetTimingPolicy(STimingPolicy{});
    ASSERT_TRUE(m_pDevice->Open());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_pDevice->ResetCamera());
    // With the default policy, a reset takes at least a second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

} // namespace
} // namespace Vt::Kelvane
