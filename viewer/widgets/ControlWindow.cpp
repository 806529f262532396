/*
 * The viewer's control window. It builds its controls disabled, then at load starts the camera
 * driver behind the splash, lists every discovered camera by serial number and switches to one
 * through the camera list. A switch opens the camera, registers the image callback, writes the
 * model's start values, sets up the live ViewerWindow and its display worker with the camera API's
 * GL handles, and enables the controls the camera reports it can use. The stream buttons drive a
 * small acquisition-state table, and a one-second timer feeds the status line and the live
 * window's rates. Closing saves the geometry and settings, then releases the display worker, the
 * advanced window, the device and the driver in that order.
 */
#include "ControlWindow.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "AdvanceWindow.h"
#include "CExportWorker.h"
#include "CFirmwareUpdateDialog.h"
#include "CGuitility.h"
#include "CKelvaneTrackBar.h"
#include "CSplash.h"
#include "ExposureText.h"
#include "FormControls.h"
#include "ViewerConsole.h"
#include "ViewerWindow.h"
#include "Vt/Kelvane/EImageFormat.h"
#include "Vt/Kelvane/IDriver2.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {

using namespace Kelvane;

// Lets the static image callback reach this window's live window; the destructor clears it only
// while it still names this window.
std::atomic<ControlWindow*> ControlWindow::datForm{nullptr};

namespace {

constexpr int kStartX = 50;
constexpr int kStartY = 50;
// Room the window manager takes beside a caption: the window's icon and its three buttons.
constexpr int kCaptionFrame = 120;
// Between the control window and the live window placed beside it, frames included.
constexpr int kWindowGap = 16;
constexpr int kTrackBarDelay = 80;
// kStartExposure is written to the device directly; kStartSliderExposure is the value the exposure
// track bar is moved to through its converter.
constexpr double kStartExposure = 0.033333;
constexpr double kStartSliderExposure = 0.033333333;

// Empty until SetFolderPicker sets it; while empty, the capture folder is chosen with a file
// dialog.
ControlWindow::FolderPicker g_xFolderPicker; // user-interface thread only

// The pictures of the buttons: drawn here from the style's standard icons or as a short text.
struct SImage
{
    const char* name;
    QStyle::StandardPixmap standard; // used unless text is set
    const char* text;
};
// Searched by name in ImageIcon; a name that is not listed gives an empty icon.
constexpr SImage kImages[] = {
    {"action_play.ico", QStyle::SP_MediaPlay, nullptr},
    {"action_pause.ico", QStyle::SP_MediaPause, nullptr},
    {"action_goto_next.ico", QStyle::SP_MediaSkipForward, nullptr},
    {"action_stop.ico", QStyle::SP_MediaStop, nullptr},
    {"camera-save.ico", QStyle::SP_DialogSaveButton, nullptr},
    {"camera-picture.ico", QStyle::SP_CustomBase, "WB"},
    {"HDR_Off.png", QStyle::SP_CustomBase, "hdr"},
    {"HDR.png", QStyle::SP_CustomBase, "HDR"},
    {"Macro_symbol.png", QStyle::SP_CustomBase, "M"},
    {"Infinity_symbol.png", QStyle::SP_CustomBase, "\u221E"},
};

// Entries without text take the style's standard icon; text entries are drawn bold into a
// transparent 32x32 pixmap, at 12 pixels when longer than two bytes, else 16. The infinity sign is
// three UTF-8 bytes, so it gets 12 pixels although it is one character.
QIcon ImageIcon(const QStyle& style, const char* name)
{
    for (const SImage& image : kImages) {
        if (std::strcmp(image.name, name) != 0)
            continue;
        if (image.text == nullptr)
            return style.standardIcon(image.standard);
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(std::strlen(image.text) > 2 ? 12 : 16);
        painter.setFont(font);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromUtf8(image.text));
        return QIcon(pixmap);
    }
    return {};
}

// The geometry of each screen, passed to the settings readers to check stored window places
// against.
std::vector<SRect> ScreenRects()
{
    std::vector<SRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        screens.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    return screens;
}

QString PicturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

} // namespace

ControlWindow::ControlWindow(QWidget* parent)
    : QMainWindow(parent), m_pxFirmwareUpdate(std::make_unique<CFirmwareUpdateDialog>()),
      m_pxExportWorker(std::make_unique<CExportWorker>())
{
    // Published at once, so the image callback can find this window as soon as a camera delivers.
    datForm = this;
    setWindowTitle(QString("Veltano GmbH - Vistra") + " " + kBuildDate + "V" + kViewerVersion);
    move(kStartX, kStartY);
    _BuildForm();
    _BuildMenus();
    // A fixed size from the contents: wide enough for the controls and for the whole caption
    // in the title bar, as high as the controls need.
    QFont captionFont = font();
    captionFont.setBold(true);
    const int captionWidth =
        QFontMetrics(captionFont).horizontalAdvance(windowTitle()) + kCaptionFrame;
    // sizeHint is read after _BuildForm and _BuildMenus, so it includes the menu bar and the
    // status bar. Example: a bold title 500 pixels wide needs 620, so a form hint 560 wide is
    // widened to 620.
    setFixedSize(std::max(sizeHint().width(), captionWidth), sizeHint().height());
    _ConnectHandlers();
    // Runs after setFixedSize, so the start rectangle passed to the settings reader has the final
    // size.
    _ReadSettings();
}

ControlWindow::~ControlWindow()
{
    // The export thread may still wait for the viewer window's picture.
    m_pxExportWorker.reset();
    // The camera is handed back before the viewer window goes, because _ReleaseCamera first stops
    // that window's display worker.
    _ReleaseCamera();
    m_xRawForm.reset();
    // Clears datForm only while it still holds this window; the compare-exchange leaves any other
    // registered window in place.
    ControlWindow* self = this;
    datForm.compare_exchange_strong(self, nullptr);
}

// ---- Form ----

void ControlWindow::_SetImage(QAbstractButton* button, const char* image)
{
    // The picture's name is kept as a property beside the icon, so it can be read back from the
    // button.
    button->setProperty("image", QString(image));
    button->setIcon(ImageIcon(*button->style(), image));
}

QToolButton* ControlWindow::_MakeButton(const char* name, const char* image, const char* toolTip)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIconSize(QSize(32, 32));
    button->setToolTip(toolTip);
    _SetImage(button, image);
    return button;
}

