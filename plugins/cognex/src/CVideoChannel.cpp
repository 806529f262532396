#include "CVideoChannel.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vt::Cognex {

namespace {

using Kelvane::ECamProperty;
using Kelvane::ECamTriggerMode;
using Kelvane::EImageStatus;
using Kelvane::IDevice;
using Kelvane::IDriver;

constexpr const char* kCameraInUse = "Camera in use by another video channel";
constexpr int kRingSlots = 4;
constexpr int kFrameWaitMs = 10;
constexpr double kInitialExposure = 0.004;
// The camera API's text properties hold at most this many bytes and come without terminator.
constexpr int kMaxCameraText = 128;

// The routines running on an open channel, and whether its close has begun.
struct SChannelUse
{
    int running = 0;
    bool closing = false;
};

// The open channels of the process with their use, and the cameras they hold.
struct SOpenChannels
{
    std::mutex lock;
    std::condition_variable idle; // a closing channel's last routine returned
    std::map<const void*, SChannelUse> channels;
    std::set<const IDevice*> devices;
};

SOpenChannels& OpenChannels()
{
    static SOpenChannels open;
    return open;
}

// The entry of the open channel a host handle names; a closed, closing or foreign handle is
// refused. With the lock held.
SChannelUse& UseOf(SOpenChannels& open, void* handle)
{
    const auto found = open.channels.find(handle);
    if (found == open.channels.end() || found->second.closing)
        throw std::invalid_argument("Invalid channel handle");
    return found->second;
}

// A routine's use of the channel a host handle names, for the routine's whole run: checked and
// counted in one step, so that no close frees the channel under it.
class CChannelCall
{
public:
    explicit CChannelCall(void* handle)
    {
        SOpenChannels& open = OpenChannels();
        const std::lock_guard guard(open.lock);
        m_pxUse = &UseOf(open, handle);
        ++m_pxUse->running;
        m_pxChannel = static_cast<CVideoChannel*>(handle);
    }
    ~CChannelCall()
    {
        SOpenChannels& open = OpenChannels();
        const std::lock_guard guard(open.lock);
        if (--m_pxUse->running == 0 && m_pxUse->closing)
            open.idle.notify_all();
    }
    CChannelCall(const CChannelCall&) = delete;
    CChannelCall& operator=(const CChannelCall&) = delete;

