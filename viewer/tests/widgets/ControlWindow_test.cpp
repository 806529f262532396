// The control window on the offscreen platform against the emulated cameras: start-up, camera
// switch, acquisition states, the setting controls, the status line, the menus, the failed
// start-up and the settings kept across two runs. What the window sends to a camera is read back
// through the camera API, or from the API's log where a property cannot be read.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "AdvanceWindow.h"
#include "CKelvaneTrackBar.h"
#include "CSplash.h"
#include "ControlWindow.h"
#include "ExposureText.h"
#include "FpsText.h"
#include "RecordingCameras.h"
#include "ViewerTestSupport.h"
#include "ViewerWindow.h"
#include "Vt/Kelvane/IDriver.h"
#include "Vt/Kelvane/KelvaneApi.h"

using namespace Vt::KelvaneView;
using namespace Vt::Kelvane;
using Vt::KelvaneView::Testing::AdvancedPages;
using Vt::KelvaneView::Testing::CameraFrame;
using Vt::KelvaneView::Testing::CViewerTestEnvironment;
using Vt::KelvaneView::Testing::SetRegionThroughTheApi;

namespace {

// The boxes a test looks at: the viewer window's GL set-up may fail on the offscreen platform and
// say so in a box without caption or icon.
std::vector<CGuitility::SMessage> Boxes(const CViewerTestEnvironment& environment)
{
    std::vector<CGuitility::SMessage> boxes;
    for (const CGuitility::SMessage& box : environment.Messages())
        if (!box.caption.isEmpty() || box.icon != CGuitility::EIcon::None)
            boxes.push_back(box);
    return boxes;
}

template <class T> T* Child(const QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// True once no track bar of the window waits to send a change.
bool Settled(const ControlWindow& window)
{
    for (const CKelvaneTrackBar* trackBar : window.findChildren<CKelvaneTrackBar*>())
        for (const QTimer* delay : trackBar->findChildren<QTimer*>())
            if (delay->isActive())
                return false;
    return true;
}

QAction* MenuItem(const ControlWindow& window, const char* name)
{
    return Child<QAction>(window, name);
}

int ReadInt(IDevice* device, ECamProperty::ID id)
{
    int value = -1;
    EXPECT_TRUE(device->GetProperty(id, &value)) << id;
    return value;
}

double ReadDouble(IDevice* device, ECamProperty::ID id)
{
    double value = -1.0;
    EXPECT_TRUE(device->GetProperty(id, &value)) << id;
    return value;
}

bool WaitFor(const std::function<bool()>& condition)
{
    return CViewerTestEnvironment::WaitFor(condition, std::chrono::seconds(60));
}

// Opens a new advanced window from the menu, once the one open (if any) has closed and gone.
void OpenAdvancedWindowAnew(ControlWindow& window)
{
    if (const QPointer<AdvanceWindow> previous = window.GetAdvanceWindow()) {
        previous->close();
        ASSERT_TRUE(WaitFor([&] { return previous.isNull(); }));
    }
    MenuItem(window, "advancedModeToolStripMenuItem")->trigger();
    ASSERT_NE(window.GetAdvanceWindow(), nullptr);
}

// The control window after its start-up. The camera API logs at level 2, so that its
// "SetProperty" lines show what the window sent.
std::unique_ptr<ControlWindow> Start()
{
    QApplication::setQuitOnLastWindowClosed(false);
    SetInfoLogLevel(2);
    auto window = std::make_unique<ControlWindow>();
    window->ControlWindow_Load();
    return window;
}

// True when the driver of the last start-up was released: a new driver must be started first.
bool DriverReleased()
{
    unsigned count = 0;
    return !CreateDriver()->DiscoverDevices(&count);
}

// The "SetProperty" lines of the camera API's log ("50: 5", "53: 7680, 4320", "1: 0.033333"),
// from the last Mark on.
class CApiLog
{
public:
    explicit CApiLog(const CViewerTestEnvironment& environment)
        : m_xPath(environment.Home() / "data" / "Veltano GmbH" / "KelvaneApi.1.0" /
                  "KelvaneAPI.1.0.log")
    {
    }

    void Mark() { m_uiMark = _AllSets().size(); }

    std::vector<std::string> Sets() const
    {
        std::vector<std::string> sets = _AllSets();
        sets.erase(sets.begin(), sets.begin() + std::min(m_uiMark, sets.size()));
        return sets;
    }

    bool Has(const std::string& set) const
    {
        const std::vector<std::string> sets = Sets();
        return std::find(sets.begin(), sets.end(), set) != sets.end();
    }

    // The sets of one property.
    std::vector<std::string> Sets(int id) const
    {
        const std::string prefix = std::to_string(id) + ": ";
        std::vector<std::string> sets = Sets();
        std::erase_if(sets, [&](const std::string& set) { return set.rfind(prefix, 0) != 0; });
        return sets;
    }

    bool HasPropertySet(int id) const { return !Sets(id).empty(); }

    // The sets appear in this order (others may lie between them).
    bool HasInOrder(const std::vector<std::string>& expected) const
    {
        const std::vector<std::string> sets = Sets();
        auto at = sets.begin();
        for (const std::string& set : expected) {
            at = std::find(at, sets.end(), set);
            if (at == sets.end())
                return false;
            ++at;
        }
        return true;
    }

    std::string Dump() const
    {
        std::string text;
        for (const std::string& set : Sets())
            text += set + " | ";
        return text;
    }

private:
    std::vector<std::string> _AllSets() const
    {
        std::vector<std::string> sets;
        std::ifstream file(m_xPath);
        std::string line;
        static const std::string kSet = "SetProperty ";
        while (std::getline(file, line)) {
            const size_t at = line.find(kSet);
            if (at != std::string::npos)
                sets.push_back(line.substr(at + kSet.size()));
        }
        return sets;
    }

    std::filesystem::path m_xPath;
    size_t m_uiMark = 0;
};

// Counts the frames the cameras deliver and hands them on to the control window. A camera
// keeps its first callback, so this one is registered before the window starts (on the same
// process-wide driver and cameras).
std::atomic<int> g_iFrames{0};
EImageStatus::ID CountingCallback(void* context, unsigned width, unsigned height,
                                  unsigned pixelType, unsigned dataType, void* data)
{
    ++g_iFrames;
    return ControlWindow::cbImageCallback(context, width, height, pixelType, dataType, data);
}

void CountFrames()
{
    IDriver* driver = CreateDriver();
    unsigned count = 0;
    ASSERT_TRUE(driver->InitDriver());
    ASSERT_TRUE(driver->DiscoverDevices(&count));
    for (unsigned i = 0; i < count; ++i)
        ASSERT_TRUE(driver->GetDevice(int(i))->RegisterCallback(nullptr, &CountingCallback));
}

void PressEnter(QLineEdit* box, const QString& text)
{
    box->setText(text);
    QTest::keyClick(box, Qt::Key_Return);
}

// The HDR button shows HDR on or off: its picture, and the tool tip says what a click does.
void ExpectHdrButton(const QToolButton& button, bool on)
{
    EXPECT_EQ(button.property("image").toString().toStdString(), on ? "HDR.png" : "HDR_Off.png");
    EXPECT_EQ(button.toolTip().toStdString(),
              std::string(on ? "Disable" : "Enable") +
                  " HDR mode (HDR level can be changed in the advance window).");
}

// ---- The form before start-up ----

TEST(ControlWindowForm, StartsWithItsTextsAndEveryControlDisabled)
{
    CViewerTestEnvironment environment;
    ControlWindow window;
    EXPECT_EQ(window.windowTitle(), "Veltano GmbH - Vistra 20140401V4.1.20.0");
    // A fixed size, wide enough for the whole caption beside a title bar's icon and buttons,
    // with no empty space below the controls.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    QFont caption = window.font();
    caption.setBold(true);
    EXPECT_GE(window.width() - QFontMetrics(caption).horizontalAdvance(window.windowTitle()), 100);
    EXPECT_LE(window.height(), 650);
    const QWidget* lowest = Child<QWidget>(window, "comboBoxResolution");
    const int below = window.statusBar()->mapTo(&window, QPoint(0, 0)).y() -
                      lowest->mapTo(&window, QPoint(0, lowest->height())).y();
    EXPECT_LT(below, 40) << "empty space below the controls";
    EXPECT_EQ(window.pos(), QPoint(50, 50)); // nothing stored yet
    EXPECT_EQ(window.GetDevice(), nullptr);

    struct SButton
    {
        const char* name;
        const char* image;
        const char* toolTip;
    };
    const SButton buttons[] = {
        {"buttonStream", "action_play.ico", "Starts the video stream."},
        {"buttonOnePicture", "action_goto_next.ico", "Displays a new frame for each click."},
        {"buttonStopStream", "action_stop.ico", "Stops the video stream."},
        {"buttonScreenshot", "camera-save.ico",
         "F12 - Writes the current image as file on your HDD."},
        {"buttonWhiteImage", "camera-picture.ico", "Capture white image."},
        {"buttonHDR", "HDR_Off.png",
         "Enable HDR mode (HDR level can be changed in the advance window)."},
        {"buttonMacro", "Macro_symbol.png", ""},
        {"buttonInfinity", "Infinity_symbol.png", ""},
    };
    for (const SButton& expected : buttons) {
        SCOPED_TRACE(expected.name);
        auto* button = Child<QToolButton>(window, expected.name);
        EXPECT_EQ(button->property("image").toString(), expected.image);
        EXPECT_EQ(button->toolTip(), expected.toolTip);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(button->icon().isNull());
    }
    for (const auto& [name, text] : {std::pair{"checkBoxExternalTrig", "External Trigger"},
                                     std::pair{"checkBoxGlobalShutter", "Global Shutter"}}) {
        auto* box = Child<QCheckBox>(window, name);
        EXPECT_EQ(box->text(), text);
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
    }
    auto* exposure = Child<QLineEdit>(window, "textBoxExposure");
    auto* fps = Child<QLineEdit>(window, "textBoxFPS");
    EXPECT_EQ(exposure->text(), "33 ms");
    EXPECT_EQ(fps->text(), "0 FPS");
    EXPECT_EQ(fps->maxLength(), 15);
    EXPECT_FALSE(exposure->isEnabled());
    EXPECT_FALSE(fps->isEnabled());

    struct STrackBar
    {
        const char* name;
        int minimum, maximum, position;
        bool linear;
        const char* toolTip;
    };
    const STrackBar trackBars[] = {
        {"cKelvaneTrackBarExposure", 0, 2000, 2000, false, "Change exposure time."},
        {"cKelvaneTrackBarFramerate", 1, 30, 1, true, "Change framerate."},
        {"cKelvaneTrackBarGain", 0, 1535, 1, true, ""},
        {"cKelvaneTrackBarFocus", 0, 1023, 1, true, "Change Focus."},
    };
    for (const STrackBar& expected : trackBars) {
        SCOPED_TRACE(expected.name);
        auto* trackBar = Child<CKelvaneTrackBar>(window, expected.name);
        EXPECT_EQ(trackBar->minimum(), expected.minimum);
        EXPECT_EQ(trackBar->maximum(), expected.maximum);
        EXPECT_EQ(trackBar->value(), expected.position);
        EXPECT_EQ(trackBar->linear(), expected.linear);
        EXPECT_EQ(trackBar->delay(), 80);
        EXPECT_EQ(trackBar->toolTip(), expected.toolTip);
        EXPECT_FALSE(trackBar->isEnabled());
    }
    EXPECT_EQ(Child<QLabel>(window, "labelGain")->text(), "1");
    EXPECT_EQ(Child<QLabel>(window, "labelFocus")->text(), "0");

    // The lists hold their entries without a selection.
    auto* denoise = Child<QComboBox>(window, "comboBoxDenoise");
    auto* resolution = Child<QComboBox>(window, "comboBoxResolution");
    auto* cameras = Child<QComboBox>(window, "comboBoxCameras");
    EXPECT_EQ(denoise->count(), 3);
    EXPECT_EQ(denoise->itemText(1), "Medium");
    EXPECT_EQ(denoise->toolTip(), "Choose between different denoise modes.");
    EXPECT_EQ(resolution->count(), 5);
    EXPECT_EQ(resolution->itemText(0), "7716 x 5364 = 41MP");
    EXPECT_EQ(cameras->count(), 0);
    for (QComboBox* list : {denoise, resolution, cameras}) {
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_FALSE(list->isEnabled());
    }

    EXPECT_EQ(Child<QLabel>(window, "toolStripFPS")->text(), "FPS: 0");
    EXPECT_EQ(Child<QLabel>(window, "toolStripFrames")->text(), "Frames: 0");
    EXPECT_EQ(Child<QLabel>(window, "toolStripFramesBad")->text(), "Lost: 0"); // as the timer says
    for (const char* menu :
         {"fileToolStripMenuItem", "configToolStripMenuItem", "helpToolStripMenuItem"})
        EXPECT_FALSE(Child<QMenu>(window, menu)->menuAction()->isEnabled()) << menu;
    QAction* save = MenuItem(window, "saveImageToolStripMenuItem");
    EXPECT_EQ(save->text(), "Save Image");
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::Key_F12));
    EXPECT_EQ(MenuItem(window, "advancedModeToolStripMenuItem")->toolTip(),
              "Change even more settings.");
    EXPECT_EQ(MenuItem(window, "selectCaptureFolderToolStripMenuItem")->toolTip(),
              "Changes the default location to save images.");
    EXPECT_FALSE(Child<QTimer>(window, "timerFPS")->isActive());
}

