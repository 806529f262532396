// End to end through the exported driver: an emulated camera streams, the image core processes
// its frames on the GPU and delivers them in host memory or as textures of the library's context.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "STimingPolicy.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/EImageTransferMode.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "Vt/Testing/CCollected.h"
#include "Vt/Testing/DriverCamera.h"
#include "Vt/Testing/ErrorCodes.h"
#include "Vt/Testing/ShortPauses.h"
#include "device/IDeviceExtended.h"
#include "device/SProcessingSettings.h"
#include "usb/emulated/CEmulatedBus.h"
#include "usb/emulated/CEmulatedCamera.h"
#include "usb/emulated/CEmulatedModel.h"
#include "usb/emulated/CQ40Model.h"
#include "usb/emulated/CQ7Q14Model.h"
#include "usb/emulated/EepromImage.h"

namespace Vt::Kelvane::Testing {
namespace {

using namespace std::chrono_literals;
using Ref = CGpuReference;
using P = ECamProperty;

constexpr char kSerial[] = "SN-GPU";
constexpr int kWaitMs = 30000;

// The camera's frame s: pixel (x, y) is (x + 3y + s) & 0xFF as its mosaic site gives it at
// brightness (the Q40's sensor response).
SPlane EmulatedFrame(int width, int height, int s, const Emulated::SMosaicBrightness& brightness)
{
    SPlane plane(width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.At(x, y) = brightness.At(uint32_t(x), uint32_t(y))
                                 .Scale(uint32_t(x + 3 * y + s) & 0xFF, 0xFF) /
                             255.0;
    return plane;
}

// The largest and the mean difference of actual from expected, in units of 8 bits.
std::pair<double, double> Differences(const SPlane& expected, const SPlane& actual)
{
    if (expected.values.empty() || expected.values.size() != actual.values.size())
        return {1e9, 1e9};
    double worst = 0, sum = 0;
    for (size_t i = 0; i < expected.values.size(); ++i) {
        const double d = std::abs(Ref::Quantise(expected.values[i], 8) - actual.values[i]) * 255;
        worst = std::max(worst, d);
        sum += d;
    }
    return {worst, sum / double(expected.values.size())};
}

// The camera frame whose processed image (references, by frame) lies closest to actual, when
// no value is off by more than one unit; else -1. Frames next to it in the ramp lie about one
// unit off.
int MatchingFrame(const std::vector<SPlane>& references, const SPlane& actual)
{
    int best = -1;
    double bestMean = 1e9;
    for (int s = 0; s < int(references.size()); ++s) {
        const auto [worst, mean] = Differences(references[size_t(s)], actual);
        if (worst <= 1.0 + 1e-3 && mean < bestMean) {
            best = s;
            bestMean = mean;
        }
    }
    return best;
}

// The plane with border pixels left out at each edge.
SPlane Inner(const SPlane& plane, int border)
{
    SPlane inner(std::max(plane.width - 2 * border, 0), std::max(plane.height - 2 * border, 0),
                 plane.channels);
    for (int y = 0; y < inner.height; ++y)
        for (int x = 0; x < inner.width; ++x)
            for (int c = 0; c < plane.channels; ++c)
                inner.At(x, y, c) = plane.At(x + border, y + border, c);
    return inner;
}

// The mean red, green and blue of an RGB plane in 0..255, border pixels left out at each edge.
std::array<double, 3> ChannelMeans(const SPlane& plane, int border)
{
    const SPlane inner = Inner(plane, border);
    std::array<double, 3> means{};
    for (int y = 0; y < inner.height; ++y)
        for (int x = 0; x < inner.width; ++x)
            for (int c = 0; c < 3; ++c)
                means[size_t(c)] += inner.At(x, y, c) * 255;
    for (double& mean : means)
        mean /= double(inner.width) * inner.height;
    return means;
}

// What the image callback received, frame by frame. In texture transfer mode the texture is
// read while the callback waits, through a context of the test's own on another thread: the
// library's context stays current on its processing thread.
struct SImage
{
    unsigned width = 0, height = 0, pixel = 0, data = 0;
    SPlane plane;
    std::vector<uint16_t> wide; // the values of a one-channel 16-bit image
};

class CSink : public Vt::Testing::CCollected<SImage>
{
public:
    static EImageStatus::ID Callback(void* context, unsigned width, unsigned height, unsigned pixel,
                                     unsigned data, void* pixels)
    {
        auto& self = *static_cast<CSink*>(context);
        SImage image{width, height, pixel, data, {}, {}};
        if (data == EDataType::UByte) {
            image.plane =
                SPlane(int(width), int(height), int(GetChannelCount(EPixelType::ID(pixel))));
            for (size_t i = 0; i < image.plane.values.size(); ++i)
                image.plane.values[i] = static_cast<const uint8_t*>(pixels)[i] / 255.0;
        } else if (data == EDataType::UShort && GetChannelCount(EPixelType::ID(pixel)) == 1) {
            const auto* values = static_cast<const uint16_t*>(pixels);
            image.wide.assign(values, values + size_t(width) * height);
        } else if (self.m_fnReadTexture && width == 1 && height == 1) {
            image.plane = self.m_fnReadTexture(*static_cast<const uint32_t*>(pixels));
        }
        self.Add(std::move(image));
        return EImageStatus::Processed;
    }

    bool WaitFor(size_t count) { return CCollected::WaitFor(count, 30s); }
    // Waits for an image that satisfies wanted; answers it, or an empty image after 30 s.
    SImage WaitForImage(const std::function<bool(const SImage&)>& wanted)
    {
        return CCollected::WaitFor(wanted, 30s).value_or(SImage{});
    }
    std::vector<SImage> Images() { return Items(); }

    std::function<SPlane(uint32_t texture)> m_fnReadTexture; // set before streaming
};

// Reads RGB textures of the library's context on its own thread, through a context that
// shares with it.
class CTextureReader
{
public:
    CTextureReader(EGLDisplay display, EGLContext share)
        : m_xThread([this, display, share] { _Run(display, share); })
    {
    }
    ~CTextureReader()
    {
        {
            const std::lock_guard lock(m_xLock);
            m_bEnd = true;
        }
        m_xChanged.notify_all();
        m_xThread.join();
    }
    CTextureReader(const CTextureReader&) = delete;
    CTextureReader& operator=(const CTextureReader&) = delete;

    // The texture's level 0 as RGB bytes; an empty plane when it cannot be read.
    SPlane Read(uint32_t texture)
    {
        std::unique_lock lock(m_xLock);
        m_uiTexture = texture;
        m_bDone = false;
        m_xChanged.notify_all();
        m_xChanged.wait_for(lock, 30s, [&] { return m_bDone; });
        return m_xPlane;
    }

private:
    void _Run(EGLDisplay display, EGLContext share)
    {
        CClientContext context(display, share);
        const bool current = context.MakeCurrent();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        std::unique_lock lock(m_xLock);
        for (;;) {
            m_xChanged.wait(lock, [&] { return m_bEnd || m_uiTexture != 0; });
            if (m_bEnd)
                return;
            m_xPlane = {};
            GLint width = 0, height = 0;
            if (current) {
                glBindTexture(GL_TEXTURE_2D, m_uiTexture);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
                std::vector<uint8_t> texels(size_t(width) * size_t(height) * 3);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
                glBindTexture(GL_TEXTURE_2D, 0);
                if (glGetError() == GL_NO_ERROR && !texels.empty()) {
                    m_xPlane = SPlane(width, height, 3);
                    for (size_t i = 0; i < texels.size(); ++i)
                        m_xPlane.values[i] = texels[i] / 255.0;
                }
            }
            m_uiTexture = 0;
            m_bDone = true;
            m_xChanged.notify_all();
        }
    }

    std::mutex m_xLock;
    std::condition_variable m_xChanged;
    uint32_t m_uiTexture = 0;
    bool m_bDone = false;
    bool m_bEnd = false;
    SPlane m_xPlane;
    std::thread m_xThread; // last: starts once the members above exist
};

// The driver of this process over an emulated camera on the process's emulated bus.
class GpuStreaming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VT_REQUIRE_EGL();
        SetTimingPolicy(Vt::Testing::ShortPauses(m_xSaved));
    }
    void TearDown() override
    {
        ReleaseDriver();
        for (const auto& camera : {m_pCamera, m_pSecondCamera})
            if (camera)
                Emulated::CEmulatedBus::Process().Detach(camera);
        SetTimingPolicy(m_xSaved);
    }

