// The control window's camera setting controls: exposure, frame rate, gain, focus, denoise, HDR,
// global shutter, white balance and the resolution presets.
#include <algorithm>
#include <cmath>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QToolButton>

#include "AdvanceWindow.h"
#include "CGuitility.h"
#include "CKelvaneTrackBar.h"
#include "ControlWindow.h"
#include "ExposureText.h"
#include "FormControls.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView {

using namespace Kelvane;

namespace {

void ErrorBox(const QString& text, const char* caption)
{
    CGuitility::OpenErrorWindow(text, caption, CGuitility::EIcon::Error);
}

// The line a box about a refused value ends with: the range the camera takes, written as the
// control shows its values.
QString RangeLine(const char* what, const std::string& minimum, const std::string& maximum)
{
    // The text starts with a newline so it becomes the last line of the message it is appended to,
    // e.g. "...parameters.\nThe camera takes gain levels from 0 to 48."
    return QString::fromStdString("\nThe camera takes " + std::string(what) + " from " + minimum +
                                  " to " + maximum + ".");
}

QString ExposureRange(IDevice* device, const std::string& decimalPoint)
{
    double minimum = 0.0, maximum = 0.0;
    // With no camera, or a range the camera will not report, the result is empty and the box shows
    // only its message.
    if (device == nullptr || !device->GetPropertyRange(ECamProperty::Exposure, &minimum, &maximum))
        return {};
    // Both ends are written with the same formatting the exposure box uses, so the range reads in
    // the same units as the user's input.
    return RangeLine("exposure times", WriteInExposureBox(minimum, decimalPoint),
                     WriteInExposureBox(maximum, decimalPoint));
}

QString FrameRateRange(IDevice* device, const std::string& decimalPoint)
{
    double minimum = 0.0, maximum = 0.0;
    if (device == nullptr ||
        !device->GetPropertyRange(ECamProperty::FrameRate, &minimum, &maximum))
        return {};
    const auto rate = [&](double value) {
        // Ends are rounded to two decimals with RoundHalfEven and written with the window's
        // decimal point.
        return FormatNumber(RoundHalfEven(value, 2), decimalPoint);
    };
    // Only the maximum gets " FPS", so the line reads "from 1 to 60 FPS."
    return RangeLine("frame rates", rate(minimum), rate(maximum) + " FPS");
}

QString GainRange(IDevice& device)
{
    int minimum = 0, maximum = 0;
    if (!device.GetPropertyRange(ECamProperty::GainLevel, &minimum, &maximum))
        return {};
    return RangeLine("gain levels", std::to_string(minimum), std::to_string(maximum));
}

// The rate the camera delivers: its frame rate, unless the exposure leaves time for fewer frames.
double DeliveredFrameRate(IDevice& device)
{
    // If the frame rate cannot be read, the result stays 0. An unreadable or non-positive exposure
    // leaves the frame rate as read.
    double rate = 0.0, exposure = 0.0;
    device.GetProperty(ECamProperty::FrameRate, &rate);
    if (device.GetProperty(ECamProperty::Exposure, &exposure) && exposure > 0.0)
        rate = std::min(rate, 1.0 / exposure);
    return rate;
}

} // namespace

