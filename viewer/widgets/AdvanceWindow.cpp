/*
 * Builds the advanced settings window. On the left are the colour and gain groups; on the right is
 * a tab control whose pages depend on the camera type the device reports. Most controls send one
 * property through m_rSent to the current device as the user changes them. At start the window
 * shows what m_rSent holds for that camera, with signals blocked so nothing is sent again. The HDR
 * level, the export type and prefix, and region requests are kept or checked here and passed on
 * through signals. The camera is written by the code that receives them.
 */
#include "AdvanceWindow.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "AdvancedSettings.h"
#include "CGuitility.h"
#include "CKelvaneTrackBar.h"
#include "COisPad.h"
#include "ExposureText.h"
#include "FormControls.h"
#include "ImageExport.h"
#include "ViewerConsole.h"

namespace Vt::KelvaneView {

using Kelvane::ECamProperty;
using Kelvane::IDevice;
using namespace AdvancedSettings;
using CGuitility::EIcon;

namespace {

// The order matches textBoxColorGain, so _SetColorGain and _ReadColorGains pair box i with gain id
// i.
constexpr ECamProperty::ID kColorGainIds[4] = {
    ECamProperty::ColorGainRed, ECamProperty::ColorGainGreen1, ECamProperty::ColorGainGreen2,
    ECamProperty::ColorGainBlue};

// The messages of a failed unsigned parse; the HDR and burst boxes spell them differently.
struct SParseTexts
{
    const char* overflow;
    const char* format;
};
constexpr SParseTexts kHdrTexts = {"OverflowException occured. Please check your parameters.",
                                   "FormatException occured. Please check your parameters."};
constexpr SParseTexts kBurstTexts = {"OverflowException occurred. Please check your parameters.",
                                     "FormatException occurred. Please check your parameters."};
// The camera keeps an HDR level in 16 bits.
constexpr int kMaxHdrLevel = std::numeric_limits<std::uint16_t>::max();

// Any result other than Overflow gets the format message.
void ReportParseFailure(EParse::ID result, const SParseTexts& texts)
{
    if (result == EParse::Overflow)
        CGuitility::OpenErrorWindow(texts.overflow, "OverflowException", EIcon::Error);
    else
        CGuitility::OpenErrorWindow(texts.format, "FormatException", EIcon::Error);
}

// Parses an unsigned 32-bit box that feeds an int property; a number above maximum counts as an
// overflow. A failure is reported and leaves *value as it was.
bool ReadUIntBox(const QLineEdit* box, const SParseTexts& texts, int* value,
                 int maximum = std::numeric_limits<int>::max())
{
    // For example, "70000" with maximum 65535 (the HDR limit) parses as a number but becomes
    // Overflow, so the overflow box opens and *value keeps its old value.
    int number = 0;
    EParse::ID result = ParseUInt32ForInt(box->text().toStdString(), &number);
    if (result == EParse::Ok && number > maximum)
        result = EParse::Overflow;
    if (result != EParse::Ok) {
        ReportParseFailure(result, texts);
        return false;
    }
    *value = number;
    return true;
}

// Camera reads; a window without a camera reads 0.
int ReadInt(IDevice* device, ECamProperty::ID id)
{
    // A failed read also gives 0, so callers cannot tell "no camera" from a real 0. For example, a
    // camera type of 0 falls to the default case in _SelectPages.
    int value = 0;
    if (device == nullptr || !device->GetProperty(id, &value))
        return 0;
    return value;
}

double ReadDouble(IDevice* device, ECamProperty::ID id)
{
    double value = 0.0;
    if (device == nullptr || !device->GetProperty(id, &value))
        return 0.0;
    return value;
}

std::string Text(const QLineEdit* box)
{
    return box->text().toStdString();
}

// A number as the viewer writes it, with the user's decimal separator.
QString NumberText(double value)
{
    // The decimal point comes from the current QLocale, the same one _SetColorGain uses to read
    // the boxes back.
    return QString::fromStdString(FormatNumber(value, QLocale().decimalPoint().toStdString()));
}

void SetRed(QWidget* widget, bool red)
{
    // Both Text and WindowText are set, so the colour works on line edits as well as on labels.
    QPalette palette = widget->palette();
    const QColor colour = red ? Qt::red : Qt::black;
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// 32767 is QLineEdit's own default maximum length, so boxes without a limit behave as plain line
// edits.
QLineEdit* NewBox(const char* name, const QString& text, int maxLength = 32767)
{
    auto* box = new QLineEdit(text);
    box->setObjectName(name);
    box->setMaxLength(maxLength);
    return box;
}

QCheckBox* NewCheckBox(const char* name, const QString& text, bool checked = false)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

QPushButton* NewButton(const char* name, const QString& text)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    return button;
}

QLabel* NewLabel(const char* name, const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    return label;
}

CKelvaneTrackBar* NewTrackBar(const char* name, const QString& caption, int minimum, int maximum,
                              int value)
{
    auto* bar = new CKelvaneTrackBar(caption);
    bar->setObjectName(name);
    bar->setDelay(80);
    bar->setTickInterval(128);
    // The range is set before the value, so a value like 500 for sigma S is taken inside its final
    // range.
    bar->setRange(minimum, maximum);
    bar->setValue(value);
    return bar;
}

// A page of the tab control; it stays a hidden child of the window while it is not a tab.
QWidget* NewPage(QWidget* window, const char* name)
{
    // Parenting the page to the window means pages that are never tabs are still destroyed with
    // it. QTabWidget::clear removes tabs without deleting them, so _SelectPages can add the same
    // pages again.
    auto* page = new QWidget(window);
    page->setObjectName(name);
    page->hide();
    return page;
}

} // namespace

AdvanceWindow::AdvanceWindow(IDevice* device, CSentSettings& sent, QWidget* parent)
    : QWidget(parent, Qt::Window), m_pCamDevice(device), m_rSent(sent)
{
    // Closing deletes the window, so anything holding a pointer to it must stop using it after the
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("AdvanceWindow");
    setWindowTitle("Advanced Settings");
    setWindowIcon(QApplication::windowIcon());
    resize(594, 331);

    // Every page is built, and its controls connected, before _SelectPages decides which of them
    // become tabs.
    tabControlVt = new QTabWidget;
    tabControlVt->setObjectName("tabControlVt");
    tabPageQ40 = _BuildQ40Page();
    tabPageQ7Q14 = _BuildQ7Q14Page();
    tabPageDenoise = _BuildDenoisePage();
    tabPageROI = _BuildRoiPage();
    tabPageOIS = _BuildOisPage();
    tabPageFileExport = _BuildFileExportPage();

    auto* left = new QVBoxLayout;
    left->addWidget(_BuildColorGroup());
    left->addWidget(_BuildGainGroup());
    left->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addWidget(tabControlVt, 1);

    const int cameraType = ReadInt(m_pCamDevice, ECamProperty::CameraType);
    // Only the value 1 counts; a failed read or no camera gives 0, so there is no ROI page.
    m_bChangeableResolution = ReadInt(m_pCamDevice, ECamProperty::CanSetResolution) == 1;
    _SelectPages(cameraType);
    // Selecting the Q40 page reads the four colour gains again, so the boxes show the camera's
    // current values. An index of -1 means there is no tab.
    connect(tabControlVt, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && tabControlVt->widget(index) == tabPageQ40) {
            Console::Write("focus on tabPageQ40\n");
            _ReadColorGains();
        }
    });

    // These calls come after the connects, so an index that actually changes here is sent to the
    // camera just as a user's choice would be.
    comboBoxDenoise->setCurrentIndex(0); // "None"
    comboBoxImageFormat->setCurrentIndex(ReadInt(m_pCamDevice, ECamProperty::IsColor) == 1
                                             ? 2   // "RGB"
                                             : 1); // "RAW_PROC"
    for (CKelvaneTrackBar* bar : {trackBarGain, trackBarSigmaR, trackBarSigmaS})
        bar->setLinear(true);
    // Shown after all the connects; _ShowHeld blocks each control's signals, so what is already
    // held is not sent again.
    _ShowHeld(m_rSent.Held(m_pCamDevice));
    comboBoxBinningX->setCurrentIndex(0);
    comboBoxBinningY->setCurrentIndex(0);
}

