#include "usb/emulated/CEmulatedCamera.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "usb/CFx3Image.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CFx3Controller.h"
#include "usb/emulated/CQ40Model.h"
#include "usb/emulated/CTestModel.h"

namespace Vt::Kelvane::Emulated {
namespace {

using namespace std::chrono_literals;
using Usb::CFx3Image;
using Usb::EUsbResult;
using Usb::IUsbDevice;
using Usb::SUsbDeviceInfo;

constexpr uint32_t kTransferBytes = 32768;

// Records the bus's hot-plug events.
struct SPlugRecorder
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<bool, SUsbDeviceInfo>> events;

    Usb::IUsbBus::HotplugHandler Handler()
    {
        return [this](bool arrived, const SUsbDeviceInfo& device) {
            std::lock_guard guard(lock);
            events.emplace_back(arrived, device);
            changed.notify_all();
        };
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return events.size() >= count; });
    }
};

class EmulatedBusTest : public ::testing::Test
{
protected:
    void SetUp() override { unsetenv("VT_USB_VENDOR_ID"); }

    std::shared_ptr<CEmulatedCamera> Attach(CTestModel::SConfig config = {},
                                            std::string serial = "SN1")
    {
        auto camera = std::make_shared<CEmulatedCamera>(
            std::make_unique<CTestModel>(serial, config), serial);
        m_xBus.Attach(camera);
        return camera;
    }
    std::unique_ptr<IUsbDevice> OpenFirst()
    {
        EXPECT_GE(m_xBus.Count(), 1u);
        return m_xBus.Open(0);
    }
    static EUsbResult::ID SendPattern(IUsbDevice& device, uint8_t pattern)
    {
        std::vector<uint8_t> bytes(32, pattern);
        return device.ControlTransfer({0x21, 0x01, 0x0200, 1}, bytes.data(), 32, 200, nullptr);
    }

    CEmulatedBus m_xBus;
};

// Keeps `slots` transfers of 32 KiB queued and gathers what arrives until `bytes` arrived, a
// transfer failed, or nothing came for a second.
struct SStreamRead
{
    std::vector<uint8_t> data;
    std::vector<uint32_t> lengths;
    EUsbResult::ID failure = EUsbResult::Success;
};
SStreamRead ReadStream(IUsbDevice& device, size_t bytes, unsigned slots = 4)
{
    SStreamRead read;
    // The buffers outlive the queue, whose end cancels the transfers still queued into them.
    std::vector<std::vector<uint8_t>> buffers(slots, std::vector<uint8_t>(kTransferBytes));
    auto queue = device.CreateBulkInQueue(Usb::kBulkInEndpoint, slots);
    if (!queue) {
        read.failure = EUsbResult::NotFound;
        return read;
    }
    // The stream starts with the first transfer queued: an injected unplug may end the camera
    // before the last one is queued. The transfers queued by then are read as usual.
    unsigned queued = 0;
    for (; queued < slots; ++queued) {
        read.failure = queue->Begin(queued, buffers[queued].data(), kTransferBytes);
        if (read.failure != EUsbResult::Success)
            break;
    }
    for (unsigned i = 0; queued > 0 && read.data.size() < bytes; i = (i + 1) % queued) {
        if (!queue->Wait(i, 1000))
            break;
        uint32_t received = 0;
        const auto result = queue->Finish(i, &received);
        if (result != EUsbResult::Success) {
            read.failure = result;
            break;
        }
        read.lengths.push_back(received);
        read.data.insert(read.data.end(), buffers[i].begin(), buffers[i].begin() + received);
        const auto requeued = queue->Begin(i, buffers[i].data(), kTransferBytes);
        if (requeued != EUsbResult::Success) {
            read.failure = requeued;
            break;
        }
    }
    return read;
}

