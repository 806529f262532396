// The live display under an X server (each case runs on an Xvfb server of its own), fed by the
// emulated camera through the camera API, in both transfer modes: the textures of the API's shared
// context, and frames in memory that the window uploads itself. The window's pictures are checked
// by pixel values: the camera's ramp where the view puts it, pan and zoom moving it as the mouse
// says, and screenshots that read back the picture shown. The mouse is Qt's events sent to the
// window, or the X server's own pointer moved through XTest.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "CXTestScreen.h"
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

bool IsBackground(const QImage& image, int x, int y)
{
    const int grey = qGray(image.pixel(x, y));
    return grey >= 24 && grey <= 27; // the clear colour 0.1
}

// The whole drawing area shows the background colour, grey without a tint.
bool ShowsOnlyBackground(const QImage& image)
{
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (!IsBackground(image, x, y) || qRed(image.pixel(x, y)) != qBlue(image.pixel(x, y)))
                return false;
    return true;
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

// The user at the live window: the mouse acting at points of the window, and the screen's
// picture of its drawing area.
class IUser
{
public:
    virtual ~IUser() = default;
    virtual void Move(QPoint at) = 0;
    virtual void Press(QPoint at, Qt::MouseButton button) = 0;
    virtual void Release(QPoint at, Qt::MouseButton button) = 0;
    // One notch of the wheel, towards the screen (zoom in) when up.
    virtual void Wheel(QPoint at, bool up) = 0;
    virtual void DoubleClick(QPoint at) = 0;
    virtual QImage Grab() = 0;
};

// Qt's mouse events sent to the window itself; the picture grabbed from the drawing window.
class CSentEvents final : public IUser
{
public:
    explicit CSentEvents(ViewerWindow& window) : m_xWindow(window) {}

    void Move(QPoint at) override { Send(QEvent::MouseMove, at, Qt::NoButton); }
    void Press(QPoint at, Qt::MouseButton button) override
    {
        m_xButtons |= button;
        Send(QEvent::MouseButtonPress, at, button);
    }
    void Release(QPoint at, Qt::MouseButton button) override
    {
        m_xButtons &= ~Qt::MouseButtons(button);
        Send(QEvent::MouseButtonRelease, at, button);
    }
    void Wheel(QPoint at, bool up) override
    {
        QWheelEvent event(QPointF(at), m_xWindow.mapToGlobal(QPointF(at)), QPoint(),
                          QPoint(0, up ? 120 : -120), m_xButtons, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&m_xWindow, &event);
    }
    void DoubleClick(QPoint at) override { Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton); }
    QImage Grab() override
    {
        return m_xWindow.screen()
            ->grabWindow(m_xWindow.GetDrawingWidget()->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

private:
    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button)
    {
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonDblClick ? m_xButtons | button : m_xButtons;
        QMouseEvent event(type, QPointF(at), m_xWindow.mapToGlobal(QPointF(at)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&m_xWindow, &event);
    }

    ViewerWindow& m_xWindow;
    Qt::MouseButtons m_xButtons;
};

// The X server's pointer, moved and clicked at screen positions through XTest: the events
// reach the window as a real mouse's do, through the native drawing window. The picture is
// what the screen shows, read from the root window.
class CXServerUser final : public IUser
{
public:
    explicit CXServerUser(ViewerWindow& window) : m_xWindow(window) {}
    bool IsOpen() const { return m_xScreen.IsOpen(); }

    // Moves the pointer unless it is there already: Qt drops a move while a later one waits in
    // its queue, even behind clicks and wheel turns, so a second move to the same place would
    // bring the position only after what lies between.
    void Move(QPoint at) override
    {
        if (m_xAt == at)
            return;
        m_xAt = at;
        const QPoint screen = m_xWindow.mapToGlobal(at);
        m_xScreen.MovePointer(screen.x(), screen.y());
    }
    void Press(QPoint at, Qt::MouseButton button) override
    {
        Move(at);
        m_xScreen.PressButton(Number(button));
    }
    void Release(QPoint at, Qt::MouseButton button) override
    {
        Move(at);
        m_xScreen.ReleaseButton(Number(button));
    }
    void Wheel(QPoint at, bool up) override
    {
        Move(at);
        m_xScreen.PressButton(up ? 4 : 5);
        m_xScreen.ReleaseButton(up ? 4 : 5);
    }
    void DoubleClick(QPoint at) override
    {
        for (int i = 0; i < 2; ++i) {
            Press(at, Qt::LeftButton);
            Release(at, Qt::LeftButton);
        }
    }
    QImage Grab() override
    {
        const QWidget* drawing = m_xWindow.GetDrawingWidget();
        const QRect area(drawing->mapToGlobal(QPoint(0, 0)), drawing->size());
        QImage image(area.size(), QImage::Format_RGB32);
        const std::vector<uint32_t> pixels =
            m_xScreen.Read(area.x(), area.y(), area.width(), area.height());
        if (pixels.size() != size_t(area.width()) * size_t(area.height()))
            return {};
        for (int y = 0; y < area.height(); ++y)
            std::copy_n(pixels.data() + size_t(y) * area.width(), area.width(),
                        reinterpret_cast<uint32_t*>(image.scanLine(y)));
        return image;
    }

private:
    static unsigned Number(Qt::MouseButton button)
    {
        return button == Qt::LeftButton ? 1 : button == Qt::MiddleButton ? 2 : 3;
    }

    ViewerWindow& m_xWindow;
    Testing::CXTestScreen m_xScreen;
    std::optional<QPoint> m_xAt; // where the pointer is, in the window's coordinates
};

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
    explicit ViewerDisplay(const char* cameras = "Q7:700001") : m_xEnvironment(cameras) {}

    void SetUp() override
    {
        m_pDriver = CreateDriver();
        ASSERT_TRUE(m_pDriver->InitDriver());
        unsigned count = 0;
        ASSERT_TRUE(m_pDriver->DiscoverDevices(&count));
        ASSERT_GE(count, 1u);
        ASSERT_NO_FATAL_FAILURE(OpenCamera(0));
        m_pxWindow =
            std::make_unique<ViewerWindow>(m_iImageWidth, m_iImageHeight, m_xHost, m_pCamera);
        m_xSink.window = m_pxWindow.get();
        m_pxUser = std::make_unique<CSentEvents>(*m_pxWindow);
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

    // Opens the driver's camera at index, set to RGB (or processed raw), as the current one.
    void OpenCamera(int index)
    {
        m_pCamera = m_pDriver->GetDevice(index);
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
    }

    // Gives the window the current camera's GL handles, for the worker's next start.
    void ShareContext()
    {
        void* context = nullptr;
        void* display = nullptr;
        ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::GLContext, &context));
        ASSERT_TRUE(m_pCamera->GetProperty(ECamProperty::GLDeviceContext, &display));
        ASSERT_NE(context, nullptr);
        ASSERT_NE(display, nullptr);
        // The properties answer the addresses of the handles.
        m_pxWindow->SetSharedHandles(*static_cast<void**>(context), *static_cast<void**>(display));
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
        if (QTest::qWaitFor([&] { return wanted(last = m_pxUser->Grab()); }, kTimeoutMs))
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
        // A press comes without a move to its place first, and the double click that shows the
        // whole picture again lies away from the centre, so the window must take each position
        // from the event that brings it.
        IUser& user = *m_pxUser;
        const QSize size = window.GetDrawingWidget()->size();
        const QPoint centre(size.width() / 2, size.height() / 2);
        const QPoint anchor(600, 100);
        const QPoint reset(150, 120);
        const float wheel = 1.0f / (1.1f * 1.1f * 1.1f);
        const float rightDown = std::pow(1.01f, 20.0f);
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
                 user.Press({300, 200}, Qt::LeftButton);
                 user.Move({360, 230});
                 user.Release({360, 230}, Qt::LeftButton);
             },
             [](QPointF p) { return p - QPointF(60, 30); }, 1.0f},
            {"three wheel notches out at the centre: smaller about the centre",
             [&] {
                 user.Move(centre);
                 for (int i = 0; i < 3; ++i)
                     user.Wheel(centre, false);
             },
             [&](QPointF p) { return centre + (p - centre) / wheel; }, wheel},
            {"right drag 100 up: smaller about the anchor, down to 0.75 only",
             [&] {
                 user.Press(anchor, Qt::RightButton);
                 user.Move({600, 0});
                 user.Release({600, 0}, Qt::RightButton);
             },
             [&](QPointF p) { return anchor + (p - anchor) / 0.75; }, 0.75f},
            {"right drag 20 down: larger about the anchor, by 1.01 a pixel",
             [&] {
                 user.Press(anchor, Qt::RightButton);
                 user.Move(anchor + QPoint(0, 20));
                 user.Release(anchor + QPoint(0, 20), Qt::RightButton);
             },
             [&](QPointF p) { return anchor + (p - anchor) / rightDown; }, rightDown},
        };
        const auto zoomIs = [&](float zoom) {
            return Testing::CViewerTestEnvironment::WaitFor(
                [&] { return std::abs(window.GetView().Zoom() - zoom) <= 1e-5f; });
        };
        for (const SCase& test : cases) {
            SCOPED_TRACE(test.name);
            test.act();
            EXPECT_TRUE(WaitForGrab(
                [&](const QImage& grab) {
                    return Agreement(still, grab, test.origin) >= 0.95 && IsPatternShown(grab);
                },
                test.name));
            EXPECT_TRUE(zoomIs(test.zoom)) << window.GetView().Zoom();
            // A double click shows the whole picture again.
            user.DoubleClick(reset);
            EXPECT_TRUE(zoomIs(1.0f)) << window.GetView().Zoom();
            EXPECT_TRUE(WaitForGrab(
                [&](const QImage& grab) {
                    return Agreement(still, grab, [](QPointF p) { return p; }) >= 0.95;
                },
                "reset"));
        }
    }

    Testing::CViewerTestEnvironment m_xEnvironment;
    IDriver* m_pDriver = nullptr;
    IDevice* m_pCamera = nullptr;
    int m_iImageWidth = 0;
    int m_iImageHeight = 0;
    SHost m_xHost;
    SFrameSink m_xSink;
    std::unique_ptr<ViewerWindow> m_pxWindow;
    std::unique_ptr<IUser> m_pxUser; // Qt's events unless a test takes the X server's pointer
};

