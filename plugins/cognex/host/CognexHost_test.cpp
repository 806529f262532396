// The Cognex host's side of the plug-in: loads libVt.Kelvane.Cognex.2.0.so with dlopen, fills a
// zeroed video-channel record and drives its routines on the emulated cameras that
// VT_EMULATED_CAMERAS lists.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/Cognex/VideoChannel.h"
#include "Vt/Testing/InProcessCamera.h"

namespace Vt::Cognex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kCanary = 0xA5;
constexpr auto kFrameWait = std::chrono::seconds(60);
constexpr int kDeviceCount = 2;
constexpr const char* kColorSerial = "4000123";
constexpr const char* kMonoSerial = "700001";

// The plug-in as the host loads it.
class CPlugin
{
public:
    CPlugin() : m_pLibrary(dlopen(VT_COGNEX_PLUGIN, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_pLibrary == nullptr)
            throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
        m_pfnGetVideoChannel =
            reinterpret_cast<GetVideoChannelFunction>(dlsym(m_pLibrary, kGetVideoChannel));
        if (m_pfnGetVideoChannel == nullptr)
            throw std::runtime_error("the plug-in exports no GetVideoChannel");
    }
    // The camera API's threads live on in the process, so the plug-in stays loaded as well.
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    int GetVideoChannel(char* errorText, int deviceNumber, SVideoChannel* record) const
    {
        return m_pfnGetVideoChannel(errorText, deviceNumber, record);
    }

private:
    void* m_pLibrary;
    GetVideoChannelFunction m_pfnGetVideoChannel = nullptr;
};

// A zeroed host record of size bytes followed by canary bytes.
struct SHostRecord
{
    explicit SHostRecord(uint32_t size = sizeof(SVideoChannel))
        : bytes(sizeof(SVideoChannel) + 64, 0), size(size)
    {
        std::memset(bytes.data() + size, kCanary, bytes.size() - size);
        std::memcpy(bytes.data(), &size, sizeof size);
    }
    SVideoChannel& Record() { return *reinterpret_cast<SVideoChannel*>(bytes.data()); }
    bool CanariesIntact() const
    {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != kCanary)
                return false;
        return true;
    }
    std::vector<unsigned char> bytes;
    uint32_t size;
};

// The emulated frames: pixel (x, y) of frame s is (x + 3y + s) & 0xFF before processing, which
// treats each column alike in every line; so away from the top and bottom edges every plane
// repeats after 256 lines, and it is no flat picture.
::testing::AssertionResult PatternIntact(const unsigned char* plane, int width, int height)
{
    constexpr int kEdge = 4, kPeriod = 256;
    if (height < kPeriod + 2 * kEdge + 1)
        return ::testing::AssertionFailure() << "too few lines to check: " << height;
    size_t differing = 0, varying = 0;
    for (int y = kEdge; y + kPeriod < height - kEdge; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * width + x;
            differing += plane[at] != plane[at + size_t(kPeriod) * width];
            varying += plane[at] != plane[at + width];
        }
    if (differing != 0)
        return ::testing::AssertionFailure() << differing << " pixels break the pattern";
    if (varying == 0)
        return ::testing::AssertionFailure() << "a flat picture";
    return ::testing::AssertionSuccess();
}

class CognexHost : public ::testing::Test
{
protected:
    ~CognexHost() override
    {
        if (m_oHost && Record().closeChannel != nullptr)
            Close();
    }

    // Opens the camera with the given serial number, closing the others on the way.
    void OpenBySerial(const std::string& serial)
    {
        for (int device = 0; device < kDeviceCount; ++device) {
            m_oHost.emplace();
            ASSERT_EQ(m_xPlugin.GetVideoChannel(m_aError, device, &Record()), kSuccess)
                << m_aError;
            if (Record().serialNumber == serial) {
                m_iDevice = device;
                return;
            }
            Close();
        }
        FAIL() << "no camera " << serial;
    }
    void Close()
    {
        EXPECT_EQ(Record().closeChannel(m_aError, Record().channel), kSuccess);
        m_oHost.reset();
    }
    SVideoChannel& Record() { return m_oHost->Record(); }
    void* Channel() { return Record().channel; }

    // Waits for a frame through the poll routine.
    void WaitForFrame()
    {
        const auto end = Clock::now() + kFrameWait;
        int status = EFrameStatus::NoFrameInTime;
        while (status != EFrameStatus::Ready && Clock::now() < end)
            ASSERT_EQ(Record().poll(m_aError, Channel(), &status), kSuccess) << m_aError;
        ASSERT_EQ(status, EFrameStatus::Ready);
    }
    void GetFrame(std::vector<unsigned char>& image)
    {
        int status = -1;
        ASSERT_EQ(Record().getFrame(m_aError, Channel(), image.data(), &status), kSuccess)
            << m_aError;
        ASSERT_EQ(status, EFrameStatus::Ready);
    }

    CPlugin m_xPlugin;
    std::optional<SHostRecord> m_oHost;
    int m_iDevice = -1;
    char m_aError[kTextSize] = {};
};

