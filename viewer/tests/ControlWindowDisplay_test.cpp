// The whole viewer under an X server (the test runs under xvfb-run), started as the program
// starts it on the emulated Q40: the control window shows, a click on the stream button starts
// the stream, and a picture of the screen shows the control window and the live picture.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <set>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ControlWindow.h"
#include "ViewerWindow.h"
#include "Vt/Kelvane/IDevice.h"

using namespace Vt::KelvaneView;

namespace {

constexpr int kTimeoutMs = 120000;

QImage GrabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The share of the window's own picture that the screen shows where the window lies.
double ShareShown(const QImage& screen, QWidget& window)
{
    const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    int same = 0, total = 0;
    for (int y = 0; y < own.height(); y += 3) {
        for (int x = 0; x < own.width(); x += 3) {
            const QPoint at = origin + QPoint(x, y);
            if (!screen.rect().contains(at))
                continue;
            ++total;
            same += screen.pixel(at) == own.pixel(x, y) ? 1 : 0;
        }
    }
    return total == 0 ? 0.0 : double(same) / total;
}

// The screen's pixels inside the viewer window's drawing area.
QImage Picture(const QImage& screen, const ViewerWindow& viewer)
{
    const QWidget* drawing = viewer.GetDrawingWidget();
    return screen.copy(QRect(drawing->mapToGlobal(QPoint(0, 0)), drawing->size()));
}

// A camera picture rather than the empty background: many colours, little of the clear colour.
bool ShowsAPicture(const QImage& picture)
{
    std::set<QRgb> colours;
    int background = 0, total = 0;
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            const QRgb pixel = picture.pixel(x, y);
            colours.insert(pixel);
            ++total;
            const int grey = qGray(pixel);
            background += grey >= 24 && grey <= 27 && qRed(pixel) == qBlue(pixel) ? 1 : 0;
        }
    }
    return total > 0 && colours.size() >= 64 && background < total / 4;
}

TEST(ControlWindowDisplay, StreamsTheEmulatedQ40IntoTheLiveWindow)
{
    QApplication::setQuitOnLastWindowClosed(false);
    ControlWindow window;
    window.ControlWindow_Load();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kTimeoutMs));
    ViewerWindow* viewer = window.GetViewerWindow();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, kTimeoutMs));
    // Side by side, so that neither hides the other.
    window.move(0, 0);
    viewer->move(window.frameGeometry().right() + 10, 0);

    auto* stream = window.findChild<QToolButton*>("buttonStream");
    ASSERT_NE(stream, nullptr);
    QTest::mouseClick(stream, Qt::LeftButton);
    int running = 0;
    window.GetDevice()->GetProperty(Vt::Kelvane::ECamProperty::StreamRunning, &running);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(stream->property("image").toString(), "action_pause.ico");

    QImage first;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            first = GrabScreen();
            return ShowsAPicture(Picture(first, *viewer));
        },
        kTimeoutMs))
        << "no picture in the live window";
    EXPECT_GT(ShareShown(first, window), 0.9) << "the control window is not on the screen";

    // Live: the emulated pattern moves from frame to frame.
    const QImage before = Picture(first, *viewer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Picture(GrabScreen(), *viewer) != before; },
                                kTimeoutMs))
        << "the picture does not change";
    if (const char* dump = std::getenv("VT_VIEWER_TEST_DUMP"))
        GrabScreen().save(dump);
    window.close();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The camera the program's start script gives it; the settings and the log in a private
    // home.
    setenv("VT_EMULATED_CAMERAS", "Q40:4000123", 1);
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("vt_control_display_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
