// The whole viewer under an X server (each case runs on an Xvfb server of its own), started as the
// program starts it on three emulated cameras and used through the X server's keyboard and mouse: a
// camera picked in the list sets the window up for itself, error boxes of the setting boxes name
// the range the camera takes and stay closed once dismissed, a click on the stream button starts
// the stream, and a picture of the screen shows the control window and the live picture. The tests
// pick their camera by serial number, whatever the order the cameras are found in.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <X11/keysym.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "AdvanceWindow.h"
#include "CKelvaneTrackBar.h"
#include "CXTestScreen.h"
#include "ControlWindow.h"
#include "ExposureText.h"
#include "FpsText.h"
#include "ViewerWindow.h"
#include "Vt/Kelvane/IDevice.h"
#include "widgets/ViewerTestSupport.h"

using namespace Vt::KelvaneView;
using Vt::Kelvane::ECamProperty;
using Vt::Kelvane::IDevice;
using Vt::KelvaneView::Testing::AdvancedPages;
using Vt::KelvaneView::Testing::CXTestScreen;

namespace {

constexpr int kTimeoutMs = 120000;
constexpr int kScriptTimeoutMs = 30000;
constexpr int kWindowGap = 40;
// The serial numbers of the cameras main() gives the program.
constexpr const char* kQ40 = "4000123";
constexpr const char* kQ7 = "700001";
constexpr const char* kQ14 = "1400001";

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
    // A picture of another shape than the window leaves bars of background beside it.
    return total > 0 && colours.size() >= 64 && background < total / 2;
}

// The live window shows a camera frame: it has drawn one, which a save would write, and the
// screen shows a picture there. Before its first frame the drawing area may still hold the
// pixels of what lay above it, such as the splash screen that start-up ends with.
bool ShowsAFrame(ViewerWindow& viewer)
{
    const std::unique_ptr<Vt::CVtImage> drawn = viewer.takeScreenshot();
    return drawn != nullptr && drawn->IsValid() && ShowsAPicture(Picture(GrabScreen(), viewer));
}

