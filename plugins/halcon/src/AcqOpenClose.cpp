// The class record, the instance records, opening and closing.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "AcqInterface.h"
#include "CKelvaneApiBinder.h"
#include "Vt/Kelvane/ECamTriggerMode.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/EImageTransferMode.h"

namespace Vt::Halcon::Acq {
namespace {

using Kelvane::ECamProperty;
// Source name handed to the host's error tracing in Traced and to its memory checking in Allocate
// and Free.
constexpr const char* kSourceFile = "hAcqKelvane";

// Whether an instance record is open for use, and the calls using it (CInstanceUse). Kept
// beside the records, which Init zeroes.
struct SGate
{
    // Guards users and open together, so CInstanceUse, Closing, SetOpen and the wait in
    // CloseLocked all see the two change in one order.
    std::mutex lock;
    std::condition_variable idle;        // users dropped to 0
    int32_t users = 0;                   // guarded by lock
    bool open = false;                   // guarded by lock
};

// One process-wide record for the plugin. instances[i] and gates[i] belong together, and GateOf
// finds the gate from a record's address alone. lock is held for the whole of each open, close and
// Init.
struct SState
{
    std::mutex lock;                     // serialises opening, closing and instance requests
    // Set by Init. Until then OpenRequest hands out no record.
    FGClass* cls = nullptr;
    // Raised only at the very end of a successful OpenLocked and lowered in CloseLocked.
    // OpenRequest refuses new requests once it reaches kMaxInstances.
    int32_t openCount = 0;
    std::array<SInstance, kMaxInstances> instances;
    // Indexed like instances: the gate of instances[2] is gates[2].
    std::array<SGate, kMaxInstances> gates;
};

// Function-local static, so it is built on first use and shared by both files through Instance,
// Class, OpenCount and OpenInstanceDriver.
SState& State()
{
    static SState state;
    return state;
}

// The gate of an instance record of the table; null for any other pointer.
SGate* GateOf(const SInstance* inst)
{
    SState& state = State();
    const SInstance* first = state.instances.data();
    // std::less gives a total order even for pointers outside the table, so any address can be
    // tested. The end address first + kMaxInstances itself is outside and yields null.
    if (std::less<>()(inst, first) || !std::less<>()(inst, first + kMaxInstances))
        return nullptr;
    // Index from the pointer difference: the record at first + 2 maps to gates[2].
    return &state.gates[size_t(inst - first)];
}

// GateOf's result is dereferenced without a test, so inst must be one of the table's records.
void SetOpen(const SInstance& inst, bool open)
{
    SGate& gate = *GateOf(&inst);
    std::lock_guard guard(gate.lock);
    gate.open = open;
}

// Unsupported and NotImplemented are fixed answers that Init places in the class record's unused
// or unsupported entries.
Herror Unsupported(Hproc_handle, FGInstance*) { return EHError::NotSupported; }
Herror NotImplemented(Hproc_handle, FGInstance*) { return EHError::NotImplemented; }
// Clears the host's asynchronous flag but still answers NotImplemented.
Herror AsyncOff(Hproc_handle, FGInstance* fginst)
{
    if (!fginst)
        return EHError::Parameter;
    fginst->async_grab = false;
    return EHError::NotImplemented;
}
Herror AsyncOn(Hproc_handle, FGInstance* fginst, double maxDelay)
{
    if (!fginst)
        return EHError::Parameter;
    if (auto* inst = static_cast<SInstance*>(fginst->gen_pointer))
        inst->maxDelayMs = static_cast<int64_t>(maxDelay + 0.5);
    fginst->async_grab = true;
    return EHError::NotImplemented;
}
// Entry for Count13: writes a count of zero when a count pointer is given, and still answers
// NotImplemented.
Herror CountZero(Hproc_handle, FGInstance*, void*, void*, int32_t* count)
{
    if (count)
        *count = 0;
    return EHError::NotImplemented;
}

// Several instances on one board would get their parameters applied here; none do.
Herror SetInstParam() { return EHError::Ok; }

// Case-insensitive, so "Default" and "DEFAULT" both match "default".
bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Each slot is nulled after it is freed, and Free ignores null. A second call, or a call on a
// partly filled array, therefore frees nothing twice.
void FreeBuffers(Hproc_handle proc, uint8_t* (&buffers)[kBufferCount])
{
    for (uint8_t*& buffer : buffers) {
        Free(proc, buffer);
        buffer = nullptr;
    }
}

// All or nothing: on the first failed allocation, the buffers already taken are freed and every
// slot is nulled before the error is returned.
Herror AllocateBuffers(Hproc_handle proc, uint8_t* (&buffers)[kBufferCount], size_t size)
{
    for (uint8_t*& buffer : buffers) {
        void* memory = nullptr;
        if (const Herror error = Allocate(proc, size, &memory); error != EHError::Ok) {
            FreeBuffers(proc, buffers);
            return error;
        }
        buffer = static_cast<uint8_t*>(memory);
    }
    return EHError::Ok;
}

// Gives back what a failed open took: the stream and the camera, the buffers, the board with its
// driver, the event and both mutexes; answers error.
Herror Cleanup(Hproc_handle proc, SInstance& inst, Herror error)
{
    // The stream is stopped before the device goes back to the driver that gave it. streaming is
    // true only after StartStream succeeded.
    if (inst.device) {
        if (inst.streaming)
            inst.device->StopStream();
        if (inst.board && inst.board->driver)
            inst.board->driver->ReleaseDevice(inst.device);
        inst.device = nullptr;
        inst.streaming = false;
    }
    if (inst.board) {
        // Buffers of the record's own are always freed. The board's shared buffers are freed only
        // while no open instance counts them; a failed open never raised bufferUsers.
        if (inst.ownBuffers)
            FreeBuffers(proc, inst.frameBuffer);
        else if (inst.board->bufferUsers == 0 && inst.board->frameBuffer[0])
            FreeBuffers(proc, inst.board->frameBuffer);
        // The driver is released through the binding only if one was created and stored on the
        // board.
        if (inst.board->driver)
            CameraApi().releaseDriver();
        // The board is freed without a test of board.instances, since OpenLocked always makes a
        // fresh board for the record it opens.
        Free(proc, inst.board);
    }
    inst.board = nullptr;
    inst.ownBuffers = false;
    std::fill(std::begin(inst.frameBuffer), std::end(inst.frameBuffer), nullptr);
    // The cancel mutex is destroyed only if its initialisation succeeded, which the flag records.
    if (inst.cancelMutexInitialised) {
        HpThreadMutexDestroy(&inst.cancelMutex);
        inst.cancelMutexInitialised = false;
    }
    // Drops the event and the frame mutex made by OpenLocked. Both resets are harmless when they
    // were never made.
    inst.event.reset();
    inst.frameMutex.reset();
    return error;
}

// A failed camera call: its text printed, then cleanup with 5312.
Herror CameraFailure(Hproc_handle proc, SInstance& inst, const char* text)
{
    PrintError(text);
    return Cleanup(proc, inst, EHError::Camera);
}

// Checks the parameters that need no camera (device, port, line in, trigger, field, in use).
Herror CheckOpenParameters(const SState& state, const SInstance& inst, FGInstance& fginst)
{
    // The host's device text is rewritten in place, so the InUse test below and the board's name
    // see "0".
    if (SameName(fginst.device, "default"))
        std::strcpy(fginst.device, "0");
    if (std::strcmp(fginst.device, "0") != 0)
        return EHError::Device;
    // Ports 0 to 3 are accepted; line in must be 0 and the external trigger off.
    if (fginst.port < 0 || fginst.port > 3)
        return EHError::Port;
    if (fginst.line_in != 0)
        return EHError::LineIn;
    if (fginst.external_trigger)
        return EHError::ExternalTrigger;
    // Only the field values 2, 4 and 5 pass; Init's default is 4.
    if (fginst.field != 2 && fginst.field != 4 && fginst.field != 5)
        return EHError::Field;
    // Another record whose board has the same device name makes this one InUse. Because only "0"
    // gets this far, a second open beside an open one stops here.
    for (const SInstance& other : state.instances)
        if (&other != &inst && other.board && SameName(other.board->deviceName, fginst.device))
            return EHError::InUse;
    return EHError::Ok;
}

// Generic must be exactly one value, either the long -1 or the double -1.0. No values at all, or
// -1 given as text, count as not empty, and OpenLocked then fails with Parameter.
bool GenericIsEmpty(const FGInstance& fginst)
{
    if (fginst.num_generic != 1 || !fginst.generic)
        return false;
    const Hcpar& value = fginst.generic[0];
    return (value.type == EParType::Long && value.par.l == -1) ||
           (value.type == EParType::Double && value.par.d == -1.0);
}

// Opens the camera step by step. Every failure goes through Cleanup, which undoes only what has
// been made so far, so each resource is recorded on inst as soon as it exists. The counts and the
// open gate are touched only after the last step that can fail.
Herror OpenLocked(Hproc_handle proc, SState& state, SInstance& inst, FGInstance& fginst)
{
    // Made first, because Cleanup and CloseLocked reset it whatever else was made.
    inst.frameMutex = std::make_unique<CVtMutex>();
    fginst.async_grab = false;
    // These flags are cleared so that Cleanup, if a later step fails, does not act on state left
    // from an earlier use of the record.
    inst.cancelMutexInitialised = false;
    inst.pending = false;
    inst.ownBuffers = false;
    inst.bufferIndex = 0;
    inst.bufferCount = kBufferCount;
    inst.startAsyncAfterGrabAsync = true;
    inst.streaming = false;
    inst.notTaken.reset();
    inst.frameRejected = false;

    if (const Herror error = CheckOpenParameters(state, inst, fginst); error != EHError::Ok)
        return Cleanup(proc, inst, error);

    // The record is free (Open refuses an open one): this open makes its board and driver.
    void* memory = nullptr;
    if (const Herror error = Allocate(proc, sizeof(SBoard), &memory); error != EHError::Ok)
        return Cleanup(proc, inst, error);
    // Zeroing leaves driver, frameBuffer, bufferSize, bufferUsers and instances at zero, which
    // Cleanup and the buffer logic below test.
    std::memset(memory, 0, sizeof(SBoard));
    inst.board = static_cast<SBoard*>(memory);
    // The board is zeroed: a name cut at the field's size stays terminated.
    std::memcpy(inst.board->deviceName, fginst.device,
                strnlen(fginst.device, kDeviceNameChars - 1));
    inst.event = std::make_unique<CVtEvent>();
    inst.event->Create(true, false);
    Kelvane::IDriver* createdDriver = CameraApi().createDriver();
    if (!createdDriver) {
        PrintError("Failed to create Kelvane SDK driver");
        return Cleanup(proc, inst, EHError::Camera);
    }
    inst.board->driver = createdDriver;
    // Each driver failure after creation goes through CameraFailure. Cleanup then releases the
    // driver, because it is already stored on the board.
    if (!createdDriver->SetProperty(Kelvane::EDriverProperty::SharedGLContext, 0))
        return CameraFailure(proc, inst, "Failed to create Kelvane SDK driver");
    if (!createdDriver->InitDriver())
        return CameraFailure(proc, inst, "Failed to initialize Kelvane SDK driver");
    Kelvane::IDriver& driver = *createdDriver;

    // Any exception thrown by the SDK during discovery becomes a Device error after cleanup,
    // instead of leaving the open half done.
    try {
        unsigned count = 0;
        if (!driver.DiscoverDevices(&count)) {
            PrintError("Error discovering devices");
            return Cleanup(proc, inst, EHError::Device);
        }
        if (count < 1) {
            PrintError("No camera found");
            return Cleanup(proc, inst, EHError::Device);
        }
        // Only the first discovered device is used, whatever the count.
        inst.device = driver.GetDevice(0);
    } catch (...) {
        PrintError("unknown exception discovering camera or creating device handle");
        return Cleanup(proc, inst, EHError::Device);
    }
    if (!inst.device) {
        PrintError("No camera found");
        return Cleanup(proc, inst, EHError::Device);
    }
    Kelvane::IDevice& device = *inst.device;

    if (!device.Open())
        return CameraFailure(proc, inst, "Error opening camera");
    double minExposure = 0, maxExposure = 0;
    if (!device.GetPropertyRange(ECamProperty::Exposure, &minExposure, &maxExposure))
        return CameraFailure(proc, inst, "Error getting max exposure camera");
    // The camera's maximum exposure in seconds is turned into a wait in whole milliseconds,
    // rounded up. A result below a second gets 1000 added: a 0.5 s maximum gives 1500 ms, while a
    // 2 s maximum stays 2000 ms.
    inst.waitTimeoutMs = static_cast<int32_t>(std::ceil(maxExposure * 1000.0));
    if (inst.waitTimeoutMs < 1000)
        inst.waitTimeoutMs += 1000;

    if (fginst.bits_per_channel != 8)
        return Cleanup(proc, inst, EHError::BitsPerChannel);

    int isColor = 0;
    if (!device.GetProperty(ECamProperty::IsColor, &isColor))
        return CameraFailure(proc, inst, "Error getting color flag from camera");
    // The colour space comes from the camera, so whatever the host asked for is replaced before
    // the test below.
    std::strcpy(fginst.color_space, isColor ? "rgb" : "gray");
    inst.channels = isColor ? 3 : 1;

    Kelvane::EImageFormat::ID format;
    if (SameName(fginst.color_space, "gray") || SameName(fginst.color_space, "raw")) {
        format = Kelvane::EImageFormat::RawProc;
        fginst.num_channels = 1;
    } else if (SameName(fginst.color_space, "rgb")) {
        format = Kelvane::EImageFormat::Rgb;
        fginst.num_channels = 3;
    } else {
        return Cleanup(proc, inst, EHError::ColorSpace);
    }
    if (!device.SetProperty(ECamProperty::ImageFormat, int(format)))
        return CameraFailure(proc, inst, "Error setting image format in camera");
    // 4 ms, or the nearest exposure the camera has.
    const double initialExposure = std::clamp(0.004, minExposure, maxExposure);
    if (!device.SetProperty(ECamProperty::Exposure, initialExposure))
        return CameraFailure(proc, inst, "Error setting initial exposure in camera");

    if (!GenericIsEmpty(fginst)) {
        PrintError("Wrong parameter input for Generic! No parameter supported!");
        return Cleanup(proc, inst, EHError::Parameter);
    }

    int fullWidth = 0, fullHeight = 0;
    if (!device.GetProperty(ECamProperty::PixelX, &fullWidth) ||
        !device.GetProperty(ECamProperty::PixelY, &fullHeight))
        return CameraFailure(proc, inst, "Error getting image proportions from camera");
    // Each axis accepts 1 or the full sensor size, and both mean full size. For a 1920-wide
    // sensor, 1920 or 1 pass, but 960 fails with Resolution. The host's fields are then set to the
    // full size.
    const Hlong horizontal = fginst.horizontal_resolution == fullWidth ? 1
                                                                      : fginst.horizontal_resolution;
    const Hlong vertical = fginst.vertical_resolution == fullHeight ? 1 : fginst.vertical_resolution;
    if (horizontal != 1 || vertical != 1)
        return Cleanup(proc, inst, EHError::Resolution);
    fginst.horizontal_resolution = fullWidth;
    fginst.vertical_resolution = fullHeight;

    // Tested so that no sum overflows, whatever the host passes: the start inside the sensor
    // first, then the size against what remains of it.
    if (fginst.start_col < 0 || fginst.start_row < 0 || fginst.start_col > fullWidth ||
        fginst.start_row > fullHeight)
        return Cleanup(proc, inst, EHError::ImagePart);
    // A width of 0 means the sensor width less the start column on both sides: 1920 wide with
    // start_col 100 gives 1720.
    if (fginst.image_width == 0)
        fginst.image_width = fullWidth - 2 * fginst.start_col;
    if (fginst.image_height == 0)
        fginst.image_height = fullHeight - 2 * fginst.start_row;
    // Continuing the example, 1720 is at most 1920 - 100 = 1820, so it passes. A start equal to
    // the full width with width 0 gives a negative width, which fails here.
    if (fginst.image_width < 1 || fginst.image_height < 1 ||
        fginst.image_width > fullWidth - fginst.start_col ||
        fginst.image_height > fullHeight - fginst.start_row)
        return Cleanup(proc, inst, EHError::ImagePart);
    inst.frameWidth = fullWidth;
    inst.frameHeight = fullHeight;
    inst.width = static_cast<int32_t>(fginst.image_width);
    inst.height = static_cast<int32_t>(fginst.image_height);
    inst.startColumn = static_cast<int32_t>(fginst.start_col);
    inst.startRow = static_cast<int32_t>(fginst.start_row);
    inst.bitsPerChannel = static_cast<int32_t>(fginst.bits_per_channel);

    // Bytes per frame are width × whole bytes per channel × channels × height. 640 × 1 × 3 × 480
    // gives 921600.
    const size_t bufferSize = size_t(inst.width) * ((inst.bitsPerChannel + 7) / 8) *
                              size_t(inst.channels) * size_t(inst.height);
    SBoard& board = *inst.board;
    // The board gets its buffers when it has none. An instance whose frame size differs from the
    // board's takes buffers of its own (ownBuffers); otherwise it shares the board's pointers.
    if (!board.frameBuffer[0]) {
        if (const Herror error = AllocateBuffers(proc, board.frameBuffer, bufferSize);
            error != EHError::Ok)
            return Cleanup(proc, inst, error);
        board.bufferSize = bufferSize;
    }
    if (board.bufferSize != bufferSize) {
        if (const Herror error = AllocateBuffers(proc, inst.frameBuffer, bufferSize);
            error != EHError::Ok)
            return Cleanup(proc, inst, error);
        inst.ownBuffers = true;
    } else {
        std::copy(std::begin(board.frameBuffer), std::end(board.frameBuffer), inst.frameBuffer);
    }
    inst.bufferIndex = 0;

    if (const Herror error = VT_HCALL(proc, HpThreadMutexInit(&inst.cancelMutex));
        error != EHError::Ok)
        return Cleanup(proc, inst, error);
    inst.cancelMutexInitialised = true;

    // The camera is given the record's address for OnFrame, so the record must stay in place while
    // the stream runs. CloseLocked stops the stream before clearing it.
    if (!device.RegisterCallback(&inst, &OnFrame))
        return CameraFailure(proc, inst, "Error registering callback function in Kelvane SDK");
    if (!device.SetProperty(ECamProperty::ImageTransferMode,
                            int(Kelvane::EImageTransferMode::Memory)))
        return CameraFailure(proc, inst, "Error setting image transfer mode");
    // The stream runs free from here on, with frames delivered into memory by the transfer mode
    // set above.
    inst.streaming = device.StartStream(Kelvane::ECamTriggerMode::FreeRun);
    if (!inst.streaming)
        return CameraFailure(proc, inst, "Error starting Kelvane stream");
    // Counted once nothing can fail, so that a failed open has no counts to take back.
    if (!inst.ownBuffers)
        ++board.bufferUsers;
    ++board.instances;
    ++state.openCount;
    // Opened last, so CInstanceUse admits users only to a fully built record.
    SetOpen(inst, true);
    return EHError::Ok;
}

// Closes an open instance record; a free one is left as it is.
Herror CloseLocked(Hproc_handle proc, SState& state, SInstance& inst)
{
    // Init relies on this early return to pass every slot through here, open or not.
    if (!inst.board)
        return EHError::Ok;
    // Closed to new uses; a grab waiting for a frame is woken and sees it. The frame mutex
    // orders the wake-up after any reset of the event by that grab.
    SetOpen(inst, false);
    if (inst.frameMutex && inst.event) {
        inst.frameMutex->Lock(-1);
        inst.event->Set();
        inst.frameMutex->Unlock();
    }
    {
        SGate& gate = *GateOf(&inst);
        std::unique_lock guard(gate.lock);
        // Blocks until every CInstanceUse on this record is gone. New ones are refused because
        // open is now false, so the wait ends once the current users finish.
        gate.idle.wait(guard, [&] { return gate.users == 0; });
    }

    inst.pending = false;
    if (inst.device) {
        // Only after the users are gone are the stream stopped and the device released, so no
        // admitted call still holds the device.
        inst.device->StopStream();
        inst.board->driver->ReleaseDevice(inst.device);
        inst.device = nullptr;
        inst.streaming = false;
    }
    inst.event.reset();
    SBoard& board = *inst.board;
    // Buffers of the record's own are freed. Shared board buffers are freed only by their last
    // user: with bufferUsers at 1 they are freed, bufferSize is set to 0, and the count drops to
    // 0.
    if (inst.ownBuffers) {
        FreeBuffers(proc, inst.frameBuffer);
        inst.ownBuffers = false;
    } else {
        if (board.bufferUsers == 1) {
            FreeBuffers(proc, board.frameBuffer);
            board.bufferSize = 0;
        }
        --board.bufferUsers;
    }
    std::fill(std::begin(inst.frameBuffer), std::end(inst.frameBuffer), nullptr);
    // A board still counted by other instances loses one count, and SetInstParam runs when one is
    // left. The last instance releases the driver and frees the board.
    if (board.instances > 1) {
        if (--board.instances == 1)
            SetInstParam();
    } else {
        if (board.driver)
            CameraApi().releaseDriver();
        Free(proc, inst.board);
    }
    inst.board = nullptr;
    if (inst.cancelMutexInitialised) {
        HpThreadMutexDestroy(&inst.cancelMutex);
        inst.cancelMutexInitialised = false;
    }
    --state.openCount;
    // The frame mutex is dropped last, after the wake-up above no longer needs it.
    inst.frameMutex.reset();
    return EHError::Ok;
}

} // namespace

// Made once: the first function creates a driver through the binding, the second releases one.
// Open and Info pair each creation with a release.
SCameraApi& CameraApi()
{
    static SCameraApi api{
        [] { return Kelvane::Binding::KelvaneApi().CreateDriver(); },
        [] { Kelvane::Binding::KelvaneApi().ReleaseDriver(); },
    };
    return api;
}

// at() throws std::out_of_range for an index outside 0 to kMaxInstances - 1.
SInstance& Instance(int index) { return State().instances.at(size_t(index)); }
FGClass* Class() { return State().cls; }

// Ok passes through. Any other result goes to HProcessErr with the call text, the line and the
// source name, and its answer is returned.
Herror Traced(Hproc_handle proc, const char* call, int line, Herror result)
{
    return result == EHError::Ok ? result : HProcessErr(proc, result, call, line, kSourceFile);
}

// Printed only while the host's HDoLowError flag is set.
void PrintError(const char* text)
{
    if (HDoLowError)
        IOPrintErrorMessage(text);
}

// With the host's memory tracing on, the checking allocator records the source name and line;
// otherwise the plain one is used.
Herror Allocate(Hproc_handle proc, size_t size, void** memory)
{
    return HTraceMemory ? VT_HCALL(proc, HXAllocMemCheck(proc, size, kSourceFile, __LINE__, memory))
                        : VT_HCALL(proc, HXAlloc(proc, size, memory));
}

// Null answers Ok without a host call, so callers may free slots that were never filled.
Herror Free(Hproc_handle proc, void* memory)
{
    if (!memory)
        return EHError::Ok;
    return HTraceMemory ? VT_HCALL(proc, HXFreeMemCheck(proc, memory, kSourceFile, __LINE__))
                        : VT_HCALL(proc, HXFree(proc, memory));
}

// Prepares the class record for the host: it closes whatever is still open, resets every instance
// record with its index, wires the entry points and sets the defaults. It runs under the state
// lock.
Herror Init(Hproc_handle proc, FGClass* cls)
{
    SState& state = State();
    std::lock_guard guard(state.lock);
    // Instances still open are closed first: the camera's thread writes into their records.
    for (SInstance& inst : state.instances)
        CloseLocked(proc, state, inst);
    // The stored index lets OpenRequest return the host's slot cls->instance[index] that matches
    // the record.
    for (int i = 0; i < kMaxInstances; ++i) {
        state.instances[size_t(i)] = SInstance{};
        state.instances[size_t(i)].index = i;
    }
    cls->version = 6;
    cls->available = true;
    cls->reserved = 0;
    cls->max_instances = kMaxInstances;
    cls->OpenRequest = &OpenRequest;
    cls->Open = &Open;
    cls->Close = &Close;
    cls->Grab = &Grab;
    cls->GrabStart = &Unsupported;
    cls->GrabAsync = &GrabAsync;
    cls->AsyncOff = &AsyncOff;
    cls->AsyncOn = &AsyncOn;
    cls->Info = &Info;
    cls->SetParam = &SetParam;
    cls->GetParam = &GetParam;
    cls->Unused12 = &NotImplemented;
    cls->Count13 = &CountZero;
    cls->Unused14 = &NotImplemented;
    cls->Unused15 = &NotImplemented;

    // Defaults: resolution 1 means full sensor size in OpenLocked, and the device "default"
    // becomes "0" there.
    FGInstance& d = cls->defaults;
    d = FGInstance{};
    d.horizontal_resolution = 1;
    d.vertical_resolution = 1;
    d.field = 4;
    d.bits_per_channel = 8;
    std::strcpy(d.color_space, "gray");
    d.gain = 1.0;
    std::strcpy(d.camera_type, "default");
    std::strcpy(d.device, "default");
    state.cls = cls;
    state.openCount = 0;
    return EHError::Ok;
}

// Hands out the first record without a board, and stores its address in gen_pointer so Open, Close
// and the parameter calls can find it. Null when every record is open, before Init, or if the lock
// throws.
FGInstance** OpenRequest(Hproc_handle, FGInstance* fginst)
{
    if (!fginst)
        return nullptr;
    SState& state = State();
    try {
        std::lock_guard guard(state.lock);
        if (state.openCount >= kMaxInstances || !state.cls)
            return nullptr;
        for (SInstance& inst : state.instances)
            if (!inst.board) {
                fginst->gen_pointer = &inst;
                return &state.cls->instance[inst.index];
            }
    } catch (...) {
    }
    return nullptr;
}

// A missing record answers Device. An open record is refused with InUse and left unchanged.
Herror Open(Hproc_handle proc, FGInstance* fginst)
{
    auto* inst = fginst ? static_cast<SInstance*>(fginst->gen_pointer) : nullptr;
    if (!inst)
        return EHError::Device;
    SState& state = State();
    try {
        std::lock_guard guard(state.lock);
        if (inst->board)
            return EHError::InUse;  // open already; it stays as it is
        // Exceptions escaping OpenLocked are printed by kind. Cleanup then takes back what was
        // made and answers Camera.
        try {
            return OpenLocked(proc, state, *inst, *fginst);
        } catch (const std::bad_alloc&) {
            PrintError("Out of memory opening the camera");
        } catch (const Kelvane::Binding::CBindError& error) {
            PrintError(error.what());
        } catch (...) {
            PrintError("Failed to create Kelvane SDK driver");
        }
        return Cleanup(proc, *inst, EHError::Camera);
    } catch (...) {
        return EHError::Camera;
    }
}

// A missing record answers Ok. A free record is left to CloseLocked, which also answers Ok.
Herror Close(Hproc_handle proc, FGInstance* fginst)
{
    auto* inst = fginst ? static_cast<SInstance*>(fginst->gen_pointer) : nullptr;
    if (!inst)
        return EHError::Ok;
    SState& state = State();
    try {
        std::lock_guard guard(state.lock);
        return CloseLocked(proc, state, *inst);
    } catch (...) {
        return EHError::Camera;
    }
}

// Admits a use only for a table record whose gate is open, and counts it. Otherwise m_pInstance
// stays null and the destructor does nothing.
CInstanceUse::CInstanceUse(SInstance* inst) : m_pInstance(nullptr)
{
    SGate* gate = GateOf(inst);
    if (!gate)
        return;
    std::lock_guard guard(gate->lock);
    if (gate->open) {
        ++gate->users;
        m_pInstance = inst;
    }
}

// The last user to leave wakes CloseLocked waiting on idle.
CInstanceUse::~CInstanceUse()
{
    if (!m_pInstance)
        return;
    SGate& gate = *GateOf(m_pInstance);
    std::lock_guard guard(gate.lock);
    if (--gate.users == 0)
        gate.idle.notify_all();
}

// Any pointer outside the table counts as closing.
bool Closing(const SInstance& inst)
{
    SGate* gate = GateOf(&inst);
    if (!gate)
        return true;
    std::lock_guard guard(gate->lock);
    return !gate->open;
}

int32_t OpenCount()
{
    std::lock_guard guard(State().lock);
    return State().openCount;
}

// Answers the driver of the first open record that has both a driver and a device, or null. Info
// uses it instead of creating a second driver.
Kelvane::IDriver* OpenInstanceDriver()
{
    std::lock_guard guard(State().lock);
    for (const SInstance& inst : State().instances)
        if (inst.board && inst.board->driver && inst.device)
            return inst.board->driver;
    return nullptr;
}

} // namespace Vt::Halcon::Acq