// ---- Start-up ----

struct SStartupCase
{
    const char* name;
    const char* cameras;
    std::vector<QString> serials; // in any order (the order of discovery)
    int currentType;              // the camera the last serial stands for
    friend void PrintTo(const SStartupCase& c, std::ostream* out) { *out << c.cameras; }
};

class ControlWindowStartup : public ::testing::TestWithParam<SStartupCase>
{
};

TEST_P(ControlWindowStartup, ListsTheCamerasAndSwitchesToTheLastOnce)
{
    const SStartupCase& param = GetParam();
    CViewerTestEnvironment environment(param.cameras);
    QApplication::setQuitOnLastWindowClosed(false);
    ControlWindow window;
    auto* cameras = Child<QComboBox>(window, "comboBoxCameras");
    QStringList splashTexts;
    QSignalSpy switches(cameras, &QComboBox::currentIndexChanged);
    QObject::connect(cameras, &QComboBox::currentIndexChanged, [&] {
        splashTexts << (CSplash::Instance() ? CSplash::Instance()->TaskText() : "no splash");
    });
    window.ControlWindow_Load();

    // The switch comes while the splash shows (each task text is held for a while).
    EXPECT_EQ(switches.count(), 1);
    ASSERT_EQ(splashTexts.size(), 1);
    EXPECT_TRUE(splashTexts[0] == "initialize device ..." ||
                splashTexts[0] == "Init camera driver ..." ||
                splashTexts[0] == "prepare startup ...")
        << splashTexts[0].toStdString();
    EXPECT_EQ(CSplash::Instance(), nullptr);
    QStringList listed;
    for (int i = 0; i < cameras->count(); ++i)
        listed << cameras->itemText(i);
    QStringList expected(param.serials.begin(), param.serials.end());
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    ASSERT_GT(cameras->count(), 0);
    EXPECT_EQ(cameras->currentText(), cameras->itemText(cameras->count() - 1));
    EXPECT_TRUE(cameras->isEnabled());

    // A serial found twice names the later camera.
    const auto& devices = window.GetCamDevices();
    const std::string last = cameras->currentText().toStdString();
    ASSERT_EQ(devices.count(last), 1u);
    EXPECT_EQ(window.GetDevice(), devices.at(last));
    if (param.currentType >= 0) {
        EXPECT_EQ(ReadInt(window.GetDevice(), ECamProperty::CameraType), param.currentType);
    }
    EXPECT_EQ(devices.size(), size_t(std::set(param.serials.begin(), param.serials.end()).size()));
    EXPECT_EQ(window.GetStartupError(), 0);

    ASSERT_NE(window.GetViewerWindow(), nullptr);
    EXPECT_TRUE(window.GetViewerWindow()->isVisible());
    EXPECT_EQ(window.GetViewerWindow()->windowTitle(), window.windowTitle());
    EXPECT_TRUE(window.isVisible());
    for (const char* name :
         {"buttonStream", "buttonOnePicture", "buttonScreenshot", "buttonWhiteImage"})
        EXPECT_TRUE(Child<QToolButton>(window, name)->isEnabled()) << name;
    // HDR only on the model that has it.
    EXPECT_EQ(Child<QToolButton>(window, "buttonHDR")->isEnabled(),
              ReadInt(window.GetDevice(), ECamProperty::CameraType) == 42);
    EXPECT_FALSE(Child<QToolButton>(window, "buttonStopStream")->isEnabled());
    EXPECT_TRUE(Child<QMenu>(window, "helpToolStripMenuItem")->menuAction()->isEnabled());
    EXPECT_TRUE(Child<QTimer>(window, "timerFPS")->isActive());
    EXPECT_NE(environment.Console().find("error reading register"), std::string::npos);

    // Once the start values have been sent: no box, also for a camera that cannot change its
    // frame rate (the start-up does not ask it to).
    ASSERT_TRUE(WaitFor([&] { return Settled(window); }));
    EXPECT_TRUE(Boxes(environment).empty());
    window.close();
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, ControlWindowStartup,
    ::testing::Values(
        SStartupCase{"OneCamera", "Q40:4000123", {"4000123"}, 42},
        SStartupCase{"TwoCameras", "Q7:700001,Q40:4000123", {"700001", "4000123"}, -1},
        SStartupCase{"SameSerialTwice", "Q7:700001,Q14:700001", {"700001", "700001"}, -1}),
    [](const ::testing::TestParamInfo<SStartupCase>& test) { return test.param.name; });

TEST(ControlWindowStartupQ40, SendsTheStartValuesAndEnablesByCapability)
{
    CViewerTestEnvironment environment("Q40:4000123");
    CApiLog log(environment);
    auto window = Start();
    IDevice* device = window->GetDevice();
    ASSERT_NE(device, nullptr);

    // Model start values, the image format, the 41MP preset and "Medium" denoise, in this order.
    EXPECT_TRUE(
        log.HasInOrder({"51: 1", "50: 0", "52: 0", "1: 0.033333", "32: 0", "49: 1", "1: 0.033333",
                        "21: 2", "50: 0", "53: 7716, 5364", "65: 0, 0", "66: 0, 0", "56: 2"}))
        << log.Dump();
    EXPECT_EQ(ReadInt(device, ECamProperty::DenoiseMode), 2);
    EXPECT_EQ(Child<QComboBox>(*window, "comboBoxDenoise")->currentText(), "Medium");
    EXPECT_EQ(Child<QComboBox>(*window, "comboBoxResolution")->currentText(), "7716 x 5364 = 41MP");

    for (const char* name : {"checkBoxExternalTrig", "checkBoxGlobalShutter"})
        EXPECT_TRUE(Child<QCheckBox>(*window, name)->isEnabled()) << name;
    for (const char* name :
         {"cKelvaneTrackBarFocus", "buttonMacro", "buttonInfinity", "cKelvaneTrackBarFramerate",
          "textBoxFPS", "cKelvaneTrackBarExposure", "textBoxExposure", "cKelvaneTrackBarGain",
          "comboBoxResolution", "comboBoxDenoise"})
        EXPECT_TRUE(Child<QWidget>(*window, name)->isEnabled()) << name;

    // Track bars from the camera's ranges; the frame rate at its top, sent after the delay.
    double frameMin = 0, frameMax = 0, exposureMin = 0, exposureMax = 0;
    int gainMin = 0, gainMax = 0;
    device->GetPropertyRange(ECamProperty::FrameRate, &frameMin, &frameMax);
    device->GetPropertyRange(ECamProperty::Exposure, &exposureMin, &exposureMax);
    device->GetPropertyRange(ECamProperty::GainLevel, &gainMin, &gainMax);
    auto* frameRate = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarFramerate");
    EXPECT_EQ(frameRate->minimum(), std::max(1, int(frameMin)));
    EXPECT_EQ(frameRate->maximum(), int(frameMax));
    EXPECT_EQ(frameRate->value(), int(frameMax));
    auto* gain = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarGain");
    EXPECT_EQ(gain->minimum(), gainMin);
    EXPECT_EQ(gain->maximum(), gainMax);
    EXPECT_EQ(gain->value(), gainMin);
    auto* exposure = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarExposure");
    EXPECT_EQ(exposure->minimum(), 0);
    EXPECT_EQ(exposure->maximum(), 2000);
    EXPECT_DOUBLE_EQ(exposure->GetConverted(), 0.033333333);
    EXPECT_TRUE(WaitFor([&] { return ReadDouble(device, ECamProperty::FrameRate) == frameMax; }));
    window->close();
    EXPECT_TRUE(DriverReleased());
}