// The viewer as the program starts it, once for the tests a run holds (CTest runs each case on
// its own): its start-up on the Q40 is slow.
class ControlWindowDisplay : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        s_pWindow = std::make_unique<ControlWindow>();
        s_pWindow->ControlWindow_Load();
    }
    static void TearDownTestSuite() { s_pWindow.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_xScreen.IsOpen()) << "no X server with XTest";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s_pWindow.get(), kTimeoutMs));
        WaitSettled();
    }

    // Waits until no track bar has a delayed change pending: start-up and a camera switch move
    // them, and a delayed change rewrites the setting boxes, also over what a test has typed.
    static void WaitSettled()
    {
        const auto pending = [] {
            for (const auto* bar : s_pWindow->findChildren<CKelvaneTrackBar*>()) {
                for (const QTimer* timer : bar->findChildren<QTimer*>()) {
                    if (timer->isActive())
                        return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pending(); }, kTimeoutMs));
    }

    void ClickAt(const QPoint& at)
    {
        m_xScreen.MovePointer(at.x(), at.y());
        m_xScreen.PressButton(1);
        m_xScreen.ReleaseButton(1);
    }
    void Click(QWidget* widget) { ClickAt(widget->mapToGlobal(widget->rect().center())); }
    void Key(unsigned long keySymbol)
    {
        m_xScreen.PressKey(keySymbol);
        m_xScreen.ReleaseKey(keySymbol);
    }
    // Picks the camera in the "Select Camera" list with the mouse, as the user does.
    void SelectCamera(const char* serial)
    {
        auto* cameras = s_pWindow->findChild<QComboBox*>("comboBoxCameras");
        ASSERT_NE(cameras, nullptr);
        const int row = cameras->findText(serial);
        ASSERT_GE(row, 0) << serial;
        if (cameras->currentIndex() == row)
            return;
        // The list is off while a stream runs, until the stop has gone through.
        ASSERT_TRUE(QTest::qWaitFor([&] { return cameras->isEnabled(); }, kTimeoutMs));
        Click(cameras);
        // The click reaches the program through the X server: the popup has no native window
        // until it shows.
        QAbstractItemView* list = cameras->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->window()->isVisible(); }, kTimeoutMs))
            << "the list did not open";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window(), kTimeoutMs));
        const QRect item = list->visualRect(list->model()->index(row, 0));
        ClickAt(list->viewport()->mapToGlobal(item.center()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return cameras->currentIndex() == row && !list->isVisible(); }, kTimeoutMs));
        WaitSettled();
    }

    // Config, Advanced Mode with the mouse, as the user opens the advanced window.
    void OpenAdvancedWindow()
    {
        QMenuBar* bar = s_pWindow->menuBar();
        auto* config = s_pWindow->findChild<QMenu*>("configToolStripMenuItem");
        auto* item = s_pWindow->findChild<QAction*>("advancedModeToolStripMenuItem");
        ASSERT_TRUE(config != nullptr && item != nullptr);
        ClickAt(bar->mapToGlobal(bar->actionGeometry(config->menuAction()).center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return config->isVisible(); }, kTimeoutMs))
            << "the menu did not open";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(config, kTimeoutMs));
        ClickAt(config->mapToGlobal(config->actionGeometry(item).center()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const AdvanceWindow* advanced = s_pWindow->GetAdvanceWindow();
                return advanced != nullptr && advanced->isVisible() && !config->isVisible();
            },
            kTimeoutMs))
            << "no advanced window";
        AdvanceWindow* advanced = s_pWindow->GetAdvanceWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(advanced, kTimeoutMs));
        // Without a window manager it opens over the control window: moved below it and the live
        // window, as the user would, until the screen shows the control window whole again.
        const int bottom = std::max(s_pWindow->frameGeometry().bottom(),
                                    s_pWindow->GetViewerWindow()->frameGeometry().bottom());
        advanced->move(s_pWindow->x(), bottom + kWindowGap);
        ASSERT_TRUE(
            QTest::qWaitFor([] { return ShareShown(GrabScreen(), *s_pWindow) > 0.9; }, kTimeoutMs))
            << "the advanced window hides the control window";
    }

    // Runs the steps one after another from a timer, so that they go on inside the event loops
    // of the boxes they open; a step that answers false is tried again. False when they did not
    // finish in time; a box left open then is closed, as it would hold the test.
    static bool RunSteps(const std::vector<std::function<bool()>>& steps)
    {
        size_t step = 0;
        size_t stuck = 0;
        bool overdue = false;
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (step < steps.size() && steps[step]()) {
                ++step;
            } else if (step < steps.size() && elapsed.elapsed() > kScriptTimeoutMs) {
                overdue = true;
                stuck = step;
                step = steps.size();
                if (QWidget* open = QApplication::activeModalWidget())
                    open->close();
            }
        });
        timer.start(20);
        const bool finished = QTest::qWaitFor([&] { return step == steps.size(); }, kTimeoutMs);
        if (overdue)
            ADD_FAILURE() << "the steps did not finish: stuck at step " << stuck;
        return finished && !overdue;
    }

    // The visible message box with the keyboard, after a click into it has given it the
    // keyboard as a window manager would; null until then.
    QMessageBox* ActiveBox(bool& clicked)
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return nullptr;
        if (QApplication::activeWindow() == box)
            return box;
        if (!clicked)
            ClickAt(box->mapToGlobal(QPoint(8, 8)));
        clicked = true;
        return nullptr;
    }

    // True once the control window has the keyboard again, which a window manager hands back
    // when a box goes; a click on the status line does that here.
    bool BackInControl(bool& clicked)
    {
        if (QApplication::activeModalWidget() != nullptr)
            return false;
        if (QApplication::activeWindow() == s_pWindow.get())
            return true;
        if (!clicked)
            Click(s_pWindow->statusBar());
        clicked = true;
        return false;
    }

    static inline std::unique_ptr<ControlWindow> s_pWindow;
    CXTestScreen m_xScreen;
};

// Counts the releases of one key that reach the program, wherever they go, and the message boxes
// shown.
class CEventCounter final : public QObject
{
public:
    explicit CEventCounter(int key) : m_iKey(key) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == m_iKey)
            ++m_iReleases;
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(target) != nullptr)
            ++m_iBoxes;
        return false;
    }
    int Releases() const { return m_iReleases; }
    int Boxes() const { return m_iBoxes; }

private:
    const int m_iKey;
    int m_iReleases = 0;
    int m_iBoxes = 0;
};