// The window shares the camera API's context and switches the camera to texture transfer mode
// on its first pass: the frames are texture names of that context.
TEST_F(ViewerDisplay, TextureModeDrawsTheTexturesOfTheSharedContext)
{
    ASSERT_TRUE(
        m_pCamera->SetProperty(ECamProperty::ImageTransferMode, int(EImageTransferMode::Memory)));
    ASSERT_NO_FATAL_FAILURE(ShareContext());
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

// The same pan and zoom with the X server's own pointer.
TEST_F(ViewerDisplay, MemoryModePansAndZoomsWithTheXServersPointer)
{
    auto pointer = std::make_unique<CXServerUser>(*m_pxWindow);
    ASSERT_TRUE(pointer->IsOpen()) << "no X display with the XTest extension";
    m_pxUser = std::move(pointer);
    ASSERT_TRUE(
        m_pCamera->SetProperty(ECamProperty::ImageTransferMode, int(EImageTransferMode::Memory)));
    Start();
    CheckDisplay();
    EXPECT_TRUE(m_xEnvironment.Messages().empty());
}

// Before the first frame the drawing area shows the background colour, not what the screen
// showed there before: here a window of another colour that the live window covers.
TEST(ViewerDisplayFrames, ShowsTheBackgroundBeforeTheFirstFrame)
{
    Testing::CViewerTestEnvironment environment("");
    SHost host;
    ViewerWindow window(0, 0, host, nullptr);
    CXServerUser screen(window);
    ASSERT_TRUE(screen.IsOpen()) << "no X display with the XTest extension";

    QWidget cover;
    cover.setGeometry(window.geometry().adjusted(-20, -20, 20, 20));
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, Qt::magenta);
    cover.setPalette(palette);
    cover.setAutoFillBackground(true);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.runPlotPic();

    QImage last;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ShowsOnlyBackground(last = screen.Grab()); }, kTimeoutMs))
        << "first pixel 0x" << std::hex << (last.isNull() ? 0u : last.pixel(0, 0));
    window.stopPlotPic();
    EXPECT_TRUE(environment.Messages().empty());
}

