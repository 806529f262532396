// The interface's code against a fake camera API: frame layouts, image parts, failed opens and
// failures that must not escape.
#include <future>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AcqInterface.h"
#include "CFakeCamera.h"
#include "CKelvaneApiBinder.h"
#include "HalconStandIn.h"
#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"

namespace {

using namespace Vt::Halcon;
using Vt::Halcon::Testing::CFakeDriver;
using Vt::Interop::Runtime28::EDataType;
using Vt::Interop::Runtime28::EPixelType;

class HalconAcq : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_pDriver = &m_xDriver;
        s_iDriverReleases = 0;
        s_eThrow = EThrow::None;
        m_xSaved = Acq::CameraApi();
        Acq::CameraApi() = {&CreateDriver, &ReleaseDriver};
        ASSERT_EQ(Acq::Init(nullptr, &m_xClass), EHError::Ok);
        StandIn::TakeMessages();
    }
    void TearDown() override
    {
        if (m_bOpen) {
            EXPECT_EQ(Acq::Close(nullptr, &m_xInstance), EHError::Ok);
        }
        Acq::CameraApi() = m_xSaved;
        EXPECT_EQ(StandIn::LiveAllocations(), 0);
    }

    enum class EThrow { None, Bind, Memory };
    static Vt::Kelvane::IDriver* CreateDriver()
    {
        if (s_eThrow == EThrow::Bind)
            throw Vt::Kelvane::Binding::CBindError("Library 'x' cannot be loaded");
        if (s_eThrow == EThrow::Memory)
            throw std::bad_alloc();
        return s_pDriver;
    }
    static void ReleaseDriver() { ++s_iDriverReleases; }

    Herror Open()
    {
        const Herror result = Acq::Open(nullptr, &m_xInstance);
        m_bOpen = result == EHError::Ok;
        return result;
    }
    FGInstance& Request()
    {
        m_xInstance = m_xClass.defaults;
        m_xGeneric.par.l = -1;
        m_xGeneric.type = EParType::Long;
        m_xInstance.generic = &m_xGeneric;
        m_xInstance.num_generic = 1;
        EXPECT_NE(Acq::OpenRequest(nullptr, &m_xInstance), nullptr);
        return m_xInstance;
    }
    // The images of one grab, their pixels given back.
    std::vector<std::vector<uint8_t>> Grab(Herror expected = EHError::Ok)
    {
        Himage images[kMaxGrabImages] = {};
        int32_t count = 0;
        const Herror result = Acq::Grab(nullptr, &m_xInstance, images, &count);
        EXPECT_EQ(result, expected);
        if (expected != EHError::Ok) {
            EXPECT_EQ(count, 0);
        }
        std::vector<std::vector<uint8_t>> planes;
        for (int i = 0; i < (result == EHError::Ok ? count : 0); ++i) {
            const auto* pixels = static_cast<const uint8_t*>(images[i].pixels);
            planes.emplace_back(pixels, pixels + size_t(images[i].width) * images[i].height);
            HXFree(nullptr, images[i].pixels);
        }
        return planes;
    }

    static inline CFakeDriver* s_pDriver = nullptr;
    static inline int s_iDriverReleases = 0;
    static inline EThrow s_eThrow = EThrow::None;
    CFakeDriver m_xDriver;
    Acq::SCameraApi m_xSaved{};
    FGClass m_xClass{};
    FGInstance m_xInstance{};
    Hcpar m_xGeneric{};
    bool m_bOpen = false;
};

// Channel c of pixel (x, y) of the fake frames.
uint8_t Value(int x, int y, int c) { return uint8_t(x + 16 * y + 100 * c); }