void AdvanceWindow::_ShowHeld(const SHeldSettings& held)
{
    const SSentSettings& sent = held.sent;
    // A burst count of 0 leaves the box at its default "5", so ticking Burst Mode later has a
    // count to send.
    if (held.burstCount > 0)
        textBoxBurstCount->setText(QString::number(held.burstCount));
    for (const auto& [box, on] : {std::pair{checkBoxRamTransfer, held.ramTransfer},
                                  std::pair{checkBoxBurstMode, held.burstCount > 0},
                                  std::pair{checkBox10Bit, held.tenBit},
                                  std::pair{checkBoxShutterOpen, sent.shutterOpen},
                                  std::pair{checkBoxTestPattern, sent.testPattern},
                                  std::pair{checkBoxHighSpeedMode, sent.highSpeed}}) {
        // Without the blocker, setChecked would fire toggled and resend the RAM transfer, burst
        // and 10-bit values.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    for (const auto& [bar, sigma] :
         {std::pair{trackBarSigmaR, sent.sigmaR}, std::pair{trackBarSigmaS, sent.sigmaS}}) {
        // The blocker is put on the bar's inner slider. For example, sigma 0.01 puts the bar at 10
        // and sigma 0.5 puts it at 500.
        const QSignalBlocker quiet(bar->slider());
        bar->setValue(int(std::lround(sigma * 1000.0)));
    }
    // Called directly because the blocked signals skip the handler that updates the labels.
    _ShowSigmas();
    {
        const QSignalBlocker quiet(comboBoxOISMode);
        // The rows stand for modes 1 to 6 (their handler sends index + 1), so mode 0 gives index
        // -1, which in QComboBox means no row is selected.
        comboBoxOISMode->setCurrentIndex(sent.oisMode - 1); // none sent: no row
    }
    textBoxOISX->setText(QString::number(sent.oisX));
    textBoxOISY->setText(QString::number(sent.oisY));
}

void AdvanceWindow::_ShowSigmas()
{
    // For example, bar 10 shows "V = 0.01" and bar 500 shows "V = 0.5", with the user's decimal
    // separator.
    for (const auto& [bar, label] :
         {std::pair{trackBarSigmaR, labelSigmaR}, std::pair{trackBarSigmaS, labelSigmaS}})
        label->setText("V = " + NumberText(bar->value() / 1000.0));
}

