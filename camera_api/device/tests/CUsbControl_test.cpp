/*
 * Drives CUsbControl against an emulated camera on an emulated bus and checks each request it
 * sends through the camera's request log, along with the error codes it pushes through the
 * callback given at construction. Before each test the fixture opens the one attached camera and
 * attaches the control layer to that device. Tests then detach it, inject faults or shorten the
 * timing policy. Failed transfers push nothing, while a refused trigger mode or a lock wait that
 * runs out pushes one code.
 */
#include "device/CUsbControl.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "STimingPolicy.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CTestModel.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono_literals;
using Emulated::CEmulatedCamera;
using Emulated::CTestModel;
using Emulated::EControlFault;
using Emulated::SLoggedRequest;

// A control layer on an emulated test camera; the pushed codes are collected.
class UsbControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared so each test runs without the variable, whatever the environment of the test
        // process holds.
        unsetenv("VT_USB_VENDOR_ID");
        m_pCamera = std::make_shared<CEmulatedCamera>(std::make_unique<CTestModel>("SN"), "SN");
        m_xBus.Attach(m_pCamera);
        ASSERT_EQ(m_xBus.Count(), 1u);
        m_pDevice = m_xBus.Open(0);
        ASSERT_TRUE(m_pDevice);
        // The control layer gets a raw pointer. m_pDevice owns the device and is destroyed after
        // m_xControl, because members are destroyed in reverse order of declaration.
        m_xControl.Attach(m_pDevice.get());
    }
    // SetTimingPolicy is a free function, so a shortened policy set by one test is put back to the
    // defaults here before the next test runs.
    void TearDown() override { SetTimingPolicy(STimingPolicy{}); }

    std::vector<SLoggedRequest> Log() const { return m_pCamera->RequestLog(); }
    void SetFirmware(uint64_t number)
    {
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            dynamic_cast<CTestModel&>(model).SetFirmwareNumber(number);
        });
    }
    uint8_t EepromByte(size_t at)
    {
        uint8_t value = 0;
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            value = dynamic_cast<CTestModel&>(model).Eeprom()[at];
        });
        return value;
    }

    Emulated::CEmulatedBus m_xBus;
    std::shared_ptr<CEmulatedCamera> m_pCamera;
    std::unique_ptr<Usb::IUsbDevice> m_pDevice;
    std::vector<EError::ID> m_vPushed;
    // Declared after m_vPushed, so the vector already exists by the time the callback can first
    // run.
    CUsbControl m_xControl{[this](EError::ID code) { m_vPushed.push_back(code); }};
};

TEST_F(UsbControlTest, WithoutControlEndpointNothingIsSentOrPushed)
{
    // Without a device both calls fail silently: no code is pushed, unlike the lock wait in
    // ControlLockWaitEndsWithNoControlEndpoint.
    m_xControl.Detach();
    uint8_t bytes[8];
    EXPECT_FALSE(m_xControl.ControlTransfer(0xC0, 0xFE, 0, 0, 8, bytes, 200));
    EXPECT_FALSE(m_xControl.SendReset());
    EXPECT_TRUE(m_vPushed.empty());
    EXPECT_TRUE(Log().empty());
}

TEST_F(UsbControlTest, CommonRequestsGoOutAsDescribed)
{
    ASSERT_TRUE(m_xControl.SendReset());
    ASSERT_TRUE(m_xControl.SendSoftwareTrigger());
    ASSERT_TRUE(m_xControl.SendTriggerMode(42, ECamTriggerMode::SoftwareSingle));
    uint32_t parts[4] = {};
    ASSERT_TRUE(m_xControl.ReadFirmwareVersion(parts));
    const auto log = Log();
    ASSERT_EQ(log.size(), 4u);
    struct SExpect
    {
        uint8_t type, request;
        uint16_t value, index;
        uint32_t length;
    };
    // One row per call above, in the same order: request type, request, value, index and data
    // length. The trigger mode for camera type 42 writes 32 bytes to index 1 with value 0x0200.
    const SExpect expected[] = {{0x40, 0x01, 0, 0, 0},
                                {0x40, 0xBB, 0, 0, 0},
                                {0x21, 0x01, 0x0200, 1, 32},
                                {0xC0, 0xFE, 0, 0, 8}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].setup.requestType, expected[i].type);
        EXPECT_EQ(log[i].setup.request, expected[i].request);
        EXPECT_EQ(log[i].setup.value, expected[i].value);
        EXPECT_EQ(log[i].setup.index, expected[i].index);
        EXPECT_EQ(log[i].length, expected[i].length);
        EXPECT_EQ(log[i].result, Usb::EUsbResult::Success);
    }
    EXPECT_EQ(log[2].data, std::vector<uint8_t>(32, 0xFF));
    EXPECT_TRUE(m_vPushed.empty());
}