// Each track bar is wired twice: ValueChanged only updates the text beside it while the bar moves,
// and DelayedValueChanged is where the camera is actually set. Calling this more than once would
// connect every handler again and run it twice per signal.
void ControlWindow::_ConnectSettingHandlers()
{
    OnEnterReleased(textBoxExposure, [this] { textBoxExposure_KeyUp(); });
    OnEnterReleased(textBoxFPS, [this] { textBoxFPS_KeyUp(); });
    connect(cKelvaneTrackBarExposure, &CKelvaneTrackBar::ValueChanged, this,
            [this] { cKelvaneTrackBarExposure_ValueChanged(); });
    connect(cKelvaneTrackBarExposure, &CKelvaneTrackBar::DelayedValueChanged, this,
            [this] { cKelvaneTrackBarExposure_DelayedValueChanged(); });
    connect(cKelvaneTrackBarFramerate, &CKelvaneTrackBar::ValueChanged, this,
            [this](int position) { cKelvaneTrackBarFramerate_ValueChanged(position); });
    connect(cKelvaneTrackBarFramerate, &CKelvaneTrackBar::DelayedValueChanged, this,
            [this](int position) { cKelvaneTrackBarFramerate_DelayedValueChanged(position); });
    connect(cKelvaneTrackBarGain, &CKelvaneTrackBar::ValueChanged, this,
            [this](int position) { cKelvaneTrackBarGain_ValueChanged(position); });
    connect(cKelvaneTrackBarGain, &CKelvaneTrackBar::DelayedValueChanged, this,
            [this](int position) { cKelvaneTrackBarGain_DelayedValueChanged(position); });
    connect(cKelvaneTrackBarFocus, &CKelvaneTrackBar::ValueChanged, this,
            [this](int position) { cKelvaneTrackBarFocus_ValueChanged(position); });
    connect(cKelvaneTrackBarFocus, &CKelvaneTrackBar::DelayedValueChanged, this,
            [this](int position) { cKelvaneTrackBarFocus_DelayedValueChanged(position); });
    connect(buttonMacro, &QToolButton::clicked, this, [this] { buttonMacro_Click(); });
    connect(buttonInfinity, &QToolButton::clicked, this, [this] { buttonInfinity_Click(); });
    connect(comboBoxDenoise, &QComboBox::currentIndexChanged, this,
            [this](int index) { comboBoxDenoise_SelectedIndexChanged(index); });
    connect(buttonHDR, &QToolButton::clicked, this, [this] { buttonHDR_Click(); });
    connect(checkBoxGlobalShutter, &QCheckBox::toggled, this,
            [this](bool checked) { checkBoxGlobalShutter_CheckedChanged(checked); });
    connect(buttonWhiteImage, &QToolButton::clicked, this, [this] { buttonWhiteImage_Click(); });
    connect(comboBoxResolution, &QComboBox::currentIndexChanged, this,
            [this] { comboBoxResolution_SelectedIndexChanged(); });
}

// ---- Exposure ----

void ControlWindow::WriteInExposureBox(double seconds)
{
    textBoxExposure->setText(
        QString::fromStdString(Vt::KelvaneView::WriteInExposureBox(seconds, _DecimalPoint())));
}

void ControlWindow::_ShowCameraExposure()
{
    IDevice* device = GetDevice();
    double exposure = 0.0;
    // If the camera's exposure cannot be read, the box keeps whatever text it has.
    if (device != nullptr && device->GetProperty(ECamProperty::Exposure, &exposure))
        WriteInExposureBox(exposure);
}

void ControlWindow::_ShowCameraFrameRate()
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    // Rounded to one decimal; e.g. 29.97 becomes 30.0, and the 'g' format then writes "30" with
    // the locale's separator.
    const double rate = std::round(DeliveredFrameRate(*device) * 10.0) / 10.0;
    textBoxFPS->setText(QLocale().toString(rate, 'g', 6) + " FPS");
}

