/*
 * Puts libusb behind the bus, device and bulk-queue interfaces. One shared context holds the
 * libusb context, the hotplug registration and a thread that pumps libusb's events; the bus, each
 * open device and each bulk IN queue hold it, so it outlives them all. Count snapshots matching
 * devices, which Describe and Open then index. Devices run synchronous transfers; a queue submits
 * asynchronous bulk IN transfers whose completions land in CTransferSlots on the event thread.
 */
#include "CLibUsbBus.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <libusb.h>
#include <pthread.h>

#include "CLogWriter.h"
#include "CSettings.h"
#include "STimingPolicy.h"
#include "device/DeviceFactory.h"
#include "usb/CTransferSlots.h"

namespace Vt::Kelvane::Usb {

namespace {

// One turn of the event thread, and its pause after a failed turn.
constexpr std::chrono::milliseconds kEventsPoll{100};

} // namespace

// Destroyed with its last holder, so the event thread keeps delivering completions while a queue
// waits for its cancelled transfers.
struct SLibUsbContext
{
    libusb_context* context = nullptr;
    std::unique_ptr<ILibUsbCalls> calls;
    std::atomic<bool> run{true};
    std::thread events;
    std::mutex handlerLock;
    IUsbBus::HotplugHandler handler; // guarded by handlerLock
    libusb_hotplug_callback_handle hotplug = 0;
    bool hasHotplug = false;

    // The callback goes first, then the event thread is stopped and joined, and only then is
    // libusb exited, since both use the context. The join can wait one poll plus the pause after a
    // failed turn.
    ~SLibUsbContext()
    {
        if (hasHotplug)
            libusb_hotplug_deregister_callback(context, hotplug);
        run = false;
        if (events.joinable())
            events.join();
        if (context != nullptr)
            libusb_exit(context);
    }
};

// Maps a libusb error code to EUsbResult: a halted endpoint (PIPE) becomes Stall, INTERRUPTED
// becomes Cancelled, and any code not listed becomes Other.
EUsbResult::ID ResultFromLibUsbError(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS: return EUsbResult::Success;
    case LIBUSB_ERROR_IO: return EUsbResult::Io;
    case LIBUSB_ERROR_INVALID_PARAM: return EUsbResult::InvalidParam;
    case LIBUSB_ERROR_ACCESS: return EUsbResult::Access;
    case LIBUSB_ERROR_NO_DEVICE: return EUsbResult::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return EUsbResult::NotFound;
    case LIBUSB_ERROR_BUSY: return EUsbResult::Busy;
    case LIBUSB_ERROR_TIMEOUT: return EUsbResult::Timeout;
    case LIBUSB_ERROR_OVERFLOW: return EUsbResult::Overflow;
    case LIBUSB_ERROR_PIPE: return EUsbResult::Stall;
    case LIBUSB_ERROR_INTERRUPTED: return EUsbResult::Cancelled;
    case LIBUSB_ERROR_NO_MEM: return EUsbResult::NoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return EUsbResult::NotSupported;
    default: return EUsbResult::Other;
    }
}

EUsbResult::ID ResultFromLibUsbStatus(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return EUsbResult::Success;
    case LIBUSB_TRANSFER_ERROR: return EUsbResult::Io;
    case LIBUSB_TRANSFER_TIMED_OUT: return EUsbResult::Timeout;
    case LIBUSB_TRANSFER_CANCELLED: return EUsbResult::Cancelled;
    case LIBUSB_TRANSFER_STALL: return EUsbResult::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return EUsbResult::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return EUsbResult::Overflow;
    default: return EUsbResult::Other;
    }
}

namespace {

// Builds the path from the bus and the port chain, e.g. bus 2, ports 1 then 4 and product 0x0401
// give libusb:2-1.4:vid_VVVV&pid_0401. When the descriptor cannot be read, the ids keep the values
// SUsbDeviceInfo starts with.
SUsbDeviceInfo Describe(libusb_device* device)
{
    SUsbDeviceInfo info;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == 0) {
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
    }
    info.superSpeed = libusb_get_device_speed(device) >= LIBUSB_SPEED_SUPER;
    uint8_t ports[8];
    // A negative depth, an error such as a chain longer than 8, adds no ports.
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = "libusb:" + std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < depth; ++i)
        path += (i > 0 ? "." : "") + std::to_string(ports[i]);
    char ids[32];
    std::snprintf(ids, sizeof ids, ":vid_%04x&pid_%04x", info.vendorId, info.productId);
    info.devicePath = path + ids;
    return info;
}