TEST(ControlWindowStartupQ7, SendsNoGainAndLeavesTheModelBoxesDisabled)
{
    CViewerTestEnvironment environment("Q7:700001");
    CApiLog log(environment);
    auto window = Start();
    ASSERT_NE(window->GetDevice(), nullptr);
    EXPECT_TRUE(log.HasInOrder({"1: 0.033333", "21: 2", "56: 2"})) << log.Dump();
    EXPECT_FALSE(log.HasPropertySet(ECamProperty::GainLevel)) << log.Dump();
    EXPECT_FALSE(log.HasPropertySet(ECamProperty::ImageSize)) << log.Dump();
    EXPECT_FALSE(log.HasPropertySet(ECamProperty::ShutterOpen)) << log.Dump();
    for (const char* name :
         {"checkBoxExternalTrig", "checkBoxGlobalShutter", "cKelvaneTrackBarFocus",
          "cKelvaneTrackBarFramerate", "textBoxFPS", "cKelvaneTrackBarGain", "comboBoxResolution"})
        EXPECT_FALSE(Child<QWidget>(*window, name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QWidget>(*window, "cKelvaneTrackBarExposure")->isEnabled());
    // The frame rate it cannot set is not set, so no box says that it failed; the box shows
    // the rate the camera delivers, here fewer frames than its rate, as the 33 ms exposure
    // allows.
    ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
    EXPECT_TRUE(Boxes(environment).empty());
    EXPECT_FALSE(log.HasPropertySet(ECamProperty::FrameRate)) << log.Dump();
    EXPECT_LT(1 / 0.033333, ReadDouble(window->GetDevice(), ECamProperty::FrameRate));
    EXPECT_EQ(Child<QLineEdit>(*window, "textBoxFPS")->text(), "30 FPS");
    window->close();
}

// A start-up step that fails: the window is shown, the "Camera Error" box names the code, the
// driver is handed back and the program is to end with a failure code.
TEST(ControlWindowStartupFailure, ReportsTheCodeReleasesTheDriverAndEndsWithOne)
{
    // The emulated TEST device has no camera object: GetDevice answers null, and start-up takes
    // the driver's newest error code, the one pushed here.
    CViewerTestEnvironment environment("TEST:1");
    IDriver* driver = CreateDriver();
    driver->SetProperty(EDriverProperty::Version, 1);
    driver->SetProperty(EDriverProperty::DiscoveryTimeout, -1.0);
    auto window = Start();
    EXPECT_EQ(window->GetStartupError(), EError::DriverInvalidPropertyValue);
    EXPECT_EQ(CSplash::Instance(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !Boxes(environment).empty(); }));
    const CGuitility::SMessage box = Boxes(environment).front();
    EXPECT_EQ(box.caption, "Camera Error");
    EXPECT_EQ(box.text, GetErrorText(EError::DriverInvalidPropertyValue));
    EXPECT_EQ(box.icon, CGuitility::EIcon::Error);
    EXPECT_NE(environment.Console().find(
                  std::string(GetErrorText(EError::DriverInvalidPropertyValue)) + "\n"),
              std::string::npos);
    EXPECT_EQ(window->GetExitCode(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(DriverReleased());
    EXPECT_EQ(Boxes(environment).size(), 1u);
}

// No camera and no error code: a window without camera stays; closing it saves and releases.
TEST(ControlWindowStartupFailure, WithoutCameraKeepsADisabledWindowUntilClosed)
{
    CViewerTestEnvironment environment("");
    auto window = Start();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->GetStartupError(), 0);
    EXPECT_NE(environment.Console().find("No camera\n"), std::string::npos);
    EXPECT_EQ(window->statusBar()->currentMessage(), "No camera");
    EXPECT_TRUE(Child<QLabel>(*window, "toolStripFPS")->isHidden()); // not drawn over it
    EXPECT_EQ(window->GetDevice(), nullptr);
    EXPECT_EQ(window->GetViewerWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    for (const char* name : {"buttonStream", "buttonOnePicture", "buttonScreenshot",
                             "comboBoxCameras", "comboBoxDenoise", "cKelvaneTrackBarExposure"})
        EXPECT_FALSE(Child<QWidget>(*window, name)->isEnabled()) << name;
    EXPECT_FALSE(Child<QMenu>(*window, "fileToolStripMenuItem")->menuAction()->isEnabled());
    EXPECT_TRUE(Boxes(environment).empty());

    window->move(70, 80);
    window->close();
    EXPECT_EQ(window->GetExitCode(), 0);
    EXPECT_TRUE(DriverReleased());
    RegistrySettings settings;
    EXPECT_EQ(settings.CheckPositionControlX(), 70);
    EXPECT_EQ(settings.CheckPositionControlY(), 80);
}

// ---- Camera switch ----

TEST(ControlWindowSwitch, OpensTheChosenCameraAndTheKeysActOnIt)
{
    CViewerTestEnvironment environment("Q40:4000123,Q7:700001");
    CApiLog log(environment);
    auto window = Start();
    // The cameras come in discovery order, the order named: the other one is listed first.
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    ASSERT_EQ(cameras->count(), 2);
    IDevice* started = window->GetDevice();
    IDevice* other = window->GetCamDevices().at(cameras->itemText(0).toStdString());
    ASSERT_EQ(started, window->GetCamDevices().at(cameras->itemText(1).toStdString()));
    ASSERT_NE(other, started);
    ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
    environment.ClearMessages(); // the started Q7 refuses the start-up's frame rate
    log.Mark();

    cameras->setCurrentIndex(0);
    EXPECT_EQ(window->GetDevice(), other);
    EXPECT_TRUE(log.Has("21: 2")) << log.Dump(); // both colour cameras: Rgb
    for (const CGuitility::SMessage& box : Boxes(environment))
        ADD_FAILURE() << box.caption.toStdString() << ": " << box.text.toStdString();

    // The viewer window's arrow keys change the exposure of the current camera.
    const double otherExposure = ReadDouble(other, ECamProperty::Exposure);
    const double startedExposure = ReadDouble(started, ECamProperty::Exposure);
    QTest::keyClick(window->GetViewerWindow(), Qt::Key_Left);
    EXPECT_LT(ReadDouble(other, ECamProperty::Exposure), otherExposure);
    EXPECT_EQ(ReadDouble(started, ECamProperty::Exposure), startedExposure);
    window->close();
}

// Whatever the previous camera had ticked, the boxes start as the new camera does (free-running,
// no global shutter), a box it cannot use unticked, and its frame-rate controls follow what it
// can. The previous camera's advanced window closes with it, the keyboard back in the control
// window; the next command opens one for the new camera.
TEST(ControlWindowSwitch, StartsTheBoxesAnewAndClosesThePreviousAdvancedWindow)
{
    CViewerTestEnvironment environment("Q40:4000123,Q14:1400001,Q7:700001");
    CApiLog log(environment);
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    auto* external = Child<QCheckBox>(*window, "checkBoxExternalTrig");
    auto* globalShutter = Child<QCheckBox>(*window, "checkBoxGlobalShutter");
    auto* frameRate = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarFramerate");
    QAction* advancedMode = MenuItem(*window, "advancedModeToolStripMenuItem");
    const struct
    {
        const char* serial;
        bool external, globalShutter, frameRate; // enabled
        const char* pages;                       // of its advanced window
    } steps[] = {
        {"4000123", true, true, true, "Q40, OIS, ROI, Denoise, File Export"},
        {"1400001", true, false, true, "Q7/Q14, Denoise, File Export"},
        {"4000123", true, true, true, "Q40, OIS, ROI, Denoise, File Export"},
        {"700001", false, false, false, "Denoise, File Export"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.serial);
        ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
        environment.ClearMessages(); // the started Q7 refuses the start-up's frame rate
        // The previous camera: every box it can use ticked, its advanced window open.
        for (QCheckBox* box : {external, globalShutter})
            box->setChecked(box->isEnabled());
        advancedMode->trigger();
        const QPointer<AdvanceWindow> previous = window->GetAdvanceWindow();
        ASSERT_NE(previous, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(previous));
        log.Mark();
        const int row = cameras->findText(step.serial);
        ASSERT_NE(cameras->currentIndex(), row);
        cameras->setCurrentIndex(row);

        EXPECT_FALSE(external->isChecked());
        EXPECT_EQ(external->isEnabled(), step.external);
        EXPECT_FALSE(globalShutter->isChecked());
        EXPECT_EQ(globalShutter->isEnabled(), step.globalShutter);
        EXPECT_EQ(frameRate->isEnabled(), step.frameRate);
        // A camera with a global shutter has it off, as the box shows.
        EXPECT_EQ(log.Has("70: 0"), step.globalShutter) << log.Dump();

        EXPECT_EQ(window->GetAdvanceWindow(), nullptr);
        EXPECT_TRUE(previous.isNull() || !previous->isVisible());
        // The keyboard comes back to the control window rather than to no window at all.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        advancedMode->trigger();
        ASSERT_NE(window->GetAdvanceWindow(), nullptr);
        EXPECT_EQ(AdvancedPages(*window->GetAdvanceWindow()).join(", ").toStdString(), step.pages);
        // Opening it sets its camera's denoise mode to "None".
        EXPECT_EQ(ReadInt(window->GetDevice(), ECamProperty::DenoiseMode), 0);
        for (const CGuitility::SMessage& box : Boxes(environment))
            ADD_FAILURE() << box.caption.toStdString() << ": " << box.text.toStdString();
    }
    window->close();
}

// A Q40 opened by a switch starts with HDR off (level 0), whatever the previous camera had: the
// button and the advanced window opened for the new camera show it off, and the button's next
// click turns HDR on.
TEST(ControlWindowSwitch, StartsTheHdrButtonOffWithTheNewQ40)
{
    CViewerTestEnvironment environment("Q40:4000123,Q40:4000124");
    CApiLog log(environment);
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    auto* hdr = Child<QToolButton>(*window, "buttonHDR");
    QAction* advancedMode = MenuItem(*window, "advancedModeToolStripMenuItem");
    hdr->click();
    advancedMode->trigger();
    ASSERT_NE(window->GetAdvanceWindow(), nullptr);
    log.Mark();

    cameras->setCurrentIndex(cameras->findText("4000123"));
    ASSERT_TRUE(log.Has("50: 0")) << log.Dump();
    ExpectHdrButton(*hdr, false);
    advancedMode->trigger();
    ASSERT_NE(window->GetAdvanceWindow(), nullptr);
    EXPECT_FALSE(Child<QCheckBox>(*window->GetAdvanceWindow(), "checkBoxHDR")->isChecked());

    log.Mark();
    hdr->click();
    ExpectHdrButton(*hdr, true);
    EXPECT_EQ(log.Sets(ECamProperty::HDRLevel), std::vector<std::string>{"50: 5"});
    window->close();
}

// Only a Q40 has HDR: on the other models the HDR button shows it off and is greyed, whatever the
// previous camera had, and a click sends nothing; a Q40 switched to starts with it off and usable.
TEST(ControlWindowSwitch, HdrButtonIsOffAndGreyedOnCamerasWithoutHdr)
{
    CViewerTestEnvironment environment("Q40:4000123,Q14:1400001,Q7:700001");
    CApiLog log(environment);
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    auto* hdr = Child<QToolButton>(*window, "buttonHDR");
    const std::pair<const char*, bool> steps[] = {
        {"4000123", true}, {"1400001", false}, {"4000123", true}, {"700001", false}};
    for (const auto& [serial, hasHdr] : steps) {
        SCOPED_TRACE(serial);
        cameras->setCurrentIndex(cameras->findText(serial));
        ExpectHdrButton(*hdr, false);
        EXPECT_EQ(hdr->isEnabled(), hasHdr);
        log.Mark();
        hdr->click(); // where the camera has HDR, it is on for the next switch
        ExpectHdrButton(*hdr, hasHdr);
        EXPECT_EQ(log.HasPropertySet(ECamProperty::HDRLevel), hasHdr) << log.Dump();
    }
    window->close();
}

// The level the HDR button sends is the one entered last in an advanced window, also after a
// switch closed that window; a new advanced window shows that level in its level box.
TEST(ControlWindowSwitch, NewAdvancedWindowShowsTheLevelTheButtonSends)
{
    CViewerTestEnvironment environment("Q40:4000123,Q14:1400001");
    CApiLog log(environment);
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    auto* hdr = Child<QToolButton>(*window, "buttonHDR");
    QAction* advancedMode = MenuItem(*window, "advancedModeToolStripMenuItem");
    cameras->setCurrentIndex(cameras->findText("4000123"));
    advancedMode->trigger();
    ASSERT_NE(window->GetAdvanceWindow(), nullptr);
    PressEnter(Child<QLineEdit>(*window->GetAdvanceWindow(), "textBoxHDRLevel"), "7");
    cameras->setCurrentIndex(cameras->findText("1400001"));
    cameras->setCurrentIndex(cameras->findText("4000123"));

    log.Mark();
    hdr->click();
    EXPECT_EQ(log.Sets(ECamProperty::HDRLevel), std::vector<std::string>{"50: 7"});
    advancedMode->trigger();
    AdvanceWindow* advanced = window->GetAdvanceWindow();
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(Child<QLineEdit>(*advanced, "textBoxHDRLevel")->text(), "7");
    EXPECT_EQ(advanced->GetHDR(), 7);
    EXPECT_TRUE(Child<QCheckBox>(*advanced, "checkBoxHDR")->isChecked());
    log.Mark();
    hdr->click();
    hdr->click();
    EXPECT_EQ(log.Sets(ECamProperty::HDRLevel), (std::vector<std::string>{"50: 0", "50: 7"}));
    window->close();
}

// The focus track bar and its label show the focus of the camera switched to, not the previous
// camera's: a Q40's start focus 0, and 0 on the disabled track bar of the models without focus.
// Setting the camera up sends its start values and nothing more, also once the track bars have
// rested: the focus is shown, not sent (a Q7 or Q14 would refuse it).
TEST(ControlWindowSwitch, FocusShowsTheFocusOfTheNewCamera)
{
    CViewerTestEnvironment environment("Q40:4000123,Q14:1400001,Q7:700001");
    CApiLog log(environment);
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    auto* focus = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarFocus");
    auto* label = Child<QLabel>(*window, "labelFocus");
    // What set-up sends: the model's start values, the image format; a Q40's 41MP preset (HDR
    // off, the whole sensor, the frame-rate track bar's rate kept in the new range); denoise
    // "Medium"; once rested, the exposure track bar's timeout and exposure and, where the camera
    // takes it, the frame-rate track bar's rate with the exposure clamped into its range.
    const auto q40 = [](const char* keptRate) {
        return std::vector<std::string>{"51: 1", "50: 0", "52: 0", "1: 0.033333", "32: 0",
                                        "70: 0", "49: 1", "1: 0.033333", "21: 2", "50: 0",
                                        "65: 0, 0", "53: 7716, 5364", "65: 0, 0", "66: 0, 0",
                                        keptRate, "56: 2", "3: 0.066667", "1: 0.033333",
                                        "2: 30.000000", "1: 0.033306"};
    };
    const std::pair<const char*, std::vector<std::string>> steps[] = {
        {"4000123", q40("2: 30.000000")},
        {"1400001",
         {"49: 1", "1: 0.033333", "21: 2", "56: 2", "3: 0.066667", "1: 0.033333", "2: 25.000000",
          "1: 0.033333"}},
        {"4000123", q40("2: 25.000000")},
        {"700001", {"1: 0.033333", "21: 2", "56: 2", "3: 0.066667", "1: 0.033333"}},
    };
    using Sets = std::multiset<std::string>;
    for (const auto& [serial, startValues] : steps) {
        SCOPED_TRACE(serial);
        if (focus->isEnabled()) {
            focus->setValue(539);
            ASSERT_TRUE(
                WaitFor([&] { return ReadInt(window->GetDevice(), ECamProperty::Focus) == 539; }));
        }
        ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
        log.Mark();
        cameras->setCurrentIndex(cameras->findText(serial));
        ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
        EXPECT_EQ(ReadInt(window->GetDevice(), ECamProperty::Focus), 0);
        EXPECT_EQ(focus->value(), 0);
        EXPECT_EQ(label->text(), "0");
        const std::vector<std::string> sets = log.Sets();
        EXPECT_EQ(Sets(sets.begin(), sets.end()), Sets(startValues.begin(), startValues.end()))
            << log.Dump();
    }
    window->close();
}

// The advanced window's burst and 10-bit boxes show what the camera holds when the window opens:
// the camera keeps its burst count across a close and an open, and a Q40 reads out 8 bits again
// once opened.
TEST(ControlWindowSwitch, AdvancedWindowShowsTheBurstCountAndBitDepthOfTheCamera)
{
    CViewerTestEnvironment environment("Q40:4000123,Q14:1400001,Q7:700001");
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    const auto advancedBox = [&](const char* name) {
        return Child<QCheckBox>(*window->GetAdvanceWindow(), name);
    };
    const auto open = [&] { OpenAdvancedWindowAnew(*window); };
    cameras->setCurrentIndex(cameras->findText("4000123"));
    Child<QComboBox>(*window, "comboBoxResolution")->setCurrentText("960 x 540");
    open();
    advancedBox("checkBoxBurstMode")->click();
    advancedBox("checkBox10Bit")->click();

    const struct
    {
        const char* action;
        const char* serial; // switched to; null: the window is only opened anew
        bool burst;         // ticked, with the count 5
        int bits;           // the camera's read-out
    } steps[] = {
        {"advanced window opened anew", nullptr, true, 10},
        {"switched to the Q14", "1400001", false, 0},
        {"switched back to the Q40", "4000123", true, 8},
        {"switched to the Q7", "700001", false, 0},
        {"switched back to the Q40 again", "4000123", true, 8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        if (step.serial != nullptr)
            cameras->setCurrentIndex(cameras->findText(step.serial));
        open();
        IDevice* device = window->GetDevice();
        EXPECT_EQ(ReadInt(device, ECamProperty::BurstCount), step.burst ? 5 : 0);
        EXPECT_EQ(advancedBox("checkBoxBurstMode")->isChecked(), step.burst);
        EXPECT_EQ(Child<QLineEdit>(*window->GetAdvanceWindow(), "textBoxBurstCount")->text(), "5");
        EXPECT_EQ(ReadInt(device, ECamProperty::BitDepth), step.bits);
        EXPECT_EQ(advancedBox("checkBox10Bit")->isChecked(), step.bits == 10);
    }
    window->close();
}

// A new advanced window shows what its camera holds, also after the window was closed and after a
// switch away and back: what the viewer sent that camera last (kept per camera), the start values
// the set-up sends (shutter open, no test pattern), what the camera's open sets (a Q14 leaves
// high-speed mode); the camera API keeps the sigmas across a close and an open.
TEST(ControlWindowSwitch, NewAdvancedWindowShowsWhatTheCameraHolds)
{
    CViewerTestEnvironment environment("Q40:4000123,Q14:1400001");
    CApiLog log(environment);
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    const auto advanced = [&]() -> AdvanceWindow& { return *window->GetAdvanceWindow(); };
    const auto q40Changes = [&] {
        Child<QCheckBox>(advanced(), "checkBoxShutterOpen")->click();
        Child<QCheckBox>(advanced(), "checkBoxTestPattern")->click();
        Child<CKelvaneTrackBar>(advanced(), "trackBarSigmaR")->setValue(20);
        Child<CKelvaneTrackBar>(advanced(), "trackBarSigmaS")->setValue(510);
        Child<QComboBox>(advanced(), "comboBoxOISMode")->setCurrentText("ON with center servo");
        PressEnter(Child<QLineEdit>(advanced(), "textBoxOISX"), "30");
        PressEnter(Child<QLineEdit>(advanced(), "textBoxOISY"), "20");
        EXPECT_TRUE(log.HasInOrder(
            {"51: 0", "52: 2", "57: 0.020000", "58: 0.510000", "62: 4", "61: 30, 20"}))
            << log.Dump();
    };
    const auto highSpeed = [&] { Child<QCheckBox>(advanced(), "checkBoxHighSpeedMode")->click(); };
    const char* const opened =
        "shutter 1, pattern 0, sigma 10 V = 0.01, 500 V = 0.5, OIS -1 0 0, high speed 0";
    const char* const q40Changed =
        "shutter 0, pattern 1, sigma 20 V = 0.02, 510 V = 0.51, OIS 3 30 20, high speed 0";
    const char* const q40SetUpAgain =
        "shutter 1, pattern 0, sigma 20 V = 0.02, 510 V = 0.51, OIS 3 30 20, high speed 0";
    const char* const q14HighSpeed =
        "shutter 1, pattern 0, sigma 10 V = 0.01, 500 V = 0.5, OIS -1 0 0, high speed 1";
    const struct
    {
        const char* action;
        const char* serial; // switched to first; null: the window is only opened anew
        const char* shown;
        std::function<void()> change; // then made in it
    } steps[] = {
        {"Q40 set up", "4000123", opened, q40Changes},
        {"Q40 window opened anew", nullptr, q40Changed, {}},
        {"switched to the Q14", "1400001", opened, highSpeed},
        {"Q14 window opened anew", nullptr, q14HighSpeed, {}},
        {"switched back to the Q40", "4000123", q40SetUpAgain, {}},
        {"switched back to the Q14", "1400001", opened, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        if (step.serial != nullptr)
            cameras->setCurrentIndex(cameras->findText(step.serial));
        OpenAdvancedWindowAnew(*window);
        log.Mark();
        EXPECT_EQ(Testing::HeldShown(advanced()), step.shown);
        if (step.change)
            step.change();
    }
    window->close();
}

// ---- Acquisition ----

struct SAcquisitionState
{
    const char* action;
    bool running;
    bool stream;
    const char* streamImage;
    bool onePicture;
    bool stop;
    bool lists; // camera list and external-trigger box (the resolution list stays off here)
};

void ExpectState(ControlWindow& window, const SAcquisitionState& state)
{
    SCOPED_TRACE(state.action);
    auto* stream = Child<QToolButton>(window, "buttonStream");
    EXPECT_EQ(ReadInt(window.GetDevice(), ECamProperty::StreamRunning), state.running ? 1 : 0);
    EXPECT_EQ(stream->isEnabled(), state.stream);
    EXPECT_EQ(stream->property("image").toString(), state.streamImage);
    EXPECT_EQ(Child<QToolButton>(window, "buttonOnePicture")->isEnabled(), state.onePicture);
    EXPECT_EQ(Child<QToolButton>(window, "buttonStopStream")->isEnabled(), state.stop);
    EXPECT_EQ(Child<QComboBox>(window, "comboBoxCameras")->isEnabled(), state.lists);
    EXPECT_EQ(Child<QCheckBox>(window, "checkBoxExternalTrig")->isEnabled(), state.lists);
    EXPECT_FALSE(Child<QComboBox>(window, "comboBoxResolution")->isEnabled());
}

TEST(ControlWindowAcquisition, StreamPausesResumesAndStops)
{
    CViewerTestEnvironment environment("Q14:1400001");
    CountFrames();
    auto window = Start();
    auto* stream = Child<QToolButton>(*window, "buttonStream");
    auto* stop = Child<QToolButton>(*window, "buttonStopStream");
    const SAcquisitionState steps[] = {
        {"stream", true, true, "action_pause.ico", false, true, false},
        {"pause", true, true, "action_play.ico", false, true, false},
        {"resume", true, true, "action_pause.ico", false, true, false},
        {"pause again", true, true, "action_play.ico", false, true, false},
        {"stop", false, true, "action_play.ico", true, false, true},
        {"stream after the stop: not paused", true, true, "action_pause.ico", false, true, false},
    };
    for (const SAcquisitionState& step : steps) {
        (std::string(step.action) == "stop" ? stop : stream)->click();
        ExpectState(*window, step);
    }
    // Frames arrive while streaming.
    EXPECT_TRUE(WaitFor([&] { return g_iFrames > 0; }));
    window->close();
}

TEST(ControlWindowAcquisition, SinglePicturesTakeOneFrameEachClick)
{
    CViewerTestEnvironment environment("Q14:1400001");
    CountFrames();
    auto window = Start();
    auto* onePicture = Child<QToolButton>(*window, "buttonOnePicture");
    for (int click = 1; click <= 3; ++click) {
        onePicture->click();
        ExpectState(*window, {"one picture", true, false, "action_play.ico", true, true, false});
        EXPECT_TRUE(WaitFor([&] { return g_iFrames == click; })) << "click " << click;
    }
    QTest::qWait(500); // room for a frame too many
    EXPECT_EQ(g_iFrames, 3);
    Child<QToolButton>(*window, "buttonStopStream")->click();
    ExpectState(*window, {"stop", false, true, "action_play.ico", true, false, true});
    window->close();
}

TEST(ControlWindowAcquisition, ExternalTriggerBoxGovernsTheFrameRateControls)
{
    // After a stop, as at start-up and after a switch, the box is enabled only where the camera
    // can use it: not on the Q7 (the camera start-up leaves current), on the Q14.
    CViewerTestEnvironment environment("Q14:1400001,Q7:700001");
    CountFrames();
    auto window = Start();
    auto* cameras = Child<QComboBox>(*window, "comboBoxCameras");
    auto* external = Child<QCheckBox>(*window, "checkBoxExternalTrig");
    auto* stop = Child<QToolButton>(*window, "buttonStopStream");
    for (const auto& [serial, usable] : {std::pair{"700001", false}, std::pair{"1400001", true}}) {
        SCOPED_TRACE(serial);
        cameras->setCurrentIndex(cameras->findText(serial));
        EXPECT_EQ(external->isEnabled(), usable);
        for (const char* start : {"buttonStream", "buttonOnePicture"}) {
            Child<QToolButton>(*window, start)->click();
            EXPECT_FALSE(external->isEnabled()) << start;
            stop->click();
            EXPECT_EQ(external->isEnabled(), usable) << start;
        }
    }

    auto* frameRate = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarFramerate");
    auto* fps = Child<QLineEdit>(*window, "textBoxFPS");
    external->setChecked(true);
    EXPECT_FALSE(frameRate->isEnabled());
    EXPECT_FALSE(fps->isEnabled());
    external->setChecked(false);
    EXPECT_TRUE(frameRate->isEnabled());
    EXPECT_TRUE(fps->isEnabled());

    // Ticked, the stream waits for trigger pulses, which the emulated input delivers.
    external->setChecked(true);
    g_iFrames = 0;
    Child<QToolButton>(*window, "buttonStream")->click();
    EXPECT_EQ(ReadInt(window->GetDevice(), ECamProperty::StreamRunning), 1);
    EXPECT_TRUE(WaitFor([&] { return g_iFrames > 0; }));
    window->close();
}

// ---- Setting controls ----

class ControlWindowSettings : public ::testing::Test
{
protected:
    ControlWindowSettings() : m_xLog(m_xEnvironment)
    {
        m_pxWindow = Start();
        m_pDevice = m_pxWindow->GetDevice();
        // The start-up's own delayed track-bar changes are sent first.
        EXPECT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
        m_xEnvironment.ClearMessages();
        m_xLog.Mark();
    }
    ~ControlWindowSettings() override { m_pxWindow->close(); }

    template <class T> T* Find(const char* name) { return Child<T>(*m_pxWindow, name); }

    CViewerTestEnvironment m_xEnvironment{"Q40:4000123"};
    CApiLog m_xLog;
    std::unique_ptr<ControlWindow> m_pxWindow;
    IDevice* m_pDevice = nullptr;
};

TEST_F(ControlWindowSettings, ExposureBoxSendsTheTypedTimeOrSaysWhatIsWrong)
{
    struct SCase
    {
        const char* text;
        const char* sent; // the exposure set, or null when a box answers
        const char* unit; // the unit the box then shows
        const char* box;  // the box's text
        const char* caption;
        CGuitility::EIcon icon;
        const char* rate = nullptr; // the frame-rate box when the exposure limits the rate
    };
    const SCase cases[] = {
        {"20", "1: 0.020000", " ms", nullptr, nullptr, {}},
        {"1,5 ms", "1: 0.001500", " ms", nullptr, nullptr, {}},
        {" 1.5 MS", "1: 0.001500", " ms", nullptr, nullptr, {}},
        {"2s", "1: 2.000000", " s", nullptr, nullptr, {}, "0.5 FPS"},
        {"250 us", "1: 0.000250", " us", nullptr, nullptr, {}},
        // Refused: the box shows the camera's exposure again.
        {"ms", nullptr, nullptr, "FormatException occurred. Please check your parameters.",
         "FormatException", CGuitility::EIcon::Error},
        {"", nullptr, nullptr, "FormatException occurred. Please check your parameters.",
         "FormatException", CGuitility::EIcon::Error},
        {"5 min", nullptr, nullptr, "Valid exposure times are 's', 'ms', 'us' or 'ns'.",
         "FormatException", CGuitility::EIcon::Warning},
    };
    auto* box = Find<QLineEdit>("textBoxExposure");
    auto* rate = Find<QLineEdit>("textBoxFPS");
    auto* trackBar = Find<CKelvaneTrackBar>("cKelvaneTrackBarExposure");
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.text);
        ASSERT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
        m_xLog.Mark();
        m_xEnvironment.ClearMessages();
        PressEnter(box, test.text);
        if (test.sent == nullptr) {
            ASSERT_EQ(Boxes(m_xEnvironment).size(), 1u);
            EXPECT_TRUE(Boxes(m_xEnvironment)[0].text.startsWith(test.box))
                << Boxes(m_xEnvironment)[0].text.toStdString();
            EXPECT_EQ(Boxes(m_xEnvironment)[0].caption, test.caption);
            EXPECT_EQ(Boxes(m_xEnvironment)[0].icon, test.icon);
            EXPECT_FALSE(m_xLog.HasPropertySet(ECamProperty::Exposure)) << m_xLog.Dump();
            EXPECT_EQ(box->text().toStdString(),
                      WriteInExposureBox(ReadDouble(m_pDevice, ECamProperty::Exposure), "."));
            continue;
        }
        EXPECT_TRUE(Boxes(m_xEnvironment).empty());
        ASSERT_FALSE(m_xLog.Sets().empty());
        EXPECT_EQ(m_xLog.Sets().front(), test.sent);
        // The box and the track bar show what the camera took, in the unit typed.
        const double taken = ReadDouble(m_pDevice, ECamProperty::Exposure);
        EXPECT_DOUBLE_EQ(trackBar->GetConverted(), taken);
        EXPECT_TRUE(box->text().endsWith(test.unit)) << box->text().toStdString();
        if (test.rate != nullptr) {
            EXPECT_EQ(rate->text(), test.rate);
        }
    }

    // A number too large for a double.
    ASSERT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
    m_xEnvironment.ClearMessages();
    PressEnter(box, QString(400, '9'));
    ASSERT_EQ(Boxes(m_xEnvironment).size(), 1u);
    EXPECT_TRUE(Boxes(m_xEnvironment)[0].text.startsWith(
        "OverflowException occurred. Please check your parameters.\nThe camera takes "));
    EXPECT_EQ(Boxes(m_xEnvironment)[0].caption, "OverflowException");
}

TEST_F(ControlWindowSettings, FrameRateBoxMovesTheTrackBarAndSendsTheRate)
{
    auto* box = Find<QLineEdit>("textBoxFPS");
    auto* trackBar = Find<CKelvaneTrackBar>("cKelvaneTrackBarFramerate");
    PressEnter(box, "12.6");
    EXPECT_EQ(trackBar->value(), 13);
    EXPECT_EQ(box->text(), "13 FPS");
    // 12.6 at once; the rounded 13 once the track bar has rested.
    EXPECT_TRUE(WaitFor([&] {
        return m_xLog.HasInOrder({"2: 12.600000", "2: 13.000000"});
    })) << m_xLog.Dump();
    EXPECT_TRUE(Boxes(m_xEnvironment).empty());

    // Out of the track bar's range, however far: the overflow box, and nothing is sent.
    struct SCase
    {
        QString text;
        const char* box;
        const char* caption;
    };
    const SCase cases[] = {
        {"99", "OverflowException occured. Please check your parameters.", "OverflowException"},
        {"100000000000000000000000", "OverflowException occured. Please check your parameters.",
         "OverflowException"},
        {QString(400, '9'), "OverflowException occured. Please check your parameters.",
         "OverflowException"},
        {"FPS", "FormatException occured. Please check your parameters.", "FormatException"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.text.left(30).toStdString());
        ASSERT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
        m_xLog.Mark();
        m_xEnvironment.ClearMessages();
        PressEnter(box, test.text);
        ASSERT_EQ(Boxes(m_xEnvironment).size(), 1u);
        EXPECT_TRUE(Boxes(m_xEnvironment)[0].text.startsWith(QString(test.box) +
                                                             "\nThe camera takes frame rates"))
            << Boxes(m_xEnvironment)[0].text.toStdString();
        EXPECT_EQ(Boxes(m_xEnvironment)[0].caption, test.caption);
        EXPECT_EQ(Boxes(m_xEnvironment)[0].icon, CGuitility::EIcon::Error);
        EXPECT_EQ(trackBar->value(), 13);
        ASSERT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
        EXPECT_FALSE(m_xLog.HasPropertySet(ECamProperty::FrameRate)) << m_xLog.Dump();
    }
}

TEST_F(ControlWindowSettings, TrackBarsShowTheirValueAndSendItAfterTheDelay)
{
    // Frame rate: the rate, then the exposure clamped into the range that rate allows.
    auto* frameRate = Find<CKelvaneTrackBar>("cKelvaneTrackBarFramerate");
    frameRate->setValue(10);
    EXPECT_EQ(Find<QLineEdit>("textBoxFPS")->text(), "10 FPS");
    ASSERT_TRUE(WaitFor([&] { return ReadDouble(m_pDevice, ECamProperty::FrameRate) == 10.0; }));
    EXPECT_TRUE(m_xLog.HasInOrder({"2: 10.000000"})) << m_xLog.Dump();
    EXPECT_TRUE(m_xLog.HasPropertySet(ECamProperty::Exposure)) << m_xLog.Dump();

    // Exposure: the timeout (refused by the camera) and the exposure of the new position.
    m_xLog.Mark();
    auto* exposure = Find<CKelvaneTrackBar>("cKelvaneTrackBarExposure");
    exposure->setValue(exposure->value() - 100);
    const double value = exposure->GetConverted();
    EXPECT_TRUE(Find<QLineEdit>("textBoxExposure")->text().endsWith(" ms"));
    ASSERT_TRUE(WaitFor([&] { return m_xLog.HasPropertySet(ECamProperty::Exposure); }));
    char timeout[64], sent[64];
    std::snprintf(timeout, sizeof timeout, "3: %f", 2 * value);
    std::snprintf(sent, sizeof sent, "1: %f", value);
    EXPECT_TRUE(m_xLog.HasInOrder({timeout, sent})) << m_xLog.Dump();

    // Gain and focus: the label at once, the camera after the delay.
    Find<CKelvaneTrackBar>("cKelvaneTrackBarGain")->setValue(5);
    EXPECT_EQ(Find<QLabel>("labelGain")->text(), "5");
    EXPECT_TRUE(WaitFor([&] { return ReadInt(m_pDevice, ECamProperty::GainLevel) == 5; }));
    Find<CKelvaneTrackBar>("cKelvaneTrackBarFocus")->setValue(50);
    EXPECT_EQ(Find<QLabel>("labelFocus")->text(), "50");
    EXPECT_TRUE(WaitFor([&] { return ReadInt(m_pDevice, ECamProperty::Focus) == 50; }));

    // Macro and Infinity: the ends of the camera's focus range.
    int focusMin = 0, focusMax = 0;
    m_pDevice->GetPropertyRange(ECamProperty::Focus, &focusMin, &focusMax);
    Find<QToolButton>("buttonMacro")->click();
    EXPECT_TRUE(WaitFor([&] { return ReadInt(m_pDevice, ECamProperty::Focus) == focusMin; }));
    Find<QToolButton>("buttonInfinity")->click();
    EXPECT_EQ(Find<QLabel>("labelFocus")->text(), QString::number(focusMax));
    EXPECT_TRUE(WaitFor([&] { return ReadInt(m_pDevice, ECamProperty::Focus) == focusMax; }));
    EXPECT_TRUE(Boxes(m_xEnvironment).empty());

    // A gain the camera refuses.
    auto* gain = Find<CKelvaneTrackBar>("cKelvaneTrackBarGain");
    gain->setMaximum(1535);
    gain->setValue(1535);
    ASSERT_TRUE(WaitFor([&] { return !Boxes(m_xEnvironment).empty(); }));
    EXPECT_EQ(Boxes(m_xEnvironment)[0].text,
              "Unable to set gain.\nThe camera takes gain levels from 1 to 10.");
    EXPECT_EQ(Boxes(m_xEnvironment)[0].caption, "OverflowException");
    // The track bar and the label show the camera's gain again, and nothing more is sent.
    const int kept = ReadInt(m_pDevice, ECamProperty::GainLevel);
    EXPECT_EQ(gain->value(), kept);
    EXPECT_EQ(Find<QLabel>("labelGain")->text(), QString::number(kept));
    EXPECT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
    EXPECT_EQ(Boxes(m_xEnvironment).size(), 1u);
}

TEST_F(ControlWindowSettings, DenoiseHdrShutterAndWhiteBalance)
{
    Find<QComboBox>("comboBoxDenoise")->setCurrentIndex(2); // "High"
    EXPECT_EQ(ReadInt(m_pDevice, ECamProperty::DenoiseMode), 6);
    Find<QComboBox>("comboBoxDenoise")->setCurrentIndex(0);
    EXPECT_EQ(ReadInt(m_pDevice, ECamProperty::DenoiseMode), 0);

    auto* globalShutter = Find<QCheckBox>("checkBoxGlobalShutter");
    globalShutter->setChecked(true);
    globalShutter->setChecked(false);
    EXPECT_EQ(m_xLog.Sets(), (std::vector<std::string>{"56: 6", "56: 0", "70: 1", "70: 0"}));

    // HDR: level 5 without the advanced window, then off.
    auto* hdr = Find<QToolButton>("buttonHDR");
    m_xLog.Mark();
    hdr->click();
    EXPECT_EQ(hdr->property("image").toString(), "HDR.png");
    EXPECT_EQ(hdr->toolTip(), "Disable HDR mode (HDR level can be changed in the advance window).");
    hdr->click();
    EXPECT_EQ(hdr->property("image").toString(), "HDR_Off.png");
    EXPECT_EQ(hdr->toolTip(), "Enable HDR mode (HDR level can be changed in the advance window).");
    EXPECT_EQ(m_xLog.Sets(), (std::vector<std::string>{"50: 5", "50: 0"}));

    // The advanced window's level counts, also after that window has been closed.
    MenuItem(*m_pxWindow, "advancedModeToolStripMenuItem")->trigger();
    QPointer<AdvanceWindow> advanced = m_pxWindow->GetAdvanceWindow();
    ASSERT_NE(advanced, nullptr);
    PressEnter(Child<QLineEdit>(*advanced, "textBoxHDRLevel"), "7");
    EXPECT_EQ(advanced->GetHDR(), 7);
    advanced->close();
    ASSERT_TRUE(WaitFor([&] { return advanced.isNull(); }));
    m_xLog.Mark();
    hdr->click();
    EXPECT_EQ(m_xLog.Sets(), std::vector<std::string>{"50: 7"});

    // White balance: one box with an empty caption, the cursor restored.
    m_xEnvironment.ClearMessages();
    Find<QToolButton>("buttonWhiteImage")->click();
    ASSERT_EQ(Boxes(m_xEnvironment).size(), 1u);
    const CGuitility::SMessage box = Boxes(m_xEnvironment)[0];
    EXPECT_TRUE(box.caption.isEmpty());
    EXPECT_TRUE((box.text == "White balance done." && box.icon == CGuitility::EIcon::Information) ||
                (box.text == "White balance failed." && box.icon == CGuitility::EIcon::Error))
        << box.text.toStdString();
    EXPECT_NE(m_pxWindow->cursor().shape(), Qt::WaitCursor);
}

// A preset sets HDR level 0: the button shows HDR off, and its next click turns HDR on again.
TEST_F(ControlWindowSettings, PresetShowsHdrOffOnTheButton)
{
    auto* hdr = Find<QToolButton>("buttonHDR");
    hdr->click();
    ExpectHdrButton(*hdr, true);
    m_xLog.Mark();
    Find<QComboBox>("comboBoxResolution")->setCurrentText("1920 x 1080 = Full HD");
    EXPECT_EQ(m_xLog.Sets(ECamProperty::HDRLevel), std::vector<std::string>{"50: 0"});
    ExpectHdrButton(*hdr, false);
    m_xLog.Mark();
    hdr->click();
    ExpectHdrButton(*hdr, true);
    EXPECT_EQ(m_xLog.Sets(ECamProperty::HDRLevel), std::vector<std::string>{"50: 5"});
}

// The HDR button and the advanced window's "HDR" box show the state of the level the viewer set
// last (0: off), whichever of them or a preset set it; an advanced window opened anew shows the
// button's. Neither sends more than the one level. The button and the level box (also of a new
// window) show and send one level: the last one other than 0 that the box sent or Enter took. The
// level box takes levels up to 65535, the 16 bits the camera keeps: a level refused there is
// reported, sends nothing, and the box shows the kept level again.
TEST_F(ControlWindowSettings, HdrButtonAndAdvancedBoxAgree)
{
    auto* hdr = Find<QToolButton>("buttonHDR");
    QAction* advancedMode = MenuItem(*m_pxWindow, "advancedModeToolStripMenuItem");
    advancedMode->trigger();
    const auto box = [&] {
        return Child<QCheckBox>(*m_pxWindow->GetAdvanceWindow(), "checkBoxHDR");
    };
    const auto levelBox = [&] {
        return Child<QLineEdit>(*m_pxWindow->GetAdvanceWindow(), "textBoxHDRLevel");
    };
    const auto preset = [&] { Find<QComboBox>("comboBoxResolution")->setCurrentText("960 x 540"); };
    const auto reopen = [&] { OpenAdvancedWindowAnew(*m_pxWindow); };
    const auto enter = [&](const char* level) {
        return [levelBox, level] { PressEnter(levelBox(), level); };
    };
    const auto tickTyped = [&](const char* level) {
        return [levelBox, box, level] {
            levelBox()->setText(level);
            box()->click();
        };
    };
    const auto buttonTyped = [&](const char* level) {
        return [levelBox, hdr, level] {
            levelBox()->setText(level);
            hdr->click();
        };
    };
    const char* const overflow = "OverflowException occured. Please check your parameters.";
    const char* const format = "FormatException occured. Please check your parameters.";
    struct SStep
    {
        const char* action;
        std::function<void()> act;
        bool on;
        std::vector<std::string> sets; // of the HDR level
        const char* level;             // the level box shows and the button sends
        const char* box = nullptr;     // the message shown
    };
    const SStep steps[] = {
        {"button on", [&] { hdr->click(); }, true, {"50: 5"}, "5"},
        {"preset", preset, false, {"50: 0"}, "5"},
        {"box on", [&] { box()->click(); }, true, {"50: 5"}, "5"},
        {"button off", [&] { hdr->click(); }, false, {"50: 0"}, "5"},
        {"box on again", [&] { box()->click(); }, true, {"50: 5"}, "5"},
        {"box off", [&] { box()->click(); }, false, {"50: 0"}, "5"},
        {"button on again", [&] { hdr->click(); }, true, {"50: 5"}, "5"},
        {"advanced window opened anew", reopen, true, {}, "5"},
        {"box off in the new window", [&] { box()->click(); }, false, {"50: 0"}, "5"},
        {"box on in the new window", [&] { box()->click(); }, true, {"50: 5"}, "5"},
        {"level 0 entered with the box ticked", enter("0"), false, {"50: 0"}, "5"},
        {"button on after level 0", [&] { hdr->click(); }, true, {"50: 5"}, "5"},
        {"button off", [&] { hdr->click(); }, false, {"50: 0"}, "5"},
        // A level typed without Enter is no level of the button's: after its click the box shows
        // the level it sent.
        {"level 7 typed, button on", buttonTyped("7"), true, {"50: 5"}, "5"},
        {"level 7 typed, button off", buttonTyped("7"), false, {"50: 0"}, "5"},
        {"level 65536 typed, button on", buttonTyped("65536"), true, {"50: 5"}, "5"},
        {"level 65536 typed, button off", buttonTyped("65536"), false, {"50: 0"}, "5"},
        // A level typed without Enter and sent by the tick is the one level.
        {"level 9 typed, box ticked", tickTyped("9"), true, {"50: 9"}, "9"},
        {"button off after the box", [&] { hdr->click(); }, false, {"50: 0"}, "9"},
        {"button on with the level the box sent", [&] { hdr->click(); }, true, {"50: 9"}, "9"},
        {"advanced window opened anew after it", reopen, true, {}, "9"},
        {"button off before a level is entered", [&] { hdr->click(); }, false, {"50: 0"}, "9"},
        // A refused level after one taken: the box and the button keep the one taken.
        {"level 7 entered", enter("7"), false, {}, "7"},
        {"level 65536 entered", enter("65536"), false, {}, "7", overflow},
        {"button on with the level kept", [&] { hdr->click(); }, true, {"50: 7"}, "7"},
        {"level 65536 entered with the box ticked", enter("65536"), true, {}, "7", overflow},
        {"button off after it", [&] { hdr->click(); }, false, {"50: 0"}, "7"},
        {"unparsable level entered", enter("x"), false, {}, "7", format},
        {"button on after the unparsable level", [&] { hdr->click(); }, true, {"50: 7"}, "7"},
        {"box off before an unparsable tick", [&] { box()->click(); }, false, {"50: 0"}, "7"},
        {"box ticked with an unparsable level", tickTyped("x"), false, {}, "7", format},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.action);
        m_xLog.Mark();
        m_xEnvironment.ClearMessages();
        step.act();
        ASSERT_NE(m_pxWindow->GetAdvanceWindow(), nullptr);
        ExpectHdrButton(*hdr, step.on);
        EXPECT_EQ(box()->isChecked(), step.on);
        EXPECT_EQ(m_xLog.Sets(ECamProperty::HDRLevel), step.sets);
        EXPECT_EQ(levelBox()->text().toStdString(), step.level);
        EXPECT_EQ(std::to_string(m_pxWindow->GetAdvanceWindow()->GetHDR()), step.level);
        const std::vector<CGuitility::SMessage> boxes = Boxes(m_xEnvironment);
        ASSERT_EQ(boxes.size(), step.box != nullptr ? 1u : 0u);
        if (step.box != nullptr) {
            EXPECT_EQ(boxes[0].text, step.box);
        }
    }
}

// The control window's denoise list and the advanced window's show the mode sent last, whichever
// of them sent it (a new advanced window sends "None"); a mode the control window's list has no
// row for leaves it without a selection. Each change sends the one mode.
TEST_F(ControlWindowSettings, DenoiseListsShowTheModeSentLast)
{
    QAction* advancedMode = MenuItem(*m_pxWindow, "advancedModeToolStripMenuItem");
    auto* list = Find<QComboBox>("comboBoxDenoise");
    const auto advancedList = [&] {
        return Child<QComboBox>(*m_pxWindow->GetAdvanceWindow(), "comboBoxDenoise");
    };
    const auto reopen = [&] { OpenAdvancedWindowAnew(*m_pxWindow); };
    ASSERT_EQ(list->currentText(), "Medium");
    struct SStep
    {
        const char* action;
        std::function<void()> act;
        int mode;            // sent, and the advanced window's row
        const char* control; // the control window's list's text
    };
    const SStep steps[] = {
        {"advanced window opened", [&] { advancedMode->trigger(); }, 0, "None"},
        {"control window: High", [&] { list->setCurrentText("High"); }, 6, "High"},
        {"advanced window: Gauss", [&] { advancedList()->setCurrentText("Gauss"); }, 1, ""},
        {"control window: Medium", [&] { list->setCurrentText("Medium"); }, 2, "Medium"},
        {"advanced window: Bilateral_PrePost",
         [&] { advancedList()->setCurrentText("Bilateral_PrePost"); }, 6, "High"},
        {"advanced window opened anew", reopen, 0, "None"},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.action);
        m_xLog.Mark();
        step.act();
        ASSERT_NE(m_pxWindow->GetAdvanceWindow(), nullptr);
        EXPECT_EQ(m_xLog.Sets(ECamProperty::DenoiseMode),
                  std::vector<std::string>{"56: " + std::to_string(step.mode)});
        EXPECT_EQ(ReadInt(m_pDevice, ECamProperty::DenoiseMode), step.mode);
        EXPECT_EQ(list->currentText(), step.control);
        EXPECT_EQ(advancedList()->currentIndex(), step.mode);
    }
}

