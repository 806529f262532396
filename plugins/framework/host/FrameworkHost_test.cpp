// The framework's side of the plug-in: loads libVt.Imagora.Orvel.2.10.so with dlopen, as the
// framework loads it, and drives it on the emulated cameras VT_EMULATED_CAMERAS lists.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/Camera/INativeDevice.h"
#include "Vt/Imagora/CameraException.h"
#include "Vt/Imagora/IDeviceDriver.h"
#include "Vt/Kelvane/ECamProperty.h"
#include "Vt/Testing/InProcessCamera.h"

namespace {

namespace fs = std::filesystem;
using Vt::Camera::EProperty;
using Vt::Camera::ETriggerMode;
using Vt::Camera::INativeDevice;
using Vt::Core::CVtArrayInt;
using Vt::Core::CVtString;

constexpr const char* kChildOption = "--discover-only";
constexpr int kFirstFrameMs = 60000;
constexpr size_t kLargeFramePixels = 1u << 20;
constexpr const char* kQ40Serial = "4000123";
constexpr const char* kInUse = "Camera is in use by another device object";

struct SStatus
{
    int source = 0;
    int message = 0;
    std::string name;
    std::string text;
    int value = 0;

    std::string ToString() const
    {
        std::ostringstream line;
        line << source << "|" << std::hex << message << std::dec << "|" << name << "|" << text
             << "|" << value;
        return line.str();
    }
};

// The plug-in, loaded as the framework loads it: by file, then its factory.
class CPlugin
{
public:
    explicit CPlugin(const std::string& path)
        : m_pLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_pLibrary)
            throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
        auto create = reinterpret_cast<Vt::Imagora::CreateDeviceDriverFunction>(
            dlsym(m_pLibrary, Vt::Imagora::kCreateDeviceDriver));
        if (!create)
            throw std::runtime_error("the plug-in has no factory");
        m_pDriver.reset(create());
        if (!m_pDriver)
            throw std::runtime_error("the factory made no driver");
        auto connectors = m_pDriver->GetDeviceConnectors();
        if (connectors.size() != 1)
            throw std::runtime_error("the driver offers other than one connector");
        m_pConnector = std::move(connectors.front());
        m_iToken = m_pConnector->AddStatusMessage(
            [this](Vt::Nubra::EStatusSource::ID source, Vt::Nubra::EStatusMessage::ID message,
                   const CVtString& name, const CVtString& text, int value) {
                m_vStatus.push_back({source, message, name.Str(), text.Str(), value});
            });
    }
    ~CPlugin()
    {
        m_pConnector.reset();
        m_pDriver.reset();
        dlclose(m_pLibrary);
    }

    Vt::Imagora::IDeviceDriver& Driver() { return *m_pDriver; }
    Vt::Imagora::IDeviceConnector& Connector() { return *m_pConnector; }
    // The status messages of the connector so far, taken.
    std::vector<SStatus> TakeStatus() { return std::exchange(m_vStatus, {}); }
    void Unsubscribe() { m_pConnector->RemoveStatusMessage(m_iToken); }

private:
    void* m_pLibrary;
    std::unique_ptr<Vt::Imagora::IDeviceDriver> m_pDriver;
    std::unique_ptr<Vt::Imagora::IDeviceConnector> m_pConnector;
    std::vector<SStatus> m_vStatus;
    int m_iToken = 0;
};

struct CDeviceDestroyer
{
    void operator()(INativeDevice* device) const { device->Destroy(); }
};
using DevicePtr = std::unique_ptr<INativeDevice, CDeviceDestroyer>;

void RecordStatus(Vt::Nubra::EStatusSource::ID source, Vt::Nubra::EStatusMessage::ID message,
                  const char* name, const char* text, int value, void* userData)
{
    static_cast<std::vector<SStatus>*>(userData)->push_back({source, message, name, text, value});
}

// The device's pending incidents, taken; the list is empty afterwards.
std::string Incidents(INativeDevice& device)
{
    return device.GetLastIncidentText().Str();
}