AdvanceWindow::~AdvanceWindow()
{
    m_pCamDevice = nullptr;
}

// Every camera type ends with Denoise and File Export. A Q40 that cannot change resolution gets
// "Q40, OIS, Denoise, File Export", and an unknown type or a window without a camera gets only the
// last two.
void AdvanceWindow::_SelectPages(int cameraType)
{
    tabControlVt->clear();
    switch (cameraType) {
    case kCameraTypeQ40:
        tabControlVt->addTab(tabPageQ40, "Q40");
        tabControlVt->addTab(tabPageOIS, "OIS");
        if (m_bChangeableResolution)
            tabControlVt->addTab(tabPageROI, "ROI");
        break;
    case kCameraTypeQ14:
        tabControlVt->addTab(tabPageQ7Q14, "Q7/Q14");
        // The high speed box lives on the Q7/Q14 page and starts hidden and disabled; only a Q14
        // turns it on.
        checkBoxHighSpeedMode->setEnabled(true);
        checkBoxHighSpeedMode->show();
        break;
    case kCameraTypeQ7:
        // Removes every connection from the gain bar to this window, so its label stops following
        // the bar.
        disconnect(trackBarGain, nullptr, this, nullptr);
        trackBarGain->setEnabled(false);
        break;
    default:
        break;
    }
    tabControlVt->addTab(tabPageDenoise, "Denoise");
    tabControlVt->addTab(tabPageFileExport, "File Export");
}

QWidget* AdvanceWindow::_BuildColorGroup()
{
    auto* group = new QGroupBox("Color");
    group->setObjectName("groupBoxColor");
    comboBoxImageFormat =
        NewList(nullptr, "comboBoxImageFormat", {"RAW", "RAW_PROC", "RGB", "RGB_PROC"});
    auto* onGpu = NewCheckBox("checkBoxOnGPU", "on GPU", true);
    onGpu->setEnabled(false);
    checkBoxRamTransfer = NewCheckBox("checkBoxRamTransfer", "Ram Transfer");
    checkBoxBurstMode = NewCheckBox("checkBoxBurstMode", "Burst Mode");
    textBoxBurstCount = NewBox("textBoxBurstCount", "5");
    auto* devignetting = NewButton("buttonDevignetting", "Devignetting");
    auto* whiteBalance = NewButton("buttonWhiteBalance", "White Balance");

    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel("Mode"), 0, 0);
    grid->addWidget(comboBoxImageFormat, 0, 1);
    grid->addWidget(onGpu, 1, 0, 1, 2);
    grid->addWidget(checkBoxRamTransfer, 2, 0, 1, 2);
    grid->addWidget(checkBoxBurstMode, 3, 0);
    grid->addWidget(textBoxBurstCount, 3, 1);
    grid->addWidget(devignetting, 4, 0, 1, 2);
    grid->addWidget(whiteBalance, 5, 0, 1, 2);

    // A row index is sent as the image format value; -1, which means no row, is not sent.
    connect(comboBoxImageFormat, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_rSent.Send(m_pCamDevice, ECamProperty::ImageFormat, index);
    });
    // Memory when ticked, texture when cleared (EImageTransferMode).
    connect(checkBoxRamTransfer, &QCheckBox::toggled, this, [this](bool checked) {
        m_rSent.Send(m_pCamDevice, ECamProperty::ImageTransferMode, checked ? 0 : 1);
    });
    // Ticking the box and every key released in the count box both send. With the box unticked the
    // count sent is 0.
    connect(checkBoxBurstMode, &QCheckBox::toggled, this, [this] { _SendBurstCount(); });
    OnKeyRelease(textBoxBurstCount, [this](int) { _SendBurstCount(); });
    connect(devignetting, &QPushButton::clicked, this, [this] { _Devignetting(); });
    connect(whiteBalance, &QPushButton::clicked, this, [this] { _WhiteBalance(); });
    return group;
}

QWidget* AdvanceWindow::_BuildGainGroup()
{
    groupBoxGain = new QGroupBox("Gain");
    groupBoxGain->setObjectName("groupBoxGain");
    // The range 0 to 1535 and the start value 2 match the label's "Gain = 2"; SetGainLimits can
    // change the range later.
    trackBarGain = NewTrackBar("trackBarGain", QString(), 0, 1535, 2);
    labelGain = NewLabel("labelGain", "Gain = 2");
    auto* layout = new QVBoxLayout(groupBoxGain);
    layout->addWidget(trackBarGain);
    layout->addWidget(labelGain);
    connect(trackBarGain, &CKelvaneTrackBar::ValueChanged, this,
            [this](int value) { labelGain->setText("Gain = " + QString::number(value)); });
    groupBoxGain->setEnabled(false);
    groupBoxGain->hide();
    return groupBoxGain;
}