// After a preset the frame-rate range is re-read and the rate clamped into it; the box then
// shows the rate the camera runs at, not the preset's nominal one (67 for Full HD, 131 for
// 960 x 540, 7 at 41MP).
TEST_F(ControlWindowSettings, ResolutionPresetReReadsTheFrameRateRangeAndShowsTheCameraRate)
{
    auto* list = Find<QComboBox>("comboBoxResolution");
    auto* fps = Find<QLineEdit>("textBoxFPS");
    auto* frameRate = Find<CKelvaneTrackBar>("cKelvaneTrackBarFramerate");
    for (const char* preset : {"1920 x 1080 = Full HD", "960 x 540", "7716 x 5364 = 41MP"}) {
        SCOPED_TRACE(preset);
        ASSERT_TRUE(WaitFor([&] { return Settled(*m_pxWindow); }));
        m_xLog.Mark();
        list->setCurrentText(preset);
        const SRegion& sent = FindResolutionPreset(preset)->region;
        const std::string size = std::to_string(sent.sizeX) + ", " + std::to_string(sent.sizeY);
        const std::string offset = std::to_string(sent.startX) + ", " + std::to_string(sent.startY);
        const std::string binning =
            std::to_string(sent.binningX) + ", " + std::to_string(sent.binningY);
        EXPECT_TRUE(m_xLog.HasInOrder({"50: 0", "53: " + size, "65: " + offset, "66: " + binning}))
            << m_xLog.Dump();
        // The rate is set after the geometry, within the range read after it.
        const std::vector<std::string> sets = m_xLog.Sets();
        const auto binned = std::find(sets.begin(), sets.end(), "66: " + binning);
        ASSERT_NE(binned, sets.end());
        ASSERT_NE(binned + 1, sets.end()) << m_xLog.Dump();
        EXPECT_EQ(binned[1].rfind("2: ", 0), 0u) << m_xLog.Dump();
        double minimum = 0, maximum = 0;
        m_pDevice->GetPropertyRange(ECamProperty::FrameRate, &minimum, &maximum);
        EXPECT_EQ(frameRate->maximum(), int(maximum));
        EXPECT_EQ(frameRate->minimum(), int(minimum));
        const double rate = ReadDouble(m_pDevice, ECamProperty::FrameRate);
        EXPECT_GE(rate, minimum);
        EXPECT_LE(rate, maximum);
        // The emulated Q40's 33 ms exposure leaves room for every rate it takes.
        EXPECT_EQ(fps->text().toStdString(), (QLocale().toString(rate) + " FPS").toStdString());
        EXPECT_TRUE(Boxes(m_xEnvironment).empty());
    }
}

