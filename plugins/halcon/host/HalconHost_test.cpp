// The host's side of the acquisition interface: loads hAcqKelvane.so with dlopen, initialises it
// through FGInit and drives it on the emulated camera VT_EMULATED_CAMERAS lists.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HalconStandIn.h"
#include "Vt/Halcon/HalconContract.h"
#include "Vt/Testing/InProcessCamera.h"

namespace {

using namespace Vt::Halcon;
namespace StandIn = Vt::Halcon::StandIn;

constexpr bool kColour = VT_HOST_COLOUR != 0;
// A grab waits for at most the camera's longest exposure (plus a second); a full-size frame
// may take longer on a loaded machine, so a time-out is retried for up to a minute.
constexpr int kFrameAttempts = 40;
// The Q40's full sensor.
constexpr Hlong kQ40Width = 7716, kQ40Height = 5364;

// The interface, loaded as the host loads it, with its class record initialised.
class CInterface
{
public:
    CInterface() : m_pLibrary(dlopen(VT_HALCON_INTERFACE, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_pLibrary)
            throw std::runtime_error(std::string("cannot load the interface: ") + dlerror());
        auto init = reinterpret_cast<FGInitFn>(dlsym(m_pLibrary, kFGInit));
        if (!init)
            throw std::runtime_error("the interface has no FGInit");
        m_pClass = std::make_unique<FGClass>();
        if (init(nullptr, m_pClass.get()) != EHError::Ok)
            throw std::runtime_error("FGInit failed");
    }
    ~CInterface() { dlclose(m_pLibrary); }
    CInterface(const CInterface&) = delete;
    CInterface& operator=(const CInterface&) = delete;

    FGClass& Class() { return *m_pClass; }

private:
    void* m_pLibrary;
    std::unique_ptr<FGClass> m_pClass;
};

// An image plane as the host got it; the pixels go back to the host's allocator.
struct SPlane
{
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

std::vector<SPlane> TakeImages(Himage* images, int count)
{
    std::vector<SPlane> planes;
    for (int i = 0; i < count; ++i) {
        const Himage& image = images[i];
        EXPECT_EQ(image.kind, EImageKind::Byte);
        const auto* pixels = static_cast<const uint8_t*>(image.pixels);
        planes.push_back({image.width, image.height,
                          std::vector<uint8_t>(pixels, pixels + size_t(image.width) * image.height)});
        HXFree(nullptr, image.pixels);
    }
    return planes;
}

// The raw frames are (x + 3y + s) & 0xFF, so in every processed plane each column repeats
// after 256 rows (away from the border the processing's neighbourhoods reach).
::testing::AssertionResult ColumnsRepeat(const SPlane& plane)
{
    constexpr int kBorder = 4;
    if (plane.height < 256 + 2 * kBorder)
        return ::testing::AssertionFailure() << "too few rows to check";
    // Row by row first, pixel by pixel only where a row differs: the whole sensor's planes stay
    // quick to check under ThreadSanitizer.
    const size_t columns = size_t(plane.width - 2 * kBorder);
    size_t differing = 0;
    for (int y = kBorder; y + 256 < plane.height - kBorder; ++y) {
        const uint8_t* row = &plane.pixels[size_t(y) * plane.width + kBorder];
        const uint8_t* later = row + size_t(256) * plane.width;
        if (std::memcmp(row, later, columns) != 0)
            for (size_t x = 0; x < columns; ++x)
                differing += row[x] != later[x];
    }
    if (differing != 0)
        return ::testing::AssertionFailure() << differing << " pixels break the pattern";
    return ::testing::AssertionSuccess();
}

class HalconHostBase : public ::testing::Test
{
protected:
    void SetUp() override { StandIn::TakeMessages(); }
    void TearDown() override
    {
        if (m_pInstance && m_bOpen) {
            EXPECT_EQ(Class().Close(nullptr, m_pInstance), EHError::Ok);
        }
        EXPECT_EQ(StandIn::LiveAllocations(), 0) << "host memory left allocated";
    }

    FGClass& Class() { return m_xInterface.Class(); }