TEST_F(UsbControlTest, TriggerPatternByCameraTypeAndMode)
{
    struct SCase
    {
        uint8_t cameraType;
        ECamTriggerMode::ID mode;
        int pattern; // -1: none
    };
    // Camera type 42 maps each mode to its own pattern, while types 5 and 12 differ for the same
    // modes. None, or the out-of-range mode value 7, is refused.
    const SCase cases[] = {
        {42, ECamTriggerMode::SoftwareSingle, 0xFF}, {42, ECamTriggerMode::FreeRun, 0x00},
        {42, ECamTriggerMode::External, 0x66},       {5, ECamTriggerMode::SoftwareSingle, 0x00},
        {12, ECamTriggerMode::FreeRun, 0x00},        {12, ECamTriggerMode::External, 0x66},
        {42, ECamTriggerMode::None, -1},             {5, static_cast<ECamTriggerMode::ID>(7), -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.cameraType) << " mode " << c.mode);
        m_pCamera->ClearRequestLog();
        m_vPushed.clear();
        const bool sent = m_xControl.SendTriggerMode(c.cameraType, c.mode);
        if (c.pattern < 0) {
            EXPECT_FALSE(sent);
            // A refused mode pushes exactly one CameraNoTriggerMode and sends nothing to the
            // camera.
            EXPECT_EQ(m_vPushed, std::vector<EError::ID>{EError::CameraNoTriggerMode});
            EXPECT_TRUE(Log().empty());
        } else {
            EXPECT_TRUE(sent);
            ASSERT_EQ(Log().size(), 1u);
            EXPECT_EQ(Log()[0].data, std::vector<uint8_t>(32, uint8_t(c.pattern)));
        }
    }
}

TEST_F(UsbControlTest, FirmwareVersionSplitsIntoFourParts)
{
    struct SCase
    {
        uint64_t number;
        uint32_t parts[4];
    };
    // The number holds four decimal groups of three digits: 1002003004 = 1×10^9 + 2×10^6 + 3×10^3
    // + 4, and 999999999 leaves the top part 0.
    const SCase cases[] = {{1002003004ull, {1, 2, 3, 4}},
                           {4000000000ull, {4, 0, 0, 0}},
                           {999999999ull, {0, 999, 999, 999}}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.number);
        SetFirmware(c.number);
        uint32_t parts[4] = {};
        ASSERT_TRUE(m_xControl.ReadFirmwareVersion(parts));
        EXPECT_EQ(std::vector<uint32_t>(parts, parts + 4), std::vector<uint32_t>(c.parts, c.parts + 4));
    }
}

TEST_F(UsbControlTest, EepromReadInBlocksOfSixtyFour)
{
    std::vector<uint8_t> destination(64, 0xEE);
    // Reading 64 bytes from address 64 goes out in 64-byte blocks addressed by wIndex, and the
    // copied bytes must match the model's EEPROM from 64 to 127.
    ASSERT_TRUE(m_xControl.ReadEEPROM(64, 64, destination.data()));
    auto log = Log();
    ASSERT_EQ(log.size(), 2u); // one block more than asked
    EXPECT_EQ(log[0].setup.index, 64);
    EXPECT_EQ(log[1].setup.index, 128);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(destination[i], EepromByte(64 + i)) << i;

    m_pCamera->ClearRequestLog();
    // Address 32 with length 8 is refused before any transfer goes out.
    EXPECT_FALSE(m_xControl.ReadEEPROM(32, 8, destination.data()));
    EXPECT_TRUE(Log().empty());

    // An address beyond 16 bits splits into wValue and wIndex.
    m_pCamera->ClearRequestLog();
    uint8_t far[8];
    m_xControl.ReadEEPROM(0x10040, 8, far); // beyond the 64 KiB EEPROM: stalls
    log = Log();
    ASSERT_EQ(log.size(), 1u);
    // 0x10040 gives wValue 0x10040 >> 16 = 1 and wIndex 0x10040 & 0xFFFF = 0x40. The single logged
    // request shows the read stops after this first failing block.
    EXPECT_EQ(log[0].setup.value, 1);
    EXPECT_EQ(log[0].setup.index, 0x40);
}

