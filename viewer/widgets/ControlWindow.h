#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "CameraRegion.h"
#include "HeldSettings.h"
#include "IViewerHost.h"
#include "RegistrySettings.h"
#include "ViewerTypes.h"
#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/EImageStatus.h"
#include "Vt/Kelvane/IDevice.h"
#include "Vt/Kelvane/IDriver.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;

namespace Vt::KelvaneView {

class AdvanceWindow;
class CExportWorker;
class CFirmwareUpdateDialog;
class CKelvaneTrackBar;
class ViewerWindow;

// The viewer's main window and the owner of the camera connection: it starts the driver and
// lists the cameras, switches between them, starts, pauses and stops the stream or takes single
// pictures, shows the frame rates once a second, carries the camera setting controls and the
// menus (advanced settings, capture folder, image export, version box, firmware update), and
// hands everything back when it closes.
//
// The controls carry their names as object names (comboBoxCameras, buttonStream, ...); the
// buttons keep the name of the picture they show in the dynamic property "image".
class ControlWindow final : public QMainWindow, public IViewerHost
{
    Q_OBJECT

public:
    // Reads the settings and builds the form; nothing of the camera API is called yet.
    explicit ControlWindow(QWidget* parent = nullptr);
    ~ControlWindow() override;
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;

    // The load handler: starts the camera behind the splash, then shows and activates the
    // window. A failed start-up is reported once the window is shown.
    void ControlWindow_Load();

    // The current camera, or null. Any thread.
    Kelvane::IDevice* GetDevice() override;
    // Starts an image export unless the save button is disabled or an export runs.
    void DoScreenshot() override;
    // Closes this window, which ends the program.
    void CloseHost() override;

    // The image callback every camera is registered with (null context): hands the frame to the
    // viewer window of the one control window. On the camera API's processing thread.
    static Kelvane::EImageStatus::ID cbImageCallback(void* context, unsigned width,
                                                     unsigned height, unsigned pixelType,
                                                     unsigned dataType, void* data);

    // Writes seconds into the exposure box in the unit that suits it ("us", "ms", "s", "ks").
    void WriteInExposureBox(double seconds);
    // Re-reads the frame-rate or exposure range after the advanced window or a resolution
    // preset may have changed it, and moves the track bar and the camera into it.
    void AdvanceWindow_UpdateSettings(EUpdateProperty::ID update);

    // The code of the failed start-up step; 0 when start-up succeeded or found no camera.
    Kelvane::EError::ID GetStartupError() const { return m_xStartupError; }
    // The code the program ends with: 1 after a failed start-up was reported, else 0.
    int GetExitCode() const { return m_iExitCode; }
    ViewerWindow* GetViewerWindow() const { return m_xRawForm.get(); }
    // Serial number (Latin-1 bytes) to camera, as start-up found them.
    const std::map<std::string, Kelvane::IDevice*>& GetCamDevices() const { return m_mCamDevices; }
    // The open advanced window, or null.
    AdvanceWindow* GetAdvanceWindow() const;
    const std::string& GetCaptureFolder() const { return m_sScreenshotFolderPath; }
    SExportSettings GetExportSettings() const;

    // Chooses a folder starting at folder; an empty text means cancelled. Tests replace the
    // dialog; an empty picker restores it.
    using FolderPicker = std::function<QString(QWidget* parent, const QString& folder)>;
    static void SetFolderPicker(FolderPicker picker);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class EAcquisition { Stopped, Streaming, Paused, SinglePictures };

    // The ranges of a camera for the track bars (0 where a read fails).
    struct SStartRanges
    {
        double exposureMin = 0.0, exposureMax = 0.0;
        double frameRateMin = 0.0, frameRateMax = 0.0;
        int gainMin = 0, gainMax = 0;
    };

    void _BuildForm();
    void _BuildMenus();
    void _ConnectHandlers();
    void _ConnectSettingHandlers();
    void _ReadSettings();