::testing::AssertionResult Refused(INativeDevice& device, bool result, const std::string& detail)
{
    const std::string text = Incidents(device);
    if (result)
        return ::testing::AssertionFailure() << "accepted; incidents: " << text;
    if (text.find(detail) == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << detail << "\" in: " << text;
    return ::testing::AssertionSuccess();
}

// The emulated frames: pixel (x, y) of frame s is (x + 3y + s) & 0xFF before processing, which
// corrects each column by its own noise table; so every column repeats after 256 lines, and
// consecutive pixels of a column differ from each other.
::testing::AssertionResult PatternIntact(const std::vector<char>& image, int width, int height)
{
    if (height <= 256)
        return ::testing::AssertionFailure() << "too few lines to check";
    size_t differing = 0;
    for (int y = 0; y + 256 < height; ++y)
        for (int x = 0; x < width; ++x)
            differing += image[size_t(y) * width + x] != image[size_t(y + 256) * width + x];
    if (differing != 0)
        return ::testing::AssertionFailure() << differing << " pixels break the pattern";
    return ::testing::AssertionSuccess();
}

// The names of this process's threads.
std::vector<std::string> Threads()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// The threads a driver of the camera API brings up (daemons, image core) and those of its
// cameras; the USB backends' and the GPU's threads live as long as the process.
std::vector<std::string> DriverThreads()
{
    std::vector<std::string> names = Threads();
    std::erase_if(names, [](const std::string& name) {
        return name.rfind("Vt", 0) != 0 || name.rfind("VtEmulated", 0) == 0;
    });
    return names;
}

// Waits until the device's incidents name text, for at most a minute.
::testing::AssertionResult IncidentArrives(INativeDevice& device, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstFrameMs);
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
        device.WaitForFrame(200);
        seen += Incidents(device);
        if (seen.find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no \"" << text << "\" in: " << seen;
}

class FrameworkHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pPlugin = std::make_unique<CPlugin>(VT_FRAMEWORK_PLUGIN);
        m_iCount = m_pPlugin->Connector().DiscoverDevices();
        ASSERT_EQ(m_iCount, 4);
    }
    void TearDown() override
    {
        m_mDevices.clear();
        if (m_pPlugin)
            m_pPlugin->Connector().Release();
        m_pPlugin.reset();
    }

    // A device per camera, initialised, by serial number.
    DevicePtr Create()
    {
        return DevicePtr(m_pPlugin->Driver().CreateNativeDevice(m_pPlugin->Connector()));
    }
    void InitialiseAll()
    {
        for (int i = 0; i < m_iCount; ++i) {
            DevicePtr device = Create();
            ASSERT_TRUE(device);
            device->SetStatusCallback(&RecordStatus, &m_vDeviceStatus);
            bool wrongType = true;
            ASSERT_TRUE(device->Initialize(i, true, wrongType)) << Incidents(*device);
            EXPECT_FALSE(wrongType);
            CVtString serial;
            ASSERT_TRUE(device->GetProperty(EProperty::SerialNumber, serial));
            EXPECT_EQ(Incidents(*device), "") << serial.Str();
            m_mIndices[serial.Str()] = i;
            m_mDevices[serial.Str()] = std::move(device);
        }
    }
    // Its full-sensor colour frames take long to process under the sanitizers: the Q40 is given a
    // small window through the camera API, as a configuration tool would give it. The plug-in
    // takes the size when its device opens.
    void UseSmallQ40Window()
    {
        ASSERT_TRUE(Vt::Testing::UseSmallWindow(m_mIndices.at(kQ40Serial)));
    }
    // count frames through DoCapture with rising counters and the pattern intact.
    void Capture(INativeDevice& device, int mode, int count)
    {
        SCOPED_TRACE(mode);
        int width = 0, height = 0;
        ASSERT_TRUE(device.GetProperty(EProperty::Width, width));
        ASSERT_TRUE(device.GetProperty(EProperty::Height, height));
        ASSERT_TRUE(device.SetProperty(EProperty::TriggerMode, mode)) << Incidents(device);
        ASSERT_TRUE(device.StartCapture()) << Incidents(device);
        EXPECT_TRUE(Refused(device, device.SetProperty(EProperty::TriggerMode, mode),
                            "Trigger mode cannot be set during capturing"));
        EXPECT_TRUE(Refused(device, device.SetProperty(EProperty::Width, 8),
                            "Width cannot be changed while capturing is active"));
        unsigned previous = 0;
        std::vector<char> image(size_t(width) * height, 0);
        for (int i = 0; i < count && !HasFailure(); ++i) {
            double time = 0;
            unsigned counter = 0;
            // DoCapture waits 3 s for a frame; a large frame may take longer to process on a
            // loaded machine, so such frames (and every first frame) are waited for as the
            // framework may, with a longer time-out.
            if (i == 0 || size_t(width) * height > kLargeFramePixels) {
                if (mode == ETriggerMode::Software) {
                    EXPECT_TRUE(device.Trigger());
                }
                EXPECT_TRUE(device.WaitForFrame(kFirstFrameMs)) << Incidents(device);
                EXPECT_TRUE(device.GetFrame(image.data(), time, counter)) << Incidents(device);
            } else {
                EXPECT_TRUE(device.DoCapture(image.data(), time, counter)) << Incidents(device);
            }
            EXPECT_GT(counter, previous);
            EXPECT_GT(time, 0.0);
            previous = counter;
            EXPECT_TRUE(PatternIntact(image, width, height));
        }
        ASSERT_TRUE(device.StopCapture()) << Incidents(device);
        float rate = 0;
        EXPECT_TRUE(device.GetProperty(EProperty::ActualFramerate, rate));
        EXPECT_GT(rate, 0.0f);
    }

    std::unique_ptr<CPlugin> m_pPlugin;
    int m_iCount = 0;
    std::vector<SStatus> m_vDeviceStatus;
    std::map<std::string, DevicePtr> m_mDevices;
    std::map<std::string, int> m_mIndices; // the camera API's index of each camera
};