    // A Q7 of 96 x 48 pixels: its window starts at column 4. Its FPN tables correct by up to
    // about 40 units, so that their removal shows.
    static std::unique_ptr<Emulated::IEmulatedModel> SmallQ7()
    {
        Emulated::SQ7Q14Config config;
        config.pixelX = 96;
        config.pixelY = 52;
        config.fpgaConfigured = true;
        config.eeprom = Emulated::BlankEeprom();
        Emulated::PutCamConfig(
            &config.eeprom, Emulated::MakeCamConfig("Q7", kSerial, config.pixelX, config.pixelY));
        Emulated::SFPNBlob fpn = Emulated::RampFPNBlob(config.pixelX);
        fpn.minimumA = -20.0f;
        fpn.maximumA = 20.0f;
        fpn.minimumB = 0.0f;
        fpn.maximumB = 40.0f;
        Emulated::PutFPNArea(&config.eeprom, Emulated::BuildFPNBlob(fpn));
        return std::make_unique<Emulated::CQ7Q14Model>(kSerial, config);
    }

    // Attaches model, discovers it through the driver (sharing its context or not) and opens it.
    IDevice* OpenCamera(std::unique_ptr<Emulated::IEmulatedModel> model, bool shared = true)
    {
        m_pCamera = std::make_shared<Emulated::CEmulatedCamera>(std::move(model), kSerial);
        IDevice* device = Vt::Testing::OpenThroughDriver(m_pCamera, shared);
        m_pDriver = CreateDriver();
        return device;
    }

    // Sets what the camera delivers: images of format, in transfer mode.
    static bool Deliver(IDevice& camera, EImageFormat::ID format,
                        EImageTransferMode::ID mode = EImageTransferMode::Memory)
    {
        return camera.SetProperty(P::ImageFormat, int(format)) &&
               camera.SetProperty(P::ImageTransferMode, int(mode));
    }

    // For tests that tell frames apart by their image. The camera's pattern repeats every 256
    // frames, and the emulated camera goes on sending at its frame rate: while the first frame
    // is processed (the GPU programs are built then) a loaded machine lets it run past frame
    // 256, whose image equals frame 0's. Stopped after 256 frames, the camera sends
    // no two equal images. Its last frames may then wait in the core's loop for a new-image
    // signal that never comes (one frame per signal), so such a test waits for two images.
    void SendDistinctFramesOnly()
    {
        m_pCamera->WithModel([](Emulated::IEmulatedModel& model) {
            dynamic_cast<Emulated::CEmulatedModel&>(model).SetFrameLimit(256);
        });
    }

    // Streams until sink holds count images, then stops.
    static void Stream(IDevice& camera, CSink& sink, size_t count)
    {
        ASSERT_TRUE(camera.RegisterCallback(&sink, &CSink::Callback));
        ASSERT_TRUE(camera.StartStream(ECamTriggerMode::FreeRun));
        EXPECT_TRUE(sink.WaitFor(count));
        EXPECT_TRUE(camera.StopStream());
    }

    // The Q7's processing: FPN removal with its own tables, then demosaic, cut to its window.
    static std::function<SPlane(const SPlane&)> Q7Reference(IDevice& camera)
    {
        std::vector<float> slope, offset;
        EXPECT_TRUE(dynamic_cast<IDeviceExtended&>(camera).GetFPNData(&slope, &offset));
        return [slope, offset](const SPlane& frame) {
            const SPlane corrected = Ref::Quantised(Ref::Fpn(frame, offset, slope), 8);
            const SPlane rgb = Ref::Jgt09(corrected, {1, 1, 1}, nullptr);
            return Window(rgb, 4, 0, frame.width, frame.height);
        };
    }

