// The advanced settings window on the emulated cameras, through the camera API. A recording
// wrapper around the camera logs every call the window makes and can answer some of them
// differently; what the camera API can read back is checked on the camera itself.
#include "AdvanceWindow.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "CKelvaneTrackBar.h"
#include "COisPad.h"
#include "RecordingCameras.h"
#include "ViewerTestSupport.h"

namespace Vt::KelvaneView {
namespace {

using Kelvane::ECamTriggerMode;
using Kelvane::EWhiteImageStatus;
using Kelvane::IDevice;
using P = Kelvane::ECamProperty;
using CGuitility::EIcon;
using Testing::CCameras;
using Testing::CRecordingDevice;

// The camera list given to the emulated environment in m_xEnvironment.
constexpr const char* kCameras = "Q40:4000123,Q7:700001,Q14:1400001";
// Camera type numbers passed to CCameras::Open and Make to choose which emulated camera a test
// uses.
constexpr int kQ40 = 42, kQ14 = 12, kQ7 = 5;

// Fixture: owns the emulated cameras, one recording wrapper per window and the windows themselves.
// It also collects every signal the windows emit into vectors the tests check.
class AdvanceWindowTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // QPointer does not own its window, so each one is deleted here. A window that was already
        // destroyed (see ExportTypeAndPrefixAreSignalled) reads as null, and deleting null does
        // nothing.
        for (const QPointer<AdvanceWindow>& window : m_vWindows)
            delete window.data();
        // Some tests switch the process-wide default locale to German or C. The locale saved when
        // the fixture was built is put back so the next test starts the same way.
        QLocale::setDefault(m_xLocale);
    }

    // A window on a camera of type, the camera's int answers replaced by answers.
    AdvanceWindow& Make(int cameraType, std::map<P::ID, int> answers = {})
    {
        // m_pCamera always points at the camera of the latest Make, so ReadInt reads that camera.
        m_pCamera = &m_xCameras.Open(cameraType);
        // Recorders live behind unique_ptr, so a recorder's address stays fixed while its window
        // keeps a pointer to it, even when the vector grows.
        m_vRecorders.push_back(std::make_unique<CRecordingDevice>(*m_pCamera));
        // Only int reads named in answers are overridden; every other call goes through to the
        // camera.
        m_vRecorders.back()->intAnswers = std::move(answers);
        // The window talks to the recorder, never the camera, so every get and set is logged.
        // m_xSent is shared by all windows of one test, so a later window sees what an earlier one
        // sent.
        auto* window = new AdvanceWindow(m_vRecorders.back().get(), m_xSent);
        m_vWindows.emplace_back(window);
        // Signals are connected after construction, so signals the constructor itself emits are
        // not recorded.
        Listen(window);
        return *window;
    }
    // The recorder of the window made last.
    CRecordingDevice& Recorder() { return *m_vRecorders.back(); }

    // Each signal appends to its own vector, so a test can check both the order and the count of
    // emissions.
    void Listen(AdvanceWindow* window)
    {
        QObject::connect(window, &AdvanceWindow::CustomUpdated,
                         [this](EUpdateProperty::ID update) { m_vUpdates.push_back(update); });
        QObject::connect(
            window, &AdvanceWindow::ExportSettingsChanged,
            [this](const SExportSettings& settings) { m_vExports.push_back(settings); });
        QObject::connect(window, &AdvanceWindow::HdrLevelChanged,
                         [this](int level) { m_vHdrLevels.push_back(level); });
        QObject::connect(window, &AdvanceWindow::RegionRequested,
                         [this](const SRegion& region) { m_vRegions.push_back(region); });
    }

    // Finds a named child. It throws instead of returning null, so a misnamed control fails the
    // test with its name instead of crashing on a null pointer.
    template <class T> static T* Find(QWidget& window, const char* name)
    {
        if (auto* child = window.findChild<T*>(name))
            return child;
        throw std::runtime_error(std::string("no control ") + name);
    }
    // Texts of all rows in order, compared against the expected row lists.
    static QStringList Rows(QComboBox* box)
    {
        QStringList rows;
        for (int i = 0; i < box->count(); ++i)
            rows << box->itemText(i);
        return rows;
    }
    // The window marks an invalid entry by turning its text red; this reads that mark.
    static bool IsRed(QWidget* widget)
    {
        return widget->palette().color(QPalette::Text) == QColor(Qt::red);
    }
    // Writes text into box and presses and releases key there (a press that types nothing).
    static void Enter(QLineEdit* box, const QString& text, Qt::Key key = Qt::Key_Return)
    {
        // setText alone emits no key events, so the key press and release are sent afterwards for
        // handlers that react to keys.
        box->setText(text);
        // The event carries no text, so the line edit types nothing and the text set above stays
        // as it is.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
        // The burst-count box reacts on key release, so the release is sent as well.
        QTest::keyRelease(box, key);
    }
    // Takes the messages and clears them, so each check sees only the boxes shown since the
    // previous take.
    std::vector<CGuitility::SMessage> TakeMessages()
    {
        auto messages = m_xEnvironment.Messages();
        m_xEnvironment.ClearMessages();
        return messages;
    }
    std::vector<std::string> TakeSets()
    {
        // Only the set calls are returned. The whole log, gets included, is cleared so the next
        // take starts empty.
        auto sets = Recorder().Sets();
        Recorder().calls.clear();
        return sets;
    }
    // Reads straight from the camera, bypassing the recorder. It shows what the camera took, not
    // what was logged, and ignores intAnswers. The value stays -1 if the read fails, and the
    // failing id is printed.
    int ReadInt(P::ID id)
    {
        int value = -1;
        EXPECT_TRUE(m_pCamera->GetProperty(id, &value)) << id;
        return value;
    }

    // Declared first, so the emulated cameras exist before m_xCameras opens any of them.
    Testing::CViewerTestEnvironment m_xEnvironment{kCameras};
    CCameras m_xCameras;
    CSentSettings m_xSent;
    // A default-constructed QLocale holds the default locale at fixture construction, which
    // TearDown restores.
    const QLocale m_xLocale;
    std::vector<std::unique_ptr<CRecordingDevice>> m_vRecorders;
    std::vector<QPointer<AdvanceWindow>> m_vWindows;
    // Camera of the latest Make; null until Make runs.
    IDevice* m_pCamera = nullptr;
    std::vector<EUpdateProperty::ID> m_vUpdates;
    std::vector<SExportSettings> m_vExports;
    std::vector<int> m_vHdrLevels;
    std::vector<SRegion> m_vRegions;
};