namespace {

// Sets a track bar's start state without reporting it.
void InitTrackBar(CKelvaneTrackBar* trackBar, const char* name, const char* toolTip, int minimum,
                  int maximum, int tick, int position, bool linear)
{
    trackBar->setObjectName(name);
    trackBar->setToolTip(toolTip);
    // Signals are blocked around the range and start value only, so the start position reaches no
    // slot.
    trackBar->slider()->blockSignals(true);
    trackBar->setRange(minimum, maximum);
    trackBar->setValue(position);
    trackBar->slider()->blockSignals(false);
    trackBar->setTickInterval(tick);
    trackBar->setDelay(kTrackBarDelay);
    trackBar->setLinear(linear);
}

// Runs move on the track bar so that it reports the position it moves to also when it was there
// already.
void MoveReported(CKelvaneTrackBar* trackBar, const std::function<void()>& move)
{
    {
        // With the slider quiet, the move runs once and the bar is pushed to the opposite end; the
        // second, reported move then changes the value unless the range has one position. Example:
        // exposure 0..2000 already at 2000 with target 2000 goes quietly to 0, then reports 2000.
        const QSignalBlocker quiet(trackBar->slider());
        move();
        const int target = trackBar->value();
        trackBar->setValue(target == trackBar->minimum() ? trackBar->maximum()
                                                         : trackBar->minimum());
    }
    move();
}

// Selects row (-1: none) so that the list reports it also when it was selected already.
void Reselect(QComboBox* list, int row)
{
    {
        const QSignalBlocker quiet(list);
        // Index -1 clears the selection quietly, so the following setCurrentIndex changes the
        // index and emits, unless row is -1 as well.
        list->setCurrentIndex(-1);
    }
    list->setCurrentIndex(row);
}

} // namespace

void ControlWindow::_BuildForm()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);

    auto* cameraGroup = new QGroupBox("Select Camera", central);
    auto* cameraLayout = new QVBoxLayout(cameraGroup);
    comboBoxCameras = NewList(cameraGroup, "comboBoxCameras", {});
    cameraLayout->addWidget(comboBoxCameras);
    layout->addWidget(cameraGroup);

    buttonStream = _MakeButton("buttonStream", "action_play.ico", "Starts the video stream.");
    buttonOnePicture = _MakeButton("buttonOnePicture", "action_goto_next.ico",
                                   "Displays a new frame for each click.");
    buttonStopStream =
        _MakeButton("buttonStopStream", "action_stop.ico", "Stops the video stream.");
    buttonScreenshot = _MakeButton("buttonScreenshot", "camera-save.ico",
                                   "F12 - Writes the current image as file on your HDD.");
    buttonWhiteImage =
        _MakeButton("buttonWhiteImage", "camera-picture.ico", "Capture white image.");
    buttonHDR = _MakeButton("buttonHDR", "HDR_Off.png", kHdrOffTip);
    // The six buttons with the two check boxes beside them.
    auto* buttons = new QHBoxLayout;
    for (QToolButton* button : {buttonStream, buttonOnePicture, buttonStopStream, buttonScreenshot,
                                buttonWhiteImage, buttonHDR})
        buttons->addWidget(button);
    checkBoxExternalTrig = new QCheckBox("External Trigger", central);
    checkBoxExternalTrig->setObjectName("checkBoxExternalTrig");
    checkBoxGlobalShutter = new QCheckBox("Global Shutter", central);
    checkBoxGlobalShutter->setObjectName("checkBoxGlobalShutter");
    auto* checks = new QVBoxLayout;
    checks->setSpacing(0);
    checks->addWidget(checkBoxExternalTrig);
    checks->addWidget(checkBoxGlobalShutter);
    buttons->addSpacing(6);
    buttons->addLayout(checks);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The track bars on the left; beside each slider its text box or value.
    auto* settings = new QGridLayout;
    settings->setColumnStretch(0, 1);
    settings->setHorizontalSpacing(8);
    // Each call appends a row below those already there: the bar, or the layout around it, goes in
    // the stretching column 0, and its value widget sits bottom-left in column 1.
    const auto addRow = [&](QWidget* bar, QLayout* barRow, QWidget* value) {
        const int row = settings->rowCount();
        if (barRow != nullptr)
            settings->addLayout(barRow, row, 0);
        else
            settings->addWidget(bar, row, 0);
        settings->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignBottom);
    };

    cKelvaneTrackBarExposure = new CKelvaneTrackBar("Exposure Time", central);
    InitTrackBar(cKelvaneTrackBarExposure, "cKelvaneTrackBarExposure", "Change exposure time.", 0,
                 2000, 200, 2000, false);
    textBoxExposure = new QLineEdit("33 ms", central);
    textBoxExposure->setObjectName("textBoxExposure");
    addRow(cKelvaneTrackBarExposure, nullptr, textBoxExposure);

    cKelvaneTrackBarFramerate = new CKelvaneTrackBar("Framerate", central);
    InitTrackBar(cKelvaneTrackBarFramerate, "cKelvaneTrackBarFramerate", "Change framerate.", 1, 30,
                 5, 1, true);
    textBoxFPS = new QLineEdit("0 FPS", central);
    textBoxFPS->setObjectName("textBoxFPS");
    textBoxFPS->setMaxLength(15);
    addRow(cKelvaneTrackBarFramerate, nullptr, textBoxFPS);
    // Wide enough for every text the boxes show ("33.306 ms", "0.5 FPS").
    const int boxWidth = textBoxExposure->fontMetrics().horizontalAdvance("000.000 ms") + 16;
    for (QLineEdit* box : {textBoxExposure, textBoxFPS})
        box->setFixedWidth(boxWidth);
    const int boxHeight = textBoxExposure->sizeHint().height(); // the value labels' too

    cKelvaneTrackBarGain = new CKelvaneTrackBar("Gain", central);
    InitTrackBar(cKelvaneTrackBarGain, "cKelvaneTrackBarGain", "", 0, 1535, 128, 1, true);
    labelGain = new QLabel("1", central);
    labelGain->setObjectName("labelGain");
    labelGain->setFixedHeight(boxHeight);
    addRow(cKelvaneTrackBarGain, nullptr, labelGain);

    cKelvaneTrackBarFocus = new CKelvaneTrackBar("Focus Control", central);
    InitTrackBar(cKelvaneTrackBarFocus, "cKelvaneTrackBarFocus", "Change Focus.", 0, 1023, 64, 1,
                 true);
    cKelvaneTrackBarFocus->setRightToLeft(true);
    labelFocus = new QLabel("0", central);
    labelFocus->setObjectName("labelFocus");
    labelFocus->setFixedHeight(boxHeight);
    buttonMacro = _MakeButton("buttonMacro", "Macro_symbol.png", "");
    buttonInfinity = _MakeButton("buttonInfinity", "Infinity_symbol.png", "");
    for (QToolButton* button : {buttonMacro, buttonInfinity}) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(20, 20));
    }
    auto* focus = new QHBoxLayout;
    focus->addWidget(buttonMacro, 0, Qt::AlignBottom);
    focus->addWidget(cKelvaneTrackBarFocus, 1);
    focus->addWidget(buttonInfinity, 0, Qt::AlignBottom);
    // The focus row passes the layout holding the macro button, the bar and the infinity button in
    // place of the bar alone.
    addRow(cKelvaneTrackBarFocus, focus, labelFocus);
    layout->addLayout(settings);

    QStringList denoise;
    for (const SDenoiseEntry& entry : kDenoiseEntries)
        denoise << QString::fromUtf8(entry.text);
    comboBoxDenoise = NewList(central, "comboBoxDenoise", denoise);
    comboBoxDenoise->setToolTip("Choose between different denoise modes.");
    QStringList presets;
    for (const SResolutionPreset& preset : kResolutionPresets)
        presets << QString::fromUtf8(preset.text);
    comboBoxResolution = NewList(central, "comboBoxResolution", presets);
    auto* lists = new QHBoxLayout;
    lists->addWidget(new QLabel("Denoise", central));
    lists->addWidget(comboBoxDenoise);
    lists->addSpacing(8);
    lists->addWidget(new QLabel("Resolution", central));
    lists->addWidget(comboBoxResolution, 1);
    layout->addLayout(lists);
    setCentralWidget(central);

    // Every control starts disabled; Startup, _SetModelStartValues, _EnableByCapability and the
    // acquisition states later enable those that apply.
    for (QWidget* control : std::initializer_list<QWidget*>{
             comboBoxCameras, buttonStream, buttonOnePicture, buttonStopStream, buttonScreenshot,
             checkBoxExternalTrig, checkBoxGlobalShutter, buttonWhiteImage, buttonHDR,
             textBoxExposure, cKelvaneTrackBarExposure, textBoxFPS, cKelvaneTrackBarFramerate,
             cKelvaneTrackBarGain, cKelvaneTrackBarFocus, buttonMacro, buttonInfinity,
             comboBoxDenoise, comboBoxResolution})
        control->setEnabled(false);

    toolStripFPS = new QLabel("FPS: 0", this);
    toolStripFPS->setObjectName("toolStripFPS");
    toolStripFrames = new QLabel("Frames: 0", this);
    toolStripFrames->setObjectName("toolStripFrames");
    // The count the status timer shows as "Lost: ", under the same name from the start.
    toolStripFramesBad = new QLabel("Lost: 0", this);
    toolStripFramesBad->setObjectName("toolStripFramesBad");
    for (QLabel* label : {toolStripFPS, toolStripFrames, toolStripFramesBad})
        statusBar()->addWidget(label, 1);
    statusBar()->setSizeGripEnabled(false);

    timerFPS = new QTimer(this);
    timerFPS->setObjectName("timerFPS");
    timerFPS->setInterval(1000);
}