QWidget* AdvanceWindow::_BuildQ40Page()
{
    QWidget* page = NewPage(this, "tabPageQ40");
    // The shutter starts ticked, as an open shutter.
    checkBoxShutterOpen = NewCheckBox("checkBoxShutterOpen", "Shutter Open", true);
    checkBoxTestPattern = NewCheckBox("checkBoxTestPattern", "Test Pattern");
    checkBoxHDR = NewCheckBox("checkBoxHDR", "HDR");
    textBoxHDRLevel = NewBox("textBoxHDRLevel", "5");
    checkBox10Bit = NewCheckBox("checkBox10Bit", "10 Bit Mode (High CPU load !)");

    auto* gains = new QGroupBox("Color Gain");
    gains->setObjectName("groupBoxColorGain");
    auto* gainGrid = new QGridLayout(gains);
    const char* const names[4] = {"textBoxRed", "textBoxGreen1", "textBoxGreen2", "textBoxBlue"};
    const char* const captions[4] = {"Red", "Green1", "Green2", "Blue"};
    for (int i = 0; i < 4; ++i) {
        // Colour gain boxes take at most 20 characters; they are filled from the camera when the
        // window is shown or the Q40 tab is selected.
        textBoxColorGain[i] = NewBox(names[i], QString(), 20);
        gainGrid->addWidget(new QLabel(captions[i]), i, 0);
        gainGrid->addWidget(textBoxColorGain[i], i, 1);
    }
    auto* setColorGain = NewButton("buttonSetColorGain", "Set Color Gain");
    gainGrid->addWidget(setColorGain, 4, 0, 1, 2);

    auto* grid = new QGridLayout(page);
    grid->addWidget(checkBoxShutterOpen, 0, 0, 1, 2);
    grid->addWidget(checkBoxTestPattern, 1, 0, 1, 2);
    grid->addWidget(checkBoxHDR, 2, 0);
    grid->addWidget(textBoxHDRLevel, 2, 1);
    grid->addWidget(checkBox10Bit, 3, 0, 1, 2);
    grid->addWidget(gains, 0, 2, 5, 1);
    grid->setRowStretch(4, 1);

    // The Q40 boxes use clicked, which only the user fires, so setChecked from _ShowHeld or
    // ShowHdr cannot send. 10 Bit uses toggled, which is why _ShowHeld blocks it.
    connect(checkBoxShutterOpen, &QCheckBox::clicked, this, [this](bool checked) {
        m_rSent.Send(m_pCamDevice, ECamProperty::ShutterOpen, checked ? 1 : 0);
    });
    connect(checkBoxTestPattern, &QCheckBox::clicked, this, [this](bool checked) {
        // A ticked Test Pattern sends 2, not 1.
        m_rSent.Send(m_pCamDevice, ECamProperty::TestPattern, checked ? 2 : 0);
    });
    connect(checkBoxHDR, &QCheckBox::clicked, this, [this](bool checked) { _HdrClicked(checked); });
    OnEnterReleased(textBoxHDRLevel, [this] { _HdrLevelEntered(); });
    connect(checkBox10Bit, &QCheckBox::toggled, this, [this](bool checked) {
        m_rSent.Send(m_pCamDevice, ECamProperty::BitDepth, checked ? 10 : 8);
    });
    connect(setColorGain, &QPushButton::clicked, this, [this] { _SetColorGain(); });
    return page;
}

QWidget* AdvanceWindow::_BuildQ7Q14Page()
{
    QWidget* page = NewPage(this, "tabPageQ7Q14");
    auto* grid = new QGridLayout(page);
    // The sensor boxes go to the int form with the ids 0 to 3.
    const char* const names[4] = {"textBoxOffset", "textBoxADCRange", "textBoxVramp1",
                                  "textBoxVramp2"};
    const char* const captions[4] = {"Offset", "ADC Range", "Vramp1", "Vramp2"};
    for (int id = 0; id < 4; ++id) {
        QLineEdit* box = NewBox(names[id], "0");
        grid->addWidget(new QLabel(captions[id]), id, 0);
        grid->addWidget(box, id, 1);
        // Each released key in a sensor box sends the whole box again, using its row number as the
        // property id.
        OnKeyRelease(box, [this, box, id](int) { _SensorBoxReleased(box, id); });
    }
    comboBoxAnalogGain = NewList(nullptr, "comboBoxAnalogGain", {"1x", "2x", "3x", "4x"});
    checkBoxDivideBy3 = NewCheckBox("checkBoxDivideBy3", "Divide by 3");
    checkBoxHighSpeedMode = NewCheckBox("checkBoxHighSpeedMode", "High speed mode");
    checkBoxHighSpeedMode->setEnabled(false);
    checkBoxHighSpeedMode->hide();
    grid->addWidget(new QLabel("Analog Gain"), 0, 2);
    grid->addWidget(comboBoxAnalogGain, 0, 3);
    grid->addWidget(checkBoxDivideBy3, 1, 2, 1, 2);
    grid->addWidget(checkBoxHighSpeedMode, 2, 2, 1, 2);
    grid->setRowStretch(4, 1);

    // Both the gain list and the Divide by 3 box send the combined value.
    connect(comboBoxAnalogGain, &QComboBox::currentIndexChanged, this,
            [this] { _SendAnalogGain(); });
    connect(checkBoxDivideBy3, &QCheckBox::toggled, this, [this] { _SendAnalogGain(); });
    connect(checkBoxHighSpeedMode, &QCheckBox::toggled, this,
            [this](bool checked) { _HighSpeedModeChanged(checked); });
    return page;
}