TEST_F(AdvanceWindowTest, PagesFollowTheCameraType)
{
    const struct
    {
        const char* name;
        int type;
        std::map<P::ID, int> answers;
        QStringList tabs;
        bool highSpeedMode;
        bool gainFollows;
    } cases[] = {
        {"Q40", kQ40, {}, {"Q40", "OIS", "ROI", "Denoise", "File Export"}, false, true},
        {"Q40, fixed resolution",
         kQ40,
         {{P::CanSetResolution, 0}},
         {"Q40", "OIS", "Denoise", "File Export"},
         false,
         true},
        {"Q14", kQ14, {}, {"Q7/Q14", "Denoise", "File Export"}, true, true},
        {"Q7", kQ7, {}, {"Denoise", "File Export"}, false, false},
    };
    // One fresh window per case. The earlier windows stay alive until TearDown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdvanceWindow& window = Make(c.type, c.answers);
        EXPECT_EQ(window.windowTitle(), "Advanced Settings");
        EXPECT_EQ(Testing::AdvancedPages(window), c.tabs);
        EXPECT_EQ(Find<QGroupBox>(window, "groupBoxColor")->title(), "Color");
        auto* highSpeed = Find<QCheckBox>(window, "checkBoxHighSpeedMode");
        // The high-speed box is shown and enabled only for the Q14.
        EXPECT_EQ(!highSpeed->isHidden(), c.highSpeedMode);
        EXPECT_EQ(highSpeed->isEnabled(), c.highSpeedMode);
        // The gain group stays hidden and disabled; on a Q7 its slider lost its handlers.
        auto* gainGroup = Find<QGroupBox>(window, "groupBoxGain");
        EXPECT_TRUE(gainGroup->isHidden());
        EXPECT_FALSE(gainGroup->isEnabled());
        // SetGainLimits works on the hidden gain group. A lower limit of 5 moves the slider up to
        // 5.
        EXPECT_TRUE(window.SetGainLimits(5, 10));
        EXPECT_EQ(Find<CKelvaneTrackBar>(window, "trackBarGain")->value(), 5);
        EXPECT_EQ(Find<QLabel>(window, "labelGain")->text(),
                  c.gainFollows ? "Gain = 5" : "Gain = 2");
    }
}

// Opening the window resets the camera's denoise mode and image format, in that order.
TEST_F(AdvanceWindowTest, ConstructionSendsDenoiseNoneThenTheImageFormat)
{
    // One camera for both cases. The denoise mode is set to 5 before each window, so the reset to
    // 0 can be seen.
    IDevice& camera = m_xCameras.Open(kQ40);
    const struct
    {
        const char* name;
        std::map<P::ID, int> answers;
        const char* format;
    } cases[] = {{"colour", {}, "set 21 2"}, {"not colour", {{P::IsColor, 0}}, "set 21 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(camera.SetProperty(P::DenoiseMode, 5));
        // The recorder lives on the stack. The window in the inner block is destroyed first, then
        // the camera itself is checked.
        CRecordingDevice recorder(camera);
        recorder.intAnswers = c.answers;
        {
            AdvanceWindow window(&recorder, m_xSent);
            // Exact call order: the denoise set comes before the format set. The format sent is 2
            // for a colour camera and 1 when IsColor answers 0.
            EXPECT_EQ(recorder.calls,
                      (std::vector<std::string>{"get 55", "get 54", "set 56 0", "get 9", c.format,
                                                "get 36", "get 60", "get 59"}));
        }
        int denoise = -1;
        ASSERT_TRUE(camera.GetProperty(P::DenoiseMode, &denoise));
        EXPECT_EQ(denoise, 0);
    }
}

// On a camera the viewer sent nothing to, as it holds them after its open; the numbers in the
// user's format.
TEST_F(AdvanceWindowTest, ControlsStartWithTheirTextsAndStates)
{
    // The German locale makes decimal numbers use a comma, as the sigma labels below show.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AdvanceWindow& window = Make(kQ40);
    const struct
    {
        const char* name;
        QStringList rows;
        // A current index of -1 means no row is selected after construction.
        int current;
    } lists[] = {
        {"comboBoxImageFormat", {"RAW", "RAW_PROC", "RGB", "RGB_PROC"}, 2},
        {"comboBoxAnalogGain", {"1x", "2x", "3x", "4x"}, -1},
        {"comboBoxDenoise",
         {"None", "Gauss", "Median3", "Median5", "Bilateral_Pre", "Bilateral_Post",
          "Bilateral_PrePost"},
         0},
        {"comboBoxBinningX", {"0", "2", "4", "8"}, 0},
        {"comboBoxBinningY", {"0", "2", "4", "8"}, 0},
        {"comboBoxOISMode",
         {"ON with still mode w/o Pan-tilt", "ON with movie mode w/o Pan-tilt",
          "ON with movie mode /w Pan-tilt", "ON with center servo", "ON Circle mode", "OFF"},
         -1},
        {"comboBoxFileType",
         {"Bitmap (*.bmp)", "JPEG (*.jpg)", "PNG (*.png)", "JPEG 2000 (*.j2k)"},
         -1},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        auto* box = Find<QComboBox>(window, l.name);
        EXPECT_EQ(Rows(box), l.rows);
        EXPECT_EQ(box->currentIndex(), l.current);
    }
    const struct
    {
        const char* name;
        const char* text;
        bool checked;
        bool enabled;
    } checks[] = {
        {"checkBoxOnGPU", "on GPU", true, false},
        {"checkBoxRamTransfer", "Ram Transfer", false, true}, // the core starts in textures
        {"checkBoxBurstMode", "Burst Mode", false, true},
        {"checkBoxShutterOpen", "Shutter Open", true, true},
        {"checkBoxTestPattern", "Test Pattern", false, true},
        {"checkBoxHDR", "HDR", false, true},
        {"checkBox10Bit", "10 Bit Mode (High CPU load !)", false, true},
        {"checkBoxDivideBy3", "Divide by 3", false, true},
        {"checkBoxHighSpeedMode", "High speed mode", false, false},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        auto* box = Find<QCheckBox>(window, c.name);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->isChecked(), c.checked);
        EXPECT_EQ(box->isEnabled(), c.enabled);
    }
    const struct
    {
        const char* name;
        const char* text;
        // 32767 is QLineEdit's default maxLength, so those boxes set no length limit of their own.
        int maxLength;
    } boxes[] = {
        {"textBoxBurstCount", "5", 32767},
        {"textBoxHDRLevel", "5", 32767},
        {"textBoxRed", "", 20},
        {"textBoxBlue", "", 20},
        {"textBoxOffset", "0", 32767},
        {"textBoxVramp2", "0", 32767},
        {"textBoxStartX", "0", 5},
        {"textBoxStartY", "0", 5},
        {"textBoxSizeX", "7716", 5},
        {"textBoxSizeY", "5360", 5},
        {"textBoxOISX", "0", 3},
        {"textBoxOISY", "0", 3},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        auto* box = Find<QLineEdit>(window, b.name);
        EXPECT_EQ(box->text(), b.text);
        EXPECT_EQ(box->maxLength(), b.maxLength);
    }
    EXPECT_EQ(Find<QLabel>(window, "labelSigmaR")->text(), "V = 0,01");
    EXPECT_EQ(Find<QLabel>(window, "labelSigmaS")->text(), "V = 0,5");
    // The sigma sliders hold a thousand steps per unit: position 10 is the 0,01 shown in the
    // label, and 2000 is 2.
    EXPECT_EQ(Find<CKelvaneTrackBar>(window, "trackBarSigmaR")->value(), 10);
    EXPECT_EQ(Find<CKelvaneTrackBar>(window, "trackBarSigmaS")->maximum(), 2000);
    EXPECT_EQ(Find<QLineEdit>(window, "textBoxStartX")->toolTip(),
              "Horizontal start point can't be higher than 7448 and must be a multiple of 4.");
    EXPECT_EQ(Find<QLineEdit>(window, "textBoxSizeY")->toolTip(),
              "Horizontal size must be a multible of 4 times binning factor and must be greater "
              "or equal to 152.");
    // GetHDR starts at 5, the same level that textBoxHDRLevel shows.
    EXPECT_EQ(window.GetHDR(), 5);
}