struct SCamera
{
    const char* serial;
    const char* name;
    int colorFormat;
    bool smallWindow; // streams the small window, else the camera's own
};

void PrintTo(const SCamera& camera, std::ostream* stream)
{
    *stream << camera.serial;
}

class CognexHostCamera : public CognexHost, public ::testing::WithParamInterface<SCamera>
{
};

TEST_P(CognexHostCamera, AcquiresFramesWithThePatternIntact)
{
    const SCamera camera = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenBySerial(camera.serial));
    EXPECT_STREQ(Record().name, camera.name);
    const int width = Record().width, height = Record().height;
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    // 4 ms, or the camera's shortest exposure above it, as the camera quantised it.
    EXPECT_GT(Record().minimumExposure, 0.0);
    EXPECT_NEAR(Record().exposure, std::max(0.004, Record().minimumExposure), 0.0005);
    // A full-sensor colour frame takes long to process under the sanitizers: the camera is given
    // a smaller window, as a configuration tool would give it.
    int frameWidth = width, frameHeight = height;
    if (camera.smallWindow) {
        ASSERT_TRUE(Testing::UseSmallWindow(m_iDevice));
        frameWidth = Testing::kSmallWidth;
        frameHeight = Testing::kSmallHeight;
    }

    int status = -1;
    std::vector<unsigned char> image(size_t(frameWidth) * frameHeight * 3, 0);
    ASSERT_EQ(Record().startAcquisition(m_aError, Channel()), kSuccess) << m_aError;
    for (int frame = 0; frame < 3 && !HasFailure(); ++frame) {
        ASSERT_NO_FATAL_FAILURE(WaitForFrame());
        SImageFormat format{};
        int value = -1;
        ASSERT_EQ(Record().imageFormat(m_aError, Channel(), &format, &value), kSuccess)
            << m_aError;
        EXPECT_EQ(value, 0);
        ASSERT_EQ(format.width, frameWidth);
        ASSERT_EQ(format.height, frameHeight);
        EXPECT_EQ(format.pitch, frameWidth);
        EXPECT_EQ(format.colorFormat, camera.colorFormat);
        ASSERT_NO_FATAL_FAILURE(GetFrame(image));
        const int planes = camera.colorFormat == EColorFormat::Color ? 3 : 1;
        for (int plane = 0; plane < planes; ++plane)
            EXPECT_TRUE(PatternIntact(image.data() + size_t(plane) * frameWidth * frameHeight,
                                      frameWidth, frameHeight))
                << "plane " << plane;
    }
    EXPECT_EQ(Record().stopAcquisition(m_aError, Channel()), kSuccess);
    EXPECT_EQ(Record().getFrame(m_aError, Channel(), image.data(), &status), kSuccess);
    EXPECT_NE(status, EFrameStatus::Ready);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CognexHostCamera,
    ::testing::Values(SCamera{kColorSerial, "Q40 emulated", EColorFormat::Color, true},
                      SCamera{kMonoSerial, "Q7", EColorFormat::Monochrome, false}),
    [](const auto& test) {
        return test.param.colorFormat == EColorFormat::Color ? "Q40Color" : "Q7Mono";
    });

TEST_F(CognexHost, WritesOnlyFieldsThatFitShortRecords)
{
    // Such records have no room for the close routine; a full record's ends their channels.
    SHostRecord full;
    ASSERT_EQ(m_xPlugin.GetVideoChannel(m_aError, 1, &full.Record()), kSuccess) << m_aError;
    const CloseChannelRoutine close = full.Record().closeChannel;
    ASSERT_NE(close, nullptr);
    for (const uint32_t size : {608u, 640u}) {
        SCOPED_TRACE(size);
        SHostRecord host(size);
        ASSERT_EQ(m_xPlugin.GetVideoChannel(m_aError, 0, &host.Record()), kSuccess) << m_aError;
        EXPECT_TRUE(host.CanariesIntact());
        EXPECT_NE(host.Record().getFrame, nullptr);
        EXPECT_NE(host.Record().name[0], '\0');
        EXPECT_EQ(close(m_aError, host.Record().channel), kSuccess);
    }
    EXPECT_EQ(close(m_aError, full.Record().channel), kSuccess);
}

TEST_F(CognexHost, RefusesADeviceNumberOutOfRange)
{
    for (const int device : {kDeviceCount, -1}) {
        SCOPED_TRACE(device);
        m_oHost.emplace();
        EXPECT_EQ(m_xPlugin.GetVideoChannel(m_aError, device, &Record()), kFailure);
        EXPECT_STREQ(m_aError, "deviceNum out of range");
        EXPECT_EQ(Record().channel, nullptr);
        m_oHost.reset();
    }
}

TEST_F(CognexHost, SetExposureAnswersTheCamerasRefusal)
{
    ASSERT_NO_FATAL_FAILURE(OpenBySerial(kColorSerial));
    SExposureParameter parameter{};
    parameter.seconds = 0.02;
    EXPECT_EQ(Record().setExposure(m_aError, Channel(), &parameter), kSuccess) << m_aError;
    parameter.seconds = 1000.0;
    EXPECT_EQ(Record().setExposure(m_aError, Channel(), &parameter), kFailure);
    EXPECT_NE(m_aError[0], '\0');
}