class CLibUsbCalls final : public ILibUsbCalls
{
public:
    std::vector<libusb_device*> Devices(libusb_context* context) override
    {
        libusb_device** list = nullptr;
        // Each device gets its own reference before the list is freed with its references, so the
        // caller must Unref each one. On an error the count is negative, the vector is empty and
        // there is no list to free.
        const ssize_t count = libusb_get_device_list(context, &list);
        std::vector<libusb_device*> devices;
        for (ssize_t i = 0; i < count; ++i)
            devices.push_back(libusb_ref_device(list[i]));
        if (count >= 0)
            libusb_free_device_list(list, 1);
        return devices;
    }
    void Unref(libusb_device* device) override { libusb_unref_device(device); }
    SUsbDeviceInfo Describe(libusb_device* device) override { return Usb::Describe(device); }
    std::string DeviceNode(libusb_device* device) override
    {
        // The usbfs node, used for messages: bus 1, address 5 gives /dev/bus/usb/001/005.
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u",
                      unsigned(libusb_get_bus_number(device)),
                      unsigned(libusb_get_device_address(device)));
        return node;
    }
    int Open(libusb_device* device, libusb_device_handle** handle) override
    {
        return libusb_open(device, handle);
    }
    int Claim(libusb_device_handle* handle) override
    {
        // Only interface 0 is claimed; libusb detaches a bound kernel driver at the claim and
        // reattaches it at the release, where the platform allows.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        return libusb_claim_interface(handle, 0);
    }
    void Close(libusb_device_handle* handle) override { libusb_close(handle); }
    void Release(libusb_device_handle* handle) override
    {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    uint32_t MaxPacketSize(libusb_device_handle* handle, uint8_t endpoint) override
    {
        const int size = libusb_get_max_packet_size(libusb_get_device(handle), endpoint);
        // A libusb error becomes 0, which CreateBulkInQueue takes as an unusable endpoint.
        return size > 0 ? static_cast<uint32_t>(size) : 0;
    }
    libusb_transfer* AllocTransfer() override { return libusb_alloc_transfer(0); }
    void FreeTransfer(libusb_transfer* transfer) override { libusb_free_transfer(transfer); }
    int Submit(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
    int Cancel(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
    int HandleEvents(libusb_context* context, timeval* timeout) override
    {
        return libusb_handle_events_timeout_completed(context, timeout, nullptr);
    }
};

// libusb calls this from its event handling. The device is described before the lock is taken. The
// handler runs under handlerLock, so SetHotplugHandler waits for a running call, and a handler
// that calls it would deadlock. Returning 0 keeps the callback registered.
int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                          void* user)
{
    auto* context = static_cast<SLibUsbContext*>(user);
    const SUsbDeviceInfo info = Describe(device);
    std::lock_guard lock(context->handlerLock);
    if (context->handler)
        context->handler(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, info);
    return 0;
}

// One libusb transfer per slot, refilled at each Begin; CTransferSlots keeps the slots' state and
// the waiting.
class CLibUsbBulkInQueue final : public IBulkInQueue
{
public:
    // Null when a transfer cannot be allocated.
    static std::unique_ptr<CLibUsbBulkInQueue> Create(std::shared_ptr<SLibUsbContext> context,
                                                      libusb_device_handle* handle,
                                                      uint8_t endpoint, unsigned count)
    {
        std::unique_ptr<CLibUsbBulkInQueue> queue(
            new CLibUsbBulkInQueue(std::move(context), handle, endpoint, count));
        for (unsigned i = 0; i < count; ++i) {
            queue->m_vTransfers[i] = queue->m_pContext->calls->AllocTransfer();
            // The transfers allocated so far are freed by the destructor, which skips null
            // entries; none of them was submitted.
            if (queue->m_vTransfers[i] == nullptr) {
                LogMessage(0, "USB: no memory for %u bulk transfers\n", count);
                return nullptr;
            }
        }
        return queue;
    }
    ~CLibUsbBulkInQueue() override
    {
        // libusb completes every cancelled transfer on the event thread, which runs as long as
        // this queue holds the context. Until the last completion a transfer may still write
        // into its buffer and its completion into the slots: nothing is freed before.
        Abort();
        const auto period = GetTimingPolicy().threadJoin;
        if (!m_xSlots.WaitSettled(period)) {
            LogMessage(0, "USB: %u bulk transfers still pending after their cancel; waiting\n",
                       m_xSlots.PendingCount());
            // After one message it waits without limit, because freeing now would leave libusb
            // writing into freed memory.
            while (!m_xSlots.WaitSettled(period)) {
            }
        }
        for (libusb_transfer* transfer : m_vTransfers)
            if (transfer != nullptr)
                m_pContext->calls->FreeTransfer(transfer);
    }

    unsigned SlotCount() const override { return m_xSlots.Count(); }
    uint8_t Endpoint() const override { return m_uEndpoint; }
    EUsbResult::ID Begin(unsigned slot, uint8_t* buffer, uint32_t length) override
    {
        // The slot is marked before the submit, so a completion that comes at once finds it
        // pending. A failed submit reverts the mark and returns libusb's error.
        const auto begun = m_xSlots.Begin(slot, buffer, length);
        if (begun != EUsbResult::Success)
            return begun;
        libusb_transfer* transfer = m_vTransfers[slot];
        // The slot's cookie tells OnComplete its queue and slot; a time-out of 0 means the
        // transfer never times out.
        libusb_fill_bulk_transfer(transfer, m_hHandle, m_uEndpoint, buffer,
                                  static_cast<int>(length), &OnComplete, &m_vCookies[slot], 0);
        const int submitted = m_pContext->calls->Submit(transfer);
        if (submitted != 0) {
            m_xSlots.Revert(slot);
            return ResultFromLibUsbError(submitted);
        }
        return EUsbResult::Success;
    }
    bool Wait(unsigned slot, uint32_t timeoutMs) override
    {
        return m_xSlots.Wait(slot, std::chrono::milliseconds(timeoutMs));
    }
    EUsbResult::ID Finish(unsigned slot, uint32_t* received) override
    {
        return m_xSlots.Finish(slot, received);
    }
    void Abort() override
    {
        // A cancel only requests the end: each cancelled transfer still completes later through
        // OnComplete, and Cancel's result is not checked.
        for (unsigned slot : m_xSlots.PendingSlots())
            m_pContext->calls->Cancel(m_vTransfers[slot]);
    }
    unsigned PendingCount() const override { return m_xSlots.PendingCount(); }

private:
    struct SCookie
    {
        CLibUsbBulkInQueue* queue = nullptr;
        unsigned slot = 0;
    };
    // The cookies point at this queue and into m_vCookies. So the queue must not move, the vectors
    // are sized only here, and Create hands the queue out only behind a unique_ptr.
    CLibUsbBulkInQueue(std::shared_ptr<SLibUsbContext> context, libusb_device_handle* handle,
                       uint8_t endpoint, unsigned count)
        : m_pContext(std::move(context)), m_hHandle(handle), m_uEndpoint(endpoint),
          m_xSlots(count), m_vTransfers(count, nullptr), m_vCookies(count)
    {
        for (unsigned i = 0; i < count; ++i)
            m_vCookies[i] = {this, i};
    }

    static void LIBUSB_CALL OnComplete(libusb_transfer* transfer)
    {
        const auto* cookie = static_cast<SCookie*>(transfer->user_data);
        cookie->queue->m_xSlots.Complete(cookie->slot, ResultFromLibUsbStatus(transfer->status),
                                         static_cast<uint32_t>(transfer->actual_length));
    }

    std::shared_ptr<SLibUsbContext> m_pContext;
    libusb_device_handle* m_hHandle;
    uint8_t m_uEndpoint;
    CTransferSlots m_xSlots;
    std::vector<libusb_transfer*> m_vTransfers; // freed by the destructor
    std::vector<SCookie> m_vCookies;
};

class CLibUsbDevice final : public IUsbDevice
{
public:
    CLibUsbDevice(std::shared_ptr<SLibUsbContext> context, libusb_device_handle* handle,
                  SUsbDeviceInfo info)
        : m_pContext(std::move(context)), m_hHandle(handle), m_xInfo(std::move(info))
    {
    }
    ~CLibUsbDevice() override { m_pContext->calls->Release(m_hHandle); }
    CLibUsbDevice(const CLibUsbDevice&) = delete;
    CLibUsbDevice& operator=(const CLibUsbDevice&) = delete;

    const SUsbDeviceInfo& Info() const override { return m_xInfo; }
    // False once any call has reported NoDevice; it never turns true again.
    bool IsValid() const override { return !m_bGone; }
    uint32_t MaxPacketSize(uint8_t endpoint) const override
    {
        return m_pContext->calls->MaxPacketSize(m_hHandle, endpoint);
    }
    EUsbResult::ID ControlTransfer(const SControlSetup& setup, void* data, uint32_t length,
                                   uint32_t timeoutMs, uint32_t* transferred) override
    {
        if (transferred != nullptr)
            *transferred = 0;
        // libusb's wLength is 16 bits, so a longer length is refused before anything is sent;
        // *transferred was zeroed so that failures report 0 bytes.
        if (length > 0xFFFF)
            return EUsbResult::InvalidParam;
        const int result = libusb_control_transfer(
            m_hHandle, setup.requestType, setup.request, setup.value, setup.index,
            static_cast<unsigned char*>(data), static_cast<uint16_t>(length), timeoutMs);
        if (result < 0)
            return Note(ResultFromLibUsbError(result));
        if (transferred != nullptr)
            *transferred = static_cast<uint32_t>(result);
        return EUsbResult::Success;
    }
    EUsbResult::ID BulkOut(uint8_t endpoint, const void* data, uint32_t length, uint32_t timeoutMs,
                           uint32_t* transferred) override
    {
        int moved = 0;
        const int result = libusb_bulk_transfer(
            m_hHandle, endpoint, static_cast<unsigned char*>(const_cast<void*>(data)),
            static_cast<int>(length), &moved, timeoutMs);
        // The bytes moved are reported even when the transfer fails, e.g. a time-out after part of
        // the data went out.
        if (transferred != nullptr)
            *transferred = static_cast<uint32_t>(moved);
        return Note(ResultFromLibUsbError(result));
    }
    EUsbResult::ID ResetPipe(uint8_t endpoint) override
    {
        return Note(ResultFromLibUsbError(libusb_clear_halt(m_hHandle, endpoint)));
    }
    std::unique_ptr<IBulkInQueue> CreateBulkInQueue(uint8_t endpoint, unsigned slotCount) override
    {
        // Refused when the device is gone, no slot is asked for, or the endpoint's packet size
        // cannot be read.
        if (m_bGone || slotCount == 0 || MaxPacketSize(endpoint) == 0)
            return nullptr;
        return CLibUsbBulkInQueue::Create(m_pContext, m_hHandle, endpoint, slotCount);
    }

private:
    EUsbResult::ID Note(EUsbResult::ID result)
    {
        if (result == EUsbResult::NoDevice)
            m_bGone = true;
        return result;
    }

    std::shared_ptr<SLibUsbContext> m_pContext;
    libusb_device_handle* m_hHandle; // claimed; released by the destructor
    SUsbDeviceInfo m_xInfo;
    std::atomic<bool> m_bGone{false};
};

} // namespace