// The frame size (width, height) a region gives: its window, binned.
std::pair<int, int> RegionFrame(const SRegion& region)
{
    return {region.sizeX / std::max(region.binningX, 1),
            region.sizeY / std::max(region.binningY, 1)};
}

// Every preset is reachable from every other: the walk takes each ordered pair of presets once,
// the larger sensor window after the smaller at an offset and back.
TEST_F(ControlWindowSettings, EveryPresetIsReachableFromEveryOther)
{
    auto* list = Find<QComboBox>("comboBoxResolution");
    ASSERT_EQ(list->currentIndex(), 0);
    for (const int row : {1, 0, 2, 0, 3, 0, 4, 1, 2, 1, 3, 1, 4, 2, 3, 2, 4, 3, 4, 0}) {
        SCOPED_TRACE(list->currentText().toStdString() + " to " + kResolutionPresets[row].text);
        list->setCurrentIndex(row);
        EXPECT_EQ(CameraFrame(m_pDevice), RegionFrame(kResolutionPresets[row].region));
    }
    EXPECT_TRUE(Boxes(m_xEnvironment).empty());
}

// A preset reaches its region also from one the advanced window set, wherever that lies on the
// sensor; a setting the camera refuses is said.
TEST_F(ControlWindowSettings, PresetLeavesARegionTheAdvancedWindowSet)
{
    struct SCase
    {
        SRegion region;
        const char* preset;
    };
    const SCase cases[] = {
        // The preset's size does not fit at this offset.
        {{3000, 2000, 4000, 3000, 2, 2}, "7680 x 4320 = 8K UHD"},
        {{1200, 800, 6000, 4000, 0, 0}, "7716 x 5364 = 41MP"},
        // Neither does the preset's size fit at this offset nor its offset with this size.
        {{7716, 1000, 0, 4000, 0, 0}, "7680 x 4320 = 8K UHD"},
    };
    auto* list = Find<QComboBox>("comboBoxResolution");
    for (const SCase& test : cases) {
        SCOPED_TRACE(RegionText(test.region));
        ASSERT_TRUE(SetRegionThroughTheApi(m_pDevice, test.region));
        list->setCurrentIndex(-1);
        list->setCurrentText(test.preset);
        EXPECT_EQ(CameraFrame(m_pDevice), RegionFrame(FindResolutionPreset(test.preset)->region));
        EXPECT_TRUE(Boxes(m_xEnvironment).empty());
    }

    // A camera that is gone (closed behind the window) refuses the region: one box says so with
    // the camera's reason, and the list shows the row it showed before.
    ASSERT_EQ(list->currentText().toStdString(), "7680 x 4320 = 8K UHD");
    ASSERT_TRUE(m_pDevice->Close());
    list->setCurrentText("960 x 540");
    ASSERT_EQ(Boxes(m_xEnvironment).size(), 1u);
    const CGuitility::SMessage box = Boxes(m_xEnvironment)[0];
    EXPECT_EQ(box.caption, "Resolution Error");
    EXPECT_EQ(box.icon, CGuitility::EIcon::Error);
    EXPECT_EQ(box.text.toStdString(), std::string("Unable to set the resolution \"960 x 540\".\n") +
                                          GetErrorText(EError::CameraROIOffsetFail));
    EXPECT_EQ(list->currentText().toStdString(), "7680 x 4320 = 8K UHD");

    // Picking the preset again tries again.
    ASSERT_TRUE(m_pDevice->Open());
    list->setCurrentText("960 x 540");
    EXPECT_EQ(CameraFrame(m_pDevice), std::make_pair(960, 540));
    EXPECT_EQ(Boxes(m_xEnvironment).size(), 1u);
}