    // Every image matches a frame of the camera (taken at brightness), and no frame comes twice.
    static void ExpectFrames(const std::vector<SPlane>& planes,
                             const std::function<SPlane(const SPlane&)>& reference, int width,
                             int height, const Emulated::SMosaicBrightness& brightness = {})
    {
        std::vector<SPlane> references;
        for (int s = 0; s < 256; ++s)
            references.push_back(reference(EmulatedFrame(width, height, s, brightness)));
        std::vector<int> seen;
        for (const SPlane& plane : planes) {
            const int s = MatchingFrame(references, plane);
            EXPECT_GE(s, 0) << "an image that is no processed frame of the camera";
            EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0) << "frame " << s << " twice";
            seen.push_back(s);
        }
    }

    // The driver's camera on the emulated camera's device path, or null.
    IDevice* DeviceOn(const Emulated::CEmulatedCamera& camera, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            IDevice* device = m_pDriver->GetDevice(int(i));
            if (device != nullptr && camera.Info().devicePath ==
                                         dynamic_cast<IDeviceExtended&>(*device).GetDevicePath())
                return device;
        }
        return nullptr;
    }

    const STimingPolicy m_xSaved = GetTimingPolicy();
    std::shared_ptr<Emulated::CEmulatedCamera> m_pCamera;
    std::shared_ptr<Emulated::CEmulatedCamera> m_pSecondCamera; // for tests of two cameras
    IDriver* m_pDriver = nullptr;
};

TEST_F(GpuStreaming, MemoryModeDeliversProcessedRgbOfTheWindow)
{
    IDevice* camera = OpenCamera(SmallQ7());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Rgb));
    CSink sink;
    SendDistinctFramesOnly();
    Stream(*camera, sink, 2);

    std::vector<SPlane> planes;
    for (const SImage& image : sink.Images()) {
        EXPECT_EQ(image.width, 92u);
        EXPECT_EQ(image.height, 48u);
        EXPECT_EQ(image.pixel, unsigned(EPixelType::RGB));
        EXPECT_EQ(image.data, unsigned(EDataType::UByte));
        planes.push_back(image.plane);
    }
    ExpectFrames(planes, Q7Reference(*camera), 96, 48);
}

TEST_F(GpuStreaming, TextureModeHandsOverTexturesOfTheSharedContext)
{
    IDevice* camera = OpenCamera(SmallQ7());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Rgb, EImageTransferMode::Texture));
    void* context = nullptr;
    void* display = nullptr;
    ASSERT_TRUE(camera->GetProperty(P::GLContext, &context));
    ASSERT_TRUE(camera->GetProperty(P::GLDeviceContext, &display));
    const auto eglContext = static_cast<EGLContext>(*static_cast<void**>(context));
    const auto eglDisplay = static_cast<EGLDisplay>(*static_cast<void**>(display));
    ASSERT_NE(eglContext, EGL_NO_CONTEXT);
    EXPECT_EQ(eglDisplay, CEglContext::GetDisplay());

    CTextureReader reader(eglDisplay, eglContext);
    CSink sink;
    sink.m_fnReadTexture = [&](uint32_t texture) { return reader.Read(texture); };
    SendDistinctFramesOnly();
    Stream(*camera, sink, 2);

    std::vector<SPlane> planes;
    for (const SImage& image : sink.Images()) {
        EXPECT_EQ(image.width, 1u);
        EXPECT_EQ(image.height, 1u);
        EXPECT_EQ(image.pixel, unsigned(EPixelType::Luminance));
        EXPECT_EQ(image.data, unsigned(EDataType::Int));
        EXPECT_EQ(image.plane.width, 92);
        EXPECT_EQ(image.plane.height, 48);
        planes.push_back(image.plane);
    }
    ExpectFrames(planes, Q7Reference(*camera), 96, 48);
}

// In micro-lens-array mode 3 even raw frames go to the GPU: binned 2 x 2 into luminance, the
// window halved.
TEST_F(GpuStreaming, MlaMode3BinsRawFramesIntoHalfTheWindow)
{
    Emulated::SQ40ModelConfig config;
    config.mlaMode = 3;
    IDevice* camera = OpenCamera(std::make_unique<Emulated::CQ40Model>(kSerial, config));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Raw));
    int width = 0, height = 0;
    ASSERT_TRUE(camera->GetProperty(P::ImageWidth, &width));
    ASSERT_TRUE(camera->GetProperty(P::ImageHeight, &height));
    CSink sink;
    SendDistinctFramesOnly();
    Stream(*camera, sink, 2);

    std::vector<SPlane> planes;
    for (const SImage& image : sink.Images()) {
        EXPECT_EQ(image.width, unsigned(width));
        EXPECT_EQ(image.height, unsigned(height));
        EXPECT_EQ(image.pixel, unsigned(EPixelType::Luminance));
        planes.push_back(image.plane);
    }
    const auto binned = [&](const SPlane& frame) {
        return Window(Ref::MonoBin(frame), 0, 0, width, height);
    };
    ExpectFrames(planes, binned, 2 * width, 2 * height, Emulated::CQ40Model::kResponse);
}