QWidget* AdvanceWindow::_BuildDenoisePage()
{
    QWidget* page = NewPage(this, "tabPageDenoise");
    comboBoxDenoise = NewList(nullptr, "comboBoxDenoise",
                              {"None", "Gauss", "Median3", "Median5", "Bilateral_Pre",
                               "Bilateral_Post", "Bilateral_PrePost"});
    // The bar positions are thousandths, so sigma R can be 0.001 to 1.0 and sigma S 0.001 to 2.0.
    trackBarSigmaR = NewTrackBar("trackBarSigmaR", "Sigma R (edges)", 1, 1000, 10);
    labelSigmaR = NewLabel("labelSigmaR", QString());
    trackBarSigmaS = NewTrackBar("trackBarSigmaS", "Sigma S (Blur)", 1, 2000, 500);
    labelSigmaS = NewLabel("labelSigmaS", QString());

    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("Denoise"), 0, 0);
    grid->addWidget(comboBoxDenoise, 0, 1);
    grid->addWidget(trackBarSigmaR, 1, 0, 1, 2);
    grid->addWidget(labelSigmaR, 1, 2);
    grid->addWidget(trackBarSigmaS, 2, 0, 1, 2);
    grid->addWidget(labelSigmaS, 2, 2);
    grid->setRowStretch(3, 1);

    connect(comboBoxDenoise, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        m_rSent.Send(m_pCamDevice, ECamProperty::DenoiseMode, index);
        // Emitted after the send whatever the camera answered.
        emit DenoiseModeSent(index);
    });
    for (const auto& [bar, id] : {std::pair{trackBarSigmaR, ECamProperty::DenoiseSigmaR},
                                  std::pair{trackBarSigmaS, ECamProperty::DenoiseSigmaS}}) {
        connect(bar, &CKelvaneTrackBar::ValueChanged, this, [this, id](int value) {
            // Every movement sends value / 1000; for example, position 250 sends 0.25.
            m_rSent.Send(m_pCamDevice, id, value / 1000.0);
            _ShowSigmas();
        });
    }
    return page;
}

QWidget* AdvanceWindow::_BuildRoiPage()
{
    QWidget* page = NewPage(this, "tabPageROI");
    // Five characters are enough for the sizes and starts offered; the defaults are the whole
    // sensor, 7716 x 5360 from 0, 0.
    textBoxStartX = NewBox("textBoxStartX", "0", 5);
    textBoxStartY = NewBox("textBoxStartY", "0", 5);
    textBoxSizeX = NewBox("textBoxSizeX", "7716", 5);
    textBoxSizeY = NewBox("textBoxSizeY", "5360", 5);
    textBoxSizeX->setToolTip("Horizontal size must be a multible of 12 times binning factor and "
                             "must be greater or equal to 256.");
    textBoxStartX->setToolTip(
        "Horizontal start point can't be higher than 7448 and must be a multiple of 4.");
    textBoxSizeY->setToolTip("Horizontal size must be a multible of 4 times binning factor and "
                             "must be greater or equal to 152.");
    textBoxStartY->setToolTip(
        "Horizontal start point can't be higher than 5208 and must be a multiple of 4.");
    textBoxSizeX->setCompleter(new QCompleter(
        QStringList{"7716", "7680", "3840", "1920", "1280", "600", "264"}, textBoxSizeX));
    textBoxSizeY->setCompleter(new QCompleter(
        QStringList{"5360", "4320", "3240", "2160", "1620", "1080", "720", "400", "152"},
        textBoxSizeY));
    // CheckRegion and ParseRegionRequest read the binning as text through currentText, not as an
    // index.
    comboBoxBinningX = NewList(nullptr, "comboBoxBinningX", {"0", "2", "4", "8"});
    comboBoxBinningY = NewList(nullptr, "comboBoxBinningY", {"0", "2", "4", "8"});
    labelOutputX = NewLabel("labelOutputX", "0");
    labelOutputY = NewLabel("labelOutputY", "0");
    buttonSetROI = NewButton("buttonSetROI", "Set Resolution/ROI");

    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("x"), 0, 1);
    grid->addWidget(new QLabel("y"), 0, 2);
    grid->addWidget(new QLabel("ROI start"), 1, 0);
    grid->addWidget(textBoxStartX, 1, 1);
    grid->addWidget(textBoxStartY, 1, 2);
    grid->addWidget(new QLabel("Image Size"), 2, 0);
    grid->addWidget(textBoxSizeX, 2, 1);
    grid->addWidget(textBoxSizeY, 2, 2);
    grid->addWidget(new QLabel("Binning"), 3, 0);
    grid->addWidget(comboBoxBinningX, 3, 1);
    grid->addWidget(comboBoxBinningY, 3, 2);
    grid->addWidget(new QLabel("Output Size:"), 4, 0);
    grid->addWidget(labelOutputX, 4, 1);
    grid->addWidget(labelOutputY, 4, 2);
    grid->addWidget(buttonSetROI, 5, 0, 1, 3);
    grid->setRowStretch(6, 1);

    // Any edit or binning change checks the region again, and only an acceptable region enables
    // the set button.
    for (QLineEdit* box : {textBoxStartX, textBoxStartY, textBoxSizeX, textBoxSizeY})
        connect(box, &QLineEdit::textChanged, this, [this] { _CheckRegion(); });
    for (QComboBox* box : {comboBoxBinningX, comboBoxBinningY})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { _CheckRegion(); });
    // The button only checks the request and emits it; this window writes no region itself.
    connect(buttonSetROI, &QPushButton::clicked, this, [this] { _SetRegion(); });
    return page;
}