TEST_F(AdvanceWindowTest, ColorGroupSendsFormatTransferModeAndBurstCount)
{
    AdvanceWindow& window = Make(kQ40);
    // Construction calls are dropped so that only the sets from this test's clicks are compared.
    Recorder().calls.clear();
    auto* format = Find<QComboBox>(window, "comboBoxImageFormat");
    // Each index change sends the index itself as the image format.
    format->setCurrentIndex(3);
    format->setCurrentIndex(0);
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 21 3", "set 21 0"}));

    auto* ram = Find<QCheckBox>(window, "checkBoxRamTransfer");
    ram->setChecked(true);
    // Ticking RAM transfer writes 0 to the transfer mode, and clearing writes 1.
    EXPECT_EQ(ReadInt(P::ImageTransferMode), 0);
    ram->setChecked(false);
    EXPECT_EQ(ReadInt(P::ImageTransferMode), 1);

    // Burst: the box's number while ticked, 0 when cleared, on every key release in the box.
    auto* burst = Find<QCheckBox>(window, "checkBoxBurstMode");
    auto* count = Find<QLineEdit>(window, "textBoxBurstCount");
    burst->setChecked(true);
    EXPECT_EQ(ReadInt(P::BurstCount), 5);
    // Key_2 is only a release trigger here; "12" was already written by Enter.
    Enter(count, "12", Qt::Key_2);
    EXPECT_EQ(ReadInt(P::BurstCount), 12);
    burst->setChecked(false);
    EXPECT_EQ(ReadInt(P::BurstCount), 0);
    burst->setChecked(true);
    // Ticking again resends the 12 still in the box, not the count before it.
    EXPECT_EQ(ReadInt(P::BurstCount), 12);
    // Clears the log so the failure loop below starts from an empty set list.
    TakeSets();
    EXPECT_TRUE(TakeMessages().empty());

    const struct
    {
        const char* text;
        const char* message;
        const char* caption;
    } failures[] = {
        {"4294967295", "OverflowException occurred. Please check your parameters.",
         "OverflowException"},
        {"2147483648", "OverflowException occurred. Please check your parameters.",
         "OverflowException"},
        {"-1", "OverflowException occurred. Please check your parameters.", "OverflowException"},
        {"", "FormatException occurred. Please check your parameters.", "FormatException"},
        {"1a", "FormatException occurred. Please check your parameters.", "FormatException"},
    };
    // Each bad text (above int, negative, empty or not a number) gives exactly one error box,
    // sends nothing, and leaves the camera at 12.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        Enter(count, f.text, Qt::Key_A);
        const auto messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, f.message);
        EXPECT_EQ(messages[0].caption, f.caption);
        EXPECT_EQ(messages[0].icon, EIcon::Error);
        EXPECT_TRUE(TakeSets().empty());
        EXPECT_EQ(ReadInt(P::BurstCount), 12);
    }
}