void ControlWindow::_BuildMenus()
{
    const auto addMenu = [this](const char* name, const char* title) {
        QMenu* menu = menuBar()->addMenu(title);
        menu->setObjectName(name);
        menu->setToolTipsVisible(true);
        // Each menu starts disabled; Startup enables all three only after a camera has been set up
        // without error.
        menu->menuAction()->setEnabled(false);
        return menu;
    };
    const auto addItem = [](QMenu* menu, const char* name, const char* text, const char* toolTip) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        action->setToolTip(toolTip);
        return action;
    };
    fileToolStripMenuItem = addMenu("fileToolStripMenuItem", "File");
    QAction* save = addItem(fileToolStripMenuItem, "saveImageToolStripMenuItem", "Save Image",
                            "Writes the current image as file on your HDD.");
    save->setShortcut(Qt::Key_F12);
    connect(save, &QAction::triggered, this, [this] { DoScreenshot(); });

    configToolStripMenuItem = addMenu("configToolStripMenuItem", "Config");
    connect(addItem(configToolStripMenuItem, "advancedModeToolStripMenuItem", "Advanced Mode",
                    "Change even more settings."),
            &QAction::triggered, this, [this] { advancedModeToolStripMenuItem_Click(); });
    configToolStripMenuItem->addSeparator();
    connect(addItem(configToolStripMenuItem, "selectCaptureFolderToolStripMenuItem",
                    "Select Capture Folder", "Changes the default location to save images."),
            &QAction::triggered, this, [this] { selectCaptureFolderToolStripMenuItem_Click(); });

    helpToolStripMenuItem = addMenu("helpToolStripMenuItem", "Help");
    connect(addItem(helpToolStripMenuItem, "infoToolStripMenuItem", "Info", ""),
            &QAction::triggered, this, [this] { infoToolStripMenuItem_Click(); });
    connect(
        addItem(helpToolStripMenuItem, "updateFirmwareToolStripMenuItem", "Update Firmware", ""),
        &QAction::triggered, this, [this] { updateFirmwareToolStripMenuItem_Click(); });
}

void ControlWindow::_ConnectHandlers()
{
    connect(buttonStream, &QToolButton::clicked, this, [this] { buttonStream_Click(); });
    connect(buttonOnePicture, &QToolButton::clicked, this, [this] { buttonOnePicture_Click(); });
    connect(buttonStopStream, &QToolButton::clicked, this, [this] { buttonStopStream_Click(); });
    connect(buttonScreenshot, &QToolButton::clicked, this, [this] { DoScreenshot(); });
    connect(checkBoxExternalTrig, &QCheckBox::toggled, this,
            [this](bool checked) { checkBoxExternalTrig_CheckedChanged(checked); });
    connect(comboBoxCameras, &QComboBox::currentIndexChanged, this,
            [this] { comboBoxCameras_SelectedIndexChanged(); });
    connect(timerFPS, &QTimer::timeout, this, [this] { timerGlobal_tick(); });
    // The worker's finish re-enables the screenshot button that DoScreenshot disabled.
    connect(m_pxExportWorker.get(), &CExportWorker::Finished, this, [this] { _ExportFinished(); });
    _ConnectSettingHandlers();
}