// The GPU properties answer from the core's pipeline, and refuse once the camera has no core.
TEST_F(GpuStreaming, GpuPropertiesFollowThePipeline)
{
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared context" : "own context");
        IDevice* camera = OpenCamera(SmallQ7(), shared);
        ASSERT_NE(camera, nullptr);
        int capable = 0;
        ASSERT_TRUE(camera->GetProperty(P::GPUCapable, &capable));
        EXPECT_EQ(capable, 1);
        EXPECT_TRUE(camera->SetProperty(P::GPUProcessing, 0));
        EXPECT_TRUE(camera->SetProperty(P::GPUProcessing, 1));
        void* context = nullptr;
        void* display = nullptr;
        ASSERT_TRUE(camera->GetProperty(P::GLContext, &context));
        ASSERT_TRUE(camera->GetProperty(P::GLDeviceContext, &display));
        // Without sharing the context is made by the first processed frame.
        EXPECT_EQ(*static_cast<void**>(context) != nullptr, shared);
        EXPECT_EQ(*static_cast<void**>(display) != nullptr, shared);
        EXPECT_FALSE(camera->GetProperty(P::GLContext, static_cast<void**>(nullptr)));
        EXPECT_EQ(camera->GetLastError(), EError::CameraInvalidProperty);

        ReleaseDriver(); // the client keeps the camera, without core
        EXPECT_TRUE(camera->GetProperty(P::GPUCapable, &capable));
        EXPECT_EQ(capable, 0);
        EXPECT_FALSE(camera->SetProperty(P::GPUProcessing, 1));
        EXPECT_EQ(camera->GetLastError(), EError::CameraNoGPU);
        EXPECT_FALSE(camera->GetProperty(P::GLDeviceContext, &display));
        EXPECT_EQ(camera->GetLastError(), EError::CameraInvalidProperty);
        Emulated::CEmulatedBus::Process().Detach(m_pCamera);
        m_pCamera.reset();
    }
}

// A Q40 window of 252 x 64 pixels, without binning.
std::unique_ptr<Emulated::IEmulatedModel> SmallQ40()
{
    Emulated::SQ40ModelConfig config;
    config.mlaMode = 2;
    return std::make_unique<Emulated::CQ40Model>(kSerial, config);
}

// How an image came: as the name of a texture (1 x 1 of Int), or itself in host memory.
EImageTransferMode::ID DeliveredAs(const SImage& image)
{
    return image.width == 1 && image.height == 1 && image.data == unsigned(EDataType::Int)
               ? EImageTransferMode::Texture
               : EImageTransferMode::Memory;
}

// One transfer mode holds for all cameras: whichever camera set it, every camera reads back the
// mode its frames come in.
TEST_F(GpuStreaming, EveryCameraReadsBackTheTransferModeItsFramesComeIn)
{
    IDevice* q40 = OpenCamera(SmallQ40());
    ASSERT_NE(q40, nullptr);
    ASSERT_TRUE(q40->SetProperty(P::ImageTransferMode, int(EImageTransferMode::Texture)));
    ASSERT_TRUE(q40->Close());

    Emulated::SQ7Q14Config config;
    config.q14 = true;
    config.productId = 0x0C01;
    config.fpgaConfigured = true;
    m_pSecondCamera = std::make_shared<Emulated::CEmulatedCamera>(
        std::make_unique<Emulated::CQ7Q14Model>("SN-GPU-Q14", config), "SN-GPU-Q14");
    Emulated::CEmulatedBus::Process().Attach(m_pSecondCamera);
    unsigned count = 0;
    for (int i = 0; i < 20 && count != 2; ++i) // a scan may have finished before the attach
        ASSERT_TRUE(m_pDriver->DiscoverDevices(&count));
    ASSERT_EQ(count, 2u);
    IDevice* q14 = DeviceOn(*m_pSecondCamera, count);
    ASSERT_NE(q14, nullptr);
    ASSERT_EQ(DeviceOn(*m_pCamera, count), q40);
    ASSERT_TRUE(q14->Open());
    ASSERT_TRUE(q14->SetProperty(P::ImageFormat, int(EImageFormat::Rgb)));
    const auto readBack = [](IDevice& camera) {
        int mode = -1;
        EXPECT_TRUE(camera.GetProperty(P::ImageTransferMode, &mode));
        return EImageTransferMode::ID(mode);
    };
    EXPECT_EQ(readBack(*q14), EImageTransferMode::Texture);
    CSink q14Sink;
    Stream(*q14, q14Sink, 2);
    for (const SImage& image : q14Sink.Images())
        EXPECT_EQ(DeliveredAs(image), EImageTransferMode::Texture) << image.width;

    // A mode set on the second camera is the first camera's too.
    ASSERT_TRUE(q14->SetProperty(P::ImageTransferMode, int(EImageTransferMode::Memory)));
    ASSERT_TRUE(q40->Open());
    ASSERT_TRUE(q40->SetProperty(P::ImageFormat, int(EImageFormat::Rgb)));
    EXPECT_EQ(readBack(*q40), EImageTransferMode::Memory);
    CSink q40Sink;
    Stream(*q40, q40Sink, 2);
    for (const SImage& image : q40Sink.Images())
        EXPECT_EQ(DeliveredAs(image), EImageTransferMode::Memory) << image.width;
}

// The Q40 opens with an RGB balance that makes up for its sensor's weaker red and blue: its
// picture of the grey ramp comes out grey. Away from the border and the ramp's jump (which the
// demosaic blends) red and blue differ from green by rounding alone.
TEST_F(GpuStreaming, Q40PictureAtOpeningIsNeutralGrey)
{
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Rgb));
    CSink sink;
    Stream(*camera, sink, 2);

    for (const SImage& image : sink.Images()) {
        ASSERT_EQ(image.pixel, unsigned(EPixelType::RGB));
        ASSERT_EQ(image.plane.values.size(), size_t(252) * 64 * 3);
        const SPlane& plane = image.plane;
        const auto level = [&](int x, int y, int c) { return std::lround(plane.At(x, y, c) * 255); };
        // The frame: the stamp s whose ramp (x + 3y + s) & 0xFF green follows most closely.
        int frame = 0;
        size_t best = 0;
        for (int s = 0; s < 256; ++s) {
            size_t agreeing = 0;
            for (int y = 2; y + 2 < plane.height; ++y)
                for (int x = 2; x + 2 < plane.width; ++x)
                    agreeing += std::abs(level(x, y, 1) - ((x + 3 * y + s) & 0xFF)) <= 2;
            if (agreeing > best) {
                best = agreeing;
                frame = s;
            }
        }
        size_t checked = 0, tinted = 0;
        for (int y = 2; y + 2 < plane.height; ++y)
            for (int x = 2; x + 2 < plane.width; ++x) {
                const int ramp = (x + 3 * y + frame) & 0xFF;
                if (ramp < 12 || ramp > 243)
                    continue;
                ++checked;
                const long green = level(x, y, 1);
                tinted += std::abs(level(x, y, 0) - green) > 2 ||
                          std::abs(level(x, y, 2) - green) > 2 || std::abs(green - ramp) > 2;
            }
        EXPECT_GT(checked, size_t(248) * 60 / 2);
        EXPECT_EQ(tinted, 0u) << "of " << checked << " pixels of frame " << frame;
    }
}