// A camera is held by one channel at a time: a second channel on it is refused, and the first
// keeps acquiring.
TEST_F(CognexHost, ASecondChannelOnAHeldCameraIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(OpenBySerial(kMonoSerial));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SHostRecord second;
        EXPECT_EQ(m_xPlugin.GetVideoChannel(m_aError, m_iDevice, &second.Record()), kFailure);
        EXPECT_STREQ(m_aError, "Camera in use by another video channel");
        EXPECT_EQ(second.Record().channel, nullptr);
    }
    std::vector<unsigned char> image(size_t(Record().width) * Record().height);
    ASSERT_EQ(Record().startAcquisition(m_aError, Channel()), kSuccess) << m_aError;
    ASSERT_NO_FATAL_FAILURE(WaitForFrame());
    ASSERT_NO_FATAL_FAILURE(GetFrame(image));
    EXPECT_TRUE(PatternIntact(image.data(), Record().width, Record().height));
    EXPECT_EQ(Record().stopAcquisition(m_aError, Channel()), kSuccess);
}

// A camera set to 10 bits by another client of the camera API in the process gives frames of
// 16-bit values: the channel refuses them rather than hand their bytes out as 8-bit pixels, and
// delivers again once the camera is back at 8 bits.
TEST_F(CognexHost, FramesOfMoreThan8BitsAreRefused)
{
    constexpr const char* kWide =
        "Error - Unsupported data type: the channel hands out 8 bits per channel";
    ASSERT_NO_FATAL_FAILURE(OpenBySerial(kColorSerial));
    ASSERT_TRUE(Testing::UseSmallWindow(m_iDevice));
    Kelvane::IDevice& camera = Testing::InProcessCamera(m_iDevice);
    ASSERT_TRUE(camera.SetProperty(Kelvane::ECamProperty::BitDepth, 10));
    const int width = Testing::kSmallWidth, height = Testing::kSmallHeight;
    std::vector<unsigned char> image(size_t(width) * height * 3, 0);
    ASSERT_EQ(Record().startAcquisition(m_aError, Channel()), kSuccess) << m_aError;
    ASSERT_NO_FATAL_FAILURE(WaitForFrame());
    SImageFormat format{};
    int value = -1, status = -1;
    EXPECT_EQ(Record().imageFormat(m_aError, Channel(), &format, &value), kFailure);
    EXPECT_STREQ(m_aError, kWide);
    EXPECT_EQ(Record().getFrame(m_aError, Channel(), image.data(), &status), kFailure);
    EXPECT_STREQ(m_aError, kWide);
    EXPECT_NE(status, EFrameStatus::Ready);

    // The wide frames still in the ring are refused one by one until the first of 8 bits.
    ASSERT_TRUE(camera.SetProperty(Kelvane::ECamProperty::BitDepth, 8));
    const auto end = Clock::now() + kFrameWait;
    status = -1;
    while (status != EFrameStatus::Ready && Clock::now() < end) {
        if (Record().getFrame(m_aError, Channel(), image.data(), &status) == kFailure) {
            ASSERT_STREQ(m_aError, kWide);
        }
    }
    ASSERT_EQ(status, EFrameStatus::Ready);
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_TRUE(PatternIntact(image.data() + size_t(plane) * width * height, width, height))
            << "plane " << plane;
    EXPECT_EQ(Record().stopAcquisition(m_aError, Channel()), kSuccess);
}

// A closed channel's handle is refused by every routine, the close routine among them.
TEST_F(CognexHost, RoutinesOfAClosedChannelAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(OpenBySerial(kMonoSerial));
    const SVideoChannel record = Record();
    Close();
    int status = -1;
    EXPECT_EQ(record.poll(m_aError, record.channel, &status), kFailure);
    EXPECT_STREQ(m_aError, "Invalid channel handle");
    EXPECT_EQ(record.startAcquisition(m_aError, record.channel), kFailure);
    EXPECT_EQ(record.closeChannel(m_aError, record.channel), kFailure);
    EXPECT_STREQ(m_aError, "Invalid channel handle");
}

TEST_F(CognexHost, AnswersThatNoFeatureExists)
{
    ASSERT_NO_FATAL_FAILURE(OpenBySerial(kColorSerial));
    char text[kTextSize] = {};
    int type = -1;
    EXPECT_EQ(Record().featureName(m_aError, Channel(), 0, text), kFailure);
    EXPECT_EQ(Record().featureType(m_aError, Channel(), "Gain", &type), kFailure);
    EXPECT_STREQ(m_aError, "Feature Gain Not Found");
    EXPECT_EQ(Record().executeCommand(m_aError, Channel(), "%s%s%n"), kFailure);
    EXPECT_STREQ(m_aError, "Feature %s%s%n not found.");
}

} // namespace
} // namespace Vt::Cognex