// The ROI page sets its region the way the presets do: from the region of each preset and from
// one the camera API set, also where the window asked for does not fit at the offset the camera
// had. The list then shows the preset of the region, or none.
TEST_F(ControlWindowSettings, RoiPageReachesItsRegionFromAnyOther)
{
    struct STarget
    {
        SRegion region;
        int row;
    };
    const STarget targets[] = {{{7716, 5360, 0, 0, 0, 0}, -1}, {kResolutionPresets[3].region, 3}};
    const SRegion apiRegions[] = {{3000, 2000, 4000, 3000, 2, 2}, {7716, 1000, 0, 4000, 0, 0}};
    auto* list = Find<QComboBox>("comboBoxResolution");
    MenuItem(*m_pxWindow, "advancedModeToolStripMenuItem")->trigger();
    QPointer<AdvanceWindow> advanced = m_pxWindow->GetAdvanceWindow();
    ASSERT_NE(advanced, nullptr);
    const auto setRegion = [&](const SRegion& region) {
        Child<QLineEdit>(*advanced, "textBoxStartX")->setText(QString::number(region.startX));
        Child<QLineEdit>(*advanced, "textBoxStartY")->setText(QString::number(region.startY));
        Child<QLineEdit>(*advanced, "textBoxSizeX")->setText(QString::number(region.sizeX));
        Child<QLineEdit>(*advanced, "textBoxSizeY")->setText(QString::number(region.sizeY));
        Child<QComboBox>(*advanced, "comboBoxBinningX")
            ->setCurrentText(QString::number(region.binningX));
        Child<QComboBox>(*advanced, "comboBoxBinningY")
            ->setCurrentText(QString::number(region.binningY));
        auto* button = Child<QPushButton>(*advanced, "buttonSetROI");
        ASSERT_TRUE(button->isEnabled());
        button->click();
    };
    for (const STarget& target : targets) {
        for (size_t start = 0; start < kResolutionPresets.size() + std::size(apiRegions); ++start) {
            SCOPED_TRACE(RegionText(target.region) + " from start " + std::to_string(start));
            if (start < kResolutionPresets.size()) {
                list->setCurrentIndex(int(start));
            } else {
                const SRegion& region = apiRegions[start - kResolutionPresets.size()];
                ASSERT_TRUE(SetRegionThroughTheApi(m_pDevice, region));
            }
            setRegion(target.region);
            EXPECT_EQ(CameraFrame(m_pDevice), RegionFrame(target.region));
            EXPECT_EQ(list->currentIndex(), target.row);
            EXPECT_TRUE(Boxes(m_xEnvironment).empty());
        }
    }

    // A refusal is said in the same box; the region stays.
    ASSERT_TRUE(m_pDevice->Close());
    const SRegion refused{3000, 2000, 4000, 3000, 2, 2};
    setRegion(refused);
    ASSERT_EQ(Boxes(m_xEnvironment).size(), 1u);
    const CGuitility::SMessage box = Boxes(m_xEnvironment)[0];
    EXPECT_EQ(box.caption, "Resolution Error");
    EXPECT_EQ(box.text.toStdString(), "Unable to set the resolution \"" + RegionText(refused) +
                                          "\".\n" + GetErrorText(EError::CameraROIOffsetFail));
    EXPECT_EQ(list->currentIndex(), 3);
}

