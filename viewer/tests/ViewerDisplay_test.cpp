// The live display under an X server (the test runs under xvfb-run), fed by the emulated camera
// through the camera API, in both transfer modes: the textures of the API's shared context, and
// frames in memory that the window uploads itself. The window's pictures are checked by pixel
// values: the camera's ramp where the view puts it, pan and zoom moving it as the mouse says,
// and screenshots that read back the picture shown.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "ViewerWindow.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/EImageTransferMode.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"
#include "widgets/ViewerTestSupport.h"

namespace Vt::KelvaneView {
namespace {

using namespace Kelvane;

constexpr int kTimeoutMs = 20000;

QImage Grab(const ViewerWindow& window)
{
    return window.screen()->grabWindow(window.GetDrawingWidget()->winId()).toImage();
}

bool IsBackground(const QImage& image, int x, int y)
{
    const int grey = qGray(image.pixel(x, y));
    return grey >= 24 && grey <= 27; // the clear colour 0.1
}

// The grey values at picture texels (x, y) follow (x + 3y + s) mod 256 for one s (the frame's
// sequence), give or take a few; the picture lies where the view puts it, with the background
// just outside its left and right edges. A texture of the camera API is drawn with its own
// filtering (smoothed when made smaller), which blends the pattern's jump from 255 to 0 into
// any grey: samples whose value lies near that jump are not checked.
bool ShowsPattern(const QImage& image, const CViewState& view)
{
    constexpr int kTolerance = 6;
    constexpr int kNearJump = 32; // the filter's reach in pattern steps, with margin
    const int width = view.ImageSizeX(), height = view.ImageSizeY();
    if (image.isNull() || width < 10 || height < 10)
        return false;
    struct SSample
    {
        int tx, ty, offset;
    };
    std::vector<SSample> samples;
    for (int ty = 8; ty < height; ty += height / 7) {
        for (int tx = 8; tx < width; tx += width / 9) {
            float wx = 0, wy = 0;
            view.TextureToWindow((tx + 0.5f) / width, (ty + 0.5f) / height, &wx, &wy);
            if (wx < 0 || wy < 0 || wx >= image.width() || wy >= image.height())
                continue;
            const int expected = (tx + 3 * ty) & 0xFF;
            samples.push_back({tx, ty, (qGray(image.pixel(int(wx), int(wy))) - expected) & 0xFF});
        }
    }
    const auto near = [](int a, int b) {
        const int d = (a - b) & 0xFF;
        return d <= kTolerance || d >= 256 - kTolerance;
    };
    // The sequence: the offset most samples agree with.
    int sequence = -1;
    size_t best = 0;
    for (const SSample& candidate : samples) {
        const auto agreeing =
            size_t(std::count_if(samples.begin(), samples.end(), [&](const SSample& other) {
                return near(other.offset, candidate.offset);
            }));
        if (agreeing > best) {
            best = agreeing;
            sequence = candidate.offset;
        }
    }
    if (sequence < 0)
        return false;
    size_t checked = 0;
    for (const SSample& sample : samples) {
        const int value = (sample.tx + 3 * sample.ty + sequence) & 0xFF;
        if (value < kNearJump || value >= 256 - kNearJump)
            continue;
        ++checked;
        if (!near(sample.offset, sequence))
            return false;
    }
    if (checked < samples.size() / 2)
        return false;
    for (float v : {0.2f, 0.5f, 0.8f}) {
        float left = 0, right = 0, wy = 0;
        view.TextureToWindow(0.0f, v, &left, &wy);
        view.TextureToWindow(1.0f, v, &right, &wy);
        if (left >= 3 && !IsBackground(image, int(left) - 3, int(wy)))
            return false;
        if (right + 3 < image.width() && !IsBackground(image, int(right) + 3, int(wy)))
            return false;
    }
    return true;
}

// The share of the sample points p of after whose grey value matches before's at map(p), among
// those where before shows the ramp away from its jump (background excluded); 0 with fewer than
// 500 such points. Independent of the view's own arithmetic: before and after are two grabs of
// one still frame.
double Agreement(const QImage& before, const QImage& after,
                 const std::function<QPointF(QPointF)>& map)
{
    int counted = 0, agreeing = 0;
    for (int y = 1; y + 1 < after.height(); y += 5) {
        for (int x = 1; x + 1 < after.width(); x += 5) {
            const QPointF q = map(QPointF(x + 0.5, y + 0.5));
            const int qx = int(std::floor(q.x())), qy = int(std::floor(q.y()));
            if (qx < 1 || qy < 1 || qx + 1 >= before.width() || qy + 1 >= before.height())
                continue;
            const int expected = qGray(before.pixel(qx, qy));
            if (expected < 40 || expected > 215)
                continue;
            ++counted;
            agreeing += std::abs(qGray(after.pixel(x, y)) - expected) <= 10;
        }
    }
    return counted < 500 ? 0.0 : double(agreeing) / counted;
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(position), widget.mapToGlobal(QPointF(position)), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void SendWheel(QWidget& widget, QPoint position, int delta)
{
    QWheelEvent event(QPointF(position), widget.mapToGlobal(QPointF(position)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// The control window as the live window sees it.
struct SHost final : IViewerHost
{
    IDevice* GetDevice() override { return device; }
    void DoScreenshot() override {}
    void CloseHost() override {}

    IDevice* device = nullptr;
};

// The viewer's image callback in these tests: every frame goes to the window, and the size of
// the last one is kept.
struct SFrameSink
{
    static EImageStatus::ID Callback(void* context, unsigned width, unsigned height, unsigned pixel,
                                     unsigned data, void* pixels)
    {
        auto& self = *static_cast<SFrameSink*>(context);
        self.width = width;
        self.height = height;
        self.window->copyPicture(width, height, pixel, data, pixels);
        return EImageStatus::Processed;
    }

    ViewerWindow* window = nullptr;
    std::atomic<unsigned> width{0};
    std::atomic<unsigned> height{0};
};

// The first emulated camera, open and set to RGB (or processed raw), and a live window for it.
class ViewerDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pDriver = CreateDriver();
        ASSERT_TRUE(m_pDriver->InitDriver());
        unsigned count = 0;
        ASSERT_TRUE(m_pDriver->DiscoverDevices(&count));
        ASSERT_GE(count, 1u);
        m_pCamera = m_pDriver->GetDevice(0);
        ASSERT_NE(m_pCamera, nullptr);
        ASSERT_TRUE(m_pCamera->Open());
        int colour = 0;
        ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::IsColor, &colour));
        ASSERT_TRUE(
            m_pCamera->SetProperty(ECamProperty::ImageFormat,
                                   int(colour != 0 ? EImageFormat::Rgb : EImageFormat::RawProc)));
        ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::ImageWidth, &m_iImageWidth));
        ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::ImageHeight, &m_iImageHeight));
        m_xHost.device = m_pCamera;
        m_pxWindow =
            std::make_unique<ViewerWindow>(m_iImageWidth, m_iImageHeight, m_xHost, m_pCamera);
        m_xSink.window = m_pxWindow.get();
    }
    void TearDown() override
    {
        // The worker may draw a texture of the camera API's context: it ends first.
        if (m_pxWindow)
            m_pxWindow->stopPlotPic();
        if (m_pCamera != nullptr) {
            m_pCamera->StopStream();
            m_pCamera->Close();
            m_pDriver->ReleaseDevice(m_pCamera);
        }
        ReleaseDriver();
    }

    // Shows the window, starts its display worker and the camera's free-running stream.
    void Start()
    {
        m_pxWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pxWindow.get()));
        m_pxWindow->runPlotPic();
        ASSERT_TRUE(m_pCamera->RegisterCallback(&m_xSink, &SFrameSink::Callback));
        ASSERT_TRUE(m_pCamera->StartStream(ECamTriggerMode::FreeRun));
    }

    int TransferMode()
    {
        int mode = -1;
        EXPECT_TRUE(m_pCamera->GetProperty(ECamProperty::ImageTransferMode, &mode));
        return mode;
    }

    // Waits for a grab that satisfies wanted; false (with the view printed) after the time-out.
    bool WaitForGrab(const std::function<bool(const QImage&)>& wanted, const char* what)
    {
        QImage last;
        if (QTest::qWaitFor([&] { return wanted(last = Grab(*m_pxWindow)); }, kTimeoutMs))
            return true;
        const CViewState& view = m_pxWindow->GetView();
        std::printf("%s: zoom %f, translation %f %f, image %d x %d, window %d x %d, grab %d x %d\n",
                    what, double(view.Zoom()), double(view.TranslateX()), double(view.TranslateY()),
                    view.ImageSizeX(), view.ImageSizeY(), view.WindowWidth(), view.WindowHeight(),
                    last.width(), last.height());
        return false;
    }
    bool IsPatternShown(const QImage& grab) const
    {
        return ShowsPattern(grab, m_pxWindow->GetView());
    }

    // The checks both transfer modes share, from a running stream: the live picture, then on a
    // still one the screenshot and pan and zoom.
    void CheckDisplay()
    {
        ASSERT_TRUE(WaitForGrab([&](const QImage& grab) { return IsPatternShown(grab); }, "live"));

        // The stream stops; the window keeps drawing the last frame it took.
        ASSERT_TRUE(m_pCamera->StopStream());
        ViewerWindow& window = *m_pxWindow;
        ASSERT_TRUE(Testing::CViewerTestEnvironment::WaitFor(
            [&] { return !window.GetFrameExchange().HasNewPicture(); }));
        QImage still;
        int equal = 0;
        ASSERT_TRUE(WaitForGrab(
            [&](const QImage& grab) {
                equal = grab == still ? equal + 1 : 0;
                still = grab;
                return equal >= 2 && IsPatternShown(grab);
            },
            "still"));

        // The screenshot is the picture shown, at the camera's resolution: each texel as grey as
        // the screen where the view puts it, give or take a row of the ramp (3 grey steps) and
        // one of its columns.
        const std::unique_ptr<CVtImage> shot = window.takeScreenshot();
        ASSERT_NE(shot, nullptr);
        int width = 0, height = 0;
        EPixelType::ID pixel{};
        EDataType::ID data{};
        shot->GetSize(&width, &height);
        shot->GetType(&pixel, &data);
        EXPECT_EQ(width, m_iImageWidth);
        EXPECT_EQ(height, m_iImageHeight);
        ASSERT_EQ(pixel, EPixelType::RGB);
        ASSERT_EQ(data, EDataType::UByte);
        const auto* texels = static_cast<const uint8_t*>(shot->GetDataPtr());
        int counted = 0, agreeing = 0;
        for (int ty = 2; ty < height; ty += 7) {
            for (int tx = 2; tx < width; tx += 7) {
                const uint8_t* rgb = texels + (size_t(ty) * width + tx) * 3;
                const int grey = qGray(rgb[0], rgb[1], rgb[2]);
                if (grey < 40 || grey > 215)
                    continue;
                float wx = 0, wy = 0;
                window.GetView().TextureToWindow((tx + 0.5f) / width, (ty + 0.5f) / height, &wx,
                                                 &wy);
                ++counted;
                agreeing += std::abs(qGray(still.pixel(int(wx), int(wy))) - grey) <= 4;
            }
        }
        EXPECT_GT(counted, 1000);
        EXPECT_GE(agreeing, counted * 95 / 100) << agreeing << " of " << counted;

        // Pan and zoom, each from the whole picture: where each point of the new picture was.
        const QSize size = window.GetDrawingWidget()->size();
        const QPointF centre(size.width() / 2, size.height() / 2);
        const QPointF anchor(600, 100);
        const float wheel = 1.0f / (1.1f * 1.1f * 1.1f);
        struct SCase
        {
            const char* name;
            std::function<void()> act;
            std::function<QPointF(QPointF)> origin;
            float zoom;
        };
        const SCase cases[] = {
            {"left drag 60 right and 30 down: the picture follows",
             [&] {
                 SendMouse(window, QEvent::MouseMove, {300, 200}, Qt::NoButton, Qt::NoButton);
                 SendMouse(window, QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton,
                           Qt::LeftButton);
                 SendMouse(window, QEvent::MouseMove, {360, 230}, Qt::NoButton, Qt::LeftButton);
                 SendMouse(window, QEvent::MouseButtonRelease, {360, 230}, Qt::LeftButton,
                           Qt::NoButton);
             },
             [](QPointF p) { return p - QPointF(60, 30); }, 1.0f},
            {"three wheel notches out at the centre: smaller about the centre",
             [&] {
                 SendMouse(window, QEvent::MouseMove, centre.toPoint(), Qt::NoButton, Qt::NoButton);
                 for (int i = 0; i < 3; ++i)
                     SendWheel(window, centre.toPoint(), -120);
             },
             [&](QPointF p) { return centre + (p - centre) / wheel; }, wheel},
            {"right drag 100 up: smaller about the anchor, down to 0.75 only",
             [&] {
                 SendMouse(window, QEvent::MouseMove, anchor.toPoint(), Qt::NoButton, Qt::NoButton);
                 SendMouse(window, QEvent::MouseButtonPress, anchor.toPoint(), Qt::RightButton,
                           Qt::RightButton);
                 SendMouse(window, QEvent::MouseMove, {600, 0}, Qt::NoButton, Qt::RightButton);
                 SendMouse(window, QEvent::MouseButtonRelease, {600, 0}, Qt::RightButton,
                           Qt::NoButton);
             },
             [&](QPointF p) { return anchor + (p - anchor) / 0.75; }, 0.75f},
        };
        for (const SCase& test : cases) {
            SCOPED_TRACE(test.name);
            test.act();
            EXPECT_NEAR(window.GetView().Zoom(), test.zoom, 1e-5f);
            EXPECT_TRUE(WaitForGrab(
                [&](const QImage& grab) {
                    return Agreement(still, grab, test.origin) >= 0.95 && IsPatternShown(grab);
                },
                test.name));
            // A double click shows the whole picture again.
            SendMouse(window, QEvent::MouseButtonDblClick, {400, 214}, Qt::LeftButton,
                      Qt::LeftButton);
            EXPECT_EQ(window.GetView().Zoom(), 1.0f);
            EXPECT_TRUE(WaitForGrab(
                [&](const QImage& grab) {
                    return Agreement(still, grab, [](QPointF p) { return p; }) >= 0.95;
                },
                "reset"));
        }
    }

    Testing::CViewerTestEnvironment m_xEnvironment{"Q7:700001"};
    IDriver* m_pDriver = nullptr;
    IDevice* m_pCamera = nullptr;
    int m_iImageWidth = 0;
    int m_iImageHeight = 0;
    SHost m_xHost;
    SFrameSink m_xSink;
    std::unique_ptr<ViewerWindow> m_pxWindow;
};