void ControlWindow::_ReadSettings()
{
    // The key is opened before any read; _SetUpViewerWindow and ControlWindowClosing use the same
    // registry object later.
    m_xRegistry.OpenKey();
    const SStartSettings settings =
        ReadStartSettings(m_xRegistry, ScreenRects(), {kStartX, kStartY, width(), height()},
                          PicturesFolder().toStdString());
    m_sScreenshotFolderPath = settings.captureFolder;
    m_eFileExportFormat = settings.exportSettings.type;
    m_sFileExportPrefix = settings.exportSettings.prefix;
    // Only the stored position is applied; the size stays the fixed one from the constructor.
    if (settings.controlGeometry)
        move(settings.controlGeometry->x, settings.controlGeometry->y);
}

// ---- Start-up ----

void ControlWindow::ControlWindow_Load()
{
    // While the flag is set, _Blocking runs driver and device calls on a helper thread, and a
    // failed camera switch goes to _StartupFailed instead of an error box.
    m_bStartupRunning = true;
    Startup();
    m_bStartupRunning = false;
    // The window is shown whatever Startup's outcome; its first showEvent then reports any stored
    // start-up error.
    show();
    activateWindow();
}

bool ControlWindow::_Blocking(const std::function<bool()>& call)
{
    // Outside start-up the call runs directly on the calling thread.
    if (!m_bStartupRunning)
        return call();
    bool result = false;
    QEventLoop loop;
    // The call runs on a helper thread while a local event loop keeps the splash painting and its
    // bar moving. Quit is posted queued, so it takes effect inside exec even when the call returns
    // before exec has started.
    std::thread helper([&] {
        result = call();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // User input is held back, so no click reaches the window while the call runs.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop ends only after the helper's last step has been posted, and result is read only
    // after the join.
    helper.join();
    return result;
}

void ControlWindow::_StartupFailed(EError::ID code)
{
    CSplash::EndSplash();
    // The code is kept for ControlWindowShown, which shows it in a box and closes the window.
    m_xStartupError = code;
    Console::Write(std::string(GetErrorText(code)) + "\n");
}

void ControlWindow::Startup()
{
    CSplash::BeginSplash();
    CSplash::Message("Init camera driver ...");
    m_pCamDriver = CreateDriver();
    IDriver* driver = m_pCamDriver;
    // Each failure returns through _StartupFailed with the driver's last error, leaving every
    // control and menu disabled.
    if (!_Blocking([driver] { return driver->InitDriver(); }))
        return _StartupFailed(driver->GetLastError());
    unsigned count = 0;
    if (!_Blocking([driver, &count] { return driver->DiscoverDevices(&count); }))
        return _StartupFailed(driver->GetLastError());
    CSplash::Message("initialize device ...");
    // With no camera, the stored code is whatever the driver reports last; if that is 0,
    // ControlWindowShown opens no box and the window stays open with its controls disabled.
    if (count == 0) {
        CSplash::EndSplash();
        m_xStartupError = driver->GetLastError();
        Console::Write("No camera\n");
        // The window says it too, in place of the counters.
        for (QLabel* label : {toolStripFPS, toolStripFrames, toolStripFramesBad})
            label->hide();
        statusBar()->showMessage("No camera");
        return;
    }

    std::string lastSerial;
    // Each camera is opened only to read its serial number and is closed again; the map keeps the
    // device under that serial for later switches.
    for (unsigned index = 0; index < count; ++index) {
        // 17 zeroed bytes: the read is limited to 16, so the last byte always ends the text.
        char name[17] = {};
        IDevice* device = driver->GetDevice(int(index));
        // m_pCamDevice follows each device in turn, so after a failure GetDevice names the device
        // that failed.
        m_pCamDevice = device;
        if (device == nullptr)
            return _StartupFailed(driver->GetLastError());
        if (!_Blocking([device] { return device->Open(); }))
            return _StartupFailed(device->GetLastError());
        char* buffer = name;
        device->GetProperty(ECamProperty::SerialNumber, &buffer, 16);
        lastSerial = name; // up to the first zero byte
        // A repeated serial replaces the earlier device in the map, while the list gets a second
        // line with the same text.
        m_mCamDevices[lastSerial] = device;
        device->Close();
        // Adding the first item would select it and switch cameras; the blocker and the reset to
        // -1 keep the list unselected until all are listed.
        const QSignalBlocker quiet(comboBoxCameras);
        comboBoxCameras->addItem(QString::fromLatin1(lastSerial));
        comboBoxCameras->setCurrentIndex(-1);
    }
    // Selecting the last serial switches to that camera, which sets the window up for it.
    CSplash::Message("prepare startup ...");
    comboBoxCameras->setEnabled(true);
    // The list goes from -1 to the last serial's row, so the index change always fires
    // comboBoxCameras_SelectedIndexChanged, which opens and sets up that camera; during start-up a
    // failure there stores its code in m_xStartupError.
    comboBoxCameras->setCurrentIndex(comboBoxCameras->findText(QString::fromLatin1(lastSerial)));
    // After a failed switch, _StartupFailed has already ended the splash; the controls and menus
    // stay disabled and ControlWindowShown reports the code.
    if (m_xStartupError != 0)
        return;

    timerFPS->start();
    // Only these start enabled here; the stop button and the camera-dependent controls follow the
    // capabilities and the acquisition state.
    for (QWidget* control : std::initializer_list<QWidget*>{
             buttonStream, buttonOnePicture, buttonScreenshot, buttonWhiteImage, comboBoxDenoise})
        control->setEnabled(true);
    for (QMenu* menu : {fileToolStripMenuItem, configToolStripMenuItem, helpToolStripMenuItem})
        menu->menuAction()->setEnabled(true);
    CSplash::EndSplash();
}

void ControlWindow::_SetUpCamera()
{
    IDevice* device = GetDevice();
    int type = 0;
    device->GetProperty(ECamProperty::CameraType, &type);
    _SetModelStartValues(type);
    _SetUpViewerWindow();

    int gpu = 0, colour = 0;
    device->GetProperty(ECamProperty::GPUCapable, &gpu);
    device->GetProperty(ECamProperty::IsColor, &colour);
    // Without GPU support frames come raw; with it, colour cameras get RGB and the others
    // processed raw. Example: gpu 1 and colour 0 give RawProc.
    const EImageFormat::ID format = gpu == 0      ? EImageFormat::Raw
                                    : colour == 1 ? EImageFormat::Rgb
                                                  : EImageFormat::RawProc;
    device->SetProperty(ECamProperty::ImageFormat, int(format));

    _EnableByCapability();
    SStartRanges ranges;
    device->GetPropertyRange(ECamProperty::Exposure, &ranges.exposureMin, &ranges.exposureMax);
    device->GetPropertyRange(ECamProperty::FrameRate, &ranges.frameRateMin, &ranges.frameRateMax);
    device->GetPropertyRange(ECamProperty::GainLevel, &ranges.gainMin, &ranges.gainMax);
    // Zeroed first, so the focus limits stay 0..0 where the range read writes nothing.
    m_iFocusMin = m_iFocusMax = 0;
    device->GetPropertyRange(ECamProperty::Focus, &m_iFocusMin, &m_iFocusMax);

    // The lists select their start rows anew, so that the camera gets them even where the
    // previous camera left the same row selected.
    const bool resolutionList = type == kCameraTypeQ40 && m_bChangeableResolution;
    // An opened camera reads out its whole sensor.
    m_xRegion = resolutionList ? std::optional(kWholeSensor) : std::nullopt;
    Reselect(comboBoxResolution, resolutionList ? 0 : -1); // 41MP, applied at once
    _SetStartRanges(ranges);
    _ShowCameraFocus();
    // Medium is found by its text; if the list lacks it, findText gives -1 and the list is left
    // without a selection.
    Reselect(comboBoxDenoise, comboBoxDenoise->findText("Medium"));
    _ShowCameraFrameRate();
}

void ControlWindow::_SetModelStartValues(int type)
{
    IDevice* device = GetDevice();
    const bool q40 = type == kCameraTypeQ40;
    const bool q14OrQ40 = q40 || type == kCameraTypeQ14;
    if (q40) {
        // The shutter and test-pattern values go through m_xSentSettings, which is also told of
        // each opened device; the other start values are set on the device directly.
        m_xSentSettings.Send(device, ECamProperty::ShutterOpen, 1);
        _TurnHdrOff(*device);
        m_xSentSettings.Send(device, ECamProperty::TestPattern, 0);
        device->SetProperty(ECamProperty::Exposure, kStartExposure);
        device->SetProperty(ECamProperty::Focus, 0);
        device->SetProperty(ECamProperty::GlobalShutter, 0);
    } else {
        _ShowHdr(false); // no HDR on the other models: off, and greyed below
    }
    // Only the kCameraTypeQ40 model gets an enabled HDR button and global-shutter box; the
    // kCameraTypeQ14 and kCameraTypeQ40 models get start gain 1 and external trigger.
    buttonHDR->setEnabled(q40);
    if (q14OrQ40)
        device->SetProperty(ECamProperty::GainLevel, 1);
    device->SetProperty(ECamProperty::Exposure, kStartExposure);
    // The boxes show how this camera starts, whatever the previous one had ticked: free-running,
    // without global shutter.
    for (QCheckBox* box : {checkBoxExternalTrig, checkBoxGlobalShutter}) {
        const QSignalBlocker quiet(box);
        box->setChecked(false);
    }
    checkBoxGlobalShutter->setEnabled(q40);
    // _EnableByCapability may still turn this on when the camera reports the external-trigger
    // capability.
    m_bCanExternalTrigger = q14OrQ40;
    checkBoxExternalTrig->setEnabled(m_bCanExternalTrigger);
}

void ControlWindow::_SetUpViewerWindow()
{
    IDevice* device = GetDevice();
    // The live window is created once, sized to the first camera's image; later cameras reuse it.
    if (!m_xRawForm) {
        int width = 0, height = 0;
        device->GetProperty(ECamProperty::ImageWidth, &width);
        device->GetProperty(ECamProperty::ImageHeight, &height);
        m_xRawForm = std::make_unique<ViewerWindow>(width, height, *this, device);
        // Unless stored otherwise: beside this window's start place, so that neither hides the
        // other.
        m_xRawForm->move(kStartX + this->width() + kWindowGap, kStartY);
        if (const std::optional<SViewerGeometry> geometry =
                ReadViewerGeometry(m_xRegistry, ScreenRects())) {
            m_xRawForm->resize(geometry->rect.width, geometry->rect.height);
            m_xRawForm->move(geometry->rect.x, geometry->rect.y);
            m_xRawForm->setWindowState(geometry->maximised ? Qt::WindowMaximized
                                                           : Qt::WindowNoState);
        }
    }
    // The display worker starts anew with this camera's GL handles; on its first pass it sets
    // this camera's transfer mode.
    m_xRawForm->stopPlotPic();

    // The camera API's GL context and display, shared with the display worker.
    void* context = nullptr;
    void* display = nullptr;
    void* sharedContext = nullptr;
    void* sharedDisplay = nullptr;
    device->GetProperty(ECamProperty::GLContext, &context);
    // The handles are taken only when the display-context read succeeds and both values are
    // non-null.
    if (device->GetProperty(ECamProperty::GLDeviceContext, &display)) {
        if (context == nullptr || display == nullptr) {
            Console::Write("unable to receive Kelvane GL Context\n");
        } else {
            // Each property gives the address of a handle; the handle itself is read from that
            // address.
            sharedContext = *static_cast<void**>(context);
            sharedDisplay = *static_cast<void**>(display);
        }
    }
    // Null handles are passed on when a read failed or gave null.
    m_xRawForm->SetSharedHandles(sharedContext, sharedDisplay);

    m_xRawForm->show();
    // The live window takes this window's title, with its build date and version.
    m_xRawForm->setWindowTitle(windowTitle());
    // The worker starts only after the handles are set, so its first pass uses this camera's
    // context.
    m_xRawForm->runPlotPic();
}

void ControlWindow::_EnableByCapability()
{
    IDevice* device = GetDevice();
    // A capability counts only when the read succeeds and gives exactly 1.
    const auto can = [device](ECamProperty::ID id) {
        int value = 0;
        return device->GetProperty(id, &value) && value == 1;
    };
    const bool focus = can(ECamProperty::CanSetFocus);
    for (QWidget* control : std::initializer_list<QWidget*>{cKelvaneTrackBarFocus, buttonInfinity,
                                                            buttonMacro})
        control->setEnabled(focus);
    m_bCanSetFrameRate = can(ECamProperty::CanSetFrameRate);
    cKelvaneTrackBarFramerate->setEnabled(m_bCanSetFrameRate);
    textBoxFPS->setEnabled(m_bCanSetFrameRate);
    const bool exposure = can(ECamProperty::CanSetExposure);
    cKelvaneTrackBarExposure->setEnabled(exposure);
    textBoxExposure->setEnabled(exposure);
    cKelvaneTrackBarGain->setEnabled(can(ECamProperty::CanSetGain));
    // Kept for _SetUpCamera and _ApplyAcquisitionState, which enable the resolution list only for
    // this capability, only while stopped, and offer the preset rows only on the kCameraTypeQ40
    // model.
    m_bChangeableResolution = can(ECamProperty::CanSetResolution);
    comboBoxResolution->setEnabled(m_bChangeableResolution);
    // Besides the model's rule.
    if (can(ECamProperty::CanExternalTrigger))
        m_bCanExternalTrigger = true;
    checkBoxExternalTrig->setEnabled(m_bCanExternalTrigger);
}

void ControlWindow::_SetStartRanges(const SStartRanges& ranges)
{
    // The frame-rate limits are cut to whole numbers, the lower one at least 1: a camera range of
    // 0.5 to 30.7 gives 1..30.
    cKelvaneTrackBarFramerate->setMinimum(_Truncate(std::max(ranges.frameRateMin, 1.0)));
    cKelvaneTrackBarFramerate->setMaximum(_Truncate(ranges.frameRateMax));
    // The frame-rate track bar's value is its position in frames per second; a later range
    // update reads it back as the converted value.
    cKelvaneTrackBarFramerate->SetConverterLimits(cKelvaneTrackBarFramerate->minimum(),
                                                  cKelvaneTrackBarFramerate->maximum());
    {
        // The model's start gain went to the camera; the track bar only shows where it starts,
        // without sending a gain that a camera without gain control would refuse.
        const QSignalBlocker quiet(cKelvaneTrackBarGain->slider());
        cKelvaneTrackBarGain->setMinimum(ranges.gainMin);
        cKelvaneTrackBarGain->setMaximum(ranges.gainMax);
        cKelvaneTrackBarGain->setValue(ranges.gainMin);
    }
    // The label shows the gain range's minimum, where the bar was just placed, not a value read
    // from the camera.
    labelGain->setText(QString::number(cKelvaneTrackBarGain->value()));
    cKelvaneTrackBarExposure->SetConverterLimits(ranges.exposureMin, ranges.exposureMax);
    // Moves the camera chosen gets, also where the previous camera left the same position.
    MoveReported(cKelvaneTrackBarExposure,
                 [this] { cKelvaneTrackBarExposure->SetConverted(kStartSliderExposure); });
    // The frame-rate bar ends at its truncated maximum and reports it, also when the previous
    // camera had left it there.
    MoveReported(cKelvaneTrackBarFramerate, [this, &ranges] {
        cKelvaneTrackBarFramerate->setValue(_Truncate(ranges.frameRateMax));
    });
}

void ControlWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show counts; ControlWindowShown runs from a zero-delay timer, so any error
    // box opens after the window has appeared.
    if (m_bShownOnce)
        return;
    m_bShownOnce = true;
    QTimer::singleShot(0, this, [this] { ControlWindowShown(); });
}

void ControlWindow::ControlWindowShown()
{
    if (m_xStartupError == 0)
        return;
    CGuitility::OpenErrorWindow(GetErrorText(m_xStartupError), "Camera Error",
                                CGuitility::EIcon::Error);
    // A failed start-up ends the program with a failure code, after handing the driver back.
    m_iExitCode = 1;
    // Setting m_bClosed first makes the close below skip ControlWindowClosing, so no settings are
    // written after a failed start.
    m_bClosed = true;
    _ReleaseCamera();
    close();
}

// ---- Shutdown ----

void ControlWindow::closeEvent(QCloseEvent* event)
{
    ControlWindowClosing();
    QMainWindow::closeEvent(event);
}

void ControlWindow::CloseHost()
{
    close();
}

void ControlWindow::ControlWindowClosing()
{
    // Runs once: a second close, or the close after a failed start, returns here.
    if (m_bClosed)
        return;
    m_bClosed = true;
    std::optional<SRect> control;
    // A minimised window's geometry is not passed on; the same holds for the live window.
    if (!isMinimized())
        control = SRect{x(), y(), width(), height()};
    std::optional<SViewerGeometry> viewer;
    if (m_xRawForm && !m_xRawForm->isMinimized())
        viewer = SViewerGeometry{
            {m_xRawForm->x(), m_xRawForm->y(), m_xRawForm->width(), m_xRawForm->height()},
            m_xRawForm->isMaximized()};
    WriteShutdownSettings(m_xRegistry, m_sScreenshotFolderPath, GetExportSettings(), control,
                          viewer);
    _ReleaseCamera();
}

void ControlWindow::_ReleaseCamera()
{
    timerFPS->stop();
    // The display worker may draw a texture of the camera API's context: it ends first.
    if (m_xRawForm) {
        m_xRawForm->stopPlotPic();
        m_xRawForm->hide();
    }
    // The other windows hold the camera; they go before it does.
    _CloseAdvanceWindow();
    // Without a driver, as after an earlier release, nothing is handed back.
    if (m_pCamDriver == nullptr)
        return;
    // The exchange takes the device and clears it in one step, so GetDevice and the image path see
    // null from here on.
    IDevice* device = m_pCamDevice.exchange(nullptr);
    if (device != nullptr)
        device->Close();
    m_pCamDriver->ReleaseDevice(device);
    // Cleared before ReleaseDriver, so a repeated call stops at the driver check above.
    m_pCamDriver = nullptr;
    ReleaseDriver();
}

// ---- Camera and acquisition ----

int ControlWindow::_Truncate(double value)
{
    // NaN fails value == value and gives 0; values beyond the int range are clamped, so 3e9 gives
    // 2147483647, and the rest truncate toward zero, so 29.97 gives 29 and -1.5 gives -1.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return int(value);
}

std::string ControlWindow::_DecimalPoint()
{
    // The current locale's decimal separator, used for the frame-rate text in the status line.
    return QLocale().decimalPoint().toStdString();
}

IDevice* ControlWindow::GetDevice()
{
    return m_pCamDevice.load();
}

// Called by the camera API for each frame: it copies the frame into the live window when both
// windows exist, and returns Processed in every case.
EImageStatus::ID ControlWindow::cbImageCallback(void*, unsigned width, unsigned height,
                                                unsigned pixelType, unsigned dataType, void* data)
{
    if (ControlWindow* form = datForm.load())
        if (ViewerWindow* viewer = form->m_xRawForm.get())
            viewer->copyPicture(width, height, pixelType, dataType, data);
    return EImageStatus::Processed;
}

void ControlWindow::_CloseAdvanceWindow()
{
    // Read before the delete, because the guarded pointer is null afterwards.
    const bool wasActive = m_pxAdvanceWindow && m_pxAdvanceWindow->isActiveWindow();
    // At once: the next command must not find a closed window that waits to be destroyed.
    delete m_pxAdvanceWindow;
    // The keyboard comes back here, where the user works, rather than to no window at all: a
    // menu opened while no window is active would close again at once.
    if (wasActive && isVisible())
        activateWindow();
}

void ControlWindow::comboBoxCameras_SelectedIndexChanged()
{
    // The advanced window acts on the camera it was opened for; it goes with that camera.
    _CloseAdvanceWindow();
    // The previous camera closes before the new one opens; choosing the same camera again closes
    // and reopens it.
    if (IDevice* current = GetDevice())
        current->Close();
    const QString text = comboBoxCameras->currentText();
    // Looked up as Latin-1 bytes, the same conversion used when the items were added.
    const auto found = m_mCamDevices.find(text.toLatin1().toStdString());
    if (found == m_mCamDevices.end() || found->second == nullptr)
        return _SwitchFailed("No camera with this serial number was found.");
    IDevice* device = found->second;
    // Set before opening, so GetDevice names the new camera and its last error can be read if the
    // open fails.
    m_pCamDevice = device;
    if (!_Blocking([device] { return device->Open(); }) ||
        !device->RegisterCallback(nullptr, &cbImageCallback)) {
        if (m_bStartupRunning)
            return _StartupFailed(device->GetLastError());
        return _SwitchFailed(GetErrorText(device->GetLastError()));
    }
    m_xSentSettings.Opened(device);
    _SetUpCamera();
}

void ControlWindow::_SwitchFailed(const QString& description)
{
    CGuitility::OpenErrorWindow("Can not parse \"" + comboBoxCameras->currentText() + "\"\n" +
                                    description,
                                "Error parsing serial number!", CGuitility::EIcon::Error);
}

int ControlWindow::_StreamRunning()
{
    int running = 0;
    if (IDevice* device = GetDevice())
        device->GetProperty(ECamProperty::StreamRunning, &running);
    return running;
}

void ControlWindow::_ApplyAcquisitionState(EAcquisition state)
{
    struct SRow
    {
        EAcquisition state;
        bool stream;
        const char* streamImage; // null: unchanged
        bool onePicture;
        bool stop;
        // Camera list, resolution list and external-trigger box, the last two where the camera
        // can use them.
        bool lists;
    };
    // One row per state; a state not in the table changes nothing. Example: Paused keeps the
    // stream button enabled with the play picture, disables single pictures, enables stop and
    // locks the lists.
    static constexpr SRow kRows[] = {
        {EAcquisition::Stopped, true, "action_play.ico", true, false, true},
        {EAcquisition::Streaming, true, "action_pause.ico", false, true, false},
        {EAcquisition::Paused, true, "action_play.ico", false, true, false},
        {EAcquisition::SinglePictures, false, nullptr, true, true, false},
    };
    for (const SRow& row : kRows) {
        if (row.state != state)
            continue;
        buttonStream->setEnabled(row.stream);
        if (row.streamImage != nullptr)
            _SetImage(buttonStream, row.streamImage);
        buttonOnePicture->setEnabled(row.onePicture);
        buttonStopStream->setEnabled(row.stop);
        comboBoxCameras->setEnabled(row.lists);
        // The resolution list and trigger box also need the camera's capability, so a camera
        // without one keeps it disabled in every state.
        comboBoxResolution->setEnabled(row.lists && m_bChangeableResolution);
        checkBoxExternalTrig->setEnabled(row.lists && m_bCanExternalTrigger);
    }
}

void ControlWindow::buttonStream_Click()
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    // A stopped stream starts in the mode the trigger box selects; a running one toggles pause
    // instead.
    if (_StreamRunning() == 0) {
        device->StartStream(checkBoxExternalTrig->isChecked() ? ECamTriggerMode::External
                                                              : ECamTriggerMode::FreeRun);
        _ApplyAcquisitionState(EAcquisition::Streaming);
        timerFPS->start();
        return;
    }
    m_bPaused = !m_bPaused;
    // The pause flag and the camera change together, and the button picture follows: pause shows
    // play, resume shows pause.
    device->PauseStream(m_bPaused);
    _ApplyAcquisitionState(m_bPaused ? EAcquisition::Paused : EAcquisition::Streaming);
}