// A new exposure range changes the values the exposure track bar stands for, not its positions.
TEST_F(ControlWindowSettings, ExposureRangeUpdateKeepsTheTrackBarPositions)
{
    auto* exposure = Find<CKelvaneTrackBar>("cKelvaneTrackBarExposure");
    const int position = exposure->value();
    const double value = exposure->GetConverted();
    m_pxWindow->AdvanceWindow_UpdateSettings(EUpdateProperty::UpdateExposure);
    EXPECT_EQ(exposure->minimum(), 0);
    EXPECT_EQ(exposure->maximum(), 2000);
    EXPECT_EQ(exposure->value(), position);
    char sent[64];
    std::snprintf(sent, sizeof sent, "1: %f", value);
    EXPECT_EQ(m_xLog.Sets(), std::vector<std::string>{sent});
}

// The advanced window's frame-rate update right after start-up keeps the rate the track bar shows.
TEST(ControlWindowRangeUpdate, FrameRateUpdateKeepsTheRateTheTrackBarShows)
{
    CViewerTestEnvironment environment("Q14:1400001");
    auto window = Start();
    IDevice* device = window->GetDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
    auto* frameRate = Child<CKelvaneTrackBar>(*window, "cKelvaneTrackBarFramerate");
    const int position = frameRate->value();
    ASSERT_EQ(ReadDouble(device, ECamProperty::FrameRate), double(position));

    window->AdvanceWindow_UpdateSettings(EUpdateProperty::UpdateFramerate);
    ASSERT_TRUE(WaitFor([&] { return Settled(*window); }));
    EXPECT_EQ(frameRate->value(), position);
    EXPECT_EQ(ReadDouble(device, ECamProperty::FrameRate), double(position));
    window->close();
}