// At a bit depth of 10 the camera sends DPCM codes; processed frames arrive decoded, as 16-bit
// luminance with the 10 bits at the top, equal to the values the camera's coding reconstructs
// (its own values but for the first red and blue of a row, which its sensor's response leaves
// off the coding's steps).
TEST_F(GpuStreaming, TenBitFramesArriveDecoded)
{
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->SetProperty(P::BitDepth, 10));
    ASSERT_TRUE(Deliver(*camera, EImageFormat::RawProc));
    CSink sink;
    Stream(*camera, sink, 3);

    const Emulated::CQ40Model::SFramePattern ramp;
    const std::vector<SImage> images = sink.Images();
    ASSERT_GE(images.size(), 3u);
    for (const SImage& image : images) {
        EXPECT_EQ(image.width, 252u);
        EXPECT_EQ(image.height, 64u);
        EXPECT_EQ(image.pixel, unsigned(EPixelType::Luminance));
        EXPECT_EQ(image.data, unsigned(EDataType::UShort));
        ASSERT_EQ(image.wide.size(), size_t(252) * 64);
        // Pixel (0, 0) of frame s is 2 + 4 (s & 0x3F).
        const unsigned s = ((image.wide[0] >> 6) - 2) / 4;
        size_t wrong = 0;
        std::array<uint16_t, 252> row, decoded;
        std::array<uint8_t, 252> codes;
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 252; ++x)
                row[x] = Emulated::CQ40Model::Value10(ramp, x, y, 252, 64, s);
            Emulated::CQ40Model::EncodeDPCM10(row.data(), 252, codes.data(), decoded.data());
            for (uint32_t x = 0; x < 252; ++x)
                wrong += image.wide[y * 252 + x] != uint16_t(decoded[x] << 6);
        }
        EXPECT_EQ(wrong, 0u) << "frame " << s;
    }
}

// A camera left at 10 bits by the last open reads out 8 bits again once reopened: the frames,
// taken as 8-bit, are the camera's own ramp, not 10-bit codes read as bytes. (The first callback
// registered stays in force: one sink takes both streams.)
TEST_F(GpuStreaming, ReopenAfterTenBitsGivesTheEightBitPicture)
{
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::RawProc));
    ASSERT_TRUE(camera->SetProperty(P::BitDepth, 10));
    CSink sink;
    Stream(*camera, sink, 1);
    const size_t tenBitImages = sink.Images().size();
    ASSERT_GE(tenBitImages, 1u);
    EXPECT_EQ(sink.Images().front().data, unsigned(EDataType::UShort));

    ASSERT_TRUE(camera->Close());
    ASSERT_TRUE(camera->Open());
    int bits = 0;
    EXPECT_TRUE(camera->GetProperty(P::BitDepth, &bits));
    EXPECT_EQ(bits, 8);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::RawProc));
    SendDistinctFramesOnly();
    Stream(*camera, sink, tenBitImages + 2);

    const std::vector<SImage> images = sink.Images();
    std::vector<SPlane> planes;
    for (size_t i = tenBitImages; i < images.size(); ++i) {
        EXPECT_EQ(images[i].data, unsigned(EDataType::UByte));
        planes.push_back(images[i].plane);
    }
    EXPECT_GE(planes.size(), 2u);
    ExpectFrames(planes, [](const SPlane& frame) { return frame; }, 252, 64,
                 Emulated::CQ40Model::kResponse);
}

// A white image built from flat fields of a vignetting lens takes the vignette out of later
// frames: a scene of one value darkened to half at the corners comes out even, each pixel the
// camera's value over the flat field's, which the white image holds scaled to 255 at its peak.
TEST_F(GpuStreaming, WhiteImageCorrectsAVignettedFrame)
{
    using SPattern = Emulated::CQ40Model::SFramePattern;
    const auto pattern = [](uint8_t level) {
        return SPattern{SPattern::EKind::Vignetted, 0, level, 0};
    };
    const auto setPattern = [&](uint8_t level) {
        m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
            dynamic_cast<Emulated::CQ40Model&>(model).SetFramePattern(pattern(level));
        });
    };
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::RawProc));
    setPattern(200); // the flat field
    CSink sink;
    ASSERT_TRUE(camera->RegisterCallback(&sink, &CSink::Callback));
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::FreeRun));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(camera->CaptureWhiteImage(), EWhiteImageStatus::Done);
    setPattern(100); // the scene
    // The centre of the scene lies near 100, of the flat field near 200.
    const size_t centre = 32 * 252 + 126;
    const SImage image = sink.WaitForImage([&](const SImage& candidate) {
        return candidate.plane.values.size() == size_t(252) * 64 &&
               candidate.plane.values[centre] * 255 < 150;
    });
    EXPECT_TRUE(camera->StopStream());
    ASSERT_EQ(image.plane.values.size(), size_t(252) * 64) << "no corrected scene arrived";
    EXPECT_EQ(image.pixel, unsigned(EPixelType::Luminance));
    EXPECT_EQ(image.data, unsigned(EDataType::UByte));
    // Uncorrected the corners would be 50. The camera's values are rounded, most coarsely on
    // its weaker red and blue sites, the white image's cut to whole units: the picture is even
    // up to them, and otherwise off by the GPU's rounding alone.
    double worst = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 252; ++x) {
            const auto value8 = [&](uint8_t level) {
                return float(Emulated::CQ40Model::Value8(pattern(level), x, y, 252, 64, 0));
            };
            const auto white = static_cast<uint8_t>(value8(200) / 200.0f * 255.0f);
            const double expected = std::min(255.0, value8(100) * 255.0 / white);
            const double value = image.plane.At(int(x), int(y)) * 255;
            worst = std::max(worst, std::abs(value - expected));
        }
    EXPECT_LE(worst, 0.5 + 1e-3);
}
// A white image held across a close and an open gives the picture it gave before: the open
// keeps the balance the white image set. The white image is taken of a flat field, the picture
// at a quarter of the exposure lies well below white in each colour.
TEST_F(GpuStreaming, WhiteImageHeldAcrossAReopenGivesThePictureOfBefore)
{
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    m_pCamera->WithModel([](Emulated::IEmulatedModel& model) {
        using SPattern = Emulated::CQ40Model::SFramePattern;
        dynamic_cast<Emulated::CQ40Model&>(model).SetFramePattern({SPattern::EKind::Flat, 0, 200, 0});
    });
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Rgb));
    CSink sink;
    ASSERT_TRUE(camera->RegisterCallback(&sink, &CSink::Callback));
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::FreeRun));
    ASSERT_TRUE(sink.WaitFor(1));
    ASSERT_EQ(camera->CaptureWhiteImage(), EWhiteImageStatus::Done);
    ASSERT_TRUE(camera->StopStream());
    ASSERT_TRUE(camera->SetProperty(P::Exposure, 0.008));
    // The mean red, green and blue of a new stream's second image, away from the border.
    const auto streamedMeans = [&] {
        const size_t before = sink.Images().size();
        Stream(*camera, sink, before + 2);
        const std::vector<SImage> images = sink.Images();
        if (images.size() < before + 2 || images[before + 1].pixel != unsigned(EPixelType::RGB))
            return std::array<double, 3>{};
        return ChannelMeans(images[before + 1].plane, 2);
    };
    const std::array<double, 3> before = streamedMeans();
    for (const double mean : before) {
        EXPECT_GT(mean, 20.0);
        EXPECT_LT(mean, 100.0);
    }
    ASSERT_TRUE(camera->Close());
    ASSERT_TRUE(camera->Open());
    const std::array<double, 3> after = streamedMeans();
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(after[c], before[c], 0.5) << "colour " << c;
}