    // Requests an instance record and fills it from the defaults, as the host does.
    FGInstance& Request()
    {
        m_xInstance = Class().defaults;
        m_xInstance.gen_pointer = nullptr;
        m_xGeneric = Long(-1);
        m_xInstance.generic = &m_xGeneric;
        m_xInstance.num_generic = 1;
        FGInstance** slot = Class().OpenRequest(nullptr, &m_xInstance);
        EXPECT_NE(slot, nullptr);
        if (slot)
            *slot = &m_xInstance;
        m_pInstance = &m_xInstance;
        return m_xInstance;
    }
    Herror Open()
    {
        const Herror result = Class().Open(nullptr, m_pInstance);
        m_bOpen = result == EHError::Ok;
        return result;
    }
    Herror Close()
    {
        m_bOpen = false;
        return Class().Close(nullptr, m_pInstance);
    }
    // The Q40's full-sensor colour frames take long to process under the sanitizers: for the
    // next open it is given a small window through the camera API, as a configuration tool would
    // give it. The interface takes the size at open and its close hands the camera back, which
    // ends the window.
    void UseSmallWindow()
    {
        if (kColour) {
            ASSERT_TRUE(Vt::Testing::UseSmallWindow(0));
        }
    }

    // Grabs one frame's images; a time-out is retried.
    std::vector<SPlane> Grab(bool async = false, double maxDelay = 0)
    {
        Himage images[kMaxGrabImages] = {};
        int32_t count = 0;
        Herror result = EHError::Timeout;
        for (int i = 0; i < kFrameAttempts && result == EHError::Timeout; ++i)
            result = async ? Class().GrabAsync(nullptr, m_pInstance, maxDelay, images, &count)
                           : Class().Grab(nullptr, m_pInstance, images, &count);
        EXPECT_EQ(result, EHError::Ok);
        if (result != EHError::Ok)
            return {};
        EXPECT_EQ(count, kColour ? 3 : 1);
        return TakeImages(images, count);
    }

    // Every plane is the instance's image, its columns intact.
    void ExpectTheWholeImage(const std::vector<SPlane>& planes)
    {
        ASSERT_FALSE(planes.empty());
        for (const SPlane& plane : planes) {
            EXPECT_EQ(plane.width, m_pInstance->image_width);
            EXPECT_EQ(plane.height, m_pInstance->image_height);
            EXPECT_TRUE(ColumnsRepeat(plane));
        }
    }
    // Grabs one frame synchronously: the whole image.
    void GrabTheWholeImage() { ExpectTheWholeImage(Grab()); }

    Herror Get(const char* name, std::vector<Hcpar>* values)
    {
        Hcpar out[kMaxParamValues] = {};
        int32_t count = 0;
        const Herror result = Class().GetParam(nullptr, m_pInstance, name, out, &count);
        values->assign(out, out + (result == EHError::Ok ? count : 0));
        return result;
    }
    Herror Set(const char* name, Hcpar value)
    {
        return Class().SetParam(nullptr, m_pInstance, name, &value, 1);
    }