TEST_F(AdvanceWindowTest, HdrLevelBoxSendsOnlyWithEnterAndTick)
{
    AdvanceWindow& window = Make(kQ40);
    Recorder().calls.clear();
    auto* hdr = Find<QCheckBox>(window, "checkBoxHDR");
    auto* level = Find<QLineEdit>(window, "textBoxHDRLevel");

    // Typing without Enter sends and stores nothing.
    level->clear();
    // keyClicks types a real character without Enter, which only edits the box.
    QTest::keyClicks(level, "7");
    EXPECT_EQ(level->text(), "7");
    EXPECT_EQ(window.GetHDR(), 5);
    // Enter with "HDR" cleared only stores the level.
    QTest::keyClick(level, Qt::Key_Enter);
    EXPECT_EQ(window.GetHDR(), 7);
    EXPECT_EQ(m_vHdrLevels, std::vector<int>{7});
    EXPECT_TRUE(TakeSets().empty());

    // Ticking sends the kept level 7; unticking sends 0.
    hdr->click();
    hdr->click();
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 50 7", "set 50 0"}));
    hdr->click();
    // Enter while ticked sends the new level 9 straight away.
    Enter(level, "9");
    EXPECT_EQ(window.GetHDR(), 9);
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 50 7", "set 50 9"}));
    EXPECT_TRUE(TakeMessages().empty());

    // A failed parse reports and sends nothing, by Enter or by the tick, which leaves the box
    // cleared; the level box shows the kept level again. The level is kept in the 16 bits the
    // camera holds: 65535 at most.
    hdr->click();
    EXPECT_EQ(TakeSets(), std::vector<std::string>{"set 50 0"});
    const struct
    {
        const char* text;
        const char* message;
    } failures[] = {
        {"65536", "OverflowException occured. Please check your parameters."},
        {"2147483648", "OverflowException occured. Please check your parameters."},
        {"-3", "OverflowException occured. Please check your parameters."},
        {"x", "FormatException occured. Please check your parameters."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        // Each failure is tried twice, by Enter and then by the tick. Each try gives one box, two
        // in all, and the box text returns to 9 both times.
        Enter(level, f.text);
        EXPECT_EQ(level->text(), "9");
        level->setText(f.text);
        hdr->click();
        EXPECT_FALSE(hdr->isChecked());
        EXPECT_EQ(level->text(), "9");
        const auto messages = TakeMessages();
        ASSERT_EQ(messages.size(), 2u);
        for (const auto& message : messages) {
            EXPECT_EQ(message.text, f.message);
            // The caption is the first word of the message, the exception name.
            EXPECT_EQ(message.caption, QString(f.message).section(' ', 0, 0));
            EXPECT_EQ(message.icon, EIcon::Error);
        }
        EXPECT_TRUE(TakeSets().empty());
        EXPECT_EQ(window.GetHDR(), 9);
    }
    // 65535 is accepted at Enter while unticked, so the tick after it sends it.
    Enter(level, "65535");
    hdr->click();
    EXPECT_EQ(TakeSets(), std::vector<std::string>{"set 50 65535"});

    // The tick sends the level the box holds, Enter or not, and keeps it. 0 turns HDR off and is
    // no level to turn it on with: the box shows the kept level again.
    hdr->click();
    // Trace: the first click unticks (set 50 0); text 12 plus a click ticks (set 50 12) and keeps
    // 12. Enter "0" while ticked sends set 50 0, but the box and GetHDR stay at 12.
    level->setText("12");
    hdr->click();
    EXPECT_EQ(window.GetHDR(), 12);
    Enter(level, "0");
    EXPECT_EQ(level->text(), "12");
    EXPECT_EQ(window.GetHDR(), 12);
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 50 0", "set 50 12", "set 50 0"}));
    // Only levels that were kept are signalled. Failures and 0 never reach HdrLevelChanged.
    EXPECT_EQ(m_vHdrLevels, (std::vector<int>{7, 9, 65535, 12}));
}

// The burst and 10-bit boxes start as the camera holds them, without sending anything: the
// camera keeps both while the window is gone.
TEST_F(AdvanceWindowTest, BurstAndTenBitBoxesStartAsTheCameraHoldsThem)
{
    const struct
    {
        const char* name;
        std::map<P::ID, int> answers;
        bool burst;
        const char* count;
        bool tenBit;
    } cases[] = {
        {"as opened", {}, false, "5", false},
        {"burst 12, 10 bits", {{P::BurstCount, 12}, {P::BitDepth, 10}}, true, "12", true},
    };
    // The answers fake the camera's burst count and bit depth on read. An answer of 12 ticks the
    // burst box and shows 12; an answer of 10 ticks the 10-bit box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdvanceWindow& window = Make(kQ40, c.answers);
        EXPECT_EQ(Find<QCheckBox>(window, "checkBoxBurstMode")->isChecked(), c.burst);
        EXPECT_EQ(Find<QLineEdit>(window, "textBoxBurstCount")->text(), c.count);
        EXPECT_EQ(Find<QCheckBox>(window, "checkBox10Bit")->isChecked(), c.tenBit);
        // Only the two construction sets are logged; the boxes are filled without sending.
        EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 56 0", "set 21 2"}));
    }
}

