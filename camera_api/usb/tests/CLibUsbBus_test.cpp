/*
 * Checks CLibUsbBus against CFakeLibUsbCalls, which serves a fixed table of devices and records
 * which were opened and closed and which transfers were allocated, submitted, cancelled and freed.
 * SCalls is shared by the test, the bus and its event thread, and its lock and condition variable
 * let a test wait for what the event thread or a destructor does. Tests that need a libusb context
 * skip or fail where libusb cannot be initialised, and the device tests set VT_USB_VENDOR_ID to
 * 0x1234 so the fake rows are judged by that vendor. The rest check firmware lookup logging and
 * the mapping of libusb codes to EUsbResult.
 */
#include "usb/libusb/CLibUsbBus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libusb.h>

#include "FirmwareFiles.h"
#include "STimingPolicy.h"
#include "Vt/Testing/SkipOrFail.h"
#include "support/tests/TestFolders.h"

namespace Vt::Kelvane::Usb {
namespace {

using Testing::CScopedEnvironment;

// A device list of its own: each token is the index of a row plus one. A device opens with
// its row's results, and its handle is the same token. Transfers are libusb's own records,
// never submitted: the test completes them. The event calls fail with eventsError when it is
// set, else they are libusb's.
class CFakeLibUsbCalls final : public ILibUsbCalls
{
public:
    // One fake device: Open returns openResult and Claim returns claimResult, which stays
    // LIBUSB_ERROR_NOT_SUPPORTED unless a row gives it.
    struct SRow
    {
        uint16_t vendorId;
        uint16_t productId;
        int openResult;
        int claimResult = LIBUSB_ERROR_NOT_SUPPORTED;
    };
    // opened and closed hold row indexes, and allocations counts every AllocTransfer call, failed
    // ones included.
    struct SCalls
    {
        std::set<unsigned> opened;
        std::set<unsigned> closed;
        unsigned allocations = 0;
        unsigned failAllocation = ~0u; // the allocation that answers null
        int eventsError = LIBUSB_SUCCESS;

        std::mutex lock; // guards what follows: the event thread and the queue's owner write it
        std::condition_variable changed;
        std::set<libusb_transfer*> live; // allocated, not freed
        std::vector<libusb_transfer*> submitted;
        std::vector<libusb_transfer*> cancelled;
        // The time of each HandleEvents call that returned eventsError, so a test can measure the
        // pause between turns.
        std::vector<std::chrono::steady_clock::time_point> failedTurns;

        // Waits until check holds, at most 10 s.
        template <class Check> bool WaitFor(Check check)
        {
            std::unique_lock hold(lock);
            // The predicate is checked under the lock before waiting and after each wake-up. Only
            // Cancel and a failing HandleEvents notify, so the predicate must test what those
            // write. Returns false if it still fails after 10 s.
            return changed.wait_for(hold, std::chrono::seconds(10), check);
        }
    };
    CFakeLibUsbCalls(std::vector<SRow> rows, SCalls* calls)
        : m_vRows(std::move(rows)), m_pCalls(calls)
    {
    }

    std::vector<libusb_device*> Devices(libusb_context*) override
    {
        std::vector<libusb_device*> devices;
        // Tokens start at 1 so none is null, and Index takes the one off again.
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
        // Row 1 gives /dev/bus/usb/001/101, the node that the expected log lines name.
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
        return Row(reinterpret_cast<libusb_device*>(handle)).claimResult;
    }
    void Close(libusb_device_handle* handle) override
    {
        m_pCalls->closed.insert(Index(reinterpret_cast<libusb_device*>(handle)));
    }
    void Release(libusb_device_handle* handle) override { Close(handle); }
    uint32_t MaxPacketSize(libusb_device_handle*, uint8_t) override { return 1024; }
    libusb_transfer* AllocTransfer() override
    {
        // The post-increment compares the count from before this call, so failAllocation = 2 makes
        // the third call answer null.
        if (m_pCalls->allocations++ == m_pCalls->failAllocation)
            return nullptr;
        // A real libusb record, so the queue can fill its fields and callback; Submit only records
        // it.
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        const std::lock_guard hold(m_pCalls->lock);
        m_pCalls->live.insert(transfer);
        return transfer;
    }
    void FreeTransfer(libusb_transfer* transfer) override
    {
        {
            const std::lock_guard hold(m_pCalls->lock);
            // Freeing a transfer that is not live, such as one freed twice, fails the test.
            EXPECT_EQ(m_pCalls->live.erase(transfer), 1u);
        }
        libusb_free_transfer(transfer);
    }
    int Submit(libusb_transfer* transfer) override
    {
        const std::lock_guard hold(m_pCalls->lock);
        m_pCalls->submitted.push_back(transfer);
        return LIBUSB_SUCCESS;
    }
    int Cancel(libusb_transfer* transfer) override
    {
        const std::lock_guard hold(m_pCalls->lock);
        m_pCalls->cancelled.push_back(transfer);
        m_pCalls->changed.notify_all();
        return LIBUSB_SUCCESS;
    }
    int HandleEvents(libusb_context* context, timeval* timeout) override
    {
        if (m_pCalls->eventsError == LIBUSB_SUCCESS)
            return libusb_handle_events_timeout_completed(context, timeout, nullptr);
        const std::lock_guard hold(m_pCalls->lock);
        m_pCalls->failedTurns.push_back(std::chrono::steady_clock::now());
        m_pCalls->changed.notify_all();
        return m_pCalls->eventsError;
    }

private:
    static unsigned Index(libusb_device* device)
    {
        return static_cast<unsigned>(reinterpret_cast<uintptr_t>(device) - 1);
    }
    // at throws for a token past the last row rather than reading beyond it.
    const SRow& Row(libusb_device* device) const { return m_vRows.at(Index(device)); }