std::vector<uint8_t> Frame(int width, int height, int channels)
{
    std::vector<uint8_t> frame(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                frame[(size_t(y) * width + x) * channels + c] = Value(x, y, c);
    return frame;
}

// Colour frames come as RGB or RGBA, as the camera API decided; either gives the same planes
// of the image part.
class HalconAcqColour : public HalconAcq, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P(HalconAcqColour, GrabsThePlanesOfTheImagePart)
{
    const int channels = GetParam() == EPixelType::RGB ? 3 : 4;
    FGInstance& inst = Request();
    inst.start_col = 3;
    inst.start_row = 2;
    inst.image_width = 9;
    inst.image_height = 5;
    ASSERT_EQ(Open(), EHError::Ok);
    std::vector<uint8_t> frame = Frame(16, 8, channels);
    m_xDriver.device.Deliver(16, 8, GetParam(), EDataType::UByte, frame.data());
    const auto planes = Grab();
    ASSERT_EQ(planes.size(), 3u);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(planes[size_t(c)][size_t(y) * 9 + x], Value(x + 3, y + 2, c))
                    << c << " " << x << " " << y;
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, HalconAcqColour,
                         ::testing::Values(unsigned(EPixelType::RGB), unsigned(EPixelType::RGBA)));

// Only frames of the size at open and of the instance's layout are taken. A frame of another
// size is dropped, smaller (the sanitizer sees a read past it), larger or of the same byte count
// alike: the buffers keep the whole frame before it, it wakes no grab, and a grab that finds no
// other frame times out and says why. A frame of another layout or with no data, whatever its
// size (0 x 0 included), wakes the grab, which hands out no image and says why; a grab that then
// times out names it as the newest frame not taken.
TEST_F(HalconAcq, TakesOnlyFramesOfItsSizeAndLayout)
{
    m_xDriver.device.colour = false;
    FGInstance& inst = Request();
    inst.start_col = 3;
    inst.start_row = 2;
    inst.image_width = 9;
    inst.image_height = 5;
    ASSERT_EQ(Open(), EHError::Ok);
    std::vector<uint8_t> full = Frame(16, 8, 1);
    const auto grabTheWholePart = [&] {
        const auto planes = Grab();
        ASSERT_EQ(planes.size(), 1u);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(planes[0][size_t(y) * 9 + x], Value(x + 3, y + 2, 0)) << x << " " << y;
    };
    const struct
    {
        unsigned width, height;
    } sizes[] = {{4, 2}, {24, 12}, {16, 9}, {8, 16}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        std::vector<uint8_t> other(size_t(size.width) * size.height, 7);
        m_xDriver.device.Deliver(16, 8, EPixelType::Luminance, EDataType::UByte, full.data());
        const auto deliverOther = [&] {
            m_xDriver.device.Deliver(size.width, size.height, EPixelType::Luminance,
                                     EDataType::UByte, other.data());
        };
        deliverOther();
        grabTheWholePart();
        deliverOther(); // after the grab: a wake-up for it would hand out the frame before
        Grab(EHError::Timeout);
        EXPECT_EQ(StandIn::TakeMessages(),
                  std::vector<std::string>{"Frame not taken: " + std::to_string(size.width) +
                                           " x " + std::to_string(size.height) +
                                           " pixels, the image was opened on frames of 16 x 8"});
    }
    std::vector<uint8_t> rgb = Frame(24, 12, 3);
    std::vector<uint16_t> words(16 * 8);
    const struct
    {
        unsigned width, height, pixelType, dataType;
        void* data;
        const char* text;
    } others[] = {
        {16, 8, EPixelType::RGB, EDataType::UByte, rgb.data(),
         "Frame not taken: 16 x 8 pixels of pixel type 0x1907, data type 0x1401"},
        {24, 12, EPixelType::RGB, EDataType::UByte, rgb.data(),
         "Frame not taken: 24 x 12 pixels of pixel type 0x1907, data type 0x1401"},
        {0, 0, EPixelType::Luminance, EDataType::UByte, nullptr,
         "Frame not taken: 0 x 0 pixels of pixel type 0x1909, data type 0x1401"},
        {16, 8, EPixelType::Luminance, EDataType::UByte, nullptr,
         "Frame not taken: 16 x 8 pixels of pixel type 0x1909, data type 0x1401"},
        {16, 8, EPixelType::Luminance, EDataType::UShort, words.data(),
         "Frame not taken: 16 x 8 pixels of pixel type 0x1909, data type 0x1403"},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.text);
        m_xDriver.device.Deliver(16, 8, EPixelType::Luminance, EDataType::UByte, full.data());
        grabTheWholePart();
        m_xDriver.device.Deliver(other.width, other.height, other.pixelType, other.dataType,
                                 other.data);
        Grab(EHError::Camera);
        EXPECT_EQ(StandIn::TakeMessages(), std::vector<std::string>{other.text});
        Grab(EHError::Timeout);
        EXPECT_EQ(StandIn::TakeMessages(), std::vector<std::string>{other.text});
    }
    // A whole frame again: it is taken, and a grab that then times out has nothing to report.
    m_xDriver.device.Deliver(16, 8, EPixelType::Luminance, EDataType::UByte, full.data());
    grabTheWholePart();
    Grab(EHError::Timeout);
    EXPECT_EQ(StandIn::TakeMessages(), std::vector<std::string>{});
}