void ControlWindow::textBoxExposure_KeyUp()
{
    const SExposureInput input = ParseExposureBox(textBoxExposure->text().toStdString());
    IDevice* device = GetDevice();
    // Every failed parse shows a box and then rewrites the box with the camera's current exposure,
    // so the rejected text does not stay.
    switch (input.result) {
    case EBoxInput::Overflow:
        ErrorBox("OverflowException occurred. Please check your parameters." +
                     ExposureRange(device, _DecimalPoint()),
                 "OverflowException");
        return _ShowCameraExposure();
    case EBoxInput::Format:
        ErrorBox("FormatException occurred. Please check your parameters." +
                     ExposureRange(device, _DecimalPoint()),
                 "FormatException");
        return _ShowCameraExposure();
    case EBoxInput::Unit:
        // A bad unit is only a warning and carries no range line.
        CGuitility::OpenErrorWindow("Valid exposure times are 's', 'ms', 'us' or 'ns'.",
                                    "FormatException", CGuitility::EIcon::Warning);
        return _ShowCameraExposure();
    case EBoxInput::Ok:
        break;
    }
    // Past a valid parse but with no camera, nothing is sent and the typed text stays.
    if (device == nullptr)
        return;
    if (!device->SetProperty(ECamProperty::Exposure, input.seconds)) {
        ErrorBox("Unable to set the exposure time." + ExposureRange(device, _DecimalPoint()),
                 "Exposure Error");
        return _ShowCameraExposure();
    }
    // The exposure is read back, so the bar and the box show what the camera applied rather than
    // what was typed.
    double exposure = 0.0;
    device->GetProperty(ECamProperty::Exposure, &exposure);
    cKelvaneTrackBarExposure->SetConverted(exposure);
    // The value is written back in the unit the user typed, via input.unit.
    textBoxExposure->setText(
        QString::fromStdString(ExposureBoxText(exposure, input.unit, _DecimalPoint())));
    // A longer exposure can lower the delivered rate (see DeliveredFrameRate), so the FPS box is
    // refreshed.
    _ShowCameraFrameRate();
}

void ControlWindow::cKelvaneTrackBarExposure_ValueChanged()
{
    // While the bar moves only the text follows; the camera is set from the delayed signal.
    WriteInExposureBox(cKelvaneTrackBarExposure->GetConverted());
}

void ControlWindow::cKelvaneTrackBarExposure_DelayedValueChanged()
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    const double exposure = cKelvaneTrackBarExposure->GetConverted();
    // The exposure timeout is set to twice the new exposure, before the exposure itself; e.g. 0.5
    // s gives a 1 s timeout.
    device->SetProperty(ECamProperty::ExposureTimeout, 2.0 * exposure);
    device->SetProperty(ECamProperty::Exposure, exposure);
    _ShowCameraFrameRate();
}

// ---- Frame rate ----

void ControlWindow::cKelvaneTrackBarFramerate_ValueChanged(int position)
{
    // Shows the bar's integer position, not the camera's delivered rate.
    textBoxFPS->setText(QString::number(position) + " FPS");
}

void ControlWindow::cKelvaneTrackBarFramerate_DelayedValueChanged(int position)
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    // A camera whose frame rate cannot be set is not asked to: the user cannot have moved the
    // disabled track bar, start-up did.
    if (!m_bCanSetFrameRate)
        return _ShowCameraFrameRate();
    double exposure = 0.0;
    // The exposure is read before the rate changes so it can be put back within the range that the
    // new rate allows.
    device->GetProperty(ECamProperty::Exposure, &exposure);
    // A refused rate still shows its box, and the exposure is then clamped to whatever range the
    // camera now reports.
    if (!device->SetProperty(ECamProperty::FrameRate, double(position)))
        ErrorBox("Unable to change FPS." + FrameRateRange(device, _DecimalPoint()), "FPS Error");
    // The exposure range depends on the frame rate.
    double minimum = 0.0, maximum = 0.0;
    device->GetPropertyRange(ECamProperty::Exposure, &minimum, &maximum);
    // Example: an exposure of 0.05 s with a new maximum of 0.033 s is set to 0.033 s.
    if (exposure > maximum)
        exposure = maximum;
    else if (exposure < minimum)
        exposure = minimum;
    device->SetProperty(ECamProperty::Exposure, exposure);
    device->GetProperty(ECamProperty::Exposure, &exposure);
    // The bar's converter limits take the new range before the bar is moved to the applied
    // exposure.
    cKelvaneTrackBarExposure->SetConverterLimits(minimum, maximum);
    cKelvaneTrackBarExposure->SetConverted(exposure);
    WriteInExposureBox(exposure);
    _ShowCameraFrameRate();
}