// A box of the setting boxes, opened with Enter and dismissed with Enter, Escape or a click on
// its button, stays closed: the key's release that reaches the setting box again is not an Enter
// typed there. The steps run from a timer, so they go on inside the box's own event loop. A
// value the Q40 refuses gets one box too, and the boxes about values name the range the camera
// takes. The setting box then shows the camera's value, not the refused text.
TEST_F(ControlWindowDisplay, ErrorBoxesDismissedByKeyOrClickStayClosed)
{
    enum class EDismiss { Enter, Escape, Click };
    struct SCase
    {
        const char* box;
        const char* text;
        std::string boxText;
        EDismiss dismiss;
    };
    ASSERT_NO_FATAL_FAILURE(SelectCamera(kQ40));
    double exposureMin = 0.0, exposureMax = 0.0, rateMin = 0.0, rateMax = 0.0;
    ASSERT_TRUE(s_pWindow->GetDevice()->GetPropertyRange(
        Vt::Kelvane::ECamProperty::Exposure, &exposureMin, &exposureMax));
    ASSERT_TRUE(s_pWindow->GetDevice()->GetPropertyRange(Vt::Kelvane::ECamProperty::FrameRate,
                                                         &rateMin, &rateMax));
    const auto rate = [](double value) { return FormatNumber(RoundHalfEven(value, 2), "."); };
    const std::string exposureRange = "\nThe camera takes exposure times from " +
                                      WriteInExposureBox(exposureMin, ".") + " to " +
                                      WriteInExposureBox(exposureMax, ".") + ".";
    const std::string frameRateRange = "\nThe camera takes frame rates from " + rate(rateMin) +
                                       " to " + rate(rateMax) + " FPS.";
    const std::string refused = "Unable to set the exposure time." + exposureRange;
    const std::string overflow =
        "OverflowException occured. Please check your parameters." + frameRateRange;
    const std::string format =
        "FormatException occured. Please check your parameters." + frameRateRange;
    const SCase cases[] = {
        {"textBoxExposure", "5 min", "Valid exposure times are 's', 'ms', 'us' or 'ns'.",
         EDismiss::Enter},
        {"textBoxExposure", "ms",
         "FormatException occurred. Please check your parameters." + exposureRange,
         EDismiss::Escape},
        {"textBoxExposure", "5 min", "Valid exposure times are 's', 'ms', 'us' or 'ns'.",
         EDismiss::Click},
        {"textBoxExposure", "5000 ms", refused, EDismiss::Enter},
        {"textBoxExposure", "5000 ms", refused, EDismiss::Escape},
        {"textBoxFPS", "abc", format, EDismiss::Enter},
        {"textBoxFPS", "99", overflow, EDismiss::Escape},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(std::string(test.box) + " " + test.text);
        auto* box = s_pWindow->findChild<QLineEdit*>(test.box);
        ASSERT_NE(box, nullptr);
        const CEventCounter events(Qt::Key_End);
        QString shown;
        bool cameBack = false;
        bool handedBack = false;
        // A click that the X server took before the window was ready is sent again after a
        // second (50 ticks) without focus.
        int ticks = 0;
        const std::vector<std::function<bool()>> steps = {
            [&] {
                if (box->hasFocus())
                    return true;
                if (ticks++ % 50 == 0)
                    Click(box);
                return false;
            },
            [&] {
                box->setText(test.text);
                return Key(XK_Return), true;
            },
            [&] {
                auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (message == nullptr || !message->isVisible())
                    return false;
                shown = message->text();
                // A click into the box gives it the keyboard, as a window manager would.
                ClickAt(message->mapToGlobal(QPoint(8, 8)));
                return true;
            },
            [&] {
                QWidget* message = QApplication::activeModalWidget();
                if (message == nullptr || QApplication::activeWindow() != message)
                    return false;
                switch (test.dismiss) {
                case EDismiss::Enter:
                    m_xScreen.PressKey(XK_Return);
                    break;
                case EDismiss::Escape:
                    Key(XK_Escape);
                    break;
                case EDismiss::Click:
                    Click(static_cast<QMessageBox*>(message)->button(QMessageBox::Ok));
                    break;
                }
                return true;
            },
            [&] {
                // The control window gets the keyboard back, which a window manager hands back
                // when the box goes; a click on the status line does that here. Enter, still
                // held, is released then.
                if (events.Boxes() > 1 && test.dismiss != EDismiss::Enter)
                    return true; // already back
                if (QApplication::activeModalWidget() != nullptr)
                    return false;
                if (QApplication::activeWindow() != s_pWindow.get()) {
                    if (!handedBack)
                        Click(s_pWindow->statusBar());
                    handedBack = true;
                    return false;
                }
                if (test.dismiss == EDismiss::Enter)
                    m_xScreen.ReleaseKey(XK_Return);
                return true;
            },
            [&] {
                if (events.Boxes() > 1) { // already back
                    cameBack = true;
                    QApplication::activeModalWidget()->close();
                    return true;
                }
                if (QApplication::activeModalWidget() != nullptr)
                    return false;
                // Sent after the dismissal: once it has arrived, so has everything before it.
                return Key(XK_End), true;
            },
            [&] {
                if (events.Releases() == 0 && !cameBack)
                    return false;
                if (QWidget* again = QApplication::activeModalWidget()) {
                    cameBack = true;
                    again->close();
                }
                return true;
            },
        };
        EXPECT_TRUE(RunSteps(steps));
        EXPECT_EQ(shown.toStdString(), test.boxText);
        EXPECT_FALSE(cameBack) << "the box came back";
        EXPECT_NE(box->text(), test.text);
    }
}