QWidget* AdvanceWindow::_BuildOisPage()
{
    QWidget* page = NewPage(this, "tabPageOIS");
    comboBoxOISMode =
        NewList(nullptr, "comboBoxOISMode",
                {"ON with still mode w/o Pan-tilt", "ON with movie mode w/o Pan-tilt",
                 "ON with movie mode /w Pan-tilt", "ON with center servo", "ON Circle mode",
                 "OFF"});
    auto* pad = new COisPad;
    pad->setObjectName("panelOIS");
    textBoxOISX = NewBox("textBoxOISX", "0", 3);
    textBoxOISY = NewBox("textBoxOISY", "0", 3);
    auto* position = new QGroupBox("Current Position");
    auto* positionGrid = new QGridLayout(position);
    positionGrid->addWidget(new QLabel("X"), 0, 0);
    positionGrid->addWidget(textBoxOISX, 0, 1);
    positionGrid->addWidget(new QLabel("Y"), 1, 0);
    positionGrid->addWidget(textBoxOISY, 1, 1);

    auto* grid = new QGridLayout(page);
    grid->addWidget(comboBoxOISMode, 0, 0, 1, 2);
    grid->addWidget(pad, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(position, 1, 1, Qt::AlignTop);

    connect(comboBoxOISMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Row 0 is mode 1, so OFF, the sixth row, sends 6.
        if (index >= 0)
            m_rSent.Send(m_pCamDevice, ECamProperty::OISMode, index + 1);
    });
    // A move only updates the boxes and sends while the left button is held and the point is in
    // range. A press always shows the position and sends only with the left button.
    connect(pad, &COisPad::MouseMoved, this,
            [this](int x, int y, bool leftHeld) { _PadMouse(x, y, leftHeld, true); });
    connect(pad, &COisPad::MousePressed, this,
            [this](int x, int y, bool left) { _PadMouse(x, y, left, false); });
    for (QLineEdit* box : {textBoxOISX, textBoxOISY}) {
        // Each box turns red outside -kPadHalf to kPadHalf; nothing is sent until Enter.
        connect(box, &QLineEdit::textChanged, this, [box](const QString& text) {
            int value = 0;
            SetRed(box, !GetNumberInLimits(text.toStdString(), &value, -kPadHalf, kPadHalf));
        });
    }
    // Enter in one box sends both positions and moves focus to the other box.
    OnEnterReleased(textBoxOISX, [this] { _OisBoxEntered(textBoxOISY); });
    OnEnterReleased(textBoxOISY, [this] { _OisBoxEntered(textBoxOISX); });
    return page;
}

QWidget* AdvanceWindow::_BuildFileExportPage()
{
    QWidget* page = NewPage(this, "tabPageFileExport");
    comboBoxFileType =
        NewList(nullptr, "comboBoxFileType",
                {"Bitmap (*.bmp)", "JPEG (*.jpg)", "PNG (*.png)", "JPEG 2000 (*.j2k)"});
    textBoxFilePrefix = NewBox("textBoxFilePrefix", QString());
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("File Type "), 0, 0);
    grid->addWidget(comboBoxFileType, 0, 1);
    grid->addWidget(new QLabel("File Prefix "), 1, 0);
    grid->addWidget(textBoxFilePrefix, 1, 1);
    grid->setRowStretch(2, 1);

    // The rows follow EExportFileType from Bmp to J2k, which SetFileExportFormat relies on when it
    // selects a row by type.
    connect(comboBoxFileType, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            _StoreExportType(static_cast<EExportFileType::ID>(index));
    });
    connect(textBoxFilePrefix, &QLineEdit::textChanged, this,
            [this](const QString& text) { _PrefixChanged(text); });
    return page;
}

void AdvanceWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a window being restored. Only a
    // show the program asks for reads the colour gains again.
    if (event->spontaneous())
        return;
    Console::Write("focus on tabControlVt\n");
    _ReadColorGains();
}

void AdvanceWindow::SetFileExportFormat(EExportFileType::ID type)
{
    // The type is stored first, so the combo's handler finds it unchanged and
    // ExportSettingsChanged fires at most once. A type outside Bmp to J2k is stored and emitted
    // but selects no row.
    _StoreExportType(type);
    if (type >= EExportFileType::Bmp && type <= EExportFileType::J2k)
        comboBoxFileType->setCurrentIndex(type);
}

EExportFileType::ID AdvanceWindow::GetFileExportFormat() const
{
    return m_eExportFileType;
}

void AdvanceWindow::SetFileExportPrefix(const QString& prefix)
{
    // Goes through textChanged, so a prefix given here is checked by _PrefixChanged just like a
    // typed one.
    textBoxFilePrefix->setText(prefix);
}

QString AdvanceWindow::GetFileExportPrefix() const
{
    return textBoxFilePrefix->text();
}

// Always true; the values are passed to the bar without any check here.
bool AdvanceWindow::SetGainLimits(int minimum, int maximum)
{
    trackBarGain->setRange(minimum, maximum);
    return true;
}

int AdvanceWindow::GetHDR() const
{
    return m_iHDR;
}

void AdvanceWindow::SetHDR(int level)
{
    // Keeps the level and the box in step without emitting; _KeepHdrLevel emits when the level
    // changes.
    m_iHDR = level;
    textBoxHDRLevel->setText(QString::number(level));
}