// ---- Status line and menus ----

struct SStatusCase
{
    const char* name;
    const char* camera;
    bool cameraRateShown;
    friend void PrintTo(const SStatusCase& c, std::ostream* out) { *out << c.camera; }
};

class ControlWindowStatus : public ::testing::TestWithParam<SStatusCase>
{
};

TEST_P(ControlWindowStatus, TickShowsTheRatesAndCounters)
{
    CViewerTestEnvironment environment(GetParam().camera);
    auto window = Start();
    auto* rate = Child<QLabel>(*window, "toolStripFPS");
    Child<QToolButton>(*window, "buttonStream")->click();
    ASSERT_TRUE(WaitFor([&] { return rate->text() != "FPS: 0"; }));
    EXPECT_TRUE(rate->text().startsWith("FPS: ")) << rate->text().toStdString();
    EXPECT_FALSE(rate->text().startsWith("FPS: FPS")) << rate->text().toStdString();
    // The counts go on while the stream runs: a label shows those of a tick before.
    const auto shown = [&](const char* name, const QString& prefix) {
        const QString text = Child<QLabel>(*window, name)->text();
        EXPECT_TRUE(text.startsWith(prefix)) << text.toStdString();
        return text.mid(prefix.size()).toInt();
    };
    ASSERT_TRUE(WaitFor([&] { return shown("toolStripFrames", "Frames: ") > 0; }));
    EXPECT_LE(shown("toolStripFrames", "Frames: "),
              ReadInt(window->GetDevice(), ECamProperty::FrameCount));
    EXPECT_LE(shown("toolStripFramesBad", "Lost: "),
              ReadInt(window->GetDevice(), ECamProperty::LostFrames));
    // The viewer window's four rates: camera, received, header, callback.
    ViewerWindow* viewer = window->GetViewerWindow();
    const auto viewerRates = [&] {
        std::vector<QString> texts(kFpsLabels.size());
        for (const QLabel* label : viewer->findChildren<QLabel*>())
            for (size_t i = 0; i < kFpsLabels.size(); ++i)
                if (label->text().startsWith(kFpsLabels[i]))
                    texts[i] = label->text();
        return texts;
    };
    const auto zero = [](size_t i) { return QString::fromStdString(FormatFps(kFpsLabels[i], 0)); };
    const auto shownRates = [&] {
        std::string text = rate->text().toStdString();
        for (const QString& viewerRate : viewerRates())
            text += ", " + viewerRate.toStdString();
        return text;
    };
    // Paused, the camera still streams and the gate holds its frames back: the frames still
    // arriving keep their rate (and a Q14 its own), while the callback rate falls to 0.
    ASSERT_TRUE(WaitFor([&] { return viewerRates()[3] != zero(3); })) << shownRates();
    Child<QToolButton>(*window, "buttonStream")->click();
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<QString> rates = viewerRates();
        return rate->text() != "FPS: 0" && rates[1] != zero(1) && rates[3] == zero(3) &&
               (!GetParam().cameraRateShown || rates[0] != zero(0));
    })) << shownRates();
    Child<QToolButton>(*window, "buttonStream")->click();
    ASSERT_TRUE(WaitFor([&] { return viewerRates()[3] != zero(3); })) << shownRates();
    // Stopped, no rate is shown as if frames came, and the counts are the camera API's.
    Child<QToolButton>(*window, "buttonStopStream")->click();
    long long lost = 0;
    window->GetDevice()->GetProperty(ECamProperty::LostFrames, &lost);
    const QString frames =
        "Frames: " + QString::number(ReadInt(window->GetDevice(), ECamProperty::FrameCount));
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<QString> rates = viewerRates();
        for (size_t i = 0; i < rates.size(); ++i)
            if (rates[i] != zero(i))
                return false;
        return rate->text() == "FPS: 0" &&
               Child<QLabel>(*window, "toolStripFrames")->text() == frames &&
               Child<QLabel>(*window, "toolStripFramesBad")->text() ==
                   "Lost: " + QString::number(lost);
    })) << shownRates();
    Child<QToolButton>(*window, "buttonStream")->click();

    // The viewer window shows the camera's own rate for a Q14 only.
    for (QLabel* label : viewer->findChildren<QLabel*>()) {
        const bool cameraLabel = label->text().startsWith(kFpsLabels[0]);
        const bool rateLabel =
            std::any_of(kFpsLabels.begin(), kFpsLabels.end(),
                        [&](const char* l) { return label->text().startsWith(l); });
        if (rateLabel) {
            EXPECT_EQ(label->isVisibleTo(viewer), !cameraLabel || GetParam().cameraRateShown)
                << label->text().toStdString();
        }
    }
    window->close();
}

INSTANTIATE_TEST_SUITE_P(Cameras, ControlWindowStatus,
                         ::testing::Values(SStatusCase{"Q14", "Q14:1400001", true},
                                           SStatusCase{"Q7", "Q7:700001", false}),
                         [](const ::testing::TestParamInfo<SStatusCase>& test) {
                             return test.param.name;
                         });

TEST(ControlWindowMenus, InfoShowsTheVersions)
{
    CViewerTestEnvironment environment("Q40:4000123");
    auto window = Start();
    environment.ClearMessages();
    MenuItem(*window, "infoToolStripMenuItem")->trigger();
    ASSERT_EQ(Boxes(environment).size(), 1u);
    const CGuitility::SMessage box = Boxes(environment)[0];
    EXPECT_EQ(box.caption, "Version Info");
    EXPECT_EQ(box.icon, CGuitility::EIcon::Information);
    const QStringList lines = box.text.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Firmware: "));
    EXPECT_GT(lines[0].size(), QString("Firmware: ").size());
    EXPECT_EQ(lines[1], "API: 2.0.22.0");
    EXPECT_EQ(lines[2], "Viewer: 4.1.20.0");
    window->close();
}

// Position, capture folder and export settings of one run are those of the next.
TEST(ControlWindowMenus, SettingsOfOneRunAreThoseOfTheNext)
{
    CViewerTestEnvironment environment("Q7:700001");
    const std::filesystem::path folder = environment.Home() / "captures";
    std::filesystem::create_directories(folder);
    QString pickerStart;
    ControlWindow::SetFolderPicker([&](QWidget*, const QString& start) {
        pickerStart = start;
        return QString::fromStdString(folder.string());
    });
    std::string defaultFolder;
    {
        auto window = Start();
        defaultFolder = window->GetCaptureFolder();
        EXPECT_EQ(defaultFolder,
                  (environment.Home() / "Pictures" / "KelvaneView_Images").string() + "/");
        EXPECT_TRUE(std::filesystem::is_directory(defaultFolder));
        EXPECT_EQ(window->GetExportSettings().type, EExportFileType::Jpg);
        EXPECT_EQ(window->GetExportSettings().prefix, "VtImg_");
        MenuItem(*window, "selectCaptureFolderToolStripMenuItem")->trigger();
        EXPECT_EQ(pickerStart.toStdString(), defaultFolder);
        EXPECT_EQ(window->GetCaptureFolder(), folder.string() + "/");

        MenuItem(*window, "advancedModeToolStripMenuItem")->trigger();
        AdvanceWindow* advanced = window->GetAdvanceWindow();
        ASSERT_NE(advanced, nullptr);
        EXPECT_EQ(advanced->GetFileExportFormat(), EExportFileType::Jpg);
        EXPECT_EQ(advanced->GetFileExportPrefix(), "VtImg_");
        Child<QComboBox>(*advanced, "comboBoxFileType")->setCurrentIndex(EExportFileType::J2k);
        Child<QLineEdit>(*advanced, "textBoxFilePrefix")->setText("Run_");
        advanced->close();
        ASSERT_TRUE(WaitFor([&] { return window->GetAdvanceWindow() == nullptr; }));
        EXPECT_EQ(window->GetExportSettings().type, EExportFileType::J2k);
        EXPECT_EQ(window->GetExportSettings().prefix, "Run_");

        window->move(120, 90);
        window->GetViewerWindow()->resize(640, 360);
        window->GetViewerWindow()->move(300, 100);
        window->close();
    }
    auto window = Start();
    EXPECT_EQ(window->pos(), QPoint(120, 90));
    EXPECT_EQ(window->GetCaptureFolder(), folder.string() + "/");
    EXPECT_EQ(window->GetExportSettings().type, EExportFileType::J2k);
    EXPECT_EQ(window->GetExportSettings().prefix, "Run_");
    ASSERT_NE(window->GetViewerWindow(), nullptr);
    EXPECT_EQ(window->GetViewerWindow()->pos(), QPoint(300, 100));
    EXPECT_EQ(window->GetViewerWindow()->size(), QSize(640, 360));
    window->close();
    ControlWindow::SetFolderPicker({});
}

} // namespace