void ControlWindow::textBoxFPS_KeyUp()
{
    // splitString separates the number from the " FPS" suffix before parsing.
    const SBoxNumber number = ParseBoxNumber(splitString(textBoxFPS->text().toStdString()).number);
    IDevice* device = GetDevice();
    // A format error is reported before any range check.
    if (number.result == EBoxInput::Format) {
        ErrorBox("FormatException occured. Please check your parameters." +
                     FrameRateRange(device, _DecimalPoint()),
                 "FormatException");
        return _ShowCameraFrameRate();
    }
    // Checked as a double: a number no int can hold is out of range too.
    const std::optional<int> position =
        number.result == EBoxInput::Ok
            ? FrameRatePosition(number.value, cKelvaneTrackBarFramerate->minimum(),
                                cKelvaneTrackBarFramerate->maximum())
            : std::nullopt;
    // Reached by an overflowing number and by one that FrameRatePosition finds outside the bar's
    // minimum and maximum.
    if (!position) {
        ErrorBox("OverflowException occured. Please check your parameters." +
                     FrameRateRange(device, _DecimalPoint()),
                 "OverflowException");
        return _ShowCameraFrameRate();
    }
    // With no camera the typed text is left as it is.
    if (device == nullptr)
        return;
    // The camera first: a rate it refuses leaves the track bar, which would send it once more.
    if (!device->SetProperty(ECamProperty::FrameRate, number.value)) {
        ErrorBox("Unable to change FPS." + FrameRateRange(device, _DecimalPoint()), "FPS Error");
        return _ShowCameraFrameRate();
    }
    // The bar only moves once the camera has taken the rate.
    cKelvaneTrackBarFramerate->setValue(*position);
}

// ---- Gain and focus ----

void ControlWindow::cKelvaneTrackBarGain_ValueChanged(int position)
{
    // Only the label follows the bar; the camera is set from the delayed signal.
    labelGain->setText(QString::number(position));
}

void ControlWindow::cKelvaneTrackBarGain_DelayedValueChanged(int position)
{
    IDevice* device = GetDevice();
    // Returns on success or with no camera; only a refused gain goes on.
    if (device == nullptr || device->SetProperty(ECamProperty::GainLevel, position))
        return;
    ErrorBox("Unable to set gain." + GainRange(*device), "OverflowException");
    // The track bar and its label go back to the camera's gain, without sending it again.
    int gain = 0;
    // If the gain cannot be read back, the bar stays at the refused position.
    if (!device->GetProperty(ECamProperty::GainLevel, &gain))
        return;
    const QSignalBlocker quiet(cKelvaneTrackBarGain->slider());
    cKelvaneTrackBarGain->setValue(gain);
    labelGain->setText(QString::number(gain));
}

void ControlWindow::cKelvaneTrackBarFocus_ValueChanged(int position)
{
    labelFocus->setText(QString::number(position));
}

void ControlWindow::cKelvaneTrackBarFocus_DelayedValueChanged(int position)
{
    // A refused focus is neither reported nor undone.
    if (IDevice* device = GetDevice())
        device->SetProperty(ECamProperty::Focus, position);
}

void ControlWindow::_ShowCameraFocus()
{
    // Stays 0 with no camera or when the camera's focus cannot be read.
    int focus = 0;
    if (IDevice* device = GetDevice())
        device->GetProperty(ECamProperty::Focus, &focus);
    {
        // Blocked so that showing the camera's focus does not send it back to the camera; the
        // blocker ends at the closing brace.
        const QSignalBlocker quiet(cKelvaneTrackBarFocus->slider());
        cKelvaneTrackBarFocus->setValue(focus);
    }
    // The label is taken from the bar, so it shows the position the bar actually holds after
    // setValue.
    labelFocus->setText(QString::number(cKelvaneTrackBarFocus->value()));
}