void ControlWindow::buttonOnePicture_Click()
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    // The single-picture stream starts once; each later click only triggers another frame.
    if (!m_bSinglePicture) {
        device->StartStream(ECamTriggerMode::SoftwareSingle);
        m_bSinglePicture = true;
        _ApplyAcquisitionState(EAcquisition::SinglePictures);
    }
    device->SoftwareTrigger();
}

void ControlWindow::buttonStopStream_Click()
{
    if (IDevice* device = GetDevice())
        device->StopStream();
    // Both flags reset, so the next stream or single-picture click starts afresh instead of
    // toggling pause.
    m_bSinglePicture = false;
    m_bPaused = false;
    _ApplyAcquisitionState(EAcquisition::Stopped);
}

void ControlWindow::checkBoxExternalTrig_CheckedChanged(bool checked)
{
    // While the box is ticked, the frame-rate bar and box are disabled.
    cKelvaneTrackBarFramerate->setEnabled(!checked);
    textBoxFPS->setEnabled(!checked);
}

void ControlWindow::timerGlobal_tick()
{
    // Zeroed so that a missing device shows zeros for every rate and count.
    double camera = 0, received = 0, header = 0, callback = 0;
    int frames = 0, type = 0, running = 0;
    long long lost = 0;
    if (IDevice* device = GetDevice()) {
        device->GetProperty(ECamProperty::FrameRateCamera, &camera);
        device->GetProperty(ECamProperty::FrameRateReceived, &received);
        device->GetProperty(ECamProperty::FrameRateHeader, &header);
        device->GetProperty(ECamProperty::FrameRateCallback, &callback);
        device->GetProperty(ECamProperty::FrameCount, &frames);
        device->GetProperty(ECamProperty::LostFrames, &lost);
        device->GetProperty(ECamProperty::CameraType, &type);
        device->GetProperty(ECamProperty::StreamRunning, &running);
    }
    // Stopped, the camera delivers nothing: its rates would be stale ones, and the counts stay
    // those of the last stream. Paused, the camera still streams: the rates are the camera API's,
    // the callback rate falling to 0 as no frame is delivered.
    if (running == 0)
        camera = received = header = callback = 0.0;
    if (m_xRawForm) {
        m_xRawForm->SetFPS(camera, received, header, callback);
        m_xRawForm->EnableFPSDisplay(type == kCameraTypeQ14, true, true, true);
    }
    toolStripFPS->setText(QString::fromStdString(StatusLineFps(received, _DecimalPoint())));
    // The counts are shown as read, also while stopped, when they are those of the last stream.
    toolStripFrames->setText("Frames: " + QString::number(frames));
    toolStripFramesBad->setText("Lost: " + QString::number(lost));
}