    // Start-up and its error path; Startup returns when done or when a step failed.
    void Startup();
    void _StartupFailed(Kelvane::EError::ID code);
    // Sets the window up for the current camera, which is open and registered: its start values,
    // the live window, its image format, the controls it can use, their ranges and start
    // positions. Start-up and every camera switch run it.
    void _SetUpCamera();
    void _SetModelStartValues(int type);
    // Creates the live window once; (re)starts its display worker for the current camera.
    void _SetUpViewerWindow();
    void _EnableByCapability();
    void _SetStartRanges(const SStartRanges& ranges);
    // Runs a blocking camera API call; during start-up on a helper thread while this thread
    // keeps the splash moving.
    bool _Blocking(const std::function<bool()>& call);
    void ControlWindowShown();
    void ControlWindowClosing();
    // Stops the display worker, closes the windows that hold the camera, closes and hands back
    // the camera and releases the driver (once).
    void _ReleaseCamera();

    // Acquisition.
    void buttonStream_Click();
    void buttonOnePicture_Click();
    void buttonStopStream_Click();
    void checkBoxExternalTrig_CheckedChanged(bool checked);
    void comboBoxCameras_SelectedIndexChanged();
    // Destroys the advanced window, if one is open; the next command opens one for the current
    // camera.
    void _CloseAdvanceWindow();
    void _SwitchFailed(const QString& description);
    void _ApplyAcquisitionState(EAcquisition state);
    int _StreamRunning();
    void timerGlobal_tick();

    // Menus.
    void advancedModeToolStripMenuItem_Click();
    void selectCaptureFolderToolStripMenuItem_Click();
    void infoToolStripMenuItem_Click();
    void updateFirmwareToolStripMenuItem_Click();
    void _ExportFinished();

    // Camera settings.
    void textBoxExposure_KeyUp();
    void textBoxFPS_KeyUp();
    void cKelvaneTrackBarExposure_ValueChanged();
    void cKelvaneTrackBarExposure_DelayedValueChanged();
    void cKelvaneTrackBarFramerate_ValueChanged(int position);
    void cKelvaneTrackBarFramerate_DelayedValueChanged(int position);
    void cKelvaneTrackBarGain_ValueChanged(int position);
    void cKelvaneTrackBarGain_DelayedValueChanged(int position);
    void cKelvaneTrackBarFocus_ValueChanged(int position);
    void cKelvaneTrackBarFocus_DelayedValueChanged(int position);
    // The camera's focus on the focus track bar and its label, without sending it again.
    void _ShowCameraFocus();
    void buttonMacro_Click();
    void buttonInfinity_Click();
    void comboBoxDenoise_SelectedIndexChanged(int index);
    // Shows the denoise mode sent last, by either window, in both denoise lists; a mode this
    // window's list has no row for leaves it without a selection.
    void _ShowDenoiseMode(int mode);
    void buttonHDR_Click();
    // Shows HDR on or off on the HDR button and the advanced window's "HDR" box, as the level the
    // viewer set last (0: off); the button's next click turns it the other way.
    void _ShowHdr(bool on);
    // Sets HDR level 0 and shows HDR off.
    void _TurnHdrOff(Kelvane::IDevice& device);
    void checkBoxGlobalShutter_CheckedChanged(bool checked);
    void buttonWhiteImage_Click();
    void comboBoxResolution_SelectedIndexChanged();
    // Gives the camera the region the advanced window's ROI page asks for.
    void AdvanceWindow_RegionRequested(const SRegion& region);
    // After region writes (refusal: the code of the refused one): the resolution list shows the
    // preset of the camera's region, the frame-rate range is re-read and the box shows the
    // camera's rate; a refusal of the region that what names is said.
    void _RegionWritten(std::optional<Kelvane::EError::ID> refusal, const QString& what);
    // The camera's exposure in the exposure box; the rate it delivers (its frame rate, or fewer
    // frames when the exposure is longer than a frame) in the frame-rate box.
    void _ShowCameraExposure();
    void _ShowCameraFrameRate();

    static void _SetImage(QAbstractButton* button, const char* image);
    // A camera value truncated towards zero into the int range (NaN gives 0).
    static int _Truncate(double value);
    // The current locale's decimal separator.
    static std::string _DecimalPoint();
    QToolButton* _MakeButton(const char* name, const char* image, const char* toolTip);