void ControlWindow::buttonMacro_Click()
{
    // The bar's signals are not blocked here, so the focus handlers update the label and send the
    // new value, as for a drag.
    cKelvaneTrackBarFocus->setValue(m_iFocusMin);
}

void ControlWindow::buttonInfinity_Click()
{
    cKelvaneTrackBarFocus->setValue(m_iFocusMax);
}

// ---- Denoise, HDR, global shutter, white balance ----

void ControlWindow::comboBoxDenoise_SelectedIndexChanged(int index)
{
    IDevice* device = GetDevice();
    // A row with no mode, such as -1 when nothing is selected, sends nothing.
    const std::optional<int> mode = DenoiseMode(index);
    if (device == nullptr || !mode)
        return;
    // The result is not checked; the requested mode is shown either way.
    device->SetProperty(ECamProperty::DenoiseMode, *mode);
    _ShowDenoiseMode(*mode);
}

void ControlWindow::_ShowDenoiseMode(int mode)
{
    {
        // Blocked so that setting the row does not run comboBoxDenoise_SelectedIndexChanged again.
        const QSignalBlocker quiet(comboBoxDenoise);
        comboBoxDenoise->setCurrentIndex(DenoiseIndex(mode));
    }
    // The advanced window may not exist; when it does, it mirrors the mode.
    if (m_pxAdvanceWindow)
        m_pxAdvanceWindow->ShowDenoiseMode(mode);
}

void ControlWindow::buttonHDR_Click()
{
    // Toggles HDR: when it is on, 0 is sent; when it is off, m_iAdvanceHdrLevel is sent. If that
    // level is 0, pressing the button leaves HDR shown as off.
    const int level = m_bHDR ? 0 : m_iAdvanceHdrLevel;
    if (IDevice* device = GetDevice())
        device->SetProperty(ECamProperty::HDRLevel, level);
    _ShowHdr(level != 0);
}

void ControlWindow::_ShowHdr(bool on)
{
    // This is the state buttonHDR_Click reads on the next press.
    m_bHDR = on;
    _SetImage(buttonHDR, on ? "HDR.png" : "HDR_Off.png");
    buttonHDR->setToolTip(on ? kHdrOnTip : kHdrOffTip);
    if (m_pxAdvanceWindow)
        m_pxAdvanceWindow->ShowHdr(on);
}

void ControlWindow::_TurnHdrOff(IDevice& device)
{
    // Runs before a resolution preset is written.
    device.SetProperty(ECamProperty::HDRLevel, 0);
    _ShowHdr(false);
}

void ControlWindow::checkBoxGlobalShutter_CheckedChanged(bool checked)
{
    if (IDevice* device = GetDevice())
        device->SetProperty(ECamProperty::GlobalShutter, checked ? 1 : 0);
}

void ControlWindow::buttonWhiteImage_Click()
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    // The wait cursor covers the white-balance call and is removed after either outcome.
    setCursor(Qt::WaitCursor);
    if (device->DoWhiteBalance())
        CGuitility::OpenErrorWindow("White balance done.", "", CGuitility::EIcon::Information);
    else
        ErrorBox("White balance failed.", "");
    unsetCursor();
}

// ---- Resolution presets and range updates ----

void ControlWindow::comboBoxResolution_SelectedIndexChanged()
{
    const QString text = comboBoxResolution->currentText();
    // Rows that match no preset, or a missing camera, change nothing.
    const SResolutionPreset* preset = FindResolutionPreset(text.toStdString());
    IDevice* device = GetDevice();
    if (preset == nullptr || device == nullptr)
        return;
    // The stream is stopped around the region write and then restarted in free-run mode. HDR is
    // also turned off before the write.
    const bool running = _StreamRunning() != 0;
    if (running)
        device->StopStream();
    _TurnHdrOff(*device);
    // Returns the camera's refusal, or nothing on success. m_xRegion is passed along, and the row
    // shown afterwards is chosen from it.
    const std::optional<EError::ID> refusal = WriteRegion(*device, preset->region, m_xRegion);
    if (running)
        device->StartStream(ECamTriggerMode::FreeRun);
    _RegionWritten(refusal, text);
}