TEST_F(FrameworkHost, DriverConnectorAndDiscoveryStatus)
{
    EXPECT_EQ(m_pPlugin->Driver().DriverName(), "Orvel");
    EXPECT_EQ(m_pPlugin->Driver().DriverType(), 1);
    m_pPlugin->Driver().Initialize();
    auto& connector = m_pPlugin->Connector();
    EXPECT_EQ(connector.Type(), 1);
    EXPECT_EQ(connector.ConnectorName(), "USBGigE");
    EXPECT_EQ(connector.DeviceCount(), 4);
    std::vector<std::string> status;
    for (const SStatus& message : m_pPlugin->TakeStatus())
        status.push_back(message.ToString());
    EXPECT_EQ(status, (std::vector<std::string>{
                          "3|10001|Orvel.USB-GigE|create Driver|0",
                          "3|10001|Orvel.USB-GigE|Checking DLL dependencies|0",
                          "3|10001|Orvel.USB-GigE|init Driver|0",
                          "3|10001|Orvel.USB-GigE|Success|1",
                          "3|10001|Orvel.USB-GigE|Enumerating devices|0",
                          "3|10001|Orvel.USB-GigE|Success|0",
                      }));
    connector.SetType(Vt::Imagora::EConnectorType::Unknown);
    EXPECT_EQ(m_pPlugin->Driver().CreateNativeDevice(connector), nullptr);
    connector.SetType(Vt::Imagora::EConnectorType::USBGigE);
    DevicePtr first = Create(), second = Create();
    EXPECT_TRUE(first && second && first != second);

    // Released, then discovered again on the same driver; without a handler attached the
    // status messages are dropped.
    m_pPlugin->Unsubscribe();
    connector.Release();
    EXPECT_EQ(connector.DiscoverDevices(), 4);
    EXPECT_TRUE(m_pPlugin->TakeStatus().empty());
    m_pPlugin->Driver().ReleaseDriver();
}