std::unique_ptr<CLibUsbBus> CLibUsbBus::Create(std::unique_ptr<ILibUsbCalls> calls)
{
    auto context = std::make_shared<SLibUsbContext>();
    context->calls = calls ? std::move(calls) : std::make_unique<CLibUsbCalls>();
    if (libusb_init(&context->context) != 0) {
        // Reset so that the context's destructor skips libusb_exit; no thread was started, so none
        // is joined.
        context->context = nullptr;
        LogMessage(2, "libusb cannot be initialised\n");
        return nullptr;
    }
    // The callback and the thread get a plain pointer, which stays valid because the destructor
    // deregisters the callback and joins the thread first.
    SLibUsbContext* raw = context.get();
    // Only arrivals and departures of the configured vendor are reported, and devices already
    // present are not announced. Without support, or if registering fails, hasHotplug stays false
    // and the bus works without notifications.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        raw->hasHotplug =
            libusb_hotplug_register_callback(
                raw->context,
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                  LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                LIBUSB_HOTPLUG_NO_FLAGS, CSettings::UsbVendorId(), LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug, raw, &raw->hotplug) == LIBUSB_SUCCESS;
    }
    raw->events = std::thread([raw] {
        pthread_setname_np(pthread_self(), "vt-usb-events");
        int failing = LIBUSB_SUCCESS; // the error of the last turn
        while (raw->run) {
            timeval wait{0, std::chrono::microseconds(kEventsPoll).count()};
            const int result = raw->calls->HandleEvents(raw->context, &wait);
            // INTERRUPTED counts as a good turn, and a good turn resets failing: IO, IO, IO logs
            // once, while IO, success, IO logs twice.
            if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_INTERRUPTED) {
                failing = LIBUSB_SUCCESS;
                continue;
            }
            // A lasting error is logged once and tried again each turn, not at once.
            if (result != failing)
                LogMessage(0, "USB: handling libusb's events fails (%s); trying again\n",
                           libusb_error_name(result));
            failing = result;
            std::this_thread::sleep_for(kEventsPoll);
        }
    });
    return std::unique_ptr<CLibUsbBus>(new CLibUsbBus(std::move(context)));
}