// Checks consecutive whole frames from the start of data; answers how many.
size_t CheckFrames(const std::vector<uint8_t>& data, const CTestModel::SConfig& config)
{
    const size_t frameBytes = size_t(CTestModel::kHeaderLines + config.height) * config.width;
    size_t frames = 0;
    uint64_t expected = 0;
    for (size_t at = 0; at + frameBytes <= data.size(); at += frameBytes, ++frames) {
        uint64_t sequence = 0;
        EXPECT_TRUE(CTestModel::CheckFrame(data.data() + at, frameBytes, config.width,
                                           config.height, &sequence))
            << "frame at " << at;
        if (frames > 0) {
            EXPECT_EQ(sequence, expected);
        }
        expected = sequence + 1;
    }
    return frames;
}

TEST_F(EmulatedBusTest, EnumeratesAttachedCameraWithItsIdentity)
{
    auto camera = Attach();
    ASSERT_EQ(m_xBus.Count(), 1u);
    SUsbDeviceInfo info;
    ASSERT_TRUE(m_xBus.Describe(0, &info));
    EXPECT_EQ(info.vendorId, 0xFFFF);
    EXPECT_EQ(info.productId, 0x00F0);
    EXPECT_TRUE(info.superSpeed);
    EXPECT_EQ(info.devicePath, "emulated:SN1:vid_ffff&pid_00f0");
    auto device = m_xBus.Open(0);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->IsValid());
    EXPECT_EQ(device->MaxPacketSize(Usb::kBulkInEndpoint), 1024u);
    EXPECT_EQ(device->MaxPacketSize(Usb::kBulkOutEndpoint), 0u);
    EXPECT_EQ(device->CreateBulkInQueue(Usb::kBulkOutEndpoint, 4), nullptr);

    camera->SetSuperSpeed(false);
    camera->SetDevicePath("custom-path");
    ASSERT_TRUE(m_xBus.Describe(0, &info));
    EXPECT_FALSE(info.superSpeed);
    EXPECT_EQ(info.devicePath, "custom-path");
    // Another vendor id: not one of the maker's cameras.
    camera->SetVendorId(0x1234);
    EXPECT_EQ(m_xBus.Count(), 0u);
}

TEST_F(EmulatedBusTest, AnswersTheCommonRequestsAndLogsThem)
{
    auto camera = Attach();
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    uint8_t version[8] = {};
    uint32_t moved = 0;
    ASSERT_EQ(device->ControlTransfer({0xC0, 0xFE, 0, 0}, version, 8, 200, &moved),
              EUsbResult::Success);
    EXPECT_EQ(moved, 8u);
    EXPECT_EQ(version[0], 1002003004u & 0xFF);
    uint8_t eeprom[64];
    ASSERT_EQ(device->ControlTransfer({0xC0, 0x03, 0, 0x40}, eeprom, 64, 200, &moved),
              EUsbResult::Success);
    EXPECT_EQ(eeprom[0], static_cast<uint8_t>(0x40 * 7));
    EXPECT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
    EXPECT_EQ(device->ControlTransfer({0x40, 0x01, 0, 0}, nullptr, 0, 200, nullptr),
              EUsbResult::Success);
    // A pattern of unequal bytes or of the wrong length is refused.
    std::vector<uint8_t> mixed(32, 0);
    mixed[31] = 1;
    EXPECT_EQ(device->ControlTransfer({0x21, 0x01, 0x0200, 1}, mixed.data(), 32, 200, nullptr),
              EUsbResult::Stall);
    EXPECT_EQ(device->ControlTransfer({0x21, 0x01, 0x0200, 1}, mixed.data(), 16, 200, nullptr),
              EUsbResult::Stall);
    EXPECT_EQ(device->ControlTransfer({0xC0, 0x77, 0, 0}, eeprom, 8, 200, nullptr),
              EUsbResult::Stall);

    const auto log = camera->RequestLog();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].setup.request, 0xFE);
    EXPECT_EQ(log[0].data.size(), 8u);
    EXPECT_EQ(log[1].setup.index, 0x40);
    EXPECT_EQ(log[2].setup.requestType, 0x21);
    EXPECT_EQ(log[2].data, std::vector<uint8_t>(32, 0x00));
    EXPECT_EQ(log[3].setup.request, 0x01);
    EXPECT_EQ(log[3].length, 0u);
    EXPECT_EQ(log[4].result, EUsbResult::Stall);
    EXPECT_EQ(log[6].result, EUsbResult::Stall);
    camera->ClearRequestLog();
    EXPECT_TRUE(camera->RequestLog().empty());
}