// A new window shows what its camera holds: what the camera API reads back (the transfer mode),
// else what the viewer sent that camera last and it took, else what the camera's open sets. It
// sends nothing for them.
TEST_F(AdvanceWindowTest, NewWindowShowsWhatTheCameraHolds)
{
    // The C locale writes decimals with '.', matching the expected HeldShown texts.
    QLocale::setDefault(QLocale::c());
    CRecordingDevice q14(m_xCameras.Open(kQ14)); // first: opening by type closes the others
    IDevice& camera = m_xCameras.Open(kQ40);
    CRecordingDevice q40(camera);
    // Clearing the log first makes each recorder's Sets() show only what the new window sent.
    const auto window = [&](CRecordingDevice& device) {
        device.calls.clear();
        return std::make_unique<AdvanceWindow>(&device, m_xSent);
    };
    const auto ram = [](QWidget& advanced) {
        return Find<QCheckBox>(advanced, "checkBoxRamTransfer")->isChecked();
    };
    const char* const opened =
        "shutter 1, pattern 0, sigma 10 V = 0.01, 500 V = 0.5, OIS -1 0 0, high speed 0";
    const char* const changed =
        "shutter 0, pattern 1, sigma 20 V = 0.02, 510 V = 0.51, OIS 3 30 20, high speed 0";
    {
        auto first = window(q40);
        EXPECT_EQ(Testing::HeldShown(*first), opened);
        EXPECT_FALSE(ram(*first)); // the frames of all cameras start as textures
        q40.calls.clear();
        Find<QCheckBox>(*first, "checkBoxShutterOpen")->click();
        Find<QCheckBox>(*first, "checkBoxTestPattern")->click();
        Find<QCheckBox>(*first, "checkBoxRamTransfer")->click();
        Find<CKelvaneTrackBar>(*first, "trackBarSigmaR")->setValue(20);
        Find<CKelvaneTrackBar>(*first, "trackBarSigmaS")->setValue(510);
        Find<QComboBox>(*first, "comboBoxOISMode")->setCurrentText("ON with center servo");
        Enter(Find<QLineEdit>(*first, "textBoxOISX"), "30");
        Enter(Find<QLineEdit>(*first, "textBoxOISY"), "20");
        EXPECT_EQ(Testing::HeldShown(*first), changed);
        // Sigma position 20 is 0.02 and 510 is 0.51. The OIS mode row index 3 is sent as 4. Enter
        // in X sends the pair with Y still 0, and Enter in Y sends 30 20.
        EXPECT_EQ(q40.Sets(), (std::vector<std::string>{"set 51 0", "set 52 2", "set 36 0",
                                                        "set 57 0.02", "set 58 0.51", "set 62 4",
                                                        "set 61 30 0", "set 61 30 20"}));
    }
    {
        auto again = window(q40);
        EXPECT_EQ(Testing::HeldShown(*again), changed);
        EXPECT_TRUE(ram(*again));
        // The second window sends only the construction pair; the changed state shown comes from
        // m_xSent.
        EXPECT_EQ(q40.Sets(), (std::vector<std::string>{"set 56 0", "set 21 2"}));
    }

    // Another client set the transfer mode: the camera's is shown. What the camera refused it
    // does not hold.
    ASSERT_TRUE(camera.SetProperty(P::ImageTransferMode, 1));
    {
        auto refusing = window(q40);
        EXPECT_FALSE(ram(*refusing));
        // Sets starting with these texts are refused, so the shutter toggle and sigma 700 never
        // become held state.
        q40.refusedSets = {"set 51", "set 58"};
        Find<QCheckBox>(*refusing, "checkBoxShutterOpen")->click();
        Find<CKelvaneTrackBar>(*refusing, "trackBarSigmaS")->setValue(700);
        q40.refusedSets.clear();
    }
    // Proves the refused values were not kept: a fresh window still shows the changed state.
    EXPECT_EQ(Testing::HeldShown(*window(q40)), changed);

    // Kept per camera. The Q14's open turns its high-speed mode off; the Q40's keeps the rest.
    {
        auto other = window(q14);
        EXPECT_EQ(Testing::HeldShown(*other), opened);
        Find<QCheckBox>(*other, "checkBoxHighSpeedMode")->click();
    }
    // The high-speed tick sent to the Q14 is shown by its next window.
    EXPECT_TRUE(Find<QCheckBox>(*window(q14), "checkBoxHighSpeedMode")->isChecked());
    // After Opened, the Q14 shows its opened state again (high speed 0), while the Q40 still shows
    // its changed values.
    m_xSent.Opened(&q14);
    m_xSent.Opened(&q40);
    EXPECT_EQ(Testing::HeldShown(*window(q14)), opened);
    EXPECT_EQ(Testing::HeldShown(*window(q40)), changed);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(AdvanceWindowTest, Q40BoxesSendShutterTestPatternAndBitDepth)
{
    AdvanceWindow& window = Make(kQ40);
    Recorder().calls.clear();
    auto* shutter = Find<QCheckBox>(window, "checkBoxShutterOpen");
    auto* pattern = Find<QCheckBox>(window, "checkBoxTestPattern");
    // The shutter starts ticked, so the first click sends 0 and the second 1. The test pattern
    // sends 2 when ticked and 0 when cleared.
    shutter->click();
    shutter->click();
    pattern->click();
    pattern->click();
    EXPECT_EQ(TakeSets(),
              (std::vector<std::string>{"set 51 0", "set 51 1", "set 52 2", "set 52 0"}));
    auto* tenBit = Find<QCheckBox>(window, "checkBox10Bit");
    tenBit->setChecked(true);
    // The 10-bit box switches the camera's bit depth between 10 and 8.
    EXPECT_EQ(ReadInt(P::BitDepth), 10);
    tenBit->setChecked(false);
    EXPECT_EQ(ReadInt(P::BitDepth), 8);
    EXPECT_TRUE(TakeMessages().empty());
}

// Gains are read on show and on entering the "Q40" page, in the user's number format.
TEST_F(AdvanceWindowTest, ColorGainsReadBackAndSet)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AdvanceWindow& window = Make(kQ40);
    const double start[4] = {1.5, 2, 0.5, 1.25};
    const P::ID ids[4] = {P::ColorGainRed, P::ColorGainGreen1, P::ColorGainGreen2,
                          P::ColorGainBlue};
    // The gains are set on the camera before the window is shown, so their display proves a read
    // on show.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(m_pCamera->SetProperty(ids[i], start[i]));
    QLineEdit* boxes[4] = {
        Find<QLineEdit>(window, "textBoxRed"), Find<QLineEdit>(window, "textBoxGreen1"),
        Find<QLineEdit>(window, "textBoxGreen2"), Find<QLineEdit>(window, "textBoxBlue")};
    const auto texts = [&] {
        QStringList list;
        for (QLineEdit* box : boxes)
            list << box->text();
        return list;
    };

    m_xEnvironment.ClearConsole();
    window.show();
    // Showing logs one focus line to the console.
    EXPECT_EQ(m_xEnvironment.Console(), "focus on tabControlVt\n");
    EXPECT_EQ(texts(), (QStringList{"1,5", "2", "0,5", "1,25"}));

    ASSERT_TRUE(m_pCamera->SetProperty(P::ColorGainRed, 3.0));
    auto* tabs = Find<QTabWidget>(window, "tabControlVt");
    // Moving to another page does not reread the gains; returning to the Q40 page rereads them and
    // logs its focus.
    tabs->setCurrentIndex(1);
    EXPECT_EQ(texts()[0], "1,5");
    tabs->setCurrentIndex(0);
    EXPECT_EQ(m_xEnvironment.Console(), "focus on tabControlVt\nfocus on tabPageQ40\n");
    EXPECT_EQ(texts()[0], "3");

    auto* set = Find<QPushButton>(window, "buttonSetColorGain");
    boxes[0]->setText("1,75");
    // Spaces around the number and the German decimal comma are both accepted. The log always
    // writes '.'.
    boxes[3]->setText(" 0,25 ");
    Recorder().calls.clear();
    set->click();
    double red = 0, blue = 0;
    ASSERT_TRUE(m_pCamera->GetProperty(P::ColorGainRed, &red));
    ASSERT_TRUE(m_pCamera->GetProperty(P::ColorGainBlue, &blue));
    EXPECT_EQ(red, 1.75);
    EXPECT_EQ(blue, 0.25);
    EXPECT_EQ(TakeSets(),
              (std::vector<std::string>{"set 71 1.75", "set 72 2", "set 73 0.5", "set 74 0.25"}));
    EXPECT_TRUE(TakeMessages().empty());

    // A box that holds no number: nothing is sent.
    boxes[2]->setText("abc");
    // One bad box stops all sending, so all four boxes are parsed before any set.
    set->click();
    auto messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to parse number!");
    EXPECT_TRUE(TakeSets().empty());

    // A gain the camera refuses: all four are still tried, then one message.
    boxes[2]->setText("0,5");
    boxes[1]->setText("100");
    // The camera refuses a green gain of 100. All four sets are still tried, then one box is
    // shown.
    set->click();
    messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "One or more values could not be set!");
    EXPECT_EQ(TakeSets().size(), 4u);
}