// Stopped, the camera delivers nothing: the status lines of both windows say 0 frames a second,
// as the screen shows, and the counts stay the camera API's.
TEST_F(ControlWindowDisplay, StopShowsNoRateAndTheCameraCounts)
{
    ControlWindow& window = *s_pWindow;
    ViewerWindow* viewer = window.GetViewerWindow();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, kTimeoutMs));
    auto* rate = window.findChild<QLabel*>("toolStripFPS");
    auto* frames = window.findChild<QLabel*>("toolStripFrames");
    auto* lost = window.findChild<QLabel*>("toolStripFramesBad");
    ASSERT_TRUE(rate != nullptr && frames != nullptr && lost != nullptr);
    std::vector<QLabel*> viewerRates;
    for (QLabel* label : viewer->findChildren<QLabel*>())
        if (label->text().startsWith("FPS "))
            viewerRates.push_back(label);
    ASSERT_EQ(viewerRates.size(), kFpsLabels.size());
    QLabel* received = viewerRates[1];
    ASSERT_TRUE(received->text().startsWith(kFpsLabels[1]));
    const QString noRate = QString::fromStdString(StatusLineFps(0.0, "."));

    Click(window.findChild<QToolButton*>("buttonStream"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rate->text() != noRate &&
                   received->text() != QString::fromStdString(FormatFps(kFpsLabels[1], 0.0));
        },
        kTimeoutMs))
        << "no rate while streaming";
    auto* stream = window.findChild<QToolButton*>("buttonStream");
    Click(window.findChild<QToolButton*>("buttonStopStream"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return stream->property("image").toString() == "action_play.ico"; }, kTimeoutMs));

    IDevice* device = window.GetDevice();
    int frameCount = 0;
    device->GetProperty(ECamProperty::FrameCount, &frameCount);
    long long lostCount = 0;
    device->GetProperty(ECamProperty::LostFrames, &lostCount);
    const auto stopped = [&] {
        for (size_t i = 0; i < viewerRates.size(); ++i)
            if (viewerRates[i]->text() != QString::fromStdString(FormatFps(kFpsLabels[i], 0.0)))
                return false;
        return rate->text() == noRate &&
               frames->text() == "Frames: " + QString::number(frameCount) &&
               lost->text() == "Lost: " + QString::number(lostCount);
    };
    EXPECT_TRUE(QTest::qWaitFor(stopped, kScriptTimeoutMs))
        << rate->text().toStdString() << ", " << received->text().toStdString() << ", "
        << frames->text().toStdString() << ", " << lost->text().toStdString();
    // The screen follows once the labels are painted.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage screen = GrabScreen();
            return ShareShown(screen, *window.statusBar()) > 0.9 &&
                   ShareShown(screen, *received) > 0.9;
        },
        kTimeoutMs))
        << "the screen does not show the status lines";
}