    CVideoChannel* operator->() const { return m_pxChannel; }

private:
    SChannelUse* m_pxUse; // the entry stays until the channel is destroyed, after its close
    CVideoChannel* m_pxChannel;
};

// Begins the close of the channel a host handle names: no routine enters it from now on (a
// second close among them), a frame wait of one running is woken, and the channel is answered
// once every routine running on it has returned.
CVideoChannel& Closed(void* handle)
{
    SOpenChannels& open = OpenChannels();
    std::unique_lock guard(open.lock);
    SChannelUse& use = UseOf(open, handle);
    use.closing = true;
    auto& channel = *static_cast<CVideoChannel*>(handle);
    channel.WakeFrameWait();
    open.idle.wait(guard, [&] { return use.running == 0; });
    return channel;
}

template <class T> T& Required(T* argument)
{
    if (argument == nullptr)
        throw std::invalid_argument("Invalid argument: null pointer");
    return *argument;
}

// The channels of a frame's pixel type as the host receives them, 0 for a type it cannot take.
int HostChannels(EPixelType::ID pixel)
{
    switch (pixel) {
    case EPixelType::Luminance: return 1;
    case EPixelType::RGB: return 3;
    case EPixelType::RGBA: return 4;
    default: return 0;
    }
}

constexpr const char* kUnknownPixelType = "Error - Unknown pixel type";
constexpr const char* kUnsupportedDataType =
    "Error - Unsupported data type: the channel hands out 8 bits per channel";

// Why the host cannot take a frame of these types as the channel's format describes it (one
// byte per channel), or null when it can.
const char* Refusal(EPixelType::ID pixel, EDataType::ID data)
{
    if (HostChannels(pixel) == 0)
        return kUnknownPixelType;
    return data == EDataType::UByte ? nullptr : kUnsupportedDataType;
}

// Writes a "feature not found" style text; the feature name is host input, so it is inserted
// as data and cut to the buffer.
int FeatureError(char* errorText, const char* format, const char* feature)
{
    if (errorText != nullptr) {
        const int length = feature != nullptr ? static_cast<int>(strnlen(feature, kTextSize)) : 0;
        std::snprintf(errorText, kTextSize, format, length, feature != nullptr ? feature : "");
    }
    return kFailure;
}

// The routines the record carries. The channel keeps no feature: every feature routine answers
// that the feature does not exist.
int RoutineSetExposure(char* errorText, void* channel, const SExposureParameter* parameter)
{
    return Guarded(errorText, [&] {
        return CChannelCall(channel)->SetExposure(errorText, Required(parameter));
    });
}

int RoutineImageFormat(char* errorText, void* channel, SImageFormat* format, int* value)
{
    return Guarded(errorText, [&] {
        return CChannelCall(channel)->ImageFormat(errorText, Required(format), Required(value));
    });
}

int RoutinePoll(char* errorText, void* channel, int* status)
{
    return Guarded(errorText, [&] { return CChannelCall(channel)->Poll(Required(status)); });
}

int RoutineGetFrame(char* errorText, void* channel, void* destination, int* status)
{
    return Guarded(errorText, [&] {
        return CChannelCall(channel)->GetFrame(errorText, destination, Required(status));
    });
}

int RoutineStartAcquisition(char* errorText, void* channel)
{
    return Guarded(errorText, [&] { return CChannelCall(channel)->StartAcquisition(errorText); });
}

int RoutineStopAcquisition(char* errorText, void* channel)
{
    return Guarded(errorText, [&] { return CChannelCall(channel)->StopAcquisition(); });
}

int RoutineExecuteCommand(char* errorText, void* channel, const char* feature)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return FeatureError(errorText, "Feature %.*s not found.", feature);
    });
}

int RoutineGetFeatureValue(char* errorText, void* channel, const char* feature, char*)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return FeatureError(errorText, "Feature %.*s not found.", feature);
    });
}

int RoutineSetFeatureValue(char* errorText, void* channel, const char* feature, const char*)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return FeatureError(errorText, "Feature %.*s not found.", feature);
    });
}

int RoutineFeatureName(char* errorText, void* channel, int, char*)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return kFailure; // no index lies below the feature count 0
    });
}

int RoutineFeatureType(char* errorText, void* channel, const char* feature, int*)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return FeatureError(errorText, "Feature %.*s Not Found", feature);
    });
}

int RoutineEnumEntry(char* errorText, void* channel, const char* feature, int, char*)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return FeatureError(errorText, "Feature %.*s Not Found", feature);
    });
}

int RoutineFeatureAttribute(char* errorText, void* channel, const char* feature, int, char*)
{
    return Guarded(errorText, [&] {
        const CChannelCall call(channel);
        return FeatureError(errorText, "Feature %.*s Not Found", feature);
    });
}

int RoutineCloseChannel(char* errorText, void* channel)
{
    return Guarded(errorText, [&] {
        delete &Closed(channel); // made by OpenVideoChannel for the host
        return kSuccess;
    });
}

// Writes value into record's field when the field lies wholly within the record's declared size.
template <class T> void Store(SVideoChannel& record, T SVideoChannel::*field, const T& value)
{
    auto* const base = reinterpret_cast<unsigned char*>(&record);
    auto* const target = reinterpret_cast<unsigned char*>(&(record.*field));
    const size_t end = static_cast<size_t>(target - base) + sizeof(T);
    if (end <= record.size)
        std::memcpy(target, &value, sizeof(T));
}