TEST_F(UsbControlTest, EepromFailureKeepsTheBlocksNotRead)
{
    // A stall on the 0xC0, 0x03 requests makes the read fail. The destination must keep its 0xEE
    // fill, so no block is copied in, and the failure pushes no code.
    m_pCamera->InjectControlFault({EControlFault::Stall, 0xC0, 0x03, 0, -1});
    std::vector<uint8_t> destination(100, 0xEE);
    EXPECT_FALSE(m_xControl.ReadEEPROM(0, 100, destination.data()));
    EXPECT_EQ(destination, std::vector<uint8_t>(100, 0xEE));
    EXPECT_TRUE(m_vPushed.empty());
}

TEST_F(UsbControlTest, InjectedFaultsFailTheTransferWithoutTakingShortData)
{
    STimingPolicy fast;
    fast.controlTransfer = 30ms;
    SetTimingPolicy(fast);
    struct SCase
    {
        const char* name;
        EControlFault::ID fault;
    };
    const SCase cases[] = {{"stall", EControlFault::Stall},
                           {"short answer", EControlFault::Short},
                           {"timeout", EControlFault::Timeout}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_pCamera->InjectControlFault({c.fault, 0xC0, 0xFE, 4, 1});
        uint32_t parts[4] = {7, 7, 7, 7};
        EXPECT_FALSE(m_xControl.ReadFirmwareVersion(parts));
        // The 7s must survive each fault, so even a short answer's bytes are not copied in.
        EXPECT_EQ(std::vector<uint32_t>(parts, parts + 4), std::vector<uint32_t>(4, 7));
        // The same fault on a write.
        m_pCamera->InjectControlFault({c.fault, 0x21, 0x01, 4, 1});
        EXPECT_FALSE(m_xControl.SendTriggerMode(42, ECamTriggerMode::FreeRun));
        // Transfer failures push no code, unlike a refused trigger mode.
        EXPECT_TRUE(m_vPushed.empty());
        // Then the camera answers again.
        EXPECT_TRUE(m_xControl.ReadFirmwareVersion(parts));
        EXPECT_EQ(parts[0], 1u);
    }
    // An unplugged camera fails every request.
    m_pCamera->InjectControlFault({EControlFault::Unplug, -1, -1, 0, 1});
    EXPECT_FALSE(m_xControl.SendReset());
    // Called twice because the unplug stays in effect after the first failed request.
    EXPECT_FALSE(m_xControl.SendReset());
    EXPECT_TRUE(m_vPushed.empty());
}

TEST_F(UsbControlTest, ControlLockWaitEndsWithNoControlEndpoint)
{
    STimingPolicy fast;
    fast.controlLockWait = 50ms;
    // The 50 ms lock wait is far shorter than the 400 ms the hung reset holds the lock, so the
    // trigger's wait runs out first.
    fast.controlTransfer = 400ms;
    SetTimingPolicy(fast);
    // One transfer hangs for its time-out and holds the lock meanwhile.
    m_pCamera->InjectControlFault({EControlFault::Timeout, 0x40, 0x01, 0, 1});
    std::thread holder([&] { m_xControl.SendReset(); });
    // Spins until the reset has reached the camera, which means the holder thread is inside its
    // transfer.
    while (Log().empty())
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(m_xControl.SendSoftwareTrigger());
    holder.join();
    // Joined first so the reset has ended. Its own time-out pushes nothing, leaving only the
    // trigger's CameraNoControlEP.
    EXPECT_EQ(m_vPushed, std::vector<EError::ID>{EError::CameraNoControlEP});
    EXPECT_EQ(Log().size(), 1u); // the trigger never went out
}

} // namespace
} // namespace Vt::Kelvane
