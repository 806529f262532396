#pragma once

#include <QString>
#include <QWidget>

#include "CameraRegion.h"
#include "HeldSettings.h"
#include "ViewerTypes.h"
#include "Vt/Kelvane/IDevice.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace Vt::KelvaneView {

class CKelvaneTrackBar;

// The modeless "Advanced Settings" window: the camera settings the control window does not
// show, and the export type and prefix. Each control writes its camera property at once; the
// controls start as the camera holds them (CSentSettings::Held). It is destroyed when closed
// (Qt::WA_DeleteOnClose).
class AdvanceWindow final : public QWidget
{
    Q_OBJECT

public:
    // sent is the viewer's record of what it sent to each camera; it outlives the window.
    AdvanceWindow(Kelvane::IDevice* device, CSentSettings& sent, QWidget* parent = nullptr);
    ~AdvanceWindow() override;

    void SetFileExportFormat(EExportFileType::ID type);
    EExportFileType::ID GetFileExportFormat() const;
    void SetFileExportPrefix(const QString& prefix);
    QString GetFileExportPrefix() const;
    bool SetGainLimits(int minimum, int maximum);
    // The level HDR is turned on with: the last level other than 0 that the "HDR" box sent or
    // Enter in the level box took.
    int GetHDR() const;
    // Takes level as that level and shows it in the level box; sends nothing.
    void SetHDR(int level);
    // Ticks or clears the "HDR" box as the level the control window set last, and the level box
    // shows GetHDR again; sends nothing.
    void ShowHdr(bool on);
    // The denoise mode of the list's row, which the window sent last.
    int GetDenoiseMode() const;
    // Selects the row of the denoise mode the control window sent; sends nothing.
    void ShowDenoiseMode(int mode);

signals:
    // The frame-rate or exposure range may have changed.
    void CustomUpdated(Vt::KelvaneView::EUpdateProperty::ID update);
    // The export type or prefix changed (also through the setters); the control window keeps
    // the values.
    void ExportSettingsChanged(Vt::KelvaneView::SExportSettings settings);
    // "Set Resolution/ROI" asks for region while the camera is stopped; the control window sets
    // it, as it sets the resolution list's.
    void RegionRequested(Vt::KelvaneView::SRegion region);
    // The level HDR is turned on with (GetHDR) changed; the control window's HDR button sends it
    // and a new window shows it.
    void HdrLevelChanged(int level);
    // The "HDR" box or an Enter in the HDR level box sent level; the control window's HDR button
    // shows the same.
    void HdrLevelSent(int level);
    // The denoise list sent mode; the control window's list shows the same.
    void DenoiseModeSent(int mode);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _BuildColorGroup();
    QWidget* _BuildGainGroup();
    QWidget* _BuildQ40Page();
    QWidget* _BuildQ7Q14Page();
    QWidget* _BuildDenoisePage();
    QWidget* _BuildRoiPage();
    QWidget* _BuildOisPage();
    QWidget* _BuildFileExportPage();
    void _SelectPages(int cameraType);
    // Sets the controls to what the camera holds, sending nothing.
    void _ShowHeld(const SHeldSettings& held);
    // The sigma labels show their track bars' values.
    void _ShowSigmas();

    // Color group
    void _SendBurstCount();
    void _Devignetting();
    void _WhiteBalance();
    // Q40 page
    void _HdrClicked(bool checked);
    void _HdrLevelEntered();
    // Parses the level box; a refused level is reported and the box shows m_iHDR again.
    bool _ReadHdrLevel(int* level);
    // Sends level; a level other than 0 becomes m_iHDR.
    void _SendHdrLevel(int level);
    void _KeepHdrLevel(int level);
    void _SetColorGain();
    void _ReadColorGains();
    // Q7/Q14 page
    void _SensorBoxReleased(QLineEdit* box, int id);
    void _SendAnalogGain();
    void _HighSpeedModeChanged(bool checked);
    // ROI page
    void _CheckRegion();
    void _SetRegion();
    // OIS page
    void _PadMouse(int mouseX, int mouseY, bool send, bool onlyInRange);
    void _OisBoxEntered(QLineEdit* next);
    void _SendOisPosition(int x, int y);
    // File Export page
    void _StoreExportType(EExportFileType::ID type);
    // Takes an allowed prefix; refuses any other with the error box.
    void _PrefixChanged(const QString& text);
    void _EmitExportSettings();

    Kelvane::IDevice* m_pCamDevice;
    CSentSettings& m_rSent;
    int m_iHDR = 5; // GetHDR
    bool m_bChangeableResolution = false;
    EExportFileType::ID m_eExportFileType = EExportFileType::Bmp;
    QString m_sFileExportPrefix; // the last prefix taken

    QTabWidget* tabControlVt = nullptr;
    // Color group
    QComboBox* comboBoxImageFormat = nullptr;
    QCheckBox* checkBoxRamTransfer = nullptr;
    QCheckBox* checkBoxBurstMode = nullptr;
    QLineEdit* textBoxBurstCount = nullptr;
    // hidden gain group
    QGroupBox* groupBoxGain = nullptr;
    CKelvaneTrackBar* trackBarGain = nullptr;
    QLabel* labelGain = nullptr;
    // Q40 page
    QWidget* tabPageQ40 = nullptr;
    QWidget* tabPageOIS = nullptr;
    QWidget* tabPageROI = nullptr;
    QCheckBox* checkBoxShutterOpen = nullptr;
    QCheckBox* checkBoxTestPattern = nullptr;
    QCheckBox* checkBoxHDR = nullptr;
    QLineEdit* textBoxHDRLevel = nullptr;
    QCheckBox* checkBox10Bit = nullptr;
    QLineEdit* textBoxColorGain[4] = {}; // Red, Green1, Green2, Blue
    // Q7/Q14 page
    QWidget* tabPageQ7Q14 = nullptr;
    QComboBox* comboBoxAnalogGain = nullptr;
    QCheckBox* checkBoxDivideBy3 = nullptr;
    QCheckBox* checkBoxHighSpeedMode = nullptr;
    // Denoise page
    QWidget* tabPageDenoise = nullptr;
    QComboBox* comboBoxDenoise = nullptr;
    CKelvaneTrackBar* trackBarSigmaR = nullptr;
    CKelvaneTrackBar* trackBarSigmaS = nullptr;
    QLabel* labelSigmaR = nullptr;
    QLabel* labelSigmaS = nullptr;
    // ROI page
    QLineEdit* textBoxStartX = nullptr;
    QLineEdit* textBoxStartY = nullptr;
    QLineEdit* textBoxSizeX = nullptr;
    QLineEdit* textBoxSizeY = nullptr;
    QComboBox* comboBoxBinningX = nullptr;
    QComboBox* comboBoxBinningY = nullptr;
    QLabel* labelOutputX = nullptr;
    QLabel* labelOutputY = nullptr;
    QPushButton* buttonSetROI = nullptr;
    // OIS page
    QComboBox* comboBoxOISMode = nullptr;
    QLineEdit* textBoxOISX = nullptr;
    QLineEdit* textBoxOISY = nullptr;
    // File Export page
    QWidget* tabPageFileExport = nullptr;
    QComboBox* comboBoxFileType = nullptr;
    QLineEdit* textBoxFilePrefix = nullptr;
};

} // namespace Vt::KelvaneView