void StoreText(SVideoChannel& record, char (SVideoChannel::*field)[kTextSize],
               std::string_view text)
{
    char buffer[kTextSize];
    WriteText(buffer, text);
    auto* const base = reinterpret_cast<unsigned char*>(&record);
    auto* const target = reinterpret_cast<unsigned char*>(record.*field);
    if (static_cast<size_t>(target - base) + kTextSize <= record.size)
        std::memcpy(target, buffer, kTextSize);
}

// A text property of the camera; lengthProperty gives its length plus 1.
bool ReadText(IDevice& device, ECamProperty::ID property, ECamProperty::ID lengthProperty,
              std::string& text)
{
    int length = 0;
    if (!device.GetProperty(lengthProperty, &length))
        return false;
    const int size = std::clamp(length, 1, kMaxCameraText);
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0'); // the API adds no terminator
    char* data = buffer.data();
    if (!device.GetProperty(property, &data, size))
        return false;
    text.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(size)));
    return true;
}

} // namespace

void WriteText(char* buffer, std::string_view text) noexcept
{
    if (buffer == nullptr)
        return;
    const size_t length = std::min(text.size(), kTextSize - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

CVideoChannel::CVideoChannel(IDevice& device, IDriver* driver, ErrorTextFunction errorText)
    : m_xDevice(device), m_pxDriver(driver), m_pfnErrorText(errorText)
{
    SOpenChannels& open = OpenChannels();
    const std::lock_guard guard(open.lock);
    m_bHoldsCamera = open.devices.insert(&device).second;
    if (m_bHoldsCamera)
        open.channels.emplace(this, SChannelUse{});
}

CVideoChannel::~CVideoChannel()
{
    if (!m_bHoldsCamera)
        return;
    try {
        m_xDevice.StopStream(); // no callback runs once it returned
        m_pxLoop.reset();
        // Handed back and forgotten in one step, so that no other channel takes the camera
        // in between.
        SOpenChannels& open = OpenChannels();
        const std::lock_guard guard(open.lock);
        open.channels.erase(this);
        if (m_pxDriver != nullptr)
            m_pxDriver->ReleaseDevice(&m_xDevice);
        open.devices.erase(&m_xDevice);
    } catch (...) {
        // The channel ends regardless; nothing may reach the host.
    }
}

void CVideoChannel::StoreRoutines(SVideoChannel& record)
{
    Store(record, &SVideoChannel::channel, static_cast<void*>(this));
    Store(record, &SVideoChannel::setExposure, &RoutineSetExposure);
    Store(record, &SVideoChannel::imageFormat, &RoutineImageFormat);
    Store(record, &SVideoChannel::poll, &RoutinePoll);
    Store(record, &SVideoChannel::getFrame, &RoutineGetFrame);
    Store(record, &SVideoChannel::startAcquisition, &RoutineStartAcquisition);
    Store(record, &SVideoChannel::stopAcquisition, &RoutineStopAcquisition);
    Store(record, &SVideoChannel::executeCommand, &RoutineExecuteCommand);
    Store(record, &SVideoChannel::getFeatureValue, &RoutineGetFeatureValue);
    Store(record, &SVideoChannel::setFeatureValue, &RoutineSetFeatureValue);
    if (record.size <= kExtendedAbove)
        return;
    Store(record, &SVideoChannel::featureName, &RoutineFeatureName);
    Store(record, &SVideoChannel::featureType, &RoutineFeatureType);
    Store(record, &SVideoChannel::enumEntry, &RoutineEnumEntry);
    Store(record, &SVideoChannel::featureAttribute, &RoutineFeatureAttribute);
    Store(record, &SVideoChannel::closeChannel, &RoutineCloseChannel);
}

int CVideoChannel::CameraError(char* errorText)
{
    WriteText(errorText, m_pfnErrorText(m_xDevice.GetLastError()));
    return kFailure;
}

int CVideoChannel::SetExposure(char* errorText, const SExposureParameter& parameter)
{
    if (!m_xDevice.SetProperty(ECamProperty::Exposure, parameter.seconds))
        return CameraError(errorText);
    return kSuccess;
}

int CVideoChannel::ImageFormat(char* errorText, SImageFormat& format, int& value)
{
    value = 0;
    format.width = format.height = format.pitch = 0;
    format.colorFormat = EColorFormat::Monochrome;
    CVtImage* image = m_pxLoop ? m_pxLoop->FirstUsed() : nullptr;
    if (image == nullptr)
        return kSuccess;
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image->GetType(&pixel, &data);
    if (const char* refusal = Refusal(pixel, data)) {
        WriteText(errorText, refusal);
        return kFailure;
    }
    image->GetSize(&format.width, &format.height);
    format.pitch = format.width;
    format.colorFormat =
        HostChannels(pixel) == 1 ? EColorFormat::Monochrome : EColorFormat::Color;
    return kSuccess;
}

int CVideoChannel::Poll(int& status)
{
    status = m_hEvent.Wait(kFrameWaitMs) ? EFrameStatus::Ready : EFrameStatus::NoFrameInTime;
    return kSuccess;
}

int CVideoChannel::GetFrame(char* errorText, void* destination, int& status)
{
    if (!m_hEvent.Wait(kFrameWaitMs)) {
        status = EFrameStatus::NoFrameInTime;
        return kSuccess;
    }
    CVtImage* image = m_pxLoop ? m_pxLoop->FirstUsed() : nullptr;
    if (image == nullptr) {
        status = EFrameStatus::RingEmpty;
        return kSuccess;
    }
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image->GetType(&pixel, &data);
    const char* refusal = Refusal(pixel, data);
    if (refusal == nullptr && destination == nullptr)
        refusal = "Invalid argument: null pointer";
    if (refusal != nullptr) {
        m_pxLoop->UnlockFirstUsed(); // a frame the host cannot take is dropped
        status = EFrameStatus::RingEmpty;
        WriteText(errorText, refusal);
        return kFailure;
    }
    const int channels = HostChannels(pixel);
    int width = 0, height = 0;
    image->GetSize(&width, &height);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const auto* source = static_cast<const unsigned char*>(image->GetDataPtr());
    auto* target = static_cast<unsigned char*>(destination);
    if (channels == 1) {
        std::memcpy(target, source, pixels);
    } else {
        // Red, green and blue planes; alpha is dropped.
        for (size_t i = 0; i < pixels; ++i, source += channels) {
            target[i] = source[0];
            target[pixels + i] = source[1];
            target[2 * pixels + i] = source[2];
        }
    }
    m_pxLoop->UnlockFirstUsed();
    m_hEvent.Reset();
    status = EFrameStatus::Ready;
    return kSuccess;
}

int CVideoChannel::StartAcquisition(char* errorText)
{
    if (m_pxLoop) {
        WriteText(errorText, "Acquisition is running already");
        return kFailure;
    }
    m_hEvent.Reset();
    auto loop = std::make_unique<CImageLoop>();
    loop->Create(kRingSlots);
    m_pxLoop = std::move(loop);
    const char* failure = nullptr;
    try {
        if (!m_xDevice.RegisterCallback(this, &OnFrame))
            failure = "Error registering camera image callback";
        else if (!m_xDevice.StartStream(ECamTriggerMode::FreeRun))
            failure = "Error starting camera stream";
    } catch (...) {
        StopAcquisition(); // whatever began ends before the ring goes
        throw;
    }
    if (failure != nullptr) {
        m_pxLoop.reset(); // the stream never ran, so no callback uses the ring
        WriteText(errorText, failure);
        return kFailure;
    }
    return kSuccess;
}

int CVideoChannel::StopAcquisition()
{
    m_xDevice.StopStream();
    m_hEvent.Reset();
    m_pxLoop.reset();
    return kSuccess;
}

EImageStatus::ID CVideoChannel::OnFrame(void* context, unsigned width, unsigned height,
                                        unsigned pixelType, unsigned dataType, void* data) noexcept
{
    try {
        auto& channel = *static_cast<CVideoChannel*>(context);
        CImageLoop* loop = channel.m_pxLoop.get();
        // Filled first, then marked used, so the host never sees a slot being filled; a full
        // ring drops the frame.
        CVtImage* slot = loop != nullptr ? loop->FirstFree() : nullptr;
        if (slot != nullptr && data != nullptr && width <= INT_MAX && height <= INT_MAX &&
            slot->Create(static_cast<int>(width), static_cast<int>(height),
                         static_cast<EPixelType::ID>(pixelType),
                         static_cast<EDataType::ID>(dataType), data))
            loop->LockFirstFree();
        channel.m_hEvent.Set();
    } catch (...) {
        // The frame is lost; nothing may reach the camera API's thread.
    }
    return EImageStatus::Processed;
}

int OpenVideoChannel(char* errorText, IDriver& driver, int deviceNumber, SVideoChannel& record,
                     ErrorTextFunction errorTextOf)
{
    if (record.size < offsetof(SVideoChannel, name)) {
        WriteText(errorText, "Video-channel record too small");
        return kFailure;
    }
    unsigned count = 0;
    if (!driver.DiscoverDevices(&count)) {
        WriteText(errorText, errorTextOf(driver.GetLastError()));
        return kFailure;
    }
    if (deviceNumber < 0 || static_cast<unsigned>(deviceNumber) >= count) {
        WriteText(errorText, "deviceNum out of range");
        return kFailure;
    }
    IDevice* device = driver.GetDevice(deviceNumber);
    if (device == nullptr) {
        WriteText(errorText, errorTextOf(driver.GetLastError()));
        return kFailure;
    }
    // From here the channel owns the device: a failure hands it back.
    auto channel = std::make_unique<CVideoChannel>(*device, &driver, errorTextOf);
    if (!channel->HoldsCamera()) {
        WriteText(errorText, kCameraInUse);
        return kFailure;
    }
    if (!device->Open())
        return channel->CameraError(errorText);
    // Frames in host memory, colour or monochrome as the camera is.
    int color = 0;
    if (!device->GetProperty(ECamProperty::IsColor, &color) ||
        !device->SetProperty(ECamProperty::ImageTransferMode,
                             static_cast<int>(Kelvane::EImageTransferMode::Memory)) ||
        !device->SetProperty(ECamProperty::ImageFormat,
                             static_cast<int>(color == 0 ? Kelvane::EImageFormat::RawProc
                                                         : Kelvane::EImageFormat::Rgb)))
        return channel->CameraError(errorText);
    double minimum = 0, maximum = 0, exposure = 0;
    if (!device->GetPropertyRange(ECamProperty::Exposure, &minimum, &maximum))
        return channel->CameraError(errorText);
    // The initial exposure, or the nearest one the camera has; a camera that refuses it keeps
    // its own. The record says which.
    if (!device->SetProperty(ECamProperty::Exposure,
                             std::clamp(kInitialExposure, minimum, std::max(minimum, maximum))))
        device->GetLastError();
    int width = 0, height = 0;
    std::string name, serial;
    if (!device->GetProperty(ECamProperty::Exposure, &exposure) ||
        !device->GetProperty(ECamProperty::PixelY, &height) ||
        !device->GetProperty(ECamProperty::PixelX, &width) ||
        !ReadText(*device, ECamProperty::Name, ECamProperty::NameLength, name) ||
        !ReadText(*device, ECamProperty::SerialNumber, ECamProperty::SerialNumberLength, serial))
        return channel->CameraError(errorText);
    Store(record, &SVideoChannel::minimumExposure, minimum);
    Store(record, &SVideoChannel::exposure, exposure);
    Store(record, &SVideoChannel::height, static_cast<int32_t>(height));
    Store(record, &SVideoChannel::width, static_cast<int32_t>(width));
    StoreText(record, &SVideoChannel::name, name);
    StoreText(record, &SVideoChannel::serialNumber, serial);
    channel.release()->StoreRoutines(record); // the host ends it with the close routine
    return kSuccess;
}

} // namespace Vt::Cognex