// ---- Menus ----

SExportSettings ControlWindow::GetExportSettings() const
{
    // While the advanced window is open, its fields are the current export settings; otherwise the
    // copy kept from its last change or from the stored settings.
    if (m_pxAdvanceWindow)
        return {m_pxAdvanceWindow->GetFileExportFormat(),
                m_pxAdvanceWindow->GetFileExportPrefix().toStdString()};
    return {m_eFileExportFormat, m_sFileExportPrefix};
}

AdvanceWindow* ControlWindow::GetAdvanceWindow() const
{
    return m_pxAdvanceWindow.data();
}

void ControlWindow::advancedModeToolStripMenuItem_Click()
{
    IDevice* device = GetDevice();
    if (!m_pxAdvanceWindow) {
        int gainMin = 0, gainMax = 0;
        if (device != nullptr)
            device->GetPropertyRange(ECamProperty::GainLevel, &gainMin, &gainMax);
        // The window gets the device, null when no camera is current, and the shared
        // m_xSentSettings.
        m_pxAdvanceWindow = new AdvanceWindow(device, m_xSentSettings);
        // It deletes itself on close; the guarded pointer then reads null and the next click
        // builds a new one.
        m_pxAdvanceWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_pxAdvanceWindow->SetHDR(m_iAdvanceHdrLevel);
        m_pxAdvanceWindow->SetGainLimits(gainMin, gainMax);
        connect(m_pxAdvanceWindow, &AdvanceWindow::CustomUpdated, this,
                [this](EUpdateProperty::ID update) { AdvanceWindow_UpdateSettings(update); });
        connect(m_pxAdvanceWindow, &AdvanceWindow::RegionRequested, this,
                [this](const SRegion& region) { AdvanceWindow_RegionRequested(region); });
        // Kept here: they count after the window is gone.
        connect(m_pxAdvanceWindow, &AdvanceWindow::ExportSettingsChanged, this,
                [this](const SExportSettings& settings) {
                    m_eFileExportFormat = settings.type;
                    m_sFileExportPrefix = settings.prefix;
                });
        connect(m_pxAdvanceWindow, &AdvanceWindow::HdrLevelChanged, this,
                [this](int level) { m_iAdvanceHdrLevel = level; });
        connect(m_pxAdvanceWindow, &AdvanceWindow::HdrLevelSent, this,
                [this](int level) { _ShowHdr(level != 0); });
        connect(m_pxAdvanceWindow, &AdvanceWindow::DenoiseModeSent, this,
                [this](int mode) { _ShowDenoiseMode(mode); });
        m_pxAdvanceWindow->ShowHdr(m_bHDR);
        // Its construction sent its denoise mode.
        _ShowDenoiseMode(m_pxAdvanceWindow->GetDenoiseMode());
    }
    // Each setter reports both values back: hand over a copy taken before.
    const SExportSettings settings{m_eFileExportFormat, m_sFileExportPrefix};
    m_pxAdvanceWindow->SetFileExportFormat(settings.type);
    m_pxAdvanceWindow->SetFileExportPrefix(QString::fromStdString(settings.prefix));
    m_pxAdvanceWindow->show();
    m_pxAdvanceWindow->raise();
    m_pxAdvanceWindow->activateWindow();
}