    CInterface m_xInterface;
    FGInstance m_xInstance{};
    Hcpar m_xGeneric{};
    FGInstance* m_pInstance = nullptr;
    bool m_bOpen = false;
};

// Named after the camera, so that both executables' cases have names of their own.
#if VT_HOST_COLOUR
#define VT_HOST_FIXTURE HalconHostColour
#else
#define VT_HOST_FIXTURE HalconHostMono
#endif
class VT_HOST_FIXTURE : public HalconHostBase
{
};

TEST_F(VT_HOST_FIXTURE, ClassRecordAndDefaults)
{
    const FGClass& cls = Class();
    EXPECT_EQ(cls.version, 6);
    EXPECT_TRUE(cls.available);
    EXPECT_EQ(cls.max_instances, kMaxInstances);
    EXPECT_EQ(cls.defaults.field, 4);
    EXPECT_EQ(cls.defaults.bits_per_channel, 8);
    EXPECT_STREQ(cls.defaults.color_space, "gray");
    EXPECT_STREQ(cls.defaults.device, "default");
    EXPECT_EQ(cls.GrabStart(nullptr, nullptr), EHError::NotSupported);
    int32_t count = 7;
    EXPECT_EQ(cls.Count13(nullptr, nullptr, nullptr, nullptr, &count), EHError::NotImplemented);
    EXPECT_EQ(count, 0);
    // Requests without an open hand out the first record each time.
    FGInstance first{}, second{};
    EXPECT_EQ(Class().OpenRequest(nullptr, &first), Class().OpenRequest(nullptr, &second));

    // Every routine refuses a null instance (closing one is a no-op).
    Himage images[kMaxGrabImages] = {};
    Hcpar values[kMaxParamValues] = {};
    EXPECT_EQ(cls.OpenRequest(nullptr, nullptr), nullptr);
    EXPECT_NE(cls.Open(nullptr, nullptr), EHError::Ok);
    EXPECT_EQ(cls.Close(nullptr, nullptr), EHError::Ok);
    EXPECT_NE(cls.Grab(nullptr, nullptr, images, &count), EHError::Ok);
    EXPECT_NE(cls.GrabAsync(nullptr, nullptr, 10.0, images, &count), EHError::Ok);
    EXPECT_EQ(cls.AsyncOff(nullptr, nullptr), EHError::Parameter);
    EXPECT_EQ(cls.AsyncOn(nullptr, nullptr, 10.0), EHError::Parameter);
    EXPECT_NE(cls.SetParam(nullptr, nullptr, "gain", values, 1), EHError::Ok);
    EXPECT_NE(cls.GetParam(nullptr, nullptr, "gain", values, &count), EHError::Ok);
}

// The whole sensor, as opened without a window: one frame of it.
TEST_F(VT_HOST_FIXTURE, GrabsAFrameOfTheWholeSensor)
{
    // The Q40 at its slowest rate, set through the camera API as a configuration tool would set
    // it: each full-sensor frame is long to process on the software renderer, and fewer of them
    // keep the test light under ThreadSanitizer. The interface's open keeps the rate.
    if (kColour) {
        using Vt::Kelvane::ECamProperty;
        Vt::Kelvane::IDevice& camera = Vt::Testing::InProcessCamera(0);
        double slowest = 0, fastest = 0;
        ASSERT_TRUE(camera.GetPropertyRange(ECamProperty::FrameRate, &slowest, &fastest));
        ASSERT_TRUE(camera.SetProperty(ECamProperty::FrameRate, slowest));
    }
    FGInstance& inst = Request();
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    if (kColour) {
        EXPECT_EQ(inst.image_width, kQ40Width);
        EXPECT_EQ(inst.image_height, kQ40Height);
    }
    EXPECT_EQ(inst.image_width, inst.horizontal_resolution);
    EXPECT_EQ(inst.image_height, inst.vertical_resolution);
    GrabTheWholeImage();
}

TEST_F(VT_HOST_FIXTURE, OpensGrabsSynchronouslyAndAsynchronouslyAndCloses)
{
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    FGInstance& inst = Request();
    std::strcpy(inst.device, "DEFAULT");
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    EXPECT_STREQ(inst.color_space, kColour ? "rgb" : "gray");
    EXPECT_EQ(inst.num_channels, kColour ? 3 : 1);
    EXPECT_GT(inst.image_width, 0);
    if (kColour) {
        EXPECT_EQ(inst.image_width, Vt::Testing::kSmallWidth);
        EXPECT_EQ(inst.image_height, Vt::Testing::kSmallHeight);
    }
    EXPECT_EQ(inst.image_width, inst.horizontal_resolution);
    EXPECT_EQ(inst.image_height, inst.vertical_resolution);
    // A second request while one is open gets another record; opening it finds the device busy.
    FGInstance other = Class().defaults;
    other.generic = &m_xGeneric;
    other.num_generic = 1;
    ASSERT_NE(Class().OpenRequest(nullptr, &other), nullptr);
    EXPECT_NE(other.gen_pointer, inst.gen_pointer);
    EXPECT_EQ(Class().Open(nullptr, &other), EHError::InUse);

    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(GrabTheWholeImage());
    for (int i = 0; i < 2; ++i) {
        const std::vector<SPlane> planes = Grab(true, 60000.0);
        ASSERT_FALSE(planes.empty());
        EXPECT_TRUE(ColumnsRepeat(planes[0]));
        EXPECT_FALSE(inst.async_grab);
    }
    EXPECT_EQ(Close(), EHError::Ok);
    EXPECT_EQ(StandIn::LiveAllocations(), 0);

    // Re-opened, it grabs again.
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    Request();
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    EXPECT_FALSE(Grab().empty());
}

// A part of the sensor: each plane holds the part's rows and columns of a frame, unsheared.
TEST_F(VT_HOST_FIXTURE, GrabsTheImagePart)
{
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    FGInstance& inst = Request();
    inst.start_col = 8;
    inst.start_row = 6;
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    EXPECT_EQ(inst.image_width, inst.horizontal_resolution - 16);
    EXPECT_EQ(inst.image_height, inst.vertical_resolution - 12);
    const std::vector<SPlane> planes = Grab();
    ASSERT_FALSE(planes.empty());
    for (const SPlane& plane : planes) {
        EXPECT_EQ(plane.width, inst.image_width);
        EXPECT_TRUE(ColumnsRepeat(plane));
    }
    ASSERT_EQ(Close(), EHError::Ok);

    // An odd width: rows no longer line up with the frame's unless copied row by row.
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    Request();
    m_xInstance.start_col = 3;
    m_xInstance.image_width = 201;
    m_xInstance.image_height = 300;
    ASSERT_EQ(Open(), EHError::Ok);
    for (const SPlane& plane : Grab())
        EXPECT_TRUE(ColumnsRepeat(plane));
}

#if VT_HOST_COLOUR
// The camera gets another window through the camera API while the instance is open: binning,
// then another size. Its frames are not taken, so a grab hands out a whole frame of the image
// from before the change or times out naming the frame it did not take, never planes that mix
// frames. Back at the instance's window, whole frames are grabbed again.
TEST_F(HalconHostColour, FramesOfAnotherWindowAreNotHandedOut)
{
    using Vt::Kelvane::ECamProperty;
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    Request();
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    ASSERT_NO_FATAL_FAILURE(GrabTheWholeImage());
    Vt::Kelvane::IDevice& camera = Vt::Testing::InProcessCamera(0);
    const auto grabsTimeOutOver = [&](int width, int height) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const std::string text =
            "Frame not taken: " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, the image was opened on frames of " +
            std::to_string(Vt::Testing::kSmallWidth) + " x " +
            std::to_string(Vt::Testing::kSmallHeight);
        for (int i = 0; i < kFrameAttempts; ++i) {
            Himage images[kMaxGrabImages] = {};
            int32_t count = 0;
            const Herror result = Class().Grab(nullptr, m_pInstance, images, &count);
            if (result == EHError::Ok) {
                ExpectTheWholeImage(TakeImages(images, count));
                if (HasFailure())
                    return;
                continue;
            }
            ASSERT_EQ(result, EHError::Timeout);
            if (StandIn::TakeMessages() == std::vector<std::string>{text})
                return;
        }
        ADD_FAILURE() << "no grab timed out over a frame of the other window";
    };
    ASSERT_TRUE(camera.SetProperty(ECamProperty::Binning, 2, 2));
    grabsTimeOutOver(Vt::Testing::kSmallWidth / 2, Vt::Testing::kSmallHeight / 2);
    ASSERT_TRUE(camera.SetProperty(ECamProperty::ImageSize, 1200, 800));
    grabsTimeOutOver(600, 400);
    ASSERT_TRUE(camera.SetProperty(ECamProperty::Binning, 0, 0));
    ASSERT_TRUE(Vt::Testing::UseSmallWindow(0));
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(GrabTheWholeImage());
}
#endif

TEST_F(VT_HOST_FIXTURE, InformationQueries)
{
    struct SQuery
    {
        int32_t query;
        const char* text;
        std::vector<std::string> values;
    };
    const std::vector<SQuery> queries = {
        {2, "HALCON image acquisition interface for Veltano Kelvane cameras.", {}},
        {4, "Additional parameters for this image acquisition interface.",
         {"bits_per_channel", "horizontal_resolution", "revision", "start_async_after_grab_async",
          "vertical_resolution", "exposure", "focus", "gain"}},
        {5, "Info about detected Veltano cameras. Currently only 1 device can be found.",
         {"device:0"}},
        {6, "Current interface revision.", {"0.2"}},
        {9, "Value list for bits per channel parameter.", {"8"}},
        {12, "Value list for device parameter.", {"default", "0"}},
        {13, "Additional read-only parameters for this interface.",
         {"revision", "bits_per_channel", "horizontal_resolution", "vertical_resolution"}},
        {14, "Additional write-only parameters for this interface.", {}},
        {19, "Value list for horizontal resolution parameter.", {"1"}},
        {20, "Value list for vertical resolution parameter.", {"1"}},
        {1, "Unsupported query!", {}},
    };
    const auto ask = [&](const SQuery& query) {
        SCOPED_TRACE(query.query);
        const char* text = nullptr;
        Hcpar* values = nullptr;
        int32_t count = -1;
        ASSERT_EQ(Class().Info(nullptr, query.query, &text, &values, &count), EHError::Ok);
        EXPECT_STREQ(text, query.text);
        std::vector<std::string> answered;
        for (int i = 0; i < count; ++i)
            answered.push_back(values[i].type == EParType::String
                                   ? values[i].par.s
                                   : std::to_string(values[i].par.l));
        EXPECT_EQ(answered, query.values);
        HXFree(nullptr, values);
    };
    // Query 3: the defaults, as the host's own function reports them.
    const char* text = nullptr;
    Hcpar* values = nullptr;
    int32_t count = 0;
    ASSERT_EQ(Class().Info(nullptr, 3, &text, &values, &count), EHError::Ok);
    EXPECT_STREQ(text, "Default values (as used for open_framegrabber).");
    EXPECT_EQ(count, 15);
    HXFree(nullptr, values);

    // With an open instance its driver answers, and the camera keeps streaming.
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    Request();
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    for (const SQuery& query : queries)
        ask(query);
    EXPECT_FALSE(Grab().empty());
    ASSERT_EQ(Close(), EHError::Ok);
    // Without one the query makes a driver of its own.
    ask(queries[2]);
}

TEST_F(VT_HOST_FIXTURE, Parameters)
{
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    Request();
    std::vector<Hcpar> values;
    EXPECT_EQ(Get("exposure", &values), EHError::NoDevice);
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());