TEST_F(FrameworkHost, StatesBeforeInitialiseAndOpen)
{
    DevicePtr device = Create();
    int value = -1;
    EXPECT_TRUE(device->GetProperty(EProperty::IsCapturing, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(device->GetProperty(EProperty::TriggerMode, value)); // defined before any set
    EXPECT_EQ(value, ETriggerMode::Video);
    EXPECT_TRUE(Refused(*device, device->GetProperty(EProperty::IsColor, value),
                        "Camera has not been initialized"));
    EXPECT_TRUE(device->SetProperty(EProperty::TriggerMode, ETriggerMode::External));
    EXPECT_TRUE(Refused(*device, device->SetProperty(EProperty::TriggerMode, 0x400),
                        "Given trigger mode is not available"));
    EXPECT_TRUE(Refused(*device, device->StartCapture(), "Given size of image is 0 or negative"));
    EXPECT_EQ(device->GetLastIncident().Line(), -1);

    // An index without a camera fails initialisation; the device can still be destroyed.
    DevicePtr orphan = Create();
    bool wrongType = false;
    EXPECT_TRUE(Refused(*orphan, orphan->Initialize(m_iCount, true, wrongType),
                        "Error getting Camera"));
    EXPECT_TRUE(orphan->Initialize(0, true, wrongType)) << Incidents(*orphan);
    EXPECT_TRUE(Refused(*orphan, orphan->Initialize(0, true, wrongType),
                        "Camera is already initialized"));
    CVtString text;
    EXPECT_TRUE(orphan->GetProperty(EProperty::Name, text));
    EXPECT_GT(text.Size(), 0u);
    EXPECT_TRUE(Refused(*orphan, orphan->GetProperty(EProperty::ModelName, text),
                        "Camera has not been opened"));
    EXPECT_TRUE(orphan->Open());
    EXPECT_TRUE(Refused(*orphan, orphan->Open(), "Camera is already opened"));
    EXPECT_TRUE(Refused(*orphan, orphan->SuspendCapture(false),
                        "Camera capturing has already been unsuspended"));
}

TEST_F(FrameworkHost, EveryCameraEndToEnd)
{
    InitialiseAll();
    ASSERT_EQ(m_mDevices.size(), 4u);
    for (const SStatus& status : m_vDeviceStatus) {
        EXPECT_EQ(status.source, 2);
        EXPECT_EQ(status.message, 0x10001);
    }
    for (const char* text : {"Getting device name", "Success"})
        EXPECT_EQ(std::count_if(m_vDeviceStatus.begin(), m_vDeviceStatus.end(),
                                [&](const SStatus& s) { return s.text == text; }),
                  4)
            << text;

    for (auto& [serial, device] : m_mDevices) {
        SCOPED_TRACE(serial);
        const bool mono = serial == "700002";
        ASSERT_TRUE(device->Open()) << Incidents(*device);
        if (serial == kQ40Serial) {
            // Opened, it reports the full sensor; it streams the small window once opened again.
            int width = 0, height = 0;
            EXPECT_TRUE(device->GetProperty(EProperty::Width, width));
            EXPECT_TRUE(device->GetProperty(EProperty::Height, height));
            EXPECT_EQ(width, 7716);
            EXPECT_EQ(height, 5364);
            ASSERT_TRUE(device->Close()) << Incidents(*device);
            ASSERT_NO_FATAL_FAILURE(UseSmallQ40Window());
            ASSERT_TRUE(device->Open()) << Incidents(*device);
        }
        int pixelType = 0, dataType = 0, bytes = 0;
        ASSERT_TRUE(device->GetImageType(pixelType, dataType, bytes));
        EXPECT_EQ(pixelType, mono ? 0x1909 : 0x2004);
        EXPECT_EQ(dataType, 0x1401);
        EXPECT_EQ(bytes, 1);

        int value = -1;
        EXPECT_TRUE(device->GetProperty(EProperty::IsColor, value));
        EXPECT_EQ(value, mono ? 0 : 1);
        EXPECT_TRUE(device->GetProperty(EProperty::IsBayer, value));
        EXPECT_EQ(value, mono ? 0 : 1);
        EXPECT_TRUE(device->GetProperty(EProperty::BufferCount, value));
        EXPECT_EQ(value, 3);
        EXPECT_TRUE(device->GetProperty(EProperty::Group11Index1, value));
        EXPECT_EQ(value, 0);
        CVtString model;
        EXPECT_TRUE(device->GetProperty(EProperty::ModelName, model));
        EXPECT_EQ(model, mono ? "VT-M-A" : "VT-C-A");

        // Units: milliseconds against the camera's seconds (within the camera's quantisation).
        // A quarter of the range is long (minutes on the Q40) and the camera paces its frames
        // by it: the exposure it started with comes back before capturing.
        // The camera API's own values are read in process, in seconds and whole gain steps.
        Vt::Kelvane::IDevice& camera = Vt::Testing::InProcessCamera(m_mIndices.at(serial));
        float low = 0, high = 0, rate = 0, startExposure = 0;
        EXPECT_TRUE(device->GetProperty(EProperty::Exposure, startExposure));
        EXPECT_TRUE(device->GetPropertyRange(EProperty::Exposure, low, high));
        const float startWanted = std::clamp(10.0f, low, high); // 10 ms where the range has it
        EXPECT_NEAR(startExposure, startWanted, startWanted * 0.05f);
        const float exposureSet = low + (high - low) / 4;
        EXPECT_TRUE(device->SetProperty(EProperty::Exposure, exposureSet)) << Incidents(*device);
        float exposure = 0;
        EXPECT_TRUE(device->GetProperty(EProperty::Exposure, exposure));
        EXPECT_NEAR(exposure, exposureSet, exposureSet * 0.05f);
        double seconds = 0;
        EXPECT_TRUE(camera.GetProperty(Vt::Kelvane::ECamProperty::Exposure, &seconds));
        EXPECT_NEAR(seconds * 1000.0, exposure, exposure * 1e-4);
        EXPECT_TRUE(device->SetProperty(EProperty::Exposure, startExposure)) << Incidents(*device);
        float gain = 0;
        EXPECT_TRUE(device->GetPropertyRange(EProperty::Gain, low, high));
        EXPECT_EQ(low, 1.0f);
        EXPECT_GE(high, 3.0f);
        // Half steps round up (on the models that set a gain).
        const bool gainSettable = serial == kQ40Serial || serial == "1400001";
        for (const auto& [set, level] : {std::pair{1.5f, 2}, {2.49f, 2}, {2.5f, 3}, {1.0f, 1}}) {
            if (!gainSettable)
                break;
            EXPECT_TRUE(device->SetProperty(EProperty::Gain, set)) << Incidents(*device);
            int cameraLevel = -1;
            EXPECT_TRUE(camera.GetProperty(Vt::Kelvane::ECamProperty::GainLevel, &cameraLevel));
            EXPECT_EQ(cameraLevel, level) << set;
            EXPECT_TRUE(device->GetProperty(EProperty::Gain, gain));
            EXPECT_EQ(gain, float(level));
        }
        EXPECT_TRUE(device->GetPropertyRange(EProperty::Framerate, low, high));
        EXPECT_TRUE(device->GetProperty(EProperty::Framerate, rate));
        EXPECT_GE(rate, low);
        EXPECT_LE(rate, high);
        Incidents(*device);
        int lowRate = -1, highRate = -1;
        EXPECT_TRUE(device->GetPropertyRange(EProperty::Framerate, lowRate, highRate));
        EXPECT_GE(float(lowRate), low);
        EXPECT_LE(float(highRate), high);
        EXPECT_LE(lowRate, highRate);
        int width = 0, height = 0, minimum = -1, maximum = -1;
        EXPECT_TRUE(device->GetProperty(EProperty::Width, width));
        EXPECT_TRUE(device->GetProperty(EProperty::Height, height));
        EXPECT_TRUE(device->GetPropertyRange(EProperty::Width, minimum, maximum));
        EXPECT_EQ(minimum, width);
        EXPECT_EQ(maximum, width);
        EXPECT_TRUE(device->GetPropertyRange(EProperty::OffsetY, minimum, maximum));
        EXPECT_EQ(maximum, 0);
        CVtArrayInt modes;
        EXPECT_TRUE(device->GetPropertyRange(EProperty::TriggerMode, modes));
        EXPECT_EQ(modes.Length(), 3);
        EXPECT_EQ(Incidents(*device), "");

        const std::set<EProperty::ID> available = {
            EProperty::ModelName, EProperty::Temperature, EProperty::Exposure,
            EProperty::Framerate, EProperty::Gain,        EProperty::Width,
            EProperty::Height,    EProperty::TriggerMode, EProperty::BufferCount};
        for (EProperty::ID id : available)
            EXPECT_TRUE(device->IsPropertyAvailable(id)) << id;
        EXPECT_FALSE(device->IsPropertyAvailable(EProperty::OffsetX));

        // Refusals, each with its incident.
        EXPECT_TRUE(Refused(*device, device->GetProperty(EProperty::Temperature, rate),
                            "Error getting Temperature"));
        EXPECT_TRUE(Refused(*device, device->SetProperty(EProperty::Temperature, 1.0f),
                            "Temperature is read only"));
        EXPECT_TRUE(Refused(*device, device->SetProperty(EProperty::ActualFramerate, 1.0f),
                            "ActualFramerate is read only"));
        EXPECT_TRUE(Refused(*device, device->SetProperty(EProperty::Width, 8),
                            "Width is read only."));
        EXPECT_TRUE(Refused(*device, device->SetProperty(EProperty::IsBayer, 1),
                            "IsBayer is read only"));
        EXPECT_TRUE(Refused(*device, device->GetProperty(EProperty::OffsetX, value),
                            "Unknown property"));
        EXPECT_TRUE(Refused(*device, device->SetProperty(EProperty::Exposure, 1e6f),
                            "Error setting Exposure"));
        EXPECT_TRUE(Refused(*device, device->GetPropertyRange(EProperty::Gain, minimum, maximum),
                            "Unknown property"));

        for (const int mode : {ETriggerMode::Video, ETriggerMode::Software, ETriggerMode::External})
            Capture(*device, mode, 3);
        EXPECT_TRUE(device->Close()) << Incidents(*device);
    }
    m_mDevices.clear(); // destroyed: cameras closed and handed back
}

// Both bounds of the exposure range the plug-in reports are taken on every model, also where the
// camera takes only values between its bounds (Q7, Q14): the camera then runs the low bound
// itself and the high one or one step of the camera below it. What is read back lies in the
// range and is taken again.
TEST_F(FrameworkHost, ExposureBoundsAreTaken)
{
    using Vt::Kelvane::ECamProperty;
    InitialiseAll();
    for (const char* serial : {kQ40Serial, "700001", "1400001"}) {
        SCOPED_TRACE(serial);
        INativeDevice& device = *m_mDevices.at(serial);
        ASSERT_TRUE(device.Open()) << Incidents(device);
        // The camera API's own values, in seconds, of the camera the plug-in holds.
        Vt::Kelvane::IDevice& camera = Vt::Testing::InProcessCamera(m_mIndices.at(serial));
        double lowSeconds = 0, highSeconds = 0, step = 0;
        ASSERT_TRUE(camera.GetPropertyRange(ECamProperty::Exposure, &lowSeconds, &highSeconds));
        ASSERT_TRUE(camera.GetProperty(ECamProperty::ExposureStep, &step));
        ASSERT_GT(step, 0.0);
        float low = 0, high = 0;
        ASSERT_TRUE(device.GetPropertyRange(EProperty::Exposure, low, high)) << Incidents(device);
        for (const float bound : {low, high}) {
            SCOPED_TRACE(bound);
            EXPECT_TRUE(device.SetProperty(EProperty::Exposure, bound)) << Incidents(device);
            float exposure = 0;
            EXPECT_TRUE(device.GetProperty(EProperty::Exposure, exposure));
            EXPECT_GE(exposure, low);
            EXPECT_LE(exposure, high);
            if (bound == low) {
                EXPECT_EQ(exposure, low);
            } else {
                // Whole steps below the high bound, as the camera reads it, up to rounding.
                double seconds = 0;
                EXPECT_TRUE(camera.GetProperty(ECamProperty::Exposure, &seconds));
                EXPECT_FLOAT_EQ(exposure, static_cast<float>(seconds * 1000.0));
                const double below = (highSeconds - seconds) / step;
                EXPECT_TRUE(std::abs(below) < 1e-3 || std::abs(below - 1.0) < 1e-3)
                    << below << " steps below the high bound";
            }
            EXPECT_TRUE(device.SetProperty(EProperty::Exposure, exposure)) << Incidents(device);
        }
        EXPECT_TRUE(device.Close()) << Incidents(device);
    }
}

// Each device has its own trigger: a trigger of one camera is never used up by another's frame.
TEST_F(FrameworkHost, TwoCamerasAreTriggeredIndependently)
{
    InitialiseAll();
    INativeDevice& first = *m_mDevices.at("700001");
    INativeDevice& second = *m_mDevices.at("700002");
    for (INativeDevice* device : {&first, &second}) {
        ASSERT_TRUE(device->SetProperty(EProperty::TriggerMode, ETriggerMode::Software));
        ASSERT_TRUE(device->Open()) << Incidents(*device);
        ASSERT_TRUE(device->StartCapture()) << Incidents(*device);
    }
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(first.Trigger());
        ASSERT_TRUE(first.WaitForFrame(kFirstFrameMs)) << Incidents(first);
        // Both cameras stream all the while; the other one stored nothing.
        EXPECT_FALSE(second.WaitForFrame(300));
        EXPECT_NE(Incidents(second).find("No image available"), std::string::npos);
        std::vector<char> image(640 * 480);
        double time = 0;
        unsigned counter = 0;
        ASSERT_TRUE(first.GetFrame(image.data(), time, counter)) << Incidents(first);
        EXPECT_EQ(counter, unsigned(round + 1));
    }
    EXPECT_TRUE(second.StopCapture());
    EXPECT_TRUE(first.StopCapture());
}

// Destroying a capturing device stops it before its camera goes back to the driver.
TEST_F(FrameworkHost, DestroyDuringCapture)
{
    InitialiseAll();
    ASSERT_NO_FATAL_FAILURE(UseSmallQ40Window());
    for (auto& [serial, device] : m_mDevices) {
        ASSERT_TRUE(device->Open()) << Incidents(*device);
        ASSERT_TRUE(device->StartCapture()) << Incidents(*device);
        ASSERT_TRUE(device->WaitForFrame(kFirstFrameMs)) << Incidents(*device);
    }
    m_mDevices.clear();
    // The cameras went back: a new discovery finds them all again, ready to stream.
    EXPECT_EQ(m_pPlugin->Connector().DiscoverDevices(), 4);
    InitialiseAll();
    INativeDevice& device = *m_mDevices.at("1400001");
    ASSERT_TRUE(device.Open());
    ASSERT_TRUE(device.StartCapture());
    EXPECT_TRUE(device.WaitForFrame(kFirstFrameMs)) << Incidents(device);
}

// A camera is held by one device object at a time, and an index names the camera the last
// discovery listed there, whatever was handed back since.
TEST_F(FrameworkHost, OneDeviceObjectPerCamera)
{
    InitialiseAll();
    std::map<int, std::string> serials;
    for (const auto& [serial, index] : m_mIndices)
        serials[index] = serial;
    bool wrongType = false;
    for (const int index : {1, 3}) {
        DevicePtr second = Create();
        EXPECT_TRUE(Refused(*second, second->Initialize(index, true, wrongType), kInUse));
    } // the refused objects hand back nothing
    m_mDevices.erase(serials.at(0));
    for (const int index : {1, 2, 3}) {
        DevicePtr other = Create();
        EXPECT_TRUE(Refused(*other, other->Initialize(index, true, wrongType), kInUse)) << index;
    }
    DevicePtr other = Create();
    EXPECT_TRUE(Refused(*other, other->Initialize(0, true, wrongType), "Error getting Camera"));

    // The holders still stream (the in-process camera API's indices have moved on: the Q40,
    // whose full-size frames are slow, is left out).
    const int streaming = serials.at(1) != kQ40Serial ? 1 : 2;
    INativeDevice& holder = *m_mDevices.at(serials.at(streaming));
    ASSERT_TRUE(holder.Open()) << Incidents(holder);
    ASSERT_TRUE(holder.StartCapture()) << Incidents(holder);
    EXPECT_TRUE(holder.WaitForFrame(kFirstFrameMs)) << Incidents(holder);
    EXPECT_TRUE(holder.StopCapture());

    // A new discovery lists the handed-back camera again, at its place.
    EXPECT_EQ(m_pPlugin->Connector().DiscoverDevices(), 4);
    DevicePtr again = Create();
    ASSERT_TRUE(again->Initialize(0, true, wrongType)) << Incidents(*again);
    CVtString serial;
    ASSERT_TRUE(again->GetProperty(EProperty::SerialNumber, serial));
    EXPECT_EQ(serial.Str(), serials.at(0));
}

// Deleted through its virtual destructor, a device object hands its camera back as Destroy does.
TEST_F(FrameworkHost, DeletedCapturingDeviceHandsItsCameraBack)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(m_pPlugin->Connector().DiscoverDevices(), 4);
        }
        InitialiseAll();
        INativeDevice* device = m_mDevices.at("700001").release();
        m_mDevices.clear();
        ASSERT_TRUE(device->Open()) << Incidents(*device);
        ASSERT_TRUE(device->StartCapture()) << Incidents(*device);
        EXPECT_TRUE(device->WaitForFrame(kFirstFrameMs)) << Incidents(*device);
        delete device;
    }
}