TEST_F(AdvanceWindowTest, Q14PageSensorBoxesAnalogGainAndHighSpeedMode)
{
    AdvanceWindow& window = Make(kQ14);
    Recorder().calls.clear();
    // The camera API takes none of the ids 0 to 3 in int form.
    const struct
    {
        const char* name;
        const char* sent;
    } sensors[] = {{"textBoxOffset", "set 0 12"},
                   {"textBoxADCRange", "set 1 12"},
                   {"textBoxVramp1", "set 2 12"},
                   {"textBoxVramp2", "set 3 12"}};
    for (const auto& s : sensors) {
        SCOPED_TRACE(s.name);
        // Each sensor box follows the same path: bad text turns the box red and sends nothing, and
        // a number is sent, refused and reported without red.
        auto* box = Find<QLineEdit>(window, s.name);
        Enter(box, "x", Qt::Key_X);
        auto messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Check your input.");
        EXPECT_EQ(messages[0].caption, "Invalid Input");
        EXPECT_EQ(messages[0].icon, EIcon::Error);
        EXPECT_TRUE(IsRed(box));
        EXPECT_TRUE(TakeSets().empty());

        Enter(box, "12", Qt::Key_2);
        messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "No such property.");
        EXPECT_EQ(messages[0].caption, "Invalid Property");
        EXPECT_EQ(messages[0].icon, EIcon::Error);
        EXPECT_FALSE(IsRed(box));
        EXPECT_EQ(TakeSets(), std::vector<std::string>{s.sent});
    }
    // Above INT_MAX the number would arrive negative: refused as input.
    Enter(Find<QLineEdit>(window, "textBoxOffset"), "4294967295", Qt::Key_5);
    ASSERT_EQ(TakeMessages().size(), 1u);
    EXPECT_TRUE(TakeSets().empty());

    // The analog gain goes to the double form, which the camera API refuses without a box.
    Find<QComboBox>(window, "comboBoxAnalogGain")->setCurrentIndex(2);
    Find<QCheckBox>(window, "checkBoxDivideBy3")->setChecked(true);
    // Gain row index 2 is sent as 3. Ticking Divide by 3 then sends 1 on the same property.
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 49 3", "set 49 1"}));
    EXPECT_TRUE(TakeMessages().empty());

    auto* highSpeed = Find<QCheckBox>(window, "checkBoxHighSpeedMode");
    highSpeed->setChecked(true);
    EXPECT_EQ(TakeSets(), std::vector<std::string>{"set 64 1"});
    EXPECT_TRUE(TakeMessages().empty());
    // A mode switch asks the control window to reread two ranges, the frame rate first and then
    // the exposure.
    EXPECT_EQ(m_vUpdates, (std::vector<EUpdateProperty::ID>{EUpdateProperty::UpdateFramerate,
                                                            EUpdateProperty::UpdateExposure}));
    // A refused switch reports, and the ranges are re-read all the same.
    Recorder().refusedSets.insert("set " + std::to_string(P::HighSpeedMode));
    highSpeed->setChecked(false);
    const auto messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to switch mode.");
    EXPECT_EQ(messages[0].caption, "Exception");
    EXPECT_EQ(messages[0].icon, EIcon::Error);
    // Two more updates after the refused switch make four in all.
    EXPECT_EQ(m_vUpdates.size(), 4u);
}

// The sigma labels write their values in one format, the user's, from the start.
TEST_F(AdvanceWindowTest, DenoisePageSendsModeAndSigmas)
{
    QLocale::setDefault(QLocale::c());
    AdvanceWindow& window = Make(kQ40);
    EXPECT_EQ(Find<QLabel>(window, "labelSigmaR")->text(), "V = 0.01");
    EXPECT_EQ(Find<QLabel>(window, "labelSigmaS")->text(), "V = 0.5");
    Recorder().calls.clear();
    // The denoise row index is sent as the mode itself: 6 is set 56 6.
    Find<QComboBox>(window, "comboBoxDenoise")->setCurrentIndex(6);
    EXPECT_EQ(ReadInt(P::DenoiseMode), 6);
    Find<CKelvaneTrackBar>(window, "trackBarSigmaR")->setValue(250);
    Find<CKelvaneTrackBar>(window, "trackBarSigmaS")->setValue(2000);
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 56 6", "set 57 0.25", "set 58 2"}));
    EXPECT_EQ(Find<QLabel>(window, "labelSigmaR")->text(), "V = 0.25");
    EXPECT_EQ(Find<QLabel>(window, "labelSigmaS")->text(), "V = 2");
}

TEST_F(AdvanceWindowTest, RegionCheckColoursBoxesAndEnablesTheButton)
{
    AdvanceWindow& window = Make(kQ40);
    auto* startX = Find<QLineEdit>(window, "textBoxStartX");
    auto* startY = Find<QLineEdit>(window, "textBoxStartY");
    auto* sizeX = Find<QLineEdit>(window, "textBoxSizeX");
    auto* sizeY = Find<QLineEdit>(window, "textBoxSizeY");
    auto* outputX = Find<QLabel>(window, "labelOutputX");
    auto* outputY = Find<QLabel>(window, "labelOutputY");
    auto* button = Find<QPushButton>(window, "buttonSetROI");
    const auto outputRed = [](QLabel* label) {
        return label->palette().color(QPalette::WindowText) == QColor(Qt::red);
    };
    // The full sensor size starts valid, so the button starts enabled.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(outputX->text(), "7716");
    EXPECT_EQ(outputY->text(), "5360");

    sizeX->setText("7704");
    // Start X 2 is not a multiple of 4. The start box and the X output turn red, and the button
    // goes off.
    startX->setText("2");
    EXPECT_TRUE(IsRed(startX));
    EXPECT_FALSE(IsRed(sizeX));
    EXPECT_TRUE(outputRed(outputX));
    EXPECT_FALSE(outputRed(outputY));
    EXPECT_FALSE(button->isEnabled());

    startX->setText("4");
    sizeX->setText("7704");
    // The binning row index 1 is a factor of 2, so the X output is 7704 / 2 = 3852.
    Find<QComboBox>(window, "comboBoxBinningX")->setCurrentIndex(1);
    EXPECT_FALSE(IsRed(startX));
    EXPECT_EQ(outputX->text(), "3852");
    EXPECT_FALSE(outputRed(outputX));
    EXPECT_TRUE(button->isEnabled());

    startY->setText("8");
    // 8 + 5356 = 5364 passes the 5360 height, so both Y boxes turn red.
    sizeY->setText("5356");
    EXPECT_TRUE(IsRed(startY));
    EXPECT_TRUE(IsRed(sizeY));
    EXPECT_TRUE(outputRed(outputY));
    EXPECT_FALSE(button->isEnabled());

    // Text that is not a number in size Y turns both outputs red, and start Y is no longer marked.
    sizeY->setText("x");
    EXPECT_TRUE(IsRed(sizeY));
    EXPECT_FALSE(IsRed(startY));
    EXPECT_TRUE(outputRed(outputX));
    EXPECT_TRUE(outputRed(outputY));
    EXPECT_FALSE(button->isEnabled());
}