    // The one control window; the image callback finds the viewer window through it.
    static std::atomic<ControlWindow*> datForm;

    // Camera connection.
    Kelvane::IDriver* m_pCamDriver = nullptr;
    std::atomic<Kelvane::IDevice*> m_pCamDevice{nullptr}; // read by the display worker
    Kelvane::EError::ID m_xStartupError{};
    std::unique_ptr<ViewerWindow> m_xRawForm;
    std::map<std::string, Kelvane::IDevice*> m_mCamDevices;
    bool m_bStartupRunning = false;
    bool m_bShownOnce = false;
    bool m_bClosed = false;
    int m_iExitCode = 0;

    // Acquisition and settings state.
    bool m_bPaused = false;
    bool m_bSinglePicture = false;
    bool m_bChangeableResolution = false;
    std::optional<SRegion> m_xRegion;   // the camera's, as far as the viewer knows it
    bool m_bCanExternalTrigger = false; // the model's rule or the camera's capability
    bool m_bCanSetFrameRate = false;
    bool m_bHDR = false; // what the HDR button shows
    // The HDR button's tooltip while HDR is off and while it is on.
    static constexpr const char* kHdrOffTip =
        "Enable HDR mode (HDR level can be changed in the advance window).";
    static constexpr const char* kHdrOnTip =
        "Disable HDR mode (HDR level can be changed in the advance window).";
    int m_iFocusMin = 0;
    int m_iFocusMax = 0;

    // Settings, export and the windows opened from the menus.
    RegistrySettings m_xRegistry;
    std::string m_sScreenshotFolderPath;
    EExportFileType::ID m_eFileExportFormat = EExportFileType::Jpg;
    std::string m_sFileExportPrefix = "VtImg_";
    QPointer<AdvanceWindow> m_pxAdvanceWindow;
    // The level the HDR button turns HDR on with, which a new advanced window shows: the last
    // level other than 0 that an advanced window sent or took with Enter, 5 before any.
    int m_iAdvanceHdrLevel = 5;
    // What the viewer sent to each camera of what the camera API cannot read back.
    CSentSettings m_xSentSettings;
    std::unique_ptr<CFirmwareUpdateDialog> m_pxFirmwareUpdate;
    // Declared after m_xRawForm: a running export reads the viewer window.
    std::unique_ptr<CExportWorker> m_pxExportWorker;

    // Controls.
    QComboBox* comboBoxCameras = nullptr;
    QToolButton* buttonStream = nullptr;
    QToolButton* buttonOnePicture = nullptr;
    QToolButton* buttonStopStream = nullptr;
    QToolButton* buttonScreenshot = nullptr;
    QCheckBox* checkBoxExternalTrig = nullptr;
    QCheckBox* checkBoxGlobalShutter = nullptr;
    QToolButton* buttonWhiteImage = nullptr;
    QToolButton* buttonHDR = nullptr;
    QLineEdit* textBoxExposure = nullptr;
    CKelvaneTrackBar* cKelvaneTrackBarExposure = nullptr;
    QLineEdit* textBoxFPS = nullptr;
    CKelvaneTrackBar* cKelvaneTrackBarFramerate = nullptr;
    CKelvaneTrackBar* cKelvaneTrackBarGain = nullptr;
    QLabel* labelGain = nullptr;
    CKelvaneTrackBar* cKelvaneTrackBarFocus = nullptr;
    QLabel* labelFocus = nullptr;
    QToolButton* buttonMacro = nullptr;
    QToolButton* buttonInfinity = nullptr;
    QComboBox* comboBoxDenoise = nullptr;
    QComboBox* comboBoxResolution = nullptr;
    QTimer* timerFPS = nullptr;
    QLabel* toolStripFPS = nullptr;
    QLabel* toolStripFrames = nullptr;
    QLabel* toolStripFramesBad = nullptr;
    QMenu* fileToolStripMenuItem = nullptr;
    QMenu* configToolStripMenuItem = nullptr;
    QMenu* helpToolStripMenuItem = nullptr;
};

} // namespace Vt::KelvaneView