CLibUsbBus::CLibUsbBus(std::shared_ptr<SLibUsbContext> context) : m_pContext(std::move(context))
{
}

CLibUsbBus::~CLibUsbBus()
{
    // The handler is cleared first so no notification reaches a bus being destroyed; the context
    // lives on while devices or queues hold it.
    SetHotplugHandler({});
    ReleaseSnapshot();
}

void CLibUsbBus::ReleaseSnapshot()
{
    for (libusb_device* device : m_vSnapshot)
        m_pContext->calls->Unref(device);
    m_vSnapshot.clear();
}

unsigned CLibUsbBus::Count()
{
    std::lock_guard lock(m_xLock);
    // Each Count replaces the snapshot, so indices refer to the latest Count; a kept device holds
    // a reference and stays valid until then, even if unplugged.
    ReleaseSnapshot();
    const uint16_t vendor = CSettings::UsbVendorId();
    for (libusb_device* device : m_pContext->calls->Devices(m_pContext->context)) {
        const SUsbDeviceInfo info = m_pContext->calls->Describe(device);
        // Only the configured vendor with a product id that maps to a known model is kept; every
        // other device's reference is dropped at once.
        if (info.vendorId == vendor && ModelForProductId(info.productId) != EDeviceModel::None)
            m_vSnapshot.push_back(device);
        else
            m_pContext->calls->Unref(device);
    }
    return static_cast<unsigned>(m_vSnapshot.size());
}