// The window shares the camera API's context and switches the camera to texture transfer mode
// on its first pass: the frames are texture names of that context.
TEST_F(ViewerDisplay, TextureModeDrawsTheTexturesOfTheSharedContext)
{
    ASSERT_TRUE(
        m_pCamera->SetProperty(ECamProperty::ImageTransferMode, int(EImageTransferMode::Memory)));
    void* context = nullptr;
    void* display = nullptr;
    ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::GLContext, &context));
    ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::GLDeviceContext, &display));
    ASSERT_NE(context, nullptr);
    ASSERT_NE(display, nullptr);
    // The properties answer the addresses of the handles.
    m_pxWindow->SetSharedHandles(*static_cast<void**>(context), *static_cast<void**>(display));
    Start();
    EXPECT_TRUE(Testing::CViewerTestEnvironment::WaitFor(
        [&] { return TransferMode() == int(EImageTransferMode::Texture); }));
    EXPECT_TRUE(Testing::CViewerTestEnvironment::WaitFor([&] { return m_xSink.width == 1u; }));
    CheckDisplay();
    EXPECT_EQ(m_xSink.height, 1u);
    EXPECT_EQ(m_xEnvironment.Console().find("no shared Context available"), std::string::npos);
    EXPECT_EQ(m_xEnvironment.Console().find("Shared Context failed"), std::string::npos);
    EXPECT_TRUE(m_xEnvironment.Messages().empty());
}

