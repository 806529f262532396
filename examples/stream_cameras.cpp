// Lists the cameras, opens the first one, streams a few frames and prints what arrived.
// Usage: kelvane_stream [frames [freerun|single|external [seconds]]]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/IDriver2.h"
#include "Vt/Kelvane/KelvaneApi.h"

using namespace Vt::Kelvane;

namespace {

struct SReceived
{
    std::mutex lock;
    std::condition_variable arrived;
    unsigned frames = 0;
};

EImageStatus::ID OnImage(void* context, unsigned width, unsigned height, unsigned pixelType,
                         unsigned dataType, void* data)
{
    auto* received = static_cast<SReceived*>(context);
    const std::lock_guard lock(received->lock);
    ++received->frames;
    std::printf("frame %u: %u x %u, pixel type 0x%X, data type %u, first byte %u\n",
                received->frames, width, height, pixelType, dataType,
                data != nullptr ? unsigned(*static_cast<unsigned char*>(data)) : 0u);
    received->arrived.notify_all();
    return EImageStatus::Processed;
}

int Fail(const char* what, EError::ID code)
{
    std::printf("%s failed: 0x%X %s\n", what, unsigned(code), GetErrorText(code));
    ReleaseDriver();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned wanted = argc > 1 ? unsigned(std::atoi(argv[1])) : 10;
    const char* modeName = argc > 2 ? argv[2] : "freerun";
    const auto timeout = std::chrono::duration<double>(argc > 3 ? std::atof(argv[3]) : 10.0);
    const ECamTriggerMode::ID mode = std::strcmp(modeName, "single") == 0 ? ECamTriggerMode::SoftwareSingle
                                     : std::strcmp(modeName, "external") == 0 ? ECamTriggerMode::External
                                                                               : ECamTriggerMode::FreeRun;

    IDriver* driver = CreateDriver();
    char version[16] = {};
    char* text = version;
    dynamic_cast<IDriver2*>(driver)->GetProperty(EDriverProperty::Version, &text, sizeof version);
    std::printf("camera API %s\n", version);
    driver->SetProperty(EDriverProperty::SharedGLContext, 0); // no display here
    driver->SetProperty(EDriverProperty::DiscoveryTimeout, timeout.count());
    driver->InitDriver();
    unsigned count = 0;
    if (!driver->DiscoverDevices(&count))
        return Fail("discovery", driver->GetLastError());
    std::printf("devices found: %u\n", count);

    IDevice* camera = nullptr;
    for (unsigned i = 0; i < count; ++i) {
        IDevice* device = driver->GetDevice(int(i));
        char name[128] = "?";
        char* nameText = name;
        if (device != nullptr)
            device->GetProperty(ECamProperty::Name, &nameText, int(sizeof name));
        std::printf("device %u: %s\n", i, device != nullptr ? name : "(no camera object)");
        if (camera == nullptr)
            camera = device;
    }
    if (camera == nullptr)
        return Fail("finding a camera", EError::DriverCameraNotFound);

    SReceived received;
    if (!camera->Open() || !camera->RegisterCallback(&received, &OnImage) ||
        !camera->StartStream(mode))
        return Fail("opening and starting the camera", camera->GetLastError());
    std::printf("streaming %u frames, trigger mode %s\n", wanted, modeName);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(received.lock);
    while (received.frames < wanted) {
        const unsigned before = received.frames;
        if (mode == ECamTriggerMode::SoftwareSingle) {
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
    std::printf("received %u of %u frames\n", got, wanted);
    return got == wanted ? 0 : 2;
}