// Two emulated cameras, for a switch from the first to the second.
class ViewerDisplayTwoCameras : public ViewerDisplay
{
protected:
    ViewerDisplayTwoCameras() : ViewerDisplay("Q7:700001,Q14:1400001") {}
};

// A camera switch after frames were shown: the window shows the background again until the new
// camera's first frame, as before the first frame at all, and a screenshot holds no picture, as
// then. The texture drawn last went with the camera closed.
TEST_F(ViewerDisplayTwoCameras, ShowsTheBackgroundAfterACameraSwitch)
{
    ASSERT_NO_FATAL_FAILURE(ShareContext());
    Start();
    ASSERT_TRUE(WaitForGrab([&](const QImage& grab) { return IsPatternShown(grab); }, "first"));
    ASSERT_TRUE(m_pCamera->StopStream());
    ViewerWindow& window = *m_pxWindow;
    ASSERT_TRUE(Testing::CViewerTestEnvironment::WaitFor(
        [&] { return !window.GetFrameExchange().HasNewPicture(); }));

    // The switch as the control window makes it: the first camera closes, the second opens,
    // and the display worker starts anew with its GL handles.
    ASSERT_TRUE(m_pCamera->Close());
    ASSERT_NO_FATAL_FAILURE(OpenCamera(1));
    window.stopPlotPic();
    ASSERT_NO_FATAL_FAILURE(ShareContext());
    window.runPlotPic();
    EXPECT_TRUE(WaitForGrab(ShowsOnlyBackground, "switched"));
    const std::unique_ptr<CVtImage> shot = window.takeScreenshot();
    ASSERT_NE(shot, nullptr);
    EXPECT_FALSE(shot->IsValid());

    // The new camera's first frame ends it.
    Start();
    EXPECT_TRUE(WaitForGrab([&](const QImage& grab) { return IsPatternShown(grab); }, "second"));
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