// Help, Info through the mouse: the box is wide enough for a title bar to show its caption
// beside the window icon and three buttons, each a square of the bar's height, with room for
// the caption centred; Enter closes it.
TEST_F(ControlWindowDisplay, InfoBoxShowsItsCaptionAndClosesWithEnter)
{
    ControlWindow& window = *s_pWindow;
    QMenuBar* bar = window.menuBar();
    auto* help = window.findChild<QMenu*>("helpToolStripMenuItem");
    auto* info = window.findChild<QAction*>("infoToolStripMenuItem");
    ASSERT_TRUE(help != nullptr && info != nullptr);
    QString caption;
    int width = 0, wanted = 0;
    double shown = 0.0;
    bool clicked = false;
    const CEventCounter events(Qt::Key_Return);
    const bool finished = RunSteps({
        [&] { return ClickAt(bar->mapToGlobal(bar->actionGeometry(help->menuAction()).center())), true; },
        [&] {
            if (!help->isVisible())
                return false;
            return ClickAt(help->mapToGlobal(help->actionGeometry(info).center())), true;
        },
        [&] {
            QMessageBox* box = ActiveBox(clicked);
            if (box == nullptr)
                return false;
            caption = box->windowTitle();
            width = box->width();
            QFont font = QApplication::font("QMdiSubWindowTitleBar");
            font.setBold(true);
            wanted = QFontMetrics(font).horizontalAdvance(caption) +
                     6 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
            shown = ShareShown(GrabScreen(), *box);
            return Key(XK_Return), true;
        },
        [&] { return QApplication::activeModalWidget() == nullptr; },
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(caption, "Version Info");
    EXPECT_GE(width, wanted);
    EXPECT_GT(shown, 0.9) << "the box is not on the screen";
    EXPECT_EQ(events.Boxes(), 1);
}

// A save into a capture folder deleted meanwhile says so, once per save, in a box that Escape
// and Enter close; into the folder made again the file shows whole, with nothing else beside it.
TEST_F(ControlWindowDisplay, SaveIntoAVanishedFolderSaysWhyOnceAndSavesWholeFilesLater)
{
    ASSERT_NO_FATAL_FAILURE(SelectCamera(kQ40));
    ControlWindow& window = *s_pWindow;
    ViewerWindow* viewer = window.GetViewerWindow();
    ASSERT_NE(viewer, nullptr);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vt_display_saves_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ControlWindow::SetFolderPicker(
        [&](QWidget*, const QString&) { return QString::fromStdString(folder.string()); });
    window.findChild<QAction*>("selectCaptureFolderToolStripMenuItem")->trigger();
    ControlWindow::SetFolderPicker({});
    ASSERT_EQ(window.GetCaptureFolder(), folder.string() + "/");
    auto* stream = window.findChild<QToolButton*>("buttonStream");
    if (stream->property("image").toString() == "action_play.ico")
        Click(stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShowsAFrame(*viewer); }, kTimeoutMs))
        << "no picture to save";
    std::filesystem::remove_all(folder);

    auto* save = window.findChild<QToolButton*>("buttonScreenshot");
    const CEventCounter events(Qt::Key_Return);
    std::vector<QString> texts;
    bool clickedFirst = false, clickedSecond = false, backFirst = false, backSecond = false;
    const auto closeWith = [&](unsigned long key, bool& clicked) {
        return [&, key] {
            QMessageBox* box = ActiveBox(clicked);
            if (box == nullptr)
                return false;
            texts.push_back(box->text());
            return Key(key), true;
        };
    };
    const bool finished = RunSteps({
        [&] { return Click(save), true; },
        closeWith(XK_Escape, clickedFirst),
        // F12 once the save has ended and the control window has the keyboard again.
        [&] { return save->isEnabled() && BackInControl(backFirst); },
        [&] { return Key(XK_F12), true; },
        closeWith(XK_Return, clickedSecond),
        [&] { return save->isEnabled() && BackInControl(backSecond); },
    });
    EXPECT_TRUE(finished);
    const QString expected = QString::fromStdString("Unable to save screenshot at " +
                                                    folder.string() + "/\nNo such file or directory");
    EXPECT_EQ(texts, (std::vector<QString>{expected, expected}));
    EXPECT_EQ(events.Boxes(), 2) << "a box came back";

    std::filesystem::create_directories(folder);
    Click(save);
    std::vector<std::filesystem::path> files;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            files.clear();
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                files.push_back(entry.path());
            return save->isEnabled() && !files.empty();
        },
        kTimeoutMs));
    ASSERT_EQ(files.size(), 1u) << "a temporary is left";
    EXPECT_FALSE(files[0].filename().string().starts_with('.'));
    QImageReader::setAllocationLimit(0); // the Q40's picture is larger than Qt reads by default
    EXPECT_FALSE(QImage(QString::fromStdString(files[0].string())).isNull())
        << files[0] << " is not whole";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    Click(window.findChild<QToolButton*>("buttonStopStream"));
    std::filesystem::remove_all(folder);
}