// The ring keeps the three oldest frames it was handed; the fourth is dropped.
TEST_F(FrameworkHost, RingKeepsThreeFrames)
{
    InitialiseAll();
    INativeDevice& device = *m_mDevices.at("700001");
    // Software trigger without a trigger: the camera's own frames are all dropped.
    ASSERT_TRUE(device.SetProperty(EProperty::TriggerMode, ETriggerMode::Software));
    ASSERT_TRUE(device.Open()) << Incidents(device);
    int width = 0, height = 0;
    ASSERT_TRUE(device.GetProperty(EProperty::Width, width));
    ASSERT_TRUE(device.GetProperty(EProperty::Height, height));
    ASSERT_TRUE(device.StartCapture()) << Incidents(device);
    std::vector<unsigned char> frame(size_t(width) * height);
    for (unsigned char fill = 1; fill <= 4; ++fill) {
        std::fill(frame.begin(), frame.end(), fill);
        EXPECT_TRUE(device.DoSDKImageCallbackHandling(frame.data())) << Incidents(device);
    }
    std::vector<char> image(frame.size());
    unsigned previous = 0;
    for (char fill = 1; fill <= 3; ++fill) {
        double time = 0;
        unsigned counter = 0;
        ASSERT_TRUE(device.GetFrame(image.data(), time, counter)) << Incidents(device);
        EXPECT_EQ(std::count(image.begin(), image.end(), fill), ptrdiff_t(image.size()));
        EXPECT_GT(counter, previous);
        previous = counter;
    }
    double time = 0;
    unsigned counter = 0;
    EXPECT_TRUE(Refused(device, device.GetFrame(image.data(), time, counter),
                        "Image buffer is empty."));
    EXPECT_TRUE(device.StopCapture());
}