    std::vector<SRow> m_vRows;
    SCalls* m_pCalls;
};

// Five rows, of which three are counted: index 0 is row 1, index 1 is row 3 and index 2 is row 4,
// so their nodes end in 101, 103 and 104. Row 0 has vendor 0x1234 but a product id the bus does
// not count, and row 2 has another vendor.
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
        // Each open fails with its row's cause, and its log line must appear exactly once.
        EXPECT_EQ(bus->Open(i, &result), nullptr);
        EXPECT_EQ(result, cases[i].result);
        EXPECT_EQ(log.Count(cases[i].logged), 1u) << log.Text();
    }
    EUsbResult::ID result = EUsbResult::Success;
    // Index 3 is past the three counted cameras.
    EXPECT_EQ(bus->Open(3, &result), nullptr);
    EXPECT_EQ(result, EUsbResult::NotFound);
    // Rows 0 and 2 were never opened, and opens that failed are not closed.
    EXPECT_EQ(calls.opened, (std::set<unsigned>{1, 3, 4}));
    EXPECT_EQ(calls.closed, std::set<unsigned>{4}); // the handle whose claim failed
}

// What the event thread does when libusb completes a transfer.
void Complete(libusb_transfer* transfer, libusb_transfer_status status, int length)
{
    transfer->status = status;
    transfer->actual_length = length;
    transfer->callback(transfer);
}

// A Q7 whose interface is claimed, on a bus of fake calls.
class CLibUsbQueue : public testing::Test
{
protected:
    // The single row opens and claims with 0, so Open on index 0 returns a device.
    void SetUp() override
    {
        m_pBus = CLibUsbBus::Create(std::make_unique<CFakeLibUsbCalls>(
            std::vector<CFakeLibUsbCalls::SRow>{{0x1234, 0x0401, 0, 0}}, &m_xCalls));
        if (!m_pBus)
            VT_SKIP_OR_FAIL("libusb cannot be initialised on this machine");
        ASSERT_EQ(m_pBus->Count(), 1u);
        m_pDevice = m_pBus->Open(0);
        ASSERT_NE(m_pDevice, nullptr);
    }

    // Set before SetUp runs Create. Members are destroyed in reverse order, so the device and then
    // the bus, whose fake points at m_xCalls, go before m_xCalls does.
    const CScopedEnvironment m_xVendor{"VT_USB_VENDOR_ID", "0x1234"};
    CFakeLibUsbCalls::SCalls m_xCalls;
    std::unique_ptr<CLibUsbBus> m_pBus;
    std::unique_ptr<IUsbDevice> m_pDevice;
};