// Without shared handles the window has a context of its own and uploads the frames the camera
// delivers in memory.
TEST_F(ViewerDisplay, MemoryModeDrawsTheFramesItUploads)
{
    ASSERT_TRUE(
        m_pCamera->SetProperty(ECamProperty::ImageTransferMode, int(EImageTransferMode::Memory)));
    Start();
    EXPECT_TRUE(Testing::CViewerTestEnvironment::WaitFor(
        [&] { return m_xSink.width == unsigned(m_iImageWidth); }));
    CheckDisplay();
    EXPECT_EQ(m_xSink.width, unsigned(m_iImageWidth));
    EXPECT_EQ(m_xSink.height, unsigned(m_iImageHeight));
    EXPECT_EQ(TransferMode(), int(EImageTransferMode::Memory));
    EXPECT_NE(m_xEnvironment.Console().find("no shared Context available"), std::string::npos);
    EXPECT_TRUE(m_xEnvironment.Messages().empty());
}

// Frames whose rows are not a multiple of 4 bytes are uploaded and read back whole: the
// screenshot holds exactly the frame's texels (16-bit grey read back as 8-bit).
TEST(ViewerDisplayFrames, RowsOfAnyLengthAreUploadedAndReadBackWhole)
{
    Testing::CViewerTestEnvironment environment("");
    SHost host;
    ViewerWindow window(5, 3, host, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.runPlotPic();

    struct SCase
    {
        int width, height;
        EPixelType::ID pixel;
        EDataType::ID data;
        int channels;
    };
    const SCase cases[] = {{5, 3, EPixelType::RGB, EDataType::UByte, 3},
                           {3, 2, EPixelType::Luminance, EDataType::UByte, 1},
                           {3, 2, EPixelType::Luminance, EDataType::UShort, 1}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.width * c.channels);
        const size_t count = size_t(c.width) * c.height * c.channels;
        std::vector<uint8_t> expected(count);
        std::vector<uint16_t> wide(count);
        for (size_t i = 0; i < count; ++i) {
            expected[i] = uint8_t(17 + 13 * i);
            wide[i] = uint16_t(expected[i] * 257);
        }
        const void* frame = c.data == EDataType::UShort ? static_cast<const void*>(wide.data())
                                                        : expected.data();
        window.copyPicture(unsigned(c.width), unsigned(c.height), unsigned(c.pixel),
                           unsigned(c.data), frame);
        ASSERT_TRUE(Testing::CViewerTestEnvironment::WaitFor(
            [&] { return !window.GetFrameExchange().HasNewPicture(); }));

        const std::unique_ptr<CVtImage> shot = window.takeScreenshot();
        ASSERT_NE(shot, nullptr);
        int width = 0, height = 0;
        EPixelType::ID pixel{};
        EDataType::ID data{};
        shot->GetSize(&width, &height);
        shot->GetType(&pixel, &data);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(pixel, c.pixel);
        ASSERT_EQ(data, EDataType::UByte);
        ASSERT_EQ(shot->GetByteCount(), count);
        const auto* texels = static_cast<const uint8_t*>(shot->GetDataPtr());
        EXPECT_EQ(std::vector<uint8_t>(texels, texels + count), expected);
    }
    window.stopPlotPic();
    EXPECT_TRUE(environment.Messages().empty());
}

} // namespace
} // namespace Vt::KelvaneView

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
