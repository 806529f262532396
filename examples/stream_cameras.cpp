// Lists the cameras, opens one, streams a few frames and prints what arrived.
// Usage: kelvane_stream [--camera INDEX|SERIAL] [frames [freerun|single|external [seconds]]]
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
#include <string>
#include <vector>

#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/IDriver2.h"
#include "Vt/Kelvane/KelvaneApi.h"

using namespace Vt::Kelvane;
using Vt::Interop::Runtime28::EDataType;
using Vt::Interop::Runtime28::EPixelType;

namespace {

constexpr const char* kUsage =
    "Usage: kelvane_stream [--camera INDEX|SERIAL] [frames [freerun|single|external [seconds]]]\n"
    "Lists the cameras found, streams one of them and prints the frames that arrive.\n"
    "  --camera  the camera to stream: its index in the list, else its serial number\n"
    "            (default: the first camera)\n"
    "  frames    how many frames to receive, at least 1 (default 10)\n"
    "  mode      the trigger mode: freerun (default), single or external\n"
    "  seconds   how long to wait for cameras and for the frames, above 0 (default 10)\n"
    "Exit status: 0 when all frames arrived, 1 on a failure or fewer frames, 2 on bad arguments.\n";

struct SArguments
{
    std::string camera; // index or serial number; empty: the first camera
    unsigned frames = 10;
    ECamTriggerMode::ID mode = ECamTriggerMode::FreeRun;
    const char* modeName = "freerun";
    double seconds = 10.0;
};

// Whether text begins with a number ("-3", "-1.5x"): such an argument is a wrong value, not an
// option.
bool StartsWithNumber(const char* text)
{
    char* end = nullptr;
    std::strtod(text, &end);
    return end != text;
}

// The arguments, or none (with the fault written to standard error) when they are not valid.
std::optional<SArguments> ParseArguments(int argc, char** argv)
{
    const auto refuse = [](const char* format, const char* value) {
        std::fprintf(stderr, "kelvane_stream: ");
        std::fprintf(stderr, format, value);
        std::fputc('\n', stderr);
        return std::nullopt;
    };
    SArguments arguments;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--camera") == 0) {
            if (i + 1 == argc || argv[i + 1][0] == '\0')
                return refuse("%s needs a camera index or serial number", argv[i]);
            arguments.camera = argv[++i];
        } else if (argv[i][0] == '-' && !StartsWithNumber(argv[i])) {
            return refuse("unknown option %s", argv[i]);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() > 3)
        return refuse("too many arguments, from \"%s\" on", positional[3]);
    if (positional.size() > 0) {
        const char* text = positional[0];
        char* end = nullptr;
        const unsigned long frames = std::strtoul(text, &end, 10);
        if (text[0] < '0' || text[0] > '9' || *end != '\0' || frames == 0 || frames > 1000000)
            return refuse("frames \"%s\" is not a whole number from 1 to 1000000", text);
        arguments.frames = static_cast<unsigned>(frames);
    }
    if (positional.size() > 1) {
        static constexpr struct
        {
            const char* name;
            ECamTriggerMode::ID mode;
        } kModes[] = {{"freerun", ECamTriggerMode::FreeRun},
                      {"single", ECamTriggerMode::SoftwareSingle},
                      {"external", ECamTriggerMode::External}};
        const auto* mode = std::find_if(std::begin(kModes), std::end(kModes), [&](const auto& m) {
            return std::strcmp(m.name, positional[1]) == 0;
        });
        if (mode == std::end(kModes))
            return refuse("mode \"%s\" is not freerun, single or external", positional[1]);
        arguments.mode = mode->mode;
        arguments.modeName = mode->name;
    }
    if (positional.size() > 2) {
        const char* text = positional[2];
        char* end = nullptr;
        arguments.seconds = std::strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(arguments.seconds) ||
            arguments.seconds <= 0.0 || arguments.seconds > 86400.0)
            return refuse("seconds \"%s\" is not a number above 0 up to 86400", text);
    }
    return arguments;
}

const char* PixelTypeName(unsigned type)
{
    switch (type) {
    case EPixelType::RGB: return "RGB";
    case EPixelType::RGBA: return "RGBA";
    case EPixelType::Luminance: return "Luminance";
    case EPixelType::LuminanceAlpha: return "LuminanceAlpha";
    case EPixelType::BGR: return "BGR";
    case EPixelType::BGRA: return "BGRA";
    case EPixelType::BayerRG: return "BayerRG";
    case EPixelType::BayerBG: return "BayerBG";
    case EPixelType::BayerGR: return "BayerGR";
    case EPixelType::BayerGB: return "BayerGB";
    default: return "unknown";
    }
}

const char* DataTypeName(unsigned type)
{
    switch (type) {
    case EDataType::Byte: return "Byte";
    case EDataType::UByte: return "UByte";
    case EDataType::Short: return "Short";
    case EDataType::UShort: return "UShort";
    case EDataType::Int: return "Int";
    case EDataType::UInt: return "UInt";
    case EDataType::Float: return "Float";
    case EDataType::Double: return "Double";
    default: return "unknown";
    }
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
    std::printf("frame %u: %u x %u, %s %s, first byte %u\n", received->frames, width, height,
                PixelTypeName(pixelType), DataTypeName(dataType),
                data != nullptr ? unsigned(*static_cast<unsigned char*>(data)) : 0u);
    received->arrived.notify_all();
    return EImageStatus::Processed;
}

// The camera API's log file: <data>/Veltano GmbH/KelvaneApi.1.0/KelvaneAPI.1.0.log, where <data>
// is XDG_DATA_HOME, else ~/.local/share (a folder that is not absolute counts as unset).
std::string LogFile()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string folder = "~/.local/share";
    if (data != nullptr && data[0] == '/')
        folder = data;
    else if (home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.local/share";
    return folder + "/Veltano GmbH/KelvaneApi.1.0/KelvaneAPI.1.0.log";
}