// A camera picked in the list brings its own controls, ticks, ranges, start values and live
// picture, whichever camera was there before and whatever it had ticked: the Q14 after the Q7,
// the Q40 after the Q14 (they differ in focus, shutter and resolution), the Q7 after the Q40 (it
// can set nothing but its exposure). The advanced window open on the previous camera goes with
// it; Advanced Mode then opens one with the pages of the camera picked.
TEST_F(ControlWindowDisplay, PickedCameraSetsTheWindowUpForItself)
{
    using Vt::Kelvane::ECamProperty;
    struct SModel
    {
        const char* serial;
        bool focus, frameRate, gain, externalTrigger, globalShutter;
        const char* resolution; // the preset the list shows; none: the list is off
        const char* pages;      // of its advanced window
    };
    const SModel models[] = {
        {kQ14, false, true, true, true, false, "", "Q7/Q14, Denoise, File Export"},
        {kQ40, true, true, true, true, true, "7716 x 5364 = 41MP",
         "Q40, OIS, ROI, Denoise, File Export"},
        {kQ7, false, false, false, false, false, "", "Denoise, File Export"},
    };
    ControlWindow& window = *s_pWindow;
    const auto child = [&](const char* name) {
        auto* found = window.findChild<QWidget*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    const SModel* previous = &models[2];
    ASSERT_NO_FATAL_FAILURE(SelectCamera(previous->serial));
    for (const SModel& model : models) {
        SCOPED_TRACE(model.serial);
        // The previous camera: its advanced window open, every box it can use ticked.
        ASSERT_NO_FATAL_FAILURE(OpenAdvancedWindow());
        const QPointer<AdvanceWindow> advanced = window.GetAdvanceWindow();
        EXPECT_EQ(AdvancedPages(*advanced).join(", ").toStdString(), previous->pages);
        for (const char* name : {"checkBoxExternalTrig", "checkBoxGlobalShutter"}) {
            auto* box = static_cast<QCheckBox*>(child(name));
            if (!box->isEnabled() || box->isChecked())
                continue;
            Click(box);
            ASSERT_TRUE(QTest::qWaitFor([&] { return box->isChecked(); }, kTimeoutMs)) << name;
        }
        ASSERT_NO_FATAL_FAILURE(SelectCamera(model.serial));
        previous = &model;
        Vt::Kelvane::IDevice* device = window.GetDevice();
        ASSERT_EQ(device, window.GetCamDevices().at(model.serial));
        EXPECT_TRUE(advanced.isNull() || !advanced->isVisible())
            << "the previous camera's advanced window is left";
        EXPECT_EQ(window.GetAdvanceWindow(), nullptr);
        for (const char* name : {"checkBoxExternalTrig", "checkBoxGlobalShutter"})
            EXPECT_FALSE(static_cast<QCheckBox*>(child(name))->isChecked()) << name;

        const bool resolution = *model.resolution != 0;
        const std::pair<const char*, bool> enabled[] = {
            {"cKelvaneTrackBarFocus", model.focus},
            {"buttonMacro", model.focus},
            {"buttonInfinity", model.focus},
            {"cKelvaneTrackBarExposure", true},
            {"textBoxExposure", true},
            {"cKelvaneTrackBarFramerate", model.frameRate},
            {"textBoxFPS", model.frameRate},
            {"cKelvaneTrackBarGain", model.gain},
            {"checkBoxExternalTrig", model.externalTrigger},
            {"checkBoxGlobalShutter", model.globalShutter},
            {"comboBoxResolution", resolution},
        };
        for (const auto& [name, on] : enabled)
            EXPECT_EQ(child(name)->isEnabled(), on) << name;
        EXPECT_EQ(static_cast<QComboBox*>(child("comboBoxResolution"))->currentText(),
                  model.resolution);

        // The track bars span this camera's ranges; its start values reach it once they rest.
        double rateMin = 0.0, rateMax = 0.0;
        int gainMin = 0, gainMax = 0;
        device->GetPropertyRange(ECamProperty::FrameRate, &rateMin, &rateMax);
        device->GetPropertyRange(ECamProperty::GainLevel, &gainMin, &gainMax);
        auto* frameRate = static_cast<CKelvaneTrackBar*>(child("cKelvaneTrackBarFramerate"));
        EXPECT_EQ(frameRate->maximum(), int(rateMax));
        EXPECT_EQ(frameRate->value(), int(rateMax));
        auto* gain = static_cast<CKelvaneTrackBar*>(child("cKelvaneTrackBarGain"));
        EXPECT_EQ(gain->minimum(), gainMin);
        EXPECT_EQ(gain->maximum(), gainMax);
        const auto startValues = [&] {
            double rate = 0.0, exposure = 0.0;
            int denoise = -1;
            device->GetProperty(ECamProperty::FrameRate, &rate);
            device->GetProperty(ECamProperty::Exposure, &exposure);
            device->GetProperty(ECamProperty::DenoiseMode, &denoise);
            return (!model.frameRate || rate == int(rateMax)) && std::abs(exposure - 0.0333) < 0.001 &&
                   denoise == 2;
        };
        EXPECT_TRUE(QTest::qWaitFor(startValues, kTimeoutMs)) << "start values not sent";
        // The start exposure as the track bar or, after a frame-rate change, the camera has it.
        const QString exposure = static_cast<QLineEdit*>(child("textBoxExposure"))->text();
        EXPECT_TRUE(exposure.startsWith("33.") && exposure.endsWith(" ms"))
            << exposure.toStdString();
    }

    // The live window shows the last one's picture.
    ViewerWindow* viewer = window.GetViewerWindow();
    ASSERT_NE(viewer, nullptr);
    Click(child("buttonStream"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShowsAFrame(*viewer); }, kTimeoutMs))
        << "no picture in the live window";
    Click(child("buttonStopStream"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return child("comboBoxCameras")->isEnabled(); }, kTimeoutMs));
}