TEST_F(EmulatedBusTest, InjectedControlFaults)
{
    struct SCase
    {
        const char* name;
        EControlFault::ID fault;
        EUsbResult::ID result;
        uint32_t moved;
        bool gone; // the device has left the bus afterwards
    };
    const SCase cases[] = {
        {"stall", EControlFault::Stall, EUsbResult::Stall, 0, false},
        {"short", EControlFault::Short, EUsbResult::Success, 3, false},
        {"timeout", EControlFault::Timeout, EUsbResult::Timeout, 0, false},
        {"unplug", EControlFault::Unplug, EUsbResult::NoDevice, 0, true},
        {"unplug after", EControlFault::UnplugAfter, EUsbResult::Success, 8, true},
        {"power loss after", EControlFault::PowerLossAfter, EUsbResult::Success, 8, true},
        {"torn power loss", EControlFault::TornPowerLoss, EUsbResult::NoDevice, 0, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = Attach();
        auto device = OpenFirst();
        ASSERT_TRUE(device);
        // The first matching request passes; the fault fires on the second.
        camera->InjectControlFault({c.fault, 0xC0, 0xFE, 3, 1, 1});
        uint8_t version[8] = {};
        uint32_t moved = 99;
        EXPECT_EQ(device->ControlTransfer({0xC0, 0xFE, 0, 0}, version, 8, 50, &moved),
                  EUsbResult::Success);
        EXPECT_EQ(moved, 8u);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(device->ControlTransfer({0xC0, 0xFE, 0, 0}, version, 8, 50, &moved), c.result);
        EXPECT_EQ(moved, c.moved);
        if (c.fault == EControlFault::Timeout) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
        }
        ASSERT_FALSE(camera->RequestLog().empty());
        EXPECT_EQ(camera->RequestLog().back().data.size(), c.moved);
        if (c.gone) {
            EXPECT_FALSE(device->IsValid());
            EXPECT_EQ(device->ControlTransfer({0xC0, 0xFE, 0, 0}, version, 8, 50, &moved),
                      EUsbResult::NoDevice);
        } else {
            // A fault of count 1 fires once.
            EXPECT_EQ(device->ControlTransfer({0xC0, 0xFE, 0, 0}, version, 8, 50, &moved),
                      EUsbResult::Success);
            EXPECT_EQ(moved, 8u);
        }
        m_xBus.Detach(camera);
    }
}