void ControlWindow::AdvanceWindow_RegionRequested(const SRegion& region)
{
    // Unlike a preset, a region from the advanced window is written without stopping the stream or
    // turning HDR off.
    if (IDevice* device = GetDevice())
        _RegionWritten(WriteRegion(*device, region, m_xRegion),
                       QString::fromStdString(RegionText(region)));
}

void ControlWindow::_RegionWritten(std::optional<EError::ID> refusal, const QString& what)
{
    {
        // A refused preset leaves the row of the region kept, so that picking it again retries.
        const QSignalBlocker quiet(comboBoxResolution);
        // Blocked so that picking the row does not run comboBoxResolution_SelectedIndexChanged and
        // write the region again.
        comboBoxResolution->setCurrentIndex(ResolutionPresetRow(m_xRegion));
    }
    // The region can change the frame rate range, so the frame rate bar is refitted and the FPS
    // box refreshed before any error box is shown.
    AdvanceWindow_UpdateSettings(EUpdateProperty::UpdateFramerate);
    _ShowCameraFrameRate();
    if (refusal)
        ErrorBox("Unable to set the resolution \"" + what + "\".\n" + GetErrorText(*refusal),
                 "Resolution Error");
}

void ControlWindow::AdvanceWindow_UpdateSettings(EUpdateProperty::ID update)
{
    IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    double minimum = 0.0, maximum = 0.0;
    // The bar's positions are the range ends truncated to integers. Example: a range of 1.5 to
    // 59.9 FPS gives positions 1 to 59.
    if (update == EUpdateProperty::UpdateFramerate) {
        CKelvaneTrackBar* trackBar = cKelvaneTrackBarFramerate;
        const int position = trackBar->value();
        const double value = trackBar->GetConverted();
        device->GetPropertyRange(ECamProperty::FrameRate, &minimum, &maximum);
        trackBar->setMaximum(_Truncate(maximum));
        trackBar->setMinimum(_Truncate(minimum));
        trackBar->SetConverterLimits(minimum, maximum);
        // A value still inside the range keeps its position and is sent to the camera again.
        if (minimum <= value && value <= maximum) {
            trackBar->setValue(position);
            device->SetProperty(ECamProperty::FrameRate, value);
        } else if (value < minimum) {
            // Adding 0.5 before truncating rounds the minimum to the nearest position, e.g. 1.5
            // gives 2, while the camera gets the exact 1.5.
            trackBar->setValue(_Truncate(minimum + 0.5));
            device->SetProperty(ECamProperty::FrameRate, minimum);
        } else if (value > maximum) {
            // Above the new range, the bar goes to the truncated maximum and the camera gets the
            // exact maximum.
            trackBar->setValue(_Truncate(maximum));
            device->SetProperty(ECamProperty::FrameRate, maximum);
        }
    } else if (update == EUpdateProperty::UpdateExposure) {
        // The positions stay 0 to 2000; only the values they stand for follow the range.
        CKelvaneTrackBar* trackBar = cKelvaneTrackBarExposure;
        const int position = trackBar->value();
        const double value = trackBar->GetConverted();
        device->GetPropertyRange(ECamProperty::Exposure, &minimum, &maximum);
        trackBar->SetConverterLimits(minimum, maximum);
        if (value <= maximum) {
            trackBar->setValue(position);
            device->SetProperty(ECamProperty::Exposure, value);
        }
    }
}

} // namespace Vt::KelvaneView
