// Lists the cameras, opens the first one, streams a few frames and prints what arrived.
// Usage: kelvane_stream [frames [freerun|single|external [seconds]]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>

#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/IDriver2.h"
#include "Vt/Kelvane/KelvaneApi.h"

using namespace Vt::Kelvane;

namespace {

constexpr const char* kUsage =
    "Usage: kelvane_stream [frames [freerun|single|external [seconds]]]\n"
    "Streams the first camera found and prints the frames that arrive.\n"
    "  frames   how many frames to receive, at least 1 (default 10)\n"
    "  mode     the trigger mode: freerun (default), single or external\n"
    "  seconds  how long to wait for cameras and for the frames (default 10)\n"
    "Exit status: 0 when all frames arrived, 1 on a failure or fewer frames, 2 on bad arguments.\n";

struct SArguments
{
    unsigned frames = 10;
    ECamTriggerMode::ID mode = ECamTriggerMode::FreeRun;
    const char* modeName = "freerun";
    double seconds = 10.0;
};

// The arguments, or none when they are not valid.
std::optional<SArguments> ParseArguments(int argc, char** argv)
{
    SArguments arguments;
    if (argc > 4)
        return std::nullopt;
    if (argc > 1) {
        char* end = nullptr;
        const unsigned long frames = std::strtoul(argv[1], &end, 10);
        if (argv[1][0] < '0' || argv[1][0] > '9' || *end != '\0' || frames == 0 ||
            frames > 1000000)
            return std::nullopt;
        arguments.frames = static_cast<unsigned>(frames);
    }
    if (argc > 2) {
        static constexpr struct
        {
            const char* name;
            ECamTriggerMode::ID mode;
        } kModes[] = {{"freerun", ECamTriggerMode::FreeRun},
                      {"single", ECamTriggerMode::SoftwareSingle},
                      {"external", ECamTriggerMode::External}};
        const auto* mode = std::find_if(std::begin(kModes), std::end(kModes), [&](const auto& m) {
            return std::strcmp(m.name, argv[2]) == 0;
        });
        if (mode == std::end(kModes))
            return std::nullopt;
        arguments.mode = mode->mode;
        arguments.modeName = mode->name;
    }
    if (argc > 3) {
        char* end = nullptr;
        arguments.seconds = std::strtod(argv[3], &end);
        if (end == argv[3] || *end != '\0' || !std::isfinite(arguments.seconds) ||
            arguments.seconds < 0.0 || arguments.seconds > 86400.0)
            return std::nullopt;
    }
    return arguments;
}

struct SReceived
{
    std::mutex lock;
    std::condition_variable arrived;
    unsigned wanted = 0;
    unsigned frames = 0;
};

EImageStatus::ID OnImage(void* context, unsigned width, unsigned height, unsigned pixelType,
                         unsigned dataType, void* data)
{
    auto* received = static_cast<SReceived*>(context);
    const std::lock_guard lock(received->lock);
    if (received->frames == received->wanted)
        return EImageStatus::Processed; // more than asked for, until the stream stops
    ++received->frames;
    std::printf("frame %u: %u x %u, pixel type 0x%X, data type %u, first byte %u\n",
                received->frames, width, height, pixelType, dataType,
                data != nullptr ? unsigned(*static_cast<unsigned char*>(data)) : 0u);
    received->arrived.notify_all();
    return EImageStatus::Processed;
}

// What to check when no camera could be had, by the code that says why; null for other codes
// (the camera API's log names the device and the cause).
const char* FindingHint(EError::ID code)
{
    switch (code) {
    case EError::CameraNoValidHandle: // the system refused access to the camera
        return "install the udev rule 60-vt-kelvane.rules (lib/udev/rules.d of the install), "
               "reload udev and join the group plugdev";
    case EError::DriverNoValidHandle: // nothing of the vendor id was found
    case EError::DriverDiscoveryTimeout:
        return "set VT_USB_VENDOR_ID (in the environment or when the library is configured) to "
               "the camera maker's USB vendor id";
    default:
        return nullptr;
    }
}

int Fail(const char* what, EError::ID code, const char* hint = nullptr)
{
    std::printf("%s failed: 0x%X %s\n", what, unsigned(code), GetErrorText(code));
    if (hint != nullptr)
        std::printf("hint: %s\n", hint);
    ReleaseDriver();
    return 1;
}

// A text property of an opened camera; "?" when it cannot be read.
void PrintText(IDevice* camera, const char* label, ECamProperty::ID id)
{
    char text[128] = "?";
    char* buffer = text;
    if (!camera->GetProperty(id, &buffer, int(sizeof text)))
        std::strcpy(text, "?");
    std::printf("%s: %s\n", label, text);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::optional<SArguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto timeout = std::chrono::duration<double>(arguments->seconds);

    IDriver* driver = CreateDriver();
    char version[16] = {};
    char* text = version;
    dynamic_cast<IDriver2*>(driver)->GetProperty(EDriverProperty::Version, &text, sizeof version);
    std::printf("camera API %s\n", version);
    driver->SetProperty(EDriverProperty::SharedGLContext, 0); // no display here
    driver->SetProperty(EDriverProperty::DiscoveryTimeout, timeout.count());
    driver->InitDriver();
    unsigned count = 0;
    if (!driver->DiscoverDevices(&count)) {
        const EError::ID code = driver->GetLastError();
        return Fail("discovery", code, FindingHint(code));
    }
    std::printf("devices found: %u\n", count);

    // A camera's name is known once it is open. Without a camera, the last reason a device gave.
    IDevice* camera = nullptr;
    EError::ID reason = EError::DriverNoValidHandle; // "No camera detected."
    for (unsigned i = 0; i < count; ++i) {
        IDevice* device = driver->GetDevice(int(i));
        if (device != nullptr) {
            std::printf("device %u\n", i);
            camera = camera != nullptr ? camera : device;
            continue;
        }
        const EError::ID code = driver->GetLastError();
        if (code != EError::NoError)
            reason = code;
        std::printf("device %u: %s\n", i,
                    code != EError::NoError ? GetErrorText(code) : "(no camera object)");
    }
    if (camera == nullptr)
        return Fail("finding a camera", reason, FindingHint(reason));

    SReceived received;
    received.wanted = arguments->frames;
    if (!camera->Open())
        return Fail("opening the camera", camera->GetLastError());
    PrintText(camera, "camera", ECamProperty::Name);
    PrintText(camera, "serial number", ECamProperty::SerialNumber);
    std::printf("streaming %u frames, trigger mode %s\n", arguments->frames, arguments->modeName);
    std::fflush(stdout); // before the frames, which the library's thread prints
    if (!camera->RegisterCallback(&received, &OnImage) || !camera->StartStream(arguments->mode))
        return Fail("starting the camera", camera->GetLastError());

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(received.lock);
    while (received.frames < received.wanted) {
        const unsigned before = received.frames;
        if (arguments->mode == ECamTriggerMode::SoftwareSingle) {
            lock.unlock();
            camera->SoftwareTrigger();
            lock.lock();
        }
        if (!received.arrived.wait_until(lock, deadline, [&] { return received.frames > before; }))
            break;
    }
    const unsigned got = received.frames;
    lock.unlock();

    camera->StopStream();
    camera->Close();
    driver->ReleaseDevice(camera);
    ReleaseDriver();
    std::printf("received %u of %u frames\n", got, arguments->frames);
    return got == arguments->frames ? 0 : 1;
}
