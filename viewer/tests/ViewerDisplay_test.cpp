// The live display under an X server (the test runs under xvfb-run): the emulated camera's
// frames and a shared texture are drawn where the view says, and pan and zoom move them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "CViewerApplication.h"
#include "ViewerWindow.h"

using namespace Vt::KelvaneView;

namespace {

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
    struct SSample { int tx, ty, offset; };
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
        const auto agreeing = size_t(std::count_if(
            samples.begin(), samples.end(),
            [&](const SSample& other) { return near(other.offset, candidate.offset); }));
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
        if (!near(sample.offset, sequence)) {
            if (std::getenv("VT_VIEWER_TEST_DUMP") != nullptr)
                std::printf("texel %d %d: off %d\n", sample.tx, sample.ty,
                            (sample.offset - sequence) & 0xFF);
            return false;
        }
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

// The picture's size is the one of the frame drawn last.
bool WaitForPattern(const ViewerWindow& window)
{
    QImage last;
    const bool shown = QTest::qWaitFor(
        [&] {
            last = Grab(window);
            return ShowsPattern(last, window.GetView());
        },
        kTimeoutMs);
    const CViewState& view = window.GetView();
    if (!shown)
        std::printf("view: zoom %f, translation %f %f, aspects %f %f, image %d x %d, window %d x %d, grab %d x %d\n",
                    double(view.Zoom()), double(view.TranslateX()), double(view.TranslateY()),
                    double(view.AspectWindow()), double(view.AspectImage()), view.ImageSizeX(), view.ImageSizeY(), view.WindowWidth(),
                    view.WindowHeight(), last.width(), last.height());
    if (!shown && std::getenv("VT_VIEWER_TEST_DUMP") != nullptr)
        last.save(std::getenv("VT_VIEWER_TEST_DUMP"));
    return shown;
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

TEST(ViewerDisplay, ShowsTheEmulatedCameraAndPansAndZooms)
{
    CViewerApplication application;
    ASSERT_TRUE(application.Start());
    ViewerWindow& window = *application.GetViewerWindow();
    ASSERT_TRUE(WaitForPattern(window)) << "zoom 1";

    // Left drag 60 pixels to the right and 30 down: the picture follows.
    const float before = window.GetView().TranslateX();
    SendMouse(window, QEvent::MouseMove, {300, 200}, Qt::NoButton, Qt::NoButton);
    SendMouse(window, QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(window, QEvent::MouseMove, {360, 230}, Qt::NoButton, Qt::LeftButton);
    SendMouse(window, QEvent::MouseButtonRelease, {360, 230}, Qt::LeftButton, Qt::NoButton);
    EXPECT_GT(window.GetView().TranslateX(), before);
    EXPECT_TRUE(WaitForPattern(window)) << "panned";

    // Three wheel notches out about the mouse: smaller, with background around it.
    SendMouse(window, QEvent::MouseMove, {400, 214}, Qt::NoButton, Qt::NoButton);
    for (int i = 0; i < 3; ++i)
        SendWheel(window, {400, 214}, -120);
    EXPECT_NEAR(window.GetView().Zoom(), 1.0f / (1.1f * 1.1f * 1.1f), 1e-5f);
    EXPECT_TRUE(WaitForPattern(window)) << "zoomed out";

    // A double click shows the whole picture again.
    SendMouse(window, QEvent::MouseButtonDblClick, {400, 214}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(window.GetView().Zoom(), 1.0f);
    EXPECT_TRUE(WaitForPattern(window)) << "reset";
    application.Shutdown();
}

// Stands in for the camera API: a context on the default display holding one texture.
class CApiContext
{
public:
    CApiContext(int width, int height)
    {
        m_hDisplay = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        eglInitialize(m_hDisplay, nullptr, nullptr);
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        m_hContext = eglCreateContext(m_hDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_hContext);
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * width + x) * 3 + c] = uint8_t(x + 3 * y);
        glGenTextures(1, &m_uiTexture);
        glBindTexture(GL_TEXTURE_2D, m_uiTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     rgb.data());
        glFinish();
        eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    ~CApiContext() { eglDestroyContext(m_hDisplay, m_hContext); }

    EGLDisplay m_hDisplay;
    EGLContext m_hContext;
    GLuint m_uiTexture = 0;
};

struct SNoCamera final : IViewerHost
{
    Vt::Kelvane::IDevice* GetDevice() override { return nullptr; }
    void DoScreenshot() override {}
    void CloseHost() override {}
};

TEST(ViewerDisplay, DrawsATextureOfTheSharedContext)
{
    constexpr int kWidth = 250, kHeight = 90;
    CApiContext api(kWidth, kHeight);
    ASSERT_NE(api.m_hContext, EGL_NO_CONTEXT);
    SNoCamera host;
    ViewerWindow window(0, 0, host, nullptr);
    window.SetSharedHandles(api.m_hContext, api.m_hDisplay);
    window.show();
    window.runPlotPic();
    const int32_t name = int32_t(api.m_uiTexture);
    window.copyPicture(1, 1, Vt::EPixelType::Luminance, Vt::EDataType::Int, &name);
    EXPECT_TRUE(WaitForPattern(window));
    window.stopPlotPic();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("VT_EMULATED_CAMERAS", "Q7:700001", 1);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