// White balance asked for through the driver's device: the camera shows colour patches on the
// sites of its G B / R G mosaic, and the factors come out as green over each patch's level.
TEST_F(GpuStreaming, WhiteBalanceOfColourPatchesThroughTheDriver)
{
    STimingPolicy policy = GetTimingPolicy();
    policy.whiteBalancePolls = 600; // up to 60 s on a loaded machine; answers with the frame
    SetTimingPolicy(policy);
    constexpr uint8_t kRed = 60, kGreen = 180, kBlue = 90;
    const Emulated::CQ40Model::SFramePattern patches{
        Emulated::CQ40Model::SFramePattern::EKind::ColourPatches, kRed, kGreen, kBlue};
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
        dynamic_cast<Emulated::CQ40Model&>(model).SetFramePattern(patches);
    });
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Rgb));
    CSink sink;
    ASSERT_TRUE(camera->RegisterCallback(&sink, &CSink::Callback));
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::FreeRun));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_TRUE(camera->DoWhiteBalance()) << camera->GetLastError();

    // The factors the core set for the GPU (the colour properties are set-only).
    SProcessingSettings& settings = *dynamic_cast<IDeviceExtended&>(*camera).GetProcessingSettings();
    float red = 0, green = 0, blue = 0;
    {
        const std::lock_guard lock(settings.xLock);
        red = settings.gpu.balanceRed;
        green = settings.gpu.balanceGreen;
        blue = settings.gpu.balanceBlue;
    }
    // The sensor takes the patches in at its response: red (0, 1) and blue (1, 0) darker.
    const auto site = [&](uint32_t x, uint32_t y) {
        return float(Emulated::CQ40Model::Value8(patches, x, y, 252, 64, 0));
    };
    EXPECT_FLOAT_EQ(red, float(kGreen) / site(0, 1));
    EXPECT_FLOAT_EQ(green, 1.0f);
    EXPECT_FLOAT_EQ(blue, float(kGreen) / site(1, 0));

    // Later RGB images come out grey at the green level, away from the border: at most 2 units
    // off. (Images processed before the factors changed may still be on their way.)
    const auto worstOff = [&](const SImage& image) {
        if (image.pixel != unsigned(EPixelType::RGB) ||
            image.plane.values.size() != size_t(image.width) * image.height * 3)
            return 1e9;
        double worst = 0;
        for (unsigned y = 2; y + 2 < image.height; ++y)
            for (unsigned x = 2; x + 2 < image.width; ++x)
                for (unsigned c = 0; c < 3; ++c) {
                    const double value =
                        image.plane.values[(size_t(y) * image.width + x) * 3 + c] * 255;
                    worst = std::max(worst, std::abs(value - kGreen));
                }
        return worst;
    };
    const SImage image = sink.WaitForImage(
        [&](const SImage& candidate) { return worstOff(candidate) <= 2.0 + 1e-6; });
    EXPECT_TRUE(camera->StopStream());
    EXPECT_EQ(image.pixel, unsigned(EPixelType::RGB)) << "no balanced grey image arrived";
    EXPECT_EQ(image.width, 252u);
    EXPECT_EQ(image.height, 64u);
}