// Image parts that leave the sensor are refused before any buffer is taken, however large
// the numbers the host passes.
TEST_F(HalconAcq, ImagePartsBeyondTheSensorAreRefused)
{
    constexpr Hlong kMax = std::numeric_limits<Hlong>::max();
    const struct
    {
        Hlong width, height, column, row;
    } parts[] = {
        {17, 0, 0, 0},       {9, 0, 8, 0},    {0, 9, 0, 0},      {-8, 0, 0, 0},
        {0, -2, 0, 0},       {0, 0, -4, 0},   {0, 0, 0, -1},     {0, 0, 9, 0},
        {kMax - 4, 0, 8, 0}, {0, kMax, 0, 1}, {0, 0, kMax, 0},   {4, 4, kMax, kMax},
        {0, 0, 0, kMax / 2 + 1},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(::testing::Message() << part.width << " x " << part.height << " at "
                                          << part.column << ", " << part.row);
        FGInstance& inst = Request();
        inst.image_width = part.width;
        inst.image_height = part.height;
        inst.start_col = part.column;
        inst.start_row = part.row;
        EXPECT_EQ(Open(), EHError::ImagePart);
        EXPECT_EQ(StandIn::LiveAllocations(), 0);
    }
}

// An open instance stays as it is when opened again; initialising the interface closes it first.
TEST_F(HalconAcq, OpenAgainIsRefusedAndInitClosesFirst)
{
    Request();
    ASSERT_EQ(Open(), EHError::Ok);
    const long live = StandIn::LiveAllocations();
    EXPECT_EQ(Acq::Open(nullptr, &m_xInstance), EHError::InUse);
    EXPECT_EQ(StandIn::LiveAllocations(), live);
    std::vector<uint8_t> frame = Frame(16, 8, 3);
    m_xDriver.device.Deliver(16, 8, EPixelType::RGB, EDataType::UByte, frame.data());
    EXPECT_EQ(Grab().size(), 3u);
    EXPECT_EQ(m_xDriver.released, 0);

    ASSERT_EQ(Acq::Init(nullptr, &m_xClass), EHError::Ok);
    EXPECT_TRUE(m_xDriver.device.stopped);
    EXPECT_EQ(m_xDriver.released, 1);
    EXPECT_EQ(s_iDriverReleases, 1);
    EXPECT_EQ(StandIn::LiveAllocations(), 0);
    // A frame the camera had under way, then calls on the closed instance.
    m_xDriver.device.Deliver(16, 8, EPixelType::RGB, EDataType::UByte, frame.data());
    Grab(EHError::Camera);
    EXPECT_EQ(Acq::Close(nullptr, &m_xInstance), EHError::Ok);
    Request();
    EXPECT_EQ(Open(), EHError::Ok);
}

// Close wakes a grab that waits for a frame: the grab returns at once, and nothing it still
// touches is gone.
TEST_F(HalconAcq, CloseWakesAWaitingGrab)
{
    m_xDriver.device.maxExposure = 600.0;  // a grab waits up to 600 s
    Request();
    ASSERT_EQ(Open(), EHError::Ok);
    const long locks = StandIn::MutexLocks();
    auto grab = std::async(std::launch::async, [&] {
        Himage images[kMaxGrabImages] = {};
        int32_t count = 0;
        return Acq::Grab(nullptr, &m_xInstance, images, &count);
    });
    ASSERT_TRUE(StandIn::WaitForMutexLocks(locks + 1, 60000));  // the grab is inside
    EXPECT_EQ(Acq::Close(nullptr, &m_xInstance), EHError::Ok);
    m_bOpen = false;
    ASSERT_EQ(grab.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(grab.get(), EHError::WaitFailed);
    EXPECT_EQ(StandIn::LiveAllocations(), 0);
}

// A failed open hands back everything it took: the stream, the camera, the driver and the
// host memory; a later open works.
TEST_F(HalconAcq, FailedOpenHandsEverythingBack)
{
    for (const char* step : {"Open", "IsColor", "ImageFormat", "PixelX", "RegisterCallback",
                             "ImageTransferMode", "StartStream"}) {
        SCOPED_TRACE(step);
        m_xDriver.device.failAt = step;
        m_xDriver.released = 0;
        s_iDriverReleases = 0;
        Request();
        EXPECT_EQ(Open(), EHError::Camera);
        EXPECT_EQ(m_xDriver.released, 1);
        EXPECT_FALSE(m_xDriver.device.streaming);
        EXPECT_EQ(s_iDriverReleases, 1);
        EXPECT_EQ(StandIn::LiveAllocations(), 0);
    }
    m_xDriver.device.failAt.clear();
    Request();
    EXPECT_EQ(Open(), EHError::Ok);
}

// The host's mutex fails to initialise: the open fails with the host's error and hands back
// what it took.
TEST_F(HalconAcq, FailedMutexInitFailsTheOpen)
{
    StandIn::FailMutexInit(true);
    Request();
    EXPECT_NE(Open(), EHError::Ok);
    StandIn::FailMutexInit(false);
    const std::vector<std::string> errors = StandIn::TakeProcessErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("HpThreadMutexInit", 0), 0u) << errors[0];
    EXPECT_EQ(m_xDriver.released, 1);
    EXPECT_EQ(s_iDriverReleases, 1);
    EXPECT_EQ(StandIn::LiveAllocations(), 0);
}