// A Q40 that loses power after a flash write comes back with that write in its flash and every
// setting (here the focus) at its start value; one that is only unplugged keeps its settings. A
// write or an erase torn by the power loss leaves its first bytes changed and of the next byte
// some bits.
TEST_F(EmulatedBusTest, PowerLossKeepsOnlyTheFlash)
{
    struct SCase
    {
        const char* what;
        SControlFault fault; // of the write (0x33) or of the erase (0x34) that follows it
        EUsbResult::ID result;
        uint32_t flash; // the first three flash bytes afterwards
        uint16_t focus;
    };
    constexpr auto kTorn = EControlFault::TornPowerLoss;
    const SCase cases[] = {
        {"unplugged", {EControlFault::UnplugAfter, 0x40, 0x33}, EUsbResult::Success, 0x123456,
         500},
        {"power lost", {EControlFault::PowerLossAfter, 0x40, 0x33}, EUsbResult::Success, 0x123456,
         0},
        {"write torn", {kTorn, 0x40, 0x33, 2}, EUsbResult::NoDevice, 0x1234FF, 0},
        {"write torn inside a byte", {kTorn, 0x40, 0x33, 1, 1, 0, 0xF0}, EUsbResult::NoDevice,
         0x123FFF, 0},
        {"erase torn inside a byte", {kTorn, 0x40, 0x34, 1, 1, 0, 0x0F}, EUsbResult::NoDevice,
         0xFF3F56, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto camera =
            std::make_shared<CEmulatedCamera>(std::make_unique<CQ40Model>("SN40"), "SN40");
        m_xBus.Attach(camera);
        auto device = OpenFirst();
        ASSERT_TRUE(device);
        ASSERT_EQ(device->ControlTransfer({0x40, 0x0B, 500, 0}, nullptr, 0, 50, nullptr),
                  EUsbResult::Success);
        camera->InjectControlFault(c.fault);
        const bool erase = c.fault.request == 0x34;
        uint8_t bytes[3] = {0x12, 0x34, 0x56};
        EXPECT_EQ(device->ControlTransfer({0x40, 0x33, 0, 0}, bytes, 3, 50, nullptr),
                  erase ? EUsbResult::Success : c.result);
        if (erase) { // sector 0
            EXPECT_EQ(device->ControlTransfer({0x40, 0x34, 1, 0}, nullptr, 0, 50, nullptr),
                      c.result);
        }
        EXPECT_FALSE(device->IsValid());

        camera->Plug();
        device = OpenFirst();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->ControlTransfer({0xC0, 0x33, 0, 0}, bytes, 3, 50, nullptr),
                  EUsbResult::Success);
        EXPECT_EQ(uint32_t(bytes[0]) << 16 | bytes[1] << 8 | bytes[2], c.flash);
        EXPECT_EQ(device->ControlTransfer({0xC0, 0x0B, 0, 0}, bytes, 2, 50, nullptr),
                  EUsbResult::Success);
        EXPECT_EQ(bytes[0] | bytes[1] << 8, c.focus);
        device.reset();
        m_xBus.Detach(camera);
    }
}

TEST_F(EmulatedBusTest, FreeRunFramesArriveWithAShortLastPacket)
{
    const CTestModel::SConfig config{0x00F0, 300, 10, 0};
    auto camera = Attach(config);
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
    const size_t frameBytes = 14 * 300;
    const auto read = ReadStream(*device, 6 * frameBytes);
    EXPECT_EQ(read.failure, EUsbResult::Success);
    // Each frame ends in a short packet, which ends its transfer.
    for (uint32_t length : read.lengths)
        EXPECT_EQ(length, frameBytes);
    EXPECT_EQ(CheckFrames(read.data, config), read.data.size() / frameBytes);
    EXPECT_GE(read.data.size(), 6 * frameBytes);
}