// The window asks for the region; the control window sets it.
TEST_F(AdvanceWindowTest, SetRegionWhileStoppedRequestsTheRegion)
{
    AdvanceWindow& window = Make(kQ40);
    Find<QLineEdit>(window, "textBoxStartX")->setText("4");
    Find<QLineEdit>(window, "textBoxSizeX")->setText("7704");
    Find<QLineEdit>(window, "textBoxSizeY")->setText("1080");
    Find<QComboBox>(window, "comboBoxBinningX")->setCurrentIndex(1);
    Find<QComboBox>(window, "comboBoxBinningY")->setCurrentIndex(1);
    Recorder().calls.clear();
    Find<QPushButton>(window, "buttonSetROI")->click();
    // The only camera call is this one read, the same one made while streaming; the region itself
    // is signalled.
    EXPECT_EQ(Recorder().calls, std::vector<std::string>{"get 29"});
    // The region fields in order are the sizes, the starts and the two binning factors.
    EXPECT_EQ(m_vRegions, (std::vector<SRegion>{{7704, 1080, 4, 0, 2, 2}}));
    EXPECT_TRUE(TakeMessages().empty());

    // The set limits: a size below 256 is refused without a camera call.
    Recorder().calls.clear();
    Find<QLineEdit>(window, "textBoxSizeX")->setText("240");
    // The button is forced on, past the live check, to reach the check made on click. At 240 that
    // check refuses before any camera call.
    Find<QPushButton>(window, "buttonSetROI")->setEnabled(true);
    Find<QPushButton>(window, "buttonSetROI")->click();
    EXPECT_TRUE(Recorder().calls.empty());
    EXPECT_EQ(m_vRegions.size(), 1u);
    EXPECT_TRUE(IsRed(Find<QLineEdit>(window, "textBoxSizeX")));
}

TEST_F(AdvanceWindowTest, SetRegionWhileStreamingShowsTheBoxAndSendsNothing)
{
    AdvanceWindow& window = Make(kQ40);
    // The stream is started on the camera directly, so the window learns of it only through its
    // read.
    ASSERT_TRUE(m_pCamera->StartStream(ECamTriggerMode::SoftwareSingle));
    Recorder().calls.clear();
    Find<QPushButton>(window, "buttonSetROI")->click();
    const auto messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Please stop the camera before you stop the stream.");
    EXPECT_EQ(messages[0].caption, "Camera running");
    EXPECT_EQ(messages[0].icon, EIcon::Warning);
    EXPECT_EQ(Recorder().calls, std::vector<std::string>{"get 29"});
    EXPECT_TRUE(m_vRegions.empty());
}