    ASSERT_EQ(Get("exposure_range", &values), EHError::Ok);
    ASSERT_EQ(values.size(), 2u);
    const double minimum = values[0].par.d, maximum = values[1].par.d;
    EXPECT_LT(minimum, maximum);
    // The interface opens with 4 ms, or the camera's shortest exposure when that is longer.
    ASSERT_EQ(Get("exposure", &values), EHError::Ok);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0].par.d, std::max(4.0, minimum), 0.1);
    // The emulated Q40 sets its exposure in 10 ms steps above its shortest.
    const double exposure = kColour ? minimum + 20.0 : 20.0;
    EXPECT_EQ(Set("EXPOSURE", Double(exposure)), EHError::Ok);
    ASSERT_EQ(Get("Exposure", &values), EHError::Ok);
    EXPECT_NEAR(values[0].par.d, exposure, 0.5);
    EXPECT_EQ(Set("exposure", Long(20)), EHError::ParameterType);

    ASSERT_EQ(Get("gain_range", &values), EHError::Ok);
    ASSERT_EQ(values.size(), 2u);
    const Hlong highestGain = values[1].par.l;
    EXPECT_EQ(Set("gain", Double(2.0)), EHError::ParameterType);
    // Gain: adjustable on the Q40, not on the Q7 (and neither is focus).
    if (kColour) {
        EXPECT_EQ(Set("gain", Long(highestGain)), EHError::Ok);
        ASSERT_EQ(Get("gain", &values), EHError::Ok);
        EXPECT_EQ(values[0].par.l, highestGain);
    } else {
        StandIn::TakeMessages();
        EXPECT_EQ(Set("gain", Long(highestGain)), EHError::SetFailed);
        EXPECT_EQ(StandIn::TakeMessages(), std::vector<std::string>{"Error setting gain"});
    }

    if (kColour) {
        ASSERT_EQ(Get("focus_range", &values), EHError::Ok);
        EXPECT_EQ(values[1].par.l, 1023);
        EXPECT_EQ(Set("focus", Long(300)), EHError::Ok);
        ASSERT_EQ(Get("focus", &values), EHError::Ok);
        EXPECT_EQ(values[0].par.l, 300);
    } else {
        StandIn::TakeMessages();
        EXPECT_EQ(Get("focus_range", &values), EHError::NoFocus);
        EXPECT_EQ(Set("focus", Long(300)), EHError::NoFocus);
        EXPECT_EQ(StandIn::TakeMessages(),
                  std::vector<std::string>(2, "Error: camera doesn't support focus changing"));
    }

    EXPECT_EQ(Set("start_async_after_grab_async", Text("on")), EHError::ParameterValue);
    EXPECT_EQ(Set("start_async_after_grab_async", Text("disable")), EHError::Ok);
    ASSERT_EQ(Get("start_async_after_grab_async", &values), EHError::Ok);
    EXPECT_STREQ(values[0].par.s, "disable");
    ASSERT_EQ(Get("start_async_after_grab_async_values", &values), EHError::Ok);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_STREQ(values[1].par.s, "enable");
    ASSERT_EQ(Get("revision", &values), EHError::Ok);
    EXPECT_STREQ(values[0].par.s, "0.2");
    ASSERT_EQ(Get("bits_per_channel_values", &values), EHError::Ok);
    EXPECT_EQ(values[0].par.l, 8);
    for (const char* name : {"bits_per_channel", "horizontal_resolution", "vertical_resolution",
                             "revision", "start_async_after_grab_async", "exposure", "focus",
                             "gain"}) {
        const std::string description = std::string(name) + "_description";
        ASSERT_EQ(Get(description.c_str(), &values), EHError::Ok) << description;
        EXPECT_GT(std::strlen(values[0].par.s), 10u);
    }
    ASSERT_EQ(Get("gain_description", &values), EHError::Ok);
    EXPECT_STREQ(values[0].par.s, "Specifies the desired gain");
    EXPECT_EQ(Get("no_such_parameter", &values), EHError::Parameter);
    EXPECT_EQ(Set("revision", Text("0.3")), EHError::Parameter);
}