// The stamps s of the four frames of the Q40's ramp, at the start settings, whose truncated mean
// image is; nothing when it is no such mean. Frame s is (q + s) & 0xFF with q = (x + 3y) & 0xFF
// on the green sites, which hold the even q. Of stamps with the sum S the mean there is
// q + S / 4 - 64 W(q), where W(q) counts the stamps that wrap at q (s >= 256 - q): the image
// tells W, and where W rises by one from q - 2 to q a stamp 256 - q or 257 - q begins to wrap.
// Of those the stamps are the ones whose mean the whole image is, red and blue sites included.
std::optional<std::array<unsigned, 4>> RampStamps(const SPlane& image)
{
    std::array<long, 256> mean;
    mean.fill(-1);
    for (int y = 0; y < image.height; ++y)
        for (int x = y & 1; x < image.width; x += 2)
            if (long& m = mean[size_t(x + 3 * y) & 0xFF]; m < 0)
                m = std::lround(image.At(x, y) * 255);
    std::array<unsigned, 4> lower{}; // of each stamp's two; those that never wrap are 0 or 1
    unsigned wrapping = 0;
    for (unsigned q = 0; q < 256; q += 2) {
        const long drop = long(q) + mean[0] - mean[q]; // 64 W(q)
        if (mean[q] < 0 || drop % 64 != 0 || drop / 64 < wrapping || drop / 64 > 4)
            return std::nullopt;
        for (; wrapping < drop / 64; ++wrapping)
            lower[wrapping] = 256 - q;
    }
    const Emulated::CQ40Model::SFramePattern ramp;
    const auto width = uint32_t(image.width), height = uint32_t(image.height);
    for (unsigned choice = 0; choice < 16; ++choice) {
        std::array<unsigned, 4> stamps;
        for (size_t i = 0; i < 4; ++i)
            stamps[i] = lower[i] + (choice >> i & 1);
        bool meanOfThese = true;
        for (uint32_t y = 0; meanOfThese && y < height; ++y)
            for (uint32_t x = 0; meanOfThese && x < width; ++x) {
                unsigned sum = 0;
                for (const unsigned s : stamps)
                    sum += Emulated::CQ40Model::Value8(ramp, x, y, width, height, s);
                meanOfThese = std::lround(image.At(int(x), int(y)) * 255) == long(sum / 4);
            }
        if (meanOfThese)
            return stamps;
    }
    return std::nullopt;
}

// With an integration count of 4 the core sends the truncated mean of every 4 frames it takes.
// Frames it has no room for are dropped (many on a loaded machine), so the four need not be
// consecutive: the image tells which frames they were, and must be exactly their mean.
TEST_F(GpuStreaming, IntegrationOfFourFramesDeliversTheirAverage)
{
    IDevice* camera = OpenCamera(SmallQ40());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::RawProc));
    ASSERT_TRUE(camera->SetProperty(P::BurstCount, 4));
    int count = 0;
    ASSERT_TRUE(camera->GetProperty(P::BurstCount, &count));
    EXPECT_EQ(count, 4);

    constexpr unsigned kWidth = 252, kHeight = 64;
    CSink sink;
    ASSERT_TRUE(camera->RegisterCallback(&sink, &CSink::Callback));
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::FreeRun));
    EXPECT_TRUE(sink.WaitFor(4));
    EXPECT_TRUE(camera->StopStream());

    for (const SImage& image : sink.Images()) {
        EXPECT_EQ(image.pixel, unsigned(EPixelType::Luminance));
        EXPECT_EQ(image.data, unsigned(EDataType::UByte));
        ASSERT_EQ(image.plane.values.size(), size_t(kWidth) * kHeight);
        const auto stamps = RampStamps(image.plane);
        ASSERT_TRUE(stamps) << "an image that is no mean of 4 frames";
        // A single frame is the mean of four copies of itself.
        EXPECT_FALSE(std::all_of(stamps->begin(), stamps->end(),
                                 [&](unsigned s) { return s == stamps->front(); }))
            << "a single frame " << stamps->front();
    }

    // A flat field of a known level averages to that level, as each site takes it in.
    const Emulated::CQ40Model::SFramePattern flatField{
        Emulated::CQ40Model::SFramePattern::EKind::Flat, 0, 137, 0};
    m_pCamera->WithModel([&](Emulated::IEmulatedModel& model) {
        dynamic_cast<Emulated::CQ40Model&>(model).SetFramePattern(flatField);
    });
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::FreeRun));
    const SImage flat = sink.WaitForImage([&](const SImage& candidate) {
        if (candidate.plane.values.size() != size_t(kWidth) * kHeight)
            return false;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                if (std::lround(candidate.plane.At(int(x), int(y)) * 255) !=
                    Emulated::CQ40Model::Value8(flatField, x, y, kWidth, kHeight, 0))
                    return false;
        return true;
    });
    EXPECT_TRUE(camera->StopStream());
    EXPECT_EQ(flat.plane.values.size(), size_t(kWidth) * kHeight) << "no flat image of 137";
}

// A value set while the camera streams, and the code that refuses it; EError::NoError where the
// camera takes and runs it.
struct SEdgeValue
{
    const char* model;
    P::ID id;
    std::variant<int, double> value;
    EError::ID code;
};