// A frame of another size than the device opened with is dropped with an incident.
TEST_F(FrameworkHost, FramesOfAnotherSizeAreDropped)
{
    InitialiseAll();
    INativeDevice& device = *m_mDevices.at(kQ40Serial);
    Vt::Kelvane::IDevice& camera = Vt::Testing::InProcessCamera(m_mIndices.at(kQ40Serial));
    const auto window = [&](int width, int height) {
        return camera.SetProperty(Vt::Kelvane::ECamProperty::ImageSize, width, height);
    };
    // Opened at the full sensor, streaming the small window; then opened at the small window,
    // streaming a larger one.
    const std::pair<int, int> streamed[] = {{Vt::Testing::kSmallWidth, Vt::Testing::kSmallHeight},
                                            {Vt::Testing::kSmallWidth + 12,
                                             Vt::Testing::kSmallHeight + 4}};
    for (const auto& [width, height] : streamed) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(device.Open()) << Incidents(device);
        ASSERT_TRUE(window(width, height));
        ASSERT_TRUE(device.StartCapture()) << Incidents(device);
        EXPECT_TRUE(IncidentArrives(device, "does not match the image of"));
        double time = 0;
        unsigned counter = 0;
        std::vector<char> image(size_t(width) * height);
        EXPECT_FALSE(device.GetFrame(image.data(), time, counter));
        EXPECT_TRUE(device.StopCapture());
        EXPECT_TRUE(device.Close());
        ASSERT_TRUE(window(Vt::Testing::kSmallWidth, Vt::Testing::kSmallHeight));
    }
}