void AdvanceWindow::_KeepHdrLevel(int level)
{
    // Compared before SetHDR overwrites m_iHDR, so HdrLevelChanged fires only for a new level.
    const bool changed = level != m_iHDR;
    SetHDR(level);
    if (changed)
        emit HdrLevelChanged(level);
}

void AdvanceWindow::ShowHdr(bool on)
{
    // Blocked so that showing the state does not run _HdrClicked and send again.
    const QSignalBlocker quiet(checkBoxHDR);
    checkBoxHDR->setChecked(on);
    SetHDR(m_iHDR); // drops a level typed and not sent
}

int AdvanceWindow::GetDenoiseMode() const
{
    return comboBoxDenoise->currentIndex();
}

void AdvanceWindow::ShowDenoiseMode(int mode)
{
    // Blocked so that showing the mode neither sends it nor emits DenoiseModeSent.
    const QSignalBlocker quiet(comboBoxDenoise);
    comboBoxDenoise->setCurrentIndex(mode);
}

void AdvanceWindow::_StoreExportType(EExportFileType::ID type)
{
    // An unchanged type emits nothing.
    if (type == m_eExportFileType)
        return;
    m_eExportFileType = type;
    _EmitExportSettings();
}

void AdvanceWindow::_PrefixChanged(const QString& text)
{
    // A null problem means the prefix is accepted.
    const char* problem = ExportPrefixProblem(text.toStdString());
    if (problem == nullptr) {
        m_sFileExportPrefix = text;
        _EmitExportSettings();
        return;
    }
    // A prefix that would name files outside the capture folder or hidden ones is refused: the
    // box shows the last one taken again.
    {
        // Blocked so that putting the old prefix back does not run _PrefixChanged again.
        const QSignalBlocker blocker(textBoxFilePrefix);
        textBoxFilePrefix->setText(m_sFileExportPrefix);
    }
    CGuitility::OpenErrorWindow(problem, "FormatException", EIcon::Error);
}

void AdvanceWindow::_EmitExportSettings()
{
    // Uses the box text, which at this point is the prefix just accepted.
    emit ExportSettingsChanged({m_eExportFileType, Text(textBoxFilePrefix)});
}

void AdvanceWindow::_SendBurstCount()
{
    int count = 0;
    // A bad count is reported and nothing is sent; the box keeps the text the user typed.
    if (!ReadUIntBox(textBoxBurstCount, kBurstTexts, &count))
        return;
    m_rSent.Send(m_pCamDevice, ECamProperty::BurstCount,
                 checkBoxBurstMode->isChecked() ? count : 0);
}

void AdvanceWindow::_Devignetting()
{
    if (m_pCamDevice == nullptr)
        return;
    // The status from the white image capture is turned into a message and shown in a box.
    CGuitility::OpenErrorWindow(DevignettingMessage(m_pCamDevice->CaptureWhiteImage()));
}

void AdvanceWindow::_WhiteBalance()
{
    if (m_pCamDevice == nullptr)
        return;
    if (m_pCamDevice->DoWhiteBalance())
        CGuitility::OpenErrorWindow("White image done.", QString(), EIcon::Information);
    else
        CGuitility::OpenErrorWindow("White image failed.", QString(), EIcon::Error);
}

void AdvanceWindow::_HdrClicked(bool checked)
{
    int level = 0;
    // Unticking sends level 0, which turns HDR off. Ticking reads the box first, and a bad box
    // clears the tick again without sending anything.
    if (checked && !_ReadHdrLevel(&level)) {
        ShowHdr(false); // cleared, as before the click
        return;
    }
    _SendHdrLevel(level);
}

void AdvanceWindow::_HdrLevelEntered()
{
    int level = 0;
    if (!_ReadHdrLevel(&level))
        return;
    // With HDR on, a level entered is sent at once.
    if (checkBoxHDR->isChecked())
        return _SendHdrLevel(level);
    // Taken for the next "on"; 0 is no level to turn HDR on with.
    _KeepHdrLevel(level != 0 ? level : m_iHDR);
}

bool AdvanceWindow::_ReadHdrLevel(int* level)
{
    if (ReadUIntBox(textBoxHDRLevel, kHdrTexts, level, kMaxHdrLevel))
        return true;
    // Puts the kept level back in the box, replacing the text that could not be read.
    SetHDR(m_iHDR);
    return false;
}

void AdvanceWindow::_SendHdrLevel(int level)
{
    m_rSent.Send(m_pCamDevice, ECamProperty::HDRLevel, level);
    // Level 0 turns HDR off: the box shows the level the next "on" sends.
    _KeepHdrLevel(level != 0 ? level : m_iHDR);
    emit HdrLevelSent(level);
}

void AdvanceWindow::_SetColorGain()
{
    const QLocale locale;
    // All four boxes are read before anything is sent, so one bad box means no gain is sent.
    double gains[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool parsed = false;
        gains[i] = locale.toDouble(textBoxColorGain[i]->text(), &parsed);
        if (!parsed) {
            CGuitility::OpenErrorWindow("Unable to parse number!");
            return;
        }
    }
    bool allSet = true;
    for (int i = 0; i < 4; ++i)
        allSet = m_rSent.Send(m_pCamDevice, kColorGainIds[i], gains[i]) && allSet;
    if (!allSet)
        CGuitility::OpenErrorWindow("One or more values could not be set!");
}