std::ostream& operator<<(std::ostream& out, const SEdgeValue& row)
{
    out << row.model << " property " << int(row.id) << " = ";
    std::visit([&](auto value) { out << value; }, row.value);
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr EError::ID kValue = EError::CameraValueOutOfRange;
constexpr EError::ID kProperty = EError::CameraPropertyOutOfRange;

const SEdgeValue kEdgeValues[] = {
    // The Q40 reads out 8 or 10 bits; 0x1000A would reach its register as 10.
    {"Q40", P::BitDepth, 12, kValue},
    {"Q40", P::BitDepth, 0, kValue},
    {"Q40", P::BitDepth, 0x1000A, kValue},
    {"Q40", P::BurstCount, -1, kProperty},
    {"Q7", P::BurstCount, -1, kProperty},
    // Gains are finite and at least 0, sigmas finite and above 0 as stored (1e-50 is 0 as a
    // float, 1e39 beyond it), the saturation finite.
    {"Q40", P::WhiteBalanceRed, kNaN, kProperty},
    {"Q40", P::WhiteBalanceRed, -1.0, kProperty},
    {"Q40", P::WhiteBalanceGreen, kInfinity, kProperty},
    {"Q40", P::WhiteBalanceGreen, -1e-6, kProperty},
    {"Q40", P::WhiteBalanceBlue, -kInfinity, kProperty},
    {"Q40", P::WhiteBalanceBlue, 1e39, kProperty},
    {"Q40", P::DenoiseSigmaR, 0.0, kProperty},
    {"Q40", P::DenoiseSigmaR, -0.5, kProperty},
    {"Q40", P::DenoiseSigmaR, 1e-50, kProperty},
    {"Q40", P::DenoiseSigmaS, kNaN, kProperty},
    {"Q40", P::DenoiseSigmaS, -0.0, kProperty},
    {"Q40", P::DenoiseSigmaS, kInfinity, kProperty},
    {"Q40", P::Saturation, kNaN, kProperty},
    {"Q40", P::Saturation, -1e39, kProperty},
    // Every other sigma runs, also one whose square or kernel factor a float cannot hold. (Last:
    // the refusals compare with the first picture, of the default sigmas.)
    {"Q40", P::DenoiseSigmaR, 1e-30, EError::NoError},
    {"Q40", P::DenoiseSigmaS, 1e20, EError::NoError},
    {"Q40", P::DenoiseSigmaS, 1e-20, EError::NoError},
    {"Q40", P::DenoiseSigmaR, std::numeric_limits<float>::max(), EError::NoError},
    {"Q40", P::DenoiseSigmaS, std::numeric_limits<float>::denorm_min(), EError::NoError},
    // The ends of the viewer's sliders.
    {"Q40", P::DenoiseSigmaR, 0.001, EError::NoError},
    {"Q40", P::DenoiseSigmaS, 0.001, EError::NoError},
    {"Q40", P::DenoiseSigmaR, 1.0, EError::NoError},
    {"Q40", P::DenoiseSigmaS, 2.0, EError::NoError},
};

class GpuEdgeValues : public GpuStreaming, public ::testing::WithParamInterface<std::string>
{
};

// Each value of the table, set while the camera streams, is refused with its code and changes
// nothing: not what the property reads back (where it reads back), nor the stream and its picture,
// that of a frame triggered after the set. Or it is taken, and the pictures go on. The Q40
// streams a flat field through the denoise of mode 6: every picture equals the first, and with
// other kernels it does so away from the edges, which the filters blend in; the Q7 streams its
// ramp, every picture a processed frame of the camera.
TEST_P(GpuEdgeValues, AreRefusedUnchangedOrRun)
{
    const bool q40 = GetParam() == "Q40";
    IDevice* camera = OpenCamera(q40 ? SmallQ40() : SmallQ7());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(Deliver(*camera, EImageFormat::Rgb));
    constexpr uint8_t kLevel = 137;
    std::vector<SPlane> references; // the Q7's processed frames, by frame
    if (q40) {
        m_pCamera->WithModel([](Emulated::IEmulatedModel& model) {
            dynamic_cast<Emulated::CQ40Model&>(model).SetFramePattern(
                {Emulated::CQ40Model::SFramePattern::EKind::Flat, 0, kLevel, 0});
        });
        ASSERT_TRUE(camera->SetProperty(P::DenoiseMode, 6));
    } else {
        const auto reference = Q7Reference(*camera);
        for (int s = 0; s < 256; ++s)
            references.push_back(reference(EmulatedFrame(96, 48, s, {})));
    }
    CSink sink;
    ASSERT_TRUE(camera->RegisterCallback(&sink, &CSink::Callback));
    ASSERT_TRUE(camera->StartStream(ECamTriggerMode::SoftwareSingle));
    // The picture of a frame the camera takes now; an empty one when none comes.
    const auto nextPicture = [&] {
        const size_t before = sink.Images().size();
        EXPECT_TRUE(camera->SoftwareTrigger());
        if (!sink.WaitFor(before + 1)) {
            ADD_FAILURE() << "no picture came";
            return SPlane{};
        }
        return sink.Images().back().plane;
    };
    const SPlane first = nextPicture();
    // Whether a picture is one the camera gives as at the start: on the Q40 the first itself,
    // on the Q7 a processed frame of its ramp.
    const auto asAtStart = [&](const SPlane& picture) {
        return q40 ? Differences(first, picture).first == 0.0
                   : MatchingFrame(references, picture) >= 0;
    };
    EXPECT_TRUE(asAtStart(first));
    EXPECT_TRUE(asAtStart(nextPicture()));
    if (q40) {
        ASSERT_EQ(first.values.size(), size_t(252) * 64 * 3);
        const std::array<double, 3> means = ChannelMeans(first, 0);
        for (int c = 0; c < 3; ++c) // grey at the flat field's level
            EXPECT_NEAR(means[size_t(c)], kLevel, 2.0) << "colour " << c;
    }

    for (const SEdgeValue& row : kEdgeValues) {
        if (row.model != GetParam())
            continue;
        SCOPED_TRACE(::testing::Message() << row);
        // The integer properties read back; the others are set-only.
        const auto readBack = [&]() -> std::optional<int> {
            int value = -1;
            if (!std::holds_alternative<int>(row.value) || !camera->GetProperty(row.id, &value))
                return std::nullopt;
            return value;
        };
        Vt::Testing::TakeErrorCodes(*camera);
        const std::optional<int> before = readBack();
        const bool taken = row.code == EError::NoError;
        EXPECT_EQ(
            std::visit([&](auto value) { return camera->SetProperty(row.id, value); }, row.value),
            taken);
        EXPECT_EQ(Vt::Testing::TakeErrorCodes(*camera),
                  taken ? std::vector<EError::ID>{} : std::vector{row.code});
        if (!taken) {
            EXPECT_EQ(readBack(), before);
            EXPECT_TRUE(asAtStart(nextPicture()));
        } else {
            EXPECT_EQ(Differences(Inner(first, 8), Inner(nextPicture(), 8)).first, 0.0);
        }
    }
    EXPECT_TRUE(camera->StopStream());
    // The values at the edges of what runs are taken.
    EXPECT_TRUE(camera->SetProperty(P::BurstCount, 0));
    for (const auto& [id, value] :
         {std::pair{P::WhiteBalanceRed, 0.0}, {P::DenoiseSigmaS, 1e-3}, {P::Saturation, -2.0}})
        EXPECT_TRUE(camera->SetProperty(id, value)) << id;
    EXPECT_TRUE(Vt::Testing::TakeErrorCodes(*camera).empty());
}

INSTANTIATE_TEST_SUITE_P(Models, GpuEdgeValues, ::testing::Values("Q40", "Q7"),
                         [](const auto& model) { return model.param; });
} // namespace
} // namespace Vt::Kelvane::Testing