// A late completion still writes into the queue's slots and the caller's buffer: the queue goes
// only after libusb completed every transfer it cancelled, however long that takes.
TEST_F(CLibUsbQueue, DestructionWaitsForEveryCancelledTransfer)
{
    // The join timeout drops to 10 ms, so a destructor that gave up after it would finish inside
    // the 300 ms window below. The saved policy is restored at the end.
    const STimingPolicy saved = GetTimingPolicy();
    STimingPolicy policy = saved;
    policy.threadJoin = std::chrono::milliseconds(10);
    SetTimingPolicy(policy);
    constexpr unsigned kSlots = 4;
    std::vector<uint8_t> buffers(kSlots * 64);
    // Four slots on endpoint 0x81, each reading into its own 64 bytes of buffers; each Begin
    // submits one transfer, which gives the four entries copied below.
    std::unique_ptr<IBulkInQueue> queue = m_pDevice->CreateBulkInQueue(0x81, kSlots);
    ASSERT_NE(queue, nullptr);
    for (unsigned slot = 0; slot < kSlots; ++slot)
        ASSERT_EQ(queue->Begin(slot, buffers.data() + slot * 64, 64), EUsbResult::Success);
    std::vector<libusb_transfer*> transfers = m_xCalls.submitted;
    Complete(transfers[0], LIBUSB_TRANSFER_COMPLETED, 64); // done before the end: not cancelled

    std::promise<void> gone;
    std::future<void> destroyed = gone.get_future();
    // The destructor blocks until the cancelled transfers complete, and this thread completes
    // them, so the destructor runs on a thread of its own.
    std::thread owner([&] {
        queue.reset();
        gone.set_value();
    });
    // Cancel notifies, so this wakes once slots 1 to 3 are cancelled; the next check wants them in
    // slot order.
    ASSERT_TRUE(m_xCalls.WaitFor([&] { return m_xCalls.cancelled.size() == kSlots - 1; }));
    EXPECT_EQ(m_xCalls.cancelled, std::vector(transfers.begin() + 1, transfers.end()));
    const bool early =
        destroyed.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    EXPECT_FALSE(early) << "the queue went with transfers pending";
    if (!early) // else the completions would write freed memory
        for (unsigned slot = 1; slot < kSlots; ++slot)
            Complete(transfers[slot], LIBUSB_TRANSFER_CANCELLED, 0);
    owner.join();
    EXPECT_TRUE(m_xCalls.live.empty()); // every transfer freed
    SetTimingPolicy(saved);
}

TEST_F(CLibUsbQueue, ATransferThatCannotBeAllocatedGivesNoQueue)
{
    const Testing::CScopedLog log;
    // Counting from zero, the third of four allocations fails after two have succeeded.
    m_xCalls.failAllocation = 2;
    EXPECT_EQ(m_pDevice->CreateBulkInQueue(0x81, 4), nullptr);
    EXPECT_TRUE(m_xCalls.live.empty()); // the two allocated are freed
    EXPECT_EQ(log.Count("USB: no memory for 4 bulk transfers\n"), 1u) << log.Text();
}

// A lasting error of libusb's event handling is logged once and does not spin the thread.
TEST(CLibUsbBus, TheEventThreadPausesAfterAFailedTurn)
{
    const Testing::CScopedLog log;
    CFakeLibUsbCalls::SCalls calls;
    // Every HandleEvents call fails with this code and records the time of its turn.
    calls.eventsError = LIBUSB_ERROR_OTHER;
    auto bus = CLibUsbBus::Create(std::make_unique<CFakeLibUsbCalls>(
        std::vector<CFakeLibUsbCalls::SRow>{}, &calls));
    if (!bus)
        VT_SKIP_OR_FAIL("libusb cannot be initialised on this machine");
    // Three failed turns give two gaps to measure.
    ASSERT_TRUE(calls.WaitFor([&] { return calls.failedTurns.size() >= 3; }));
    std::vector<std::chrono::steady_clock::time_point> turns;
    {
        const std::lock_guard hold(calls.lock);
        turns = calls.failedTurns;
    }
    // The bound of 150 ms is below the 200 ms of two full pauses.
    EXPECT_GE(turns[2] - turns[0], std::chrono::milliseconds(150)); // two pauses of 100 ms
    // The event thread stops before the log is counted, so however many turns failed, the message
    // must appear once.
    bus.reset();
    EXPECT_EQ(log.Count("USB: handling libusb's events fails (LIBUSB_ERROR_OTHER); trying "
                        "again\n"),
              1u)
        << log.Text();
}

TEST(CLibUsbBus, AMissingBootImageIsLoggedWithTheFoldersSearched)
{
    const Testing::CScopedLog log;
    const Testing::CTemporaryFolder folder;
    // The common files folder points below a temporary folder where the test puts no file. Only
    // the start of the message and the second folder searched are checked.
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
    // With no vendor set, the bus uses its default vendor, under which this test expects no camera
    // on the machine; the variable is not restored.
    unsetenv("VT_USB_VENDOR_ID");
    auto bus = CLibUsbBus::Create();
    if (!bus)
        VT_SKIP_OR_FAIL("libusb cannot be initialised on this machine");
    EXPECT_EQ(bus->Count(), 0u);
    EXPECT_EQ(bus->Open(0), nullptr);
    SUsbDeviceInfo info;
    EXPECT_FALSE(bus->Describe(0, &info));
    // Setting a hotplug handler and then an empty one must not fail when no camera is present.
    bus->SetHotplugHandler([](bool, const SUsbDeviceInfo&) {});
    bus->SetHotplugHandler({});
}

// A code libusb does not define, such as -1234, maps to Other.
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
