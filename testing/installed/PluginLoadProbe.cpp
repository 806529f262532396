// Built by the installed-package test, with the stand-in of the HALCON host's functions compiled in
// and exported, as the host's process has them. Loads the three installed plug-ins as their hosts
// do, each from the file the CMake package names, and makes the two that need no host functions
// reach a camera through the camera API they find from their own place: the framework plug-in
// discovers, the Cognex plug-in opens a video channel on the first camera. Prints what each did
// and the file the camera API was loaded from.
// Usage: plugin_probe FRAMEWORK_PLUGIN HALCON_INTERFACE COGNEX_PLUGIN
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Vt/Cognex/VideoChannel.h"
#include "Vt/Halcon/HalconContract.h"
#include "Vt/Imagora/IDeviceDriver.h"

namespace {

// The plug-in at path, never unloaded (the camera API's threads live on); null with the reason
// printed when it cannot be loaded.
void* Load(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        std::printf("cannot load %s: %s\n", path, dlerror());
    return library;
}

void Framework(const char* path)
{
    void* library = Load(path);
    auto create = library == nullptr ? nullptr
                                     : reinterpret_cast<Vt::Imagora::CreateDeviceDriverFunction>(
                                           dlsym(library, Vt::Imagora::kCreateDeviceDriver));
    if (create == nullptr)
        return;
    try {
        std::unique_ptr<Vt::Imagora::IDeviceDriver> driver(create());
        auto connectors = driver->GetDeviceConnectors();
        const int count = connectors.at(0)->DiscoverDevices();
        connectors.at(0)->Release();
        std::printf("framework plug-in: %d cameras\n", count);
    } catch (const std::exception& error) {
        std::printf("framework plug-in: %s\n", error.what());
    }
}

void Halcon(const char* path)
{
    using namespace Vt::Halcon;
    void* library = Load(path);
    auto init = library == nullptr ? nullptr : reinterpret_cast<FGInitFn>(dlsym(library, kFGInit));
    FGClass record{};
    if (init != nullptr)
        std::printf("HALCON interface: FGInit %s\n",
                    init(nullptr, &record) == EHError::Ok ? "done" : "failed");
}

void Cognex(const char* path)
{
    using namespace Vt::Cognex;
    void* library = Load(path);
    auto get = library == nullptr ? nullptr
                                  : reinterpret_cast<GetVideoChannelFunction>(
                                        dlsym(library, kGetVideoChannel));
    if (get == nullptr)
        return;
    char error[kTextSize] = {};
    SVideoChannel record{};
    record.size = sizeof record;
    if (get(error, 0, &record) != kSuccess) {
        std::printf("Cognex plug-in: %s\n", error);
        return;
    }
    std::printf("Cognex plug-in: %s, serial number %s\n", record.name, record.serialNumber);
    record.closeChannel(error, record.channel);
}

// The file the camera API was loaded from, as the process's mappings name it.
std::string CameraApiFile()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (const auto at = line.find('/'); at != std::string::npos &&
                                            line.ends_with("/libVt.Kelvane.API.2.0.so"))
            return line.substr(at);
    return "none";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: plugin_probe FRAMEWORK_PLUGIN HALCON_INTERFACE COGNEX_PLUGIN\n", stderr);
        return 2;
    }
    Framework(argv[1]);
    Halcon(argv[2]);
    Cognex(argv[3]);
    std::printf("camera API: %s\n", CameraApiFile().c_str());
    return 0;
}