void ControlWindow::SetFolderPicker(FolderPicker picker)
{
    g_xFolderPicker = std::move(picker);
}

void ControlWindow::selectCaptureFolderToolStripMenuItem_Click()
{
    const QString folder = QString::fromStdString(m_sScreenshotFolderPath);
    // A picker set through SetFolderPicker replaces the file dialog.
    const QString selected = g_xFolderPicker
                                 ? g_xFolderPicker(this, folder)
                                 : QFileDialog::getExistingDirectory(this, QString(), folder);
    // A cancelled choice leaves the folder unchanged; a chosen one is stored with a trailing
    // slash.
    if (!selected.isEmpty())
        m_sScreenshotFolderPath = selected.toStdString() + "/";
}

void ControlWindow::infoToolStripMenuItem_Click()
{
    QString firmware = "N/A";
    // Zero-filled, so the text ends inside the buffer when the read writes fewer than 64 bytes.
    char firmwareText[64] = {};
    char* buffer = firmwareText;
    IDevice* device = GetDevice();
    if (device != nullptr && device->GetProperty(ECamProperty::FirmwareVersion, &buffer, 64))
        firmware = QString::fromLatin1(firmwareText);
    QString api = "N/A";
    // The API version is read only from a driver that also implements IDriver2; otherwise it shows
    // N/A.
    if (auto* driver2 = dynamic_cast<IDriver2*>(m_pCamDriver)) {
        char apiText[64] = {};
        char* apiBuffer = apiText;
        driver2->GetProperty(EDriverProperty::Version, &apiBuffer, 64);
        api = QString::fromLatin1(apiText);
    }
    CGuitility::OpenErrorWindow("Firmware: " + firmware + "\nAPI: " + api +
                                    "\nViewer: " + kViewerVersion,
                                "Version Info", CGuitility::EIcon::Information);
}

void ControlWindow::updateFirmwareToolStripMenuItem_Click()
{
    // The status line rests while the dialog runs: a read it cannot make would leave its code
    // among those of the update.
    const bool ticking = timerFPS->isActive();
    timerFPS->stop();
    // The timer restarts after Run returns, and only when it was running before.
    m_pxFirmwareUpdate->Run(this, GetDevice());
    if (ticking)
        timerFPS->start();
}

void ControlWindow::DoScreenshot()
{
    // Refused while the button is disabled, while an export runs or when no live window exists;
    // the F12 menu item comes here too, so the button's state guards both paths.
    if (!buttonScreenshot->isEnabled() || m_pxExportWorker->IsRunning() || !m_xRawForm)
        return;
    buttonScreenshot->setEnabled(false);
    ViewerWindow* viewer = m_xRawForm.get();
    // The worker gets the folder and export settings of this moment and a call that takes the
    // picture from the live window; the button stays disabled until the worker reports Finished.
    m_pxExportWorker->Start({m_sScreenshotFolderPath, GetExportSettings()},
                            [viewer] { return viewer->takeScreenshot(); });
}

void ControlWindow::_ExportFinished()
{
    buttonScreenshot->setEnabled(true);
}

} // namespace Vt::KelvaneView