TEST_F(VT_HOST_FIXTURE, BadOpenParametersAreRefusedAndLeaveNothingBehind)
{
    struct SCase
    {
        const char* name;
        void (*change)(FGInstance&, Hcpar& generic);
        Herror error;
    };
    const SCase cases[] = {
        {"device 1", [](FGInstance& i, Hcpar&) { std::strcpy(i.device, "1"); }, EHError::Device},
        {"port 4", [](FGInstance& i, Hcpar&) { i.port = 4; }, EHError::Port},
        {"port -1", [](FGInstance& i, Hcpar&) { i.port = -1; }, EHError::Port},
        {"line in", [](FGInstance& i, Hcpar&) { i.line_in = 1; }, EHError::LineIn},
        {"trigger", [](FGInstance& i, Hcpar&) { i.external_trigger = true; },
         EHError::ExternalTrigger},
        {"field 3", [](FGInstance& i, Hcpar&) { i.field = 3; }, EHError::Field},
        {"16 bits", [](FGInstance& i, Hcpar&) { i.bits_per_channel = 16; },
         EHError::BitsPerChannel},
        {"generic", [](FGInstance&, Hcpar& g) { g.par.l = 5; }, EHError::Parameter},
        {"resolution 2", [](FGInstance& i, Hcpar&) { i.horizontal_resolution = 2; },
         EHError::Resolution},
        {"too wide", [](FGInstance& i, Hcpar&) { i.image_width = 100000; }, EHError::ImagePart},
        {"start beyond", [](FGInstance& i, Hcpar&) { i.start_row = 100000; }, EHError::ImagePart},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        FGInstance& inst = Request();
        test.change(inst, m_xGeneric);
        EXPECT_EQ(Open(), test.error);
        EXPECT_EQ(StandIn::LiveAllocations(), 0);
    }
    // The camera went back each time: a plain open still works.
    ASSERT_NO_FATAL_FAILURE(UseSmallWindow());
    Request();
    ASSERT_EQ(Open(), EHError::Ok) << ::testing::PrintToString(StandIn::TakeMessages());
    EXPECT_FALSE(Grab().empty());
}

} // namespace