// A stream the camera refuses to start fails the start, with the camera API's text.
TEST_F(FrameworkHost, RefusedStreamFailsTheStart)
{
    InitialiseAll();
    INativeDevice& device = *m_mDevices.at("700001");
    ASSERT_TRUE(device.Open()) << Incidents(device);
    Vt::Kelvane::IDevice& camera = Vt::Testing::InProcessCamera(m_mIndices.at("700001"));
    ASSERT_TRUE(camera.Close()); // behind the plug-in's back
    EXPECT_TRUE(Refused(device, device.StartCapture(),
                        Vt::Kelvane::Binding::KelvaneApi().GetErrorText(
                            Vt::Kelvane::EError::CameraNoValidHandle)));
    int capturing = -1;
    EXPECT_TRUE(device.GetProperty(EProperty::IsCapturing, capturing));
    EXPECT_EQ(capturing, 0);
}

// Every release gives the camera API's driver back: no frame is stored after it, and no thread
// of the driver or its cameras stays.
TEST(FrameworkHostCycles, ReleaseEndsEverythingTheDiscoveryStarted)
{
    CPlugin plugin(VT_FRAMEWORK_PLUGIN);
    size_t threads = 0;
    int first = 0; // where the camera was found: every discovery lists the cameras alike
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(plugin.Connector().DiscoverDevices(), 4);
        DevicePtr device;
        for (int index = first; index < 4 && !device; ++index) {
            DevicePtr candidate(plugin.Driver().CreateNativeDevice(plugin.Connector()));
            bool wrongType = false;
            CVtString serial;
            ASSERT_TRUE(candidate->Initialize(index, true, wrongType)) << Incidents(*candidate);
            ASSERT_TRUE(candidate->GetProperty(EProperty::SerialNumber, serial));
            if (serial == "700001") {
                device = std::move(candidate);
                first = index;
            }
        }
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->Open()) << Incidents(*device);
        int width = 0, height = 0;
        ASSERT_TRUE(device->GetProperty(EProperty::Width, width));
        ASSERT_TRUE(device->GetProperty(EProperty::Height, height));
        ASSERT_TRUE(device->StartCapture()) << Incidents(*device);
        ASSERT_TRUE(device->WaitForFrame(kFirstFrameMs)) << Incidents(*device);
        EXPECT_FALSE(DriverThreads().empty());
        plugin.Connector().Release();
        EXPECT_EQ(DriverThreads(), std::vector<std::string>{});
        if (cycle == 0)
            threads = Threads().size();
        EXPECT_EQ(Threads().size(), threads);
        // What was stored before stays; nothing comes after.
        std::vector<char> image(size_t(width) * height);
        double time = 0;
        unsigned counter = 0;
        while (device->GetFrame(image.data(), time, counter)) {
        }
        Incidents(*device);
        EXPECT_TRUE(Refused(*device, device->WaitForFrame(2000), "No image available"));
    } // destroyed after the release: the camera goes back to the driver it came from
    EXPECT_EQ(Threads().size(), threads);
}