TEST_F(ControlWindowDisplay, StreamsTheEmulatedQ40IntoTheLiveWindow)
{
    ASSERT_NO_FATAL_FAILURE(SelectCamera(kQ40));
    ControlWindow& window = *s_pWindow;
    ViewerWindow* viewer = window.GetViewerWindow();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, kTimeoutMs));
    // Where they open first: side by side on the screen, neither hiding the other, with room for
    // a window manager's frames.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(1280, 1024));
    const QRect control = window.frameGeometry().adjusted(-4, -24, 4, 4);
    const QRect live = viewer->frameGeometry().adjusted(-4, -24, 4, 4);
    EXPECT_FALSE(control.intersects(live)) << "the windows overlap";
    EXPECT_TRUE(screen.contains(control) && screen.contains(live)) << "a window leaves the screen";

    auto* stream = window.findChild<QToolButton*>("buttonStream");
    ASSERT_NE(stream, nullptr);
    Click(stream);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return stream->property("image").toString() == "action_pause.ico"; }, kTimeoutMs));
    int running = 0;
    window.GetDevice()->GetProperty(Vt::Kelvane::ECamProperty::StreamRunning, &running);
    EXPECT_EQ(running, 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return ShowsAFrame(*viewer); }, kTimeoutMs))
        << "no picture in the live window";
    const QImage first = GrabScreen();
    EXPECT_GT(ShareShown(first, window), 0.9) << "the control window is not on the screen";

    // Live: the emulated pattern moves from frame to frame.
    const QImage before = Picture(first, *viewer);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Picture(GrabScreen(), *viewer) != before; }, kTimeoutMs))
        << "the picture does not change";
    if (const char* dump = std::getenv("VT_VIEWER_TEST_DUMP"))
        GrabScreen().save(dump);
    window.close();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Three cameras of different models; the settings and the log in a private home.
    setenv("VT_EMULATED_CAMERAS", "Q40:4000123,Q7:700001:mono,Q14:1400001", 1);
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("vt_control_display_" + std::to_string(getpid()));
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