void AdvanceWindow::_ReadColorGains()
{
    // A window without a camera shows 0 in each box.
    for (int i = 0; i < 4; ++i)
        textBoxColorGain[i]->setText(NumberText(ReadDouble(m_pCamDevice, kColorGainIds[i])));
}

void AdvanceWindow::_SensorBoxReleased(QLineEdit* box, int id)
{
    int value = 0;
    // A bad box turns red and sends nothing; a good one turns black again before it is sent.
    if (ParseUInt32ForInt(Text(box), &value) != EParse::Ok) {
        SetRed(box, true);
        CGuitility::OpenErrorWindow("Check your input.", "Invalid Input", EIcon::Error);
        return;
    }
    SetRed(box, false);
    // The row number 0 to 3 is used directly as the property id.
    if (!m_rSent.Send(m_pCamDevice, static_cast<ECamProperty::ID>(id), value))
        CGuitility::OpenErrorWindow("No such property.", "Invalid Property", EIcon::Error);
}

void AdvanceWindow::_SendAnalogGain()
{
    // For example, "3x" with Divide by 3 sends 1.0, and "2x" with it sends about 0.667.
    double gain = comboBoxAnalogGain->currentIndex() + 1;
    if (checkBoxDivideBy3->isChecked())
        gain /= 3.0;
    m_rSent.Send(m_pCamDevice, ECamProperty::GainLevel, gain);
}

void AdvanceWindow::_HighSpeedModeChanged(bool checked)
{
    if (!m_rSent.Send(m_pCamDevice, ECamProperty::HighSpeedMode, checked ? 1 : 0))
        CGuitility::OpenErrorWindow("Unable to switch mode.", "Exception", EIcon::Error);
    // Both updates are emitted even when the switch fails.
    emit CustomUpdated(EUpdateProperty::UpdateFramerate);
    emit CustomUpdated(EUpdateProperty::UpdateExposure);
}

void AdvanceWindow::_CheckRegion()
{
    const SRegionCheck check =
        CheckRegion({Text(textBoxStartX), Text(textBoxStartY), Text(textBoxSizeX),
                     Text(textBoxSizeY), comboBoxBinningX->currentText().toStdString(),
                     comboBoxBinningY->currentText().toStdString()});
    SetRed(textBoxStartX, check.red.startX);
    SetRed(textBoxStartY, check.red.startY);
    SetRed(textBoxSizeX, check.red.sizeX);
    SetRed(textBoxSizeY, check.red.sizeY);
    // The output size is only replaced when the boxes parse; otherwise the old numbers stay but
    // still turn red or black.
    if (check.parsed) {
        labelOutputX->setText(QString::number(check.outputX));
        labelOutputY->setText(QString::number(check.outputY));
    }
    SetRed(labelOutputX, !check.xValid);
    SetRed(labelOutputY, !check.yValid);
    buttonSetROI->setEnabled(check.ButtonEnabled());
}

void AdvanceWindow::_SetRegion()
{
    SRegionBoxes red;
    const std::optional<SRegion> request =
        ParseRegionRequest({Text(textBoxStartX), Text(textBoxStartY), Text(textBoxSizeX),
                            Text(textBoxSizeY), comboBoxBinningX->currentText().toStdString(),
                            comboBoxBinningY->currentText().toStdString()},
                           &red);
    SetRed(textBoxStartX, red.startX);
    SetRed(textBoxStartY, red.startY);
    SetRed(textBoxSizeX, red.sizeX);
    SetRed(textBoxSizeY, red.sizeY);
    // The boxes are coloured first, so a refused request still shows which box is wrong.
    if (!request || m_pCamDevice == nullptr)
        return;
    // A failed read gives 0 and counts as a stopped stream.
    if (ReadInt(m_pCamDevice, ECamProperty::StreamRunning) != 0) {
        CGuitility::OpenErrorWindow("Please stop the camera before you stop the stream.",
                                    "Camera running", EIcon::Warning);
        return;
    }
    // Receivers of RegionRequested write the region; this window only checks it.
    emit RegionRequested(*request);
}

void AdvanceWindow::_PadMouse(int mouseX, int mouseY, bool send, bool onlyInRange)
{
    // PadPosition turns the mouse point into an OIS position, and InRange says whether the camera
    // can take it.
    const SPadPosition position = PadPosition(mouseX, mouseY);
    if (onlyInRange && !position.InRange())
        return;
    textBoxOISX->setText(QString::number(position.x));
    textBoxOISY->setText(QString::number(position.y));
    // The boxes' textChanged handlers colour them even when nothing is sent.
    if (send)
        _SendOisPosition(position.x, position.y);
}

void AdvanceWindow::_OisBoxEntered(QLineEdit* next)
{
    SPadPosition position;
    if (ParseInt32(Text(textBoxOISX), &position.x) != EParse::Ok ||
        ParseInt32(Text(textBoxOISY), &position.y) != EParse::Ok) {
        // A box that cannot be parsed turns X red and sends nothing.
        SetRed(textBoxOISX, true);
        return;
    }
    // Out of range sends nothing; textChanged has already turned the box red.
    if (!position.InRange())
        return;
    _SendOisPosition(position.x, position.y);
    next->setFocus();
}

void AdvanceWindow::_SendOisPosition(int x, int y)
{
    // x and y go out together in one two-int write.
    m_rSent.Send(m_pCamDevice, ECamProperty::OISPosition, x, y);
}

} // namespace Vt::KelvaneView