// A stream that started is stopped when a later step fails.
TEST_F(HalconAcq, BadBitsAfterOpenReleaseTheCamera)
{
    Request().bits_per_channel = 12;
    EXPECT_EQ(Open(), EHError::BitsPerChannel);
    EXPECT_EQ(m_xDriver.released, 1);
    EXPECT_EQ(s_iDriverReleases, 1);
}

// No exception crosses into the host: a camera API that cannot be bound, memory that runs out.
TEST_F(HalconAcq, FailuresOfTheCameraApiStayInside)
{
    for (EThrow failure : {EThrow::Bind, EThrow::Memory}) {
        s_eThrow = failure;
        Request();
        EXPECT_EQ(Open(), EHError::Camera);
        EXPECT_EQ(StandIn::LiveAllocations(), 0);
        const char* text = nullptr;
        Hcpar* values = nullptr;
        int32_t count = 0;
        EXPECT_EQ(Acq::Info(nullptr, 5, &text, &values, &count), EHError::Camera);
    }
}

// A grab times out without a frame, and the next one works; an asynchronous grab takes a frame
// no older than its limit and waits for a new one otherwise.
TEST_F(HalconAcq, TimeOutAndFrameAge)
{
    Request();
    ASSERT_EQ(Open(), EHError::Ok);
    Grab(EHError::Timeout);
    std::vector<uint8_t> frame = Frame(16, 8, 3);
    m_xDriver.device.Deliver(16, 8, EPixelType::RGB, EDataType::UByte, frame.data());
    EXPECT_EQ(Grab().size(), 3u);

    Himage images[kMaxGrabImages] = {};
    int32_t count = 0;
    const auto grabAsync = [&](double delay) {
        const Herror result = Acq::GrabAsync(nullptr, &m_xInstance, delay, images, &count);
        for (int i = 0; result == EHError::Ok && i < count; ++i)
            HXFree(nullptr, images[i].pixels);
        return result;
    };
    m_xDriver.device.Deliver(16, 8, EPixelType::RGB, EDataType::UByte, frame.data());
    EXPECT_EQ(grabAsync(100000.0), EHError::Ok);  // starts the next asynchronous grab
    m_xDriver.device.Deliver(16, 8, EPixelType::RGB, EDataType::UByte, frame.data());
    EXPECT_EQ(grabAsync(100000.0), EHError::Ok);  // the pending grab takes the fresh frame
    m_xDriver.device.Deliver(16, 8, EPixelType::RGB, EDataType::UByte, frame.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // ages the frame
    EXPECT_EQ(grabAsync(50.0), EHError::Timeout);                 // too old: waits for another
    StandIn::TakeProcessErrors();
}

TEST_F(HalconAcq, ChannelExtractionInBothLoopOrders)
{
    const uint16_t words[2] = {0xFFFF, uint16_t(0x1F << 11 | 0x01 << 5 | 0x02)};
    for (int32_t cache : {8, 16}) {
        StandIn::SetCpuCache(cache);
        uint8_t r[2], g[2], b[2];
        uint8_t* planes[3] = {r, g, b};
        Acq::ExtractChannelsFromRGB16(2, words, planes);
        EXPECT_EQ(r[1], 0x02 << 3);
        EXPECT_EQ(g[1], 0x01 << 2);
        EXPECT_EQ(b[1], 0x1F << 3);
        EXPECT_EQ(r[0], 0xF8);
        const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        Acq::ExtractChannelsFromRGB32(2, rgba, planes);
        EXPECT_EQ(r[1], 5);
        EXPECT_EQ(b[0], 3);
    }
    StandIn::SetCpuCache(8);
}

} // namespace