// What to check when no camera could be had, by the code that says why; empty for other codes
// (the camera API's log names the device and the cause). seconds: the time the search had.
std::string FindingHint(EError::ID code, double seconds)
{
    switch (code) {
    case EError::CameraNoValidHandle: // the system refused access to the camera
        return "install the udev rule 60-vt-kelvane.rules (lib/udev/rules.d of the install), "
               "reload udev and join the group plugdev";
    case EError::DriverDiscoveryTimeout: { // the search had not ended, whatever it would find
        char text[128];
        std::snprintf(text, sizeof text,
                      "the search for cameras did not end within %g s; give it more seconds",
                      seconds);
        return text;
    }
    case EError::DriverNoValidHandle: // nothing of the vendor id was found
        if (const char* emulated = std::getenv("VT_EMULATED_CAMERAS"); emulated && *emulated)
            return "check VT_EMULATED_CAMERAS: MODEL:SERIAL[:mono] entries separated by commas, "
                   "models Q40, Q7 and Q14; the camera API's log " + LogFile() +
                   " names every entry it skipped";
        return "set VT_USB_VENDOR_ID (in the environment or when the library is configured) to "
               "the camera maker's USB vendor id";
    default:
        return {};
    }
}

int Fail(const char* what, EError::ID code, const std::string& hint = {})
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s failed: 0x%X %s\n", what, unsigned(code), GetErrorText(code));
    if (!hint.empty())
        std::fprintf(stderr, "hint: %s\n", hint.c_str());
    ReleaseDriver();
    return 1;
}

// A text property of an opened camera; "?" when it cannot be read.
std::string Text(IDevice* camera, ECamProperty::ID id)
{
    char text[128] = "?";
    char* buffer = text;
    if (!camera->GetProperty(id, &buffer, int(sizeof text)))
        return "?";
    return text;
}

// An opened camera's model as the camera API reports it (its camera type), marked when it is
// mono.
std::string Model(IDevice* camera)
{
    static constexpr struct
    {
        int type;
        const char* model;
    } kModels[] = {{5, "Q7"}, {12, "Q14"}, {42, "Q40"}};
    int type = 0, mono = 0;
    camera->GetProperty(ECamProperty::CameraType, &type);
    const auto* known = std::find_if(std::begin(kModels), std::end(kModels),
                                     [&](const auto& m) { return m.type == type; });
    std::string model = known != std::end(kModels) ? known->model : "type " + std::to_string(type);
    if (camera->GetProperty(ECamProperty::IsMono, &mono) && mono != 0)
        model += " mono";
    return model;
}

// A camera of the list, opened to learn its model and serial number.
struct SCamera
{
    unsigned index = 0;
    IDevice* device = nullptr;
    std::string model, serial;
};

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
        return Fail("discovery", code, FindingHint(code, arguments->seconds));
    }
    std::printf("devices found: %u\n", count);

    // A camera's model and serial number are known once it is open. Without a camera, the last
    // reason a device gave.
    std::vector<SCamera> cameras;
    EError::ID reason = EError::DriverNoValidHandle; // "No camera detected."
    for (unsigned i = 0; i < count; ++i) {
        IDevice* device = driver->GetDevice(int(i));
        const EError::ID code = device == nullptr ? driver->GetLastError() : EError::NoError;
        if (device == nullptr || !device->Open()) {
            const EError::ID why = device != nullptr ? device->GetLastError() : code;
            if (why != EError::NoError)
                reason = why;
            std::fflush(stdout);
            std::fprintf(stderr, "device %u: %s\n", i,
                         why != EError::NoError ? GetErrorText(why) : "not a camera this library drives");
            continue;
        }
        cameras.push_back({i, device, Model(device), Text(device, ECamProperty::SerialNumber)});
        std::printf("camera %u: %s, serial number %s\n", i, cameras.back().model.c_str(),
                    cameras.back().serial.c_str());
    }
    if (cameras.empty())
        return Fail("finding a camera", reason, FindingHint(reason, arguments->seconds));
    // Without a choice the first camera; else the one at that index, else the one with that
    // serial number, so that every camera can be chosen by its index.
    auto chosen = std::find_if(cameras.begin(), cameras.end(), [&](const SCamera& c) {
        return arguments->camera.empty() || arguments->camera == std::to_string(c.index);
    });
    if (chosen == cameras.end())
        chosen = std::find_if(cameras.begin(), cameras.end(),
                              [&](const SCamera& c) { return arguments->camera == c.serial; });
    for (const SCamera& other : cameras)
        if (other.device != (chosen != cameras.end() ? chosen->device : nullptr))
            other.device->Close();
    if (chosen == cameras.end()) {
        std::fprintf(stderr, "kelvane_stream: no camera with index or serial number \"%s\"\n",
                     arguments->camera.c_str());
        ReleaseDriver();
        return 1;
    }
    IDevice* camera = chosen->device;
    std::printf("camera: %s\nserial number: %s\n", chosen->model.c_str(), chosen->serial.c_str());

    SReceived received;
    received.wanted = arguments->frames;
    std::printf("streaming %u frame%s, trigger mode %s\n", arguments->frames,
                arguments->frames == 1 ? "" : "s", arguments->modeName);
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
    for (const SCamera& each : cameras)
        driver->ReleaseDevice(each.device);
    ReleaseDriver();
    std::printf("received %u of %u frames\n", got, arguments->frames);
    return got == arguments->frames ? 0 : 1;
}