// A frame of whole packets ends in a zero-length packet, which ends its last transfer at once:
// short, or empty when the frame filled its transfers. Without it the frames straddle.
TEST_F(EmulatedBusTest, FramesOfWholePacketsEndInAZeroLengthPacket)
{
    const struct
    {
        const char* name;
        CTestModel::SConfig config;
        std::vector<uint32_t> lengths; // of one frame's transfers
    } cases[] = {
        {"short transfer", {0x00F0, 256, 16, 0}, {5120}},
        {"full and short", {0x00F0, 1024, 34, 0}, {32768, 6144}},
        {"full transfers", {0x00F0, 1024, 60, 0}, {32768, 32768, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = Attach(c.config);
        auto device = OpenFirst();
        ASSERT_TRUE(device);
        ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
        const size_t frameBytes =
            size_t(CTestModel::kHeaderLines + c.config.height) * c.config.width;
        const auto read = ReadStream(*device, 3 * frameBytes);
        EXPECT_EQ(read.failure, EUsbResult::Success);
        ASSERT_GE(read.lengths.size(), 2 * c.lengths.size());
        for (size_t i = 0; i < read.lengths.size(); ++i)
            EXPECT_EQ(read.lengths[i], c.lengths[i % c.lengths.size()]) << i;
        EXPECT_EQ(CheckFrames(read.data, c.config), read.data.size() / frameBytes);
        m_xBus.Detach(camera);
    }

    const CTestModel::SConfig config{0x00F0, 256, 16, 0}; // 5120 bytes: 5 whole packets
    auto camera = Attach(config);
    camera->SetZeroLengthPackets(false);
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
    const auto read = ReadStream(*device, 3 * kTransferBytes);
    ASSERT_FALSE(read.lengths.empty());
    for (uint32_t length : read.lengths)
        EXPECT_EQ(length, kTransferBytes);
    EXPECT_EQ(CheckFrames(read.data, config), read.data.size() / 5120);
}

// Each read stops after the first transfer of a 1 MiB frame, while the camera goes on filling the
// other queued transfers; they end with the read.
TEST_F(EmulatedBusTest, ReadsThatStopMidFrameEndTheirTransfers)
{
    const CTestModel::SConfig config{0x00F0, 1024, 1020, 0};
    auto camera = Attach(config);
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
    for (int i = 0; i < 100; ++i) {
        const auto read = ReadStream(*device, kTransferBytes, 16);
        ASSERT_EQ(read.failure, EUsbResult::Success);
        EXPECT_EQ(read.lengths, std::vector<uint32_t>{kTransferBytes});
        EXPECT_EQ(std::string(read.data.begin(), read.data.begin() + 4), "VTEM");
    }
}

TEST_F(EmulatedBusTest, FrameLimitEndsTheFreeRun)
{
    const CTestModel::SConfig config{0x00F0, 300, 10, 0};
    auto camera = Attach(config);
    camera->WithModel([](IEmulatedModel& model) {
        dynamic_cast<CTestModel&>(model).SetFrameLimit(3);
    });
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
    const auto read = ReadStream(*device, 10 * 4200);
    EXPECT_EQ(read.lengths.size(), 3u); // then a second without data
}

// With a transfer queued the producer sleeps until the camera's next frame is due, here in
// 1000 s. Whatever ends the stream wakes it: the next stream's first frame comes at once.
TEST_F(EmulatedBusTest, EndingTheStreamWakesThePacingWait)
{
    auto camera = Attach({0x00F0, 300, 10, 0});
    camera->WithModel([](IEmulatedModel& model) {
        dynamic_cast<CTestModel&>(model).SetPacing(CEmulatedModel::EPacing::FixedRate, 0.001);
    });
    std::unique_ptr<IUsbDevice> device = OpenFirst();
    ASSERT_TRUE(device);
    std::unique_ptr<Usb::IBulkInQueue> queue;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kTransferBytes),
                                       std::vector<uint8_t>(kTransferBytes)};
    const auto frameIn = [&](unsigned slot) {
        uint32_t received = 0;
        return queue->Wait(slot, 20000) && queue->Finish(slot, &received) == EUsbResult::Success &&
               received == 4200;
    };
    // A new stream with two transfers queued: the first frame fills the first one.
    const auto startStream = [&] {
        queue = device->CreateBulkInQueue(Usb::kBulkInEndpoint, 2);
        return queue && queue->Begin(0, buffers[0].data(), kTransferBytes) == EUsbResult::Success &&
               queue->Begin(1, buffers[1].data(), kTransferBytes) == EUsbResult::Success &&
               SendPattern(*device, 0x00) == EUsbResult::Success && frameIn(0);
    };
    const struct
    {
        const char* name;
        std::function<void()> end;
    } ends[] = {
        {"pipe reset",
         [&] { EXPECT_EQ(device->ResetPipe(Usb::kBulkInEndpoint), EUsbResult::Success); }},
        {"reset request",
         [&] {
             EXPECT_EQ(device->ControlTransfer({0x40, 0x01, 0, 0}, nullptr, 0, 200, nullptr),
                       EUsbResult::Success);
         }},
        {"unplug",
         [&] {
             camera->Unplug();
             EXPECT_FALSE(frameIn(1)); // the queued transfer failed
             queue.reset();
             camera->Plug();
             device = OpenFirst();
         }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        ASSERT_TRUE(startStream());
        end.end();
        ASSERT_TRUE(device);
        if (queue) { // the second transfer is still queued
            ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
            EXPECT_TRUE(frameIn(1));
        } else {
            EXPECT_TRUE(startStream());
        }
    }
}

TEST_F(EmulatedBusTest, SingleAndExternalTriggerModesGiveOneFramePerTrigger)
{
    const CTestModel::SConfig config{0x00F0, 300, 10, 0};
    auto camera = Attach(config);
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    std::vector<uint8_t> buffer(kTransferBytes); // outlives the queue and its transfers
    auto queue = device->CreateBulkInQueue(Usb::kBulkInEndpoint, 2);
    ASSERT_TRUE(queue);
    ASSERT_EQ(queue->Begin(0, buffer.data(), kTransferBytes), EUsbResult::Success);
    ASSERT_EQ(SendPattern(*device, 0xFF), EUsbResult::Success);
    EXPECT_FALSE(queue->Wait(0, 100)); // no frame before the trigger
    ASSERT_EQ(device->ControlTransfer({0x40, 0xBB, 0, 0}, nullptr, 0, 200, nullptr),
              EUsbResult::Success);
    ASSERT_TRUE(queue->Wait(0, 2000));
    uint32_t received = 0;
    EXPECT_EQ(queue->Finish(0, &received), EUsbResult::Success);
    EXPECT_EQ(received, 4200u);

    ASSERT_EQ(SendPattern(*device, 0x66), EUsbResult::Success);
    ASSERT_EQ(queue->Begin(1, buffer.data(), kTransferBytes), EUsbResult::Success);
    EXPECT_FALSE(queue->Wait(1, 100));
    camera->ExternalTrigger();
    ASSERT_TRUE(queue->Wait(1, 2000));
    EXPECT_EQ(queue->Finish(1, &received), EUsbResult::Success);
    EXPECT_EQ(received, 4200u);
}

TEST_F(EmulatedBusTest, InjectedStreamFaults)
{
    const CTestModel::SConfig config{0x00F0, 300, 10, 0}; // 4200 bytes: 4 packets + 104
    struct SCase
    {
        const char* name;
        SStreamFault fault;
        uint32_t secondLength; // length of the faulty frame's transfer
        EUsbResult::ID failure;
    };
    const SCase cases[] = {
        {"short packet", {EStreamFault::ShortPacket, 1, 1, 100}, 1124, EUsbResult::Success},
        {"missing packet", {EStreamFault::MissingPacket, 1, 2, 0}, 4200 - 1024,
         EUsbResult::Success},
        {"garbage", {EStreamFault::GarbageBeforeHeader, 1, 0, 24}, 4224, EUsbResult::Success},
        {"transfer error", {EStreamFault::TransferError, 1, 2, 0}, 0, EUsbResult::Io},
        {"unplug mid-frame", {EStreamFault::UnplugMidFrame, 1, 3, 0}, 0, EUsbResult::NoDevice},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SPlugRecorder plugs;
        auto camera = Attach(config);
        auto device = OpenFirst();
        ASSERT_TRUE(device);
        m_xBus.SetHotplugHandler(plugs.Handler());
        camera->InjectStreamFault(c.fault);
        ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
        const auto read = ReadStream(*device, 3 * 4200);
        EXPECT_EQ(read.failure, c.failure);
        ASSERT_GE(read.lengths.size(), 1u);
        EXPECT_EQ(read.lengths[0], 4200u);
        if (c.failure == EUsbResult::Success) {
            ASSERT_GE(read.lengths.size(), 2u);
            EXPECT_EQ(read.lengths[1], c.secondLength);
        }
        if (c.fault.fault == EStreamFault::ShortPacket) {
            // The rest of the cut frame follows; the frame after it is whole again.
            ASSERT_GE(read.lengths.size(), 4u);
            EXPECT_EQ(read.lengths[2], 4200u - 2048u + 104u - 104u);
        }
        if (c.fault.fault == EStreamFault::GarbageBeforeHeader) {
            EXPECT_EQ(read.data[4200], 0x5A);
        }
        if (c.fault.fault == EStreamFault::UnplugMidFrame) {
            EXPECT_FALSE(device->IsValid());
            ASSERT_TRUE(plugs.WaitFor(1));
            EXPECT_FALSE(plugs.events[0].first);
        }
        m_xBus.SetHotplugHandler({});
        m_xBus.Detach(camera);
    }
}

// The packets of a frame go out a transfer at a time; a fault in the middle of a frame of two
// whole transfers splits that run of packets exactly at the faulty one.
TEST_F(EmulatedBusTest, FaultsInsideAFrameOfSeveralTransfers)
{
    const CTestModel::SConfig config{0x00F0, 1024, 60, 0}; // 64 packets: 2 transfers, then a ZLP
    const struct
    {
        const char* name;
        SStreamFault fault;
        std::vector<uint32_t> lengths; // the clean frame's transfers, then the faulty frame's
    } cases[] = {
        // The cut packet ends the second transfer; the frame's last 30 packets and its ZLP
        // make the third.
        {"short packet", {EStreamFault::ShortPacket, 1, 33, 100},
         {32768, 32768, 0, 32768, 1124, 30 * 1024, 32768, 32768, 0}},
        {"missing packet", {EStreamFault::MissingPacket, 1, 40, 0},
         {32768, 32768, 0, 32768, 31 * 1024, 32768, 32768, 0}},
        // No ZLP: the frame ends in a short packet of 24 bytes.
        {"garbage", {EStreamFault::GarbageBeforeHeader, 1, 0, 24},
         {32768, 32768, 0, 32768, 32768, 24, 32768, 32768, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = Attach(config);
        auto device = OpenFirst();
        ASSERT_TRUE(device);
        camera->InjectStreamFault(c.fault);
        ASSERT_EQ(SendPattern(*device, 0x00), EUsbResult::Success);
        const auto read = ReadStream(*device, 4 * 65536);
        EXPECT_EQ(read.failure, EUsbResult::Success);
        ASSERT_GE(read.lengths.size(), c.lengths.size());
        EXPECT_EQ(std::vector<uint32_t>(read.lengths.begin(),
                                        read.lengths.begin() + c.lengths.size()),
                  c.lengths);
        m_xBus.Detach(camera);
    }
}

TEST_F(EmulatedBusTest, PlugAndUnplugReachTheHotplugHandler)
{
    SPlugRecorder plugs;
    m_xBus.SetHotplugHandler(plugs.Handler());
    auto camera = Attach();
    ASSERT_TRUE(plugs.WaitFor(1));
    EXPECT_TRUE(plugs.events[0].first);
    EXPECT_EQ(plugs.events[0].second.devicePath, "emulated:SN1:vid_ffff&pid_00f0");
    auto device = OpenFirst();
    ASSERT_TRUE(device);
    std::vector<uint8_t> buffer(kTransferBytes); // outlives the queue and its transfers
    auto queue = device->CreateBulkInQueue(Usb::kBulkInEndpoint, 1);
    ASSERT_EQ(queue->Begin(0, buffer.data(), kTransferBytes), EUsbResult::Success);

    camera->Unplug();
    ASSERT_TRUE(plugs.WaitFor(2));
    EXPECT_FALSE(plugs.events[1].first);
    EXPECT_EQ(m_xBus.Count(), 0u);
    // The pending transfer fails with "no device"; the handle stays dead after a replug.
    ASSERT_TRUE(queue->Wait(0, 1000));
    uint32_t received = 0;
    EXPECT_EQ(queue->Finish(0, &received), EUsbResult::NoDevice);
    EXPECT_EQ(queue->Begin(0, buffer.data(), kTransferBytes), EUsbResult::NoDevice);
    camera->Plug();
    ASSERT_TRUE(plugs.WaitFor(3));
    EXPECT_TRUE(plugs.events[2].first);
    EXPECT_FALSE(device->IsValid());
    EXPECT_EQ(device->ControlTransfer({0x40, 0x01, 0, 0}, nullptr, 0, 200, nullptr),
              EUsbResult::NoDevice);
    EXPECT_EQ(m_xBus.Count(), 1u);

    // Devices of another vendor id cause no notification.
    camera->SetVendorId(0x1234);
    camera->Unplug();
    camera->Plug();
    EXPECT_EQ(plugs.events.size(), 3u);
    m_xBus.SetHotplugHandler({});
}

TEST_F(EmulatedBusTest, BareControllerTakesBootImageAndComesBackAsCamera)
{
    SPlugRecorder plugs;
    m_xBus.SetHotplugHandler(plugs.Handler());
    auto controller = std::make_shared<CEmulatedCamera>(
        std::make_unique<CFx3Controller>(
            2, [] { return std::make_unique<CTestModel>("SN9", CTestModel::SConfig{0x0802}); }),
        "SN9");
    controller->SetReenumerationDelay(20ms);
    m_xBus.Attach(controller);
    ASSERT_EQ(m_xBus.Count(), 1u);
    auto device = m_xBus.Open(0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->ProductId(), 2);

    // A jump without an image leaves the controller bare.
    EXPECT_EQ(device->ControlTransfer({0x40, 0xA0, 0x0000, 0x4000}, nullptr, 0, 200, nullptr),
              EUsbResult::Success);
    EXPECT_TRUE(device->IsValid());

    std::vector<CFx3Image::SSection> sections(1);
    sections[0].address = 0x40000000;
    sections[0].data.assign(9000, 0xAB);
    const auto image = CFx3Image::Parse(CFx3Image::Compose(sections, 0x40000000), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(Usb::DownloadFx3Image(*device, *image, 1000), EUsbResult::Success);
    // Three RAM writes of at most 4 KiB, then the jump.
    const auto log = controller->RequestLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].setup.value, 0x0000);
    EXPECT_EQ(log[1].setup.index, 0x4000);
    EXPECT_EQ(log[1].length, 4096u);
    EXPECT_EQ(log[2].setup.value, 0x1000);
    EXPECT_EQ(log[3].length, 9000u - 8192u);
    EXPECT_EQ(log[4].length, 0u);

    ASSERT_TRUE(controller->WaitReenumerated(5s));
    ASSERT_TRUE(plugs.WaitFor(3)); // arrival, departure, arrival
    EXPECT_FALSE(plugs.events[1].first);
    EXPECT_EQ(plugs.events[1].second.productId, 2);
    EXPECT_TRUE(plugs.events[2].first);
    EXPECT_EQ(plugs.events[2].second.productId, 0x0802);
    EXPECT_NE(plugs.events[2].second.devicePath, plugs.events[1].second.devicePath);
    EXPECT_FALSE(device->IsValid());
    EXPECT_EQ(controller->ModelName(), "TEST");
    ASSERT_EQ(m_xBus.Count(), 1u);
    auto camera = m_xBus.Open(0);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->ProductId(), 0x0802);
    m_xBus.SetHotplugHandler({});
}

TEST_F(EmulatedBusTest, SettingAttachesTheListedCameras)
{
    // The second TEST:101 would be taken for the first. The entries are ports in their order,
    // which their paths keep: serial 101 before 99.
    setenv("VT_EMULATED_CAMERAS", "TEST:101,NOSUCH:5,test:101,TEST:101,TEST:99", 1);
    EXPECT_EQ(m_xBus.AttachFromSettings(), 2u);
    unsetenv("VT_EMULATED_CAMERAS");
    ASSERT_EQ(m_xBus.Count(), 2u);
    SUsbDeviceInfo first, second;
    ASSERT_TRUE(m_xBus.Describe(0, &first));
    ASSERT_TRUE(m_xBus.Describe(1, &second));
    EXPECT_EQ(first.devicePath, "emulated:port001:101:vid_ffff&pid_00f0");
    EXPECT_EQ(second.devicePath, "emulated:port002:99:vid_ffff&pid_00f0");
    EXPECT_LT(first.devicePath, second.devicePath);
    EXPECT_EQ(CEmulatedBus::MakeCamera("Q99", "1"), nullptr);
}

} // namespace
} // namespace Vt::Kelvane::Emulated