TEST_F(AdvanceWindowTest, OisPadAndPositionBoxes)
{
    AdvanceWindow& window = Make(kQ40);
    Recorder().calls.clear();
    auto* pad = Find<COisPad>(window, "panelOIS");
    auto* x = Find<QLineEdit>(window, "textBoxOISX");
    auto* y = Find<QLineEdit>(window, "textBoxOISY");
    // Sends one mouse event to the pad with matching local and global points.
    const auto mouse = [pad](QEvent::Type type, QPoint at, Qt::MouseButton button,
                             Qt::MouseButtons held) {
        QMouseEvent event(type, at, pad->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(pad, &event);
    };
    const auto shown = [&] { return x->text() + " " + y->text(); };

    mouse(QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton, Qt::LeftButton);
    // The pad maps its 180 by 180 area to -90 to 90, with y growing upwards: (0,0) gives -90 90
    // and (180,180) gives 90 -90.
    EXPECT_EQ(shown(), "-90 90");
    mouse(QEvent::MouseMove, {180, 180}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(shown(), "90 -90");
    // Dragged off the pad: nothing is shown or sent while outside the range.
    mouse(QEvent::MouseMove, {200, 90}, Qt::NoButton, Qt::LeftButton);
    // Points beyond 0 to 180 on either axis are ignored.
    mouse(QEvent::MouseMove, {90, -5}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(shown(), "90 -90");
    // Without the left button the boxes follow and nothing is sent.
    mouse(QEvent::MouseMove, {90, 90}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(shown(), "0 0");
    mouse(QEvent::MouseButtonPress, {45, 135}, Qt::RightButton, Qt::RightButton);
    // (45,135) gives 45 - 90 = -45 and 90 - 135 = -45. Without the left button held, only the
    // boxes change.
    EXPECT_EQ(shown(), "-45 -45");
    // Only the left-button press and its drag are sent.
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 61 -90 90", "set 61 90 -90"}));

    // Typing colours by the range; Enter sends both and moves on to the other box.
    x->setText("91");
    EXPECT_TRUE(IsRed(x));
    x->setText("-90");
    EXPECT_FALSE(IsRed(x));
    y->setText("20");
    // Return in X sends both boxes, X then Y, and moves focus to Y; Enter in Y sends them and
    // moves back to X.
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(TakeSets(), std::vector<std::string>{"set 61 -90 20"});
    EXPECT_EQ(window.focusWidget(), y);
    QTest::keyClick(y, Qt::Key_Enter);
    EXPECT_EQ(TakeSets(), std::vector<std::string>{"set 61 -90 20"});
    EXPECT_EQ(window.focusWidget(), x);
    y->setText("95");
    // 95 lies past 90, so Return sends nothing.
    QTest::keyClick(y, Qt::Key_Return);
    EXPECT_TRUE(TakeSets().empty());
    // A box that holds no number turns the x box red.
    y->setText("-");
    QTest::keyClick(y, Qt::Key_Return);
    EXPECT_TRUE(TakeSets().empty());
    EXPECT_TRUE(IsRed(x));

    Find<QComboBox>(window, "comboBoxOISMode")->setCurrentIndex(5);
    Find<QComboBox>(window, "comboBoxOISMode")->setCurrentIndex(0);
    // The OIS mode rows are sent as index + 1.
    EXPECT_EQ(TakeSets(), (std::vector<std::string>{"set 62 6", "set 62 1"}));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(AdvanceWindowTest, DevignettingAndWhiteBalanceMessages)
{
    AdvanceWindow& window = Make(kQ40);
    auto* devignetting = Find<QPushButton>(window, "buttonDevignetting");
    const struct
    {
        EWhiteImageStatus::ID status;
        const char* message;
    } statuses[] = {
        {EWhiteImageStatus::Done, "Devignetting done. The devignetting will be lost if the "
                                  "resolution is changed or VtVistra is restarted!"},
        {EWhiteImageStatus::UnderExposed,
         "Devignetting could not be applied. The current Image is under-exposed."},
        {EWhiteImageStatus::Timeout, "Devignetting could not be applied. Unexpected results"},
    };
    for (const auto& s : statuses) {
        SCOPED_TRACE(s.message);
        // The recorder answers the devignetting run with this status, which picks the message.
        Recorder().whiteImage = s.status;
        devignetting->click();
        const auto messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, s.message);
        EXPECT_EQ(messages[0].caption, "");
        // Devignetting boxes carry no caption and no icon.
        EXPECT_EQ(messages[0].icon, EIcon::None);
    }
    auto* whiteBalance = Find<QPushButton>(window, "buttonWhiteBalance");
    for (const bool done : {true, false}) {
        Recorder().whiteBalance = done;
        whiteBalance->click();
        const auto messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, done ? "White image done." : "White image failed.");
        EXPECT_EQ(messages[0].caption, "");
        EXPECT_EQ(messages[0].icon, done ? EIcon::Information : EIcon::Error);
    }
    // Five clicks, three devignetting and two white balance, leave exactly three "white image"
    // calls in the log.
    EXPECT_EQ(std::count(Recorder().calls.begin(), Recorder().calls.end(), "white image"), 3);
}

// The control window keeps what the signals told it, so an export after the window was closed
// reads no destroyed window.
TEST_F(AdvanceWindowTest, ExportTypeAndPrefixAreSignalled)
{
    AdvanceWindow& window = Make(kQ40);
    auto* type = Find<QComboBox>(window, "comboBoxFileType");
    // Each setter signals the full settings: Png is row 2, and the prefix is still empty in the
    // first signal.
    window.SetFileExportFormat(EExportFileType::Png);
    window.SetFileExportPrefix("shot_");
    EXPECT_EQ(type->currentIndex(), 2);
    EXPECT_EQ(window.GetFileExportFormat(), EExportFileType::Png);
    EXPECT_EQ(window.GetFileExportPrefix(), "shot_");
    type->setCurrentIndex(3);
    EXPECT_EQ(window.GetFileExportFormat(), EExportFileType::J2k);
    // A type outside the rows is kept without a row.
    window.SetFileExportFormat(static_cast<EExportFileType::ID>(7));
    EXPECT_EQ(window.GetFileExportFormat(), 7);
    EXPECT_EQ(type->currentIndex(), 3);

    std::vector<std::pair<int, std::string>> exports;
    for (const SExportSettings& settings : m_vExports)
        exports.emplace_back(settings.type, settings.prefix);
    EXPECT_EQ(exports, (std::vector<std::pair<int, std::string>>{
                           {2, ""}, {2, "shot_"}, {3, "shot_"}, {7, "shot_"}}));

    window.show();
    window.close();
    // The window goes away after close only once events run, so WaitFor polls until its QPointer
    // is null. TearDown then deletes nothing for it.
    EXPECT_TRUE(Testing::CViewerTestEnvironment::WaitFor([&] { return m_vWindows[0].isNull(); }));
    // The last signalled settings still hold the prefix after the window is gone.
    EXPECT_EQ(m_vExports.back().prefix, "shot_");
}

// A prefix that would name files outside the capture folder or hidden files is refused with a box
// that says why: the prefix box shows the last prefix taken again, and nothing is signalled.
TEST_F(AdvanceWindowTest, PrefixLeavingTheCaptureFolderIsRefused)
{
    AdvanceWindow& window = Make(kQ40);
    auto* prefix = Find<QLineEdit>(window, "textBoxFilePrefix");
    window.SetFileExportPrefix("shot_");
    // The signals from setting "shot_" are dropped so the refusal checks start from none.
    m_vExports.clear();
    const char* const folderPart =
        "The file prefix must not contain \"/\": images are saved in the capture folder.";
    const char* const hidden =
        "The file prefix must not start with \".\": the images would be hidden files.";
    const auto refusedOnce = [&](const char* why) {
        const auto messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, why);
        EXPECT_EQ(messages[0].caption, "FormatException");
        EXPECT_EQ(messages[0].icon, EIcon::Error);
    };
    const std::pair<const char*, const char*> refusals[] = {{"../shot_", folderPart},
                                                            {"/tmp/shot_", folderPart},
                                                            {"sub/shot_", folderPart},
                                                            {"..", hidden},
                                                            {".", hidden}};
    for (const auto& [refused, why] : refusals) {
        SCOPED_TRACE(refused);
        // setText alone triggers the check. A refusal puts "shot_" back and signals nothing.
        prefix->setText(refused);
        refusedOnce(why);
        EXPECT_EQ(prefix->text(), "shot_");
        EXPECT_EQ(window.GetFileExportPrefix(), "shot_");
        EXPECT_TRUE(m_vExports.empty());
    }
    // Two dots inside a name name no folder.
    prefix->setText("shot.._");
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(window.GetFileExportPrefix(), "shot.._");
    window.SetFileExportPrefix("shot_");
    m_vExports.clear();
    // The setter runs the same check as typing in the box.
    window.SetFileExportPrefix("../shot_");
    refusedOnce(folderPart);
    EXPECT_EQ(window.GetFileExportPrefix(), "shot_");
    EXPECT_TRUE(m_vExports.empty());

    // Typed: the key that makes the prefix leave the folder is refused, the others are taken.
    prefix->clear();
    m_vExports.clear();
    // Typed "a/b": 'a' is taken and signalled, '/' is refused with a box and removed, and 'b' is
    // taken, leaving "ab".
    QTest::keyClicks(prefix, "a/b");
    refusedOnce(folderPart);
    EXPECT_EQ(window.GetFileExportPrefix(), "ab");
    std::vector<std::string> taken;
    for (const SExportSettings& settings : m_vExports)
        taken.push_back(settings.prefix);
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "ab"}));
}

} // namespace
} // namespace Vt::KelvaneView