// Without the camera API beside it the plug-in still loads, and discovery reports the missing
// library. Run in a child process whose library path lacks the camera API.
TEST(FrameworkHostAlone, MissingCameraApiLibrary)
{
    const fs::path folder =
        fs::temp_directory_path() / ("vt_framework_alone_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path plugin = folder / fs::path(VT_FRAMEWORK_PLUGIN).filename();
    fs::copy_file(VT_FRAMEWORK_PLUGIN, plugin, fs::copy_options::overwrite_existing);
    const std::string command = "env -u LD_LIBRARY_PATH '" +
                                fs::read_symlink("/proc/self/exe").string() + "' " +
                                kChildOption + " '" + plugin.string() + "'";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, child))
        output += buffer;
    EXPECT_EQ(pclose(child), 0);
    fs::remove_all(folder);
    const std::string missing = "Library 'libVt.Kelvane.API.2.0.so' is missing.";
    EXPECT_EQ(output, "3|10001|Orvel.USB-GigE|create Driver|0\n"
                      "3|10001|Orvel.USB-GigE|Checking DLL dependencies|0\n"
                      "3|10002|Orvel.USB-GigE|" + missing + "|1\n"
                      "CameraException: Error discovering devices: " + missing + "\n"
                      "DeviceCount: 0\n");
}

// The child of MissingCameraApiLibrary: one discovery, its status messages and its outcome.
int DiscoverOnly(const char* pluginPath)
{
    try {
        CPlugin plugin(pluginPath);
        try {
            plugin.Connector().DiscoverDevices();
            std::cout << "no exception\n";
        } catch (const Vt::Imagora::CameraException& error) {
            for (const SStatus& status : plugin.TakeStatus())
                std::cout << status.ToString() << "\n";
            std::cout << "CameraException: " << error.what() << "\n";
        }
        std::cout << "DeviceCount: " << plugin.Connector().DeviceCount() << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cout << "failed: " << error.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == kChildOption)
        return DiscoverOnly(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