bool CLibUsbBus::Describe(unsigned index, SUsbDeviceInfo* info)
{
    std::lock_guard lock(m_xLock);
    if (index >= m_vSnapshot.size())
        return false;
    *info = m_pContext->calls->Describe(m_vSnapshot[index]);
    return true;
}

std::unique_ptr<IUsbDevice> CLibUsbBus::Open(unsigned index, EUsbResult::ID* result)
{
    EUsbResult::ID ignored;
    EUsbResult::ID& outcome = result != nullptr ? *result : ignored;
    std::lock_guard lock(m_xLock);
    if (index >= m_vSnapshot.size()) {
        outcome = EUsbResult::NotFound;
        return nullptr;
    }
    libusb_device* device = m_vSnapshot[index];
    libusb_device_handle* raw = nullptr;
    const int opened = m_pContext->calls->Open(device, &raw);
    outcome = ResultFromLibUsbError(opened);
    if (opened == LIBUSB_ERROR_ACCESS) {
        LogMessage(0,
                   "USB camera %s: no permission to open it; install the udev rule "
                   "60-vt-kelvane.rules (lib/udev/rules.d of the install), reload udev and "
                   "join the group plugdev\n",
                   m_pContext->calls->DeviceNode(device).c_str());
        return nullptr;
    }
    if (opened != 0) {
        LogMessage(0, "USB camera %s cannot be opened: %s\n", m_pContext->calls->DeviceNode(device).c_str(),
                   libusb_error_name(opened));
        return nullptr;
    }
    // Without its interface the camera cannot stream: another program holds it.
    const int claimed = m_pContext->calls->Claim(raw);
    if (claimed != 0) {
        // The claim's error replaces the open's Success; the handle is only closed, since nothing
        // was claimed.
        outcome = ResultFromLibUsbError(claimed);
        LogMessage(0,
                   "USB camera %s: its interface cannot be claimed (%s); another program may "
                   "be using it\n",
                   m_pContext->calls->DeviceNode(device).c_str(), libusb_error_name(claimed));
        m_pContext->calls->Close(raw);
        return nullptr;
    }
    // The device takes over the claimed handle and releases it when destroyed; its info is read
    // afresh.
    return std::make_unique<CLibUsbDevice>(m_pContext, raw, m_pContext->calls->Describe(device));
}

void CLibUsbBus::SetHotplugHandler(HotplugHandler handler)
{
    // Shares OnHotplug's lock, so it waits for a running notification; an empty handler silences
    // notifications while the callback stays registered.
    std::lock_guard lock(m_pContext->handlerLock);
    m_pContext->handler = std::move(handler);
}

} // namespace Vt::Kelvane::Usb
