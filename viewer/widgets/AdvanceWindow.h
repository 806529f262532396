#pragma once

#include <QString>
#include <QWidget>

#include "ViewerTypes.h"
#include "Vt/Kelvane/IDevice.h"

namespace Vt::KelvaneView {

// The modeless "Advanced Settings" window: the camera settings the control window does not
// show, and the export type and prefix. Each control writes its camera property at once. It is
// destroyed when closed (Qt::WA_DeleteOnClose).
class AdvanceWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit AdvanceWindow(Kelvane::IDevice* device, QWidget* parent = nullptr);
    ~AdvanceWindow() override;

    void SetFileExportFormat(EExportFileType::ID type);
    EExportFileType::ID GetFileExportFormat() const;
    void SetFileExportPrefix(const QString& prefix);
    QString GetFileExportPrefix() const;
    bool SetGainLimits(int minimum, int maximum);
    int GetHDR() const;

signals:
    // The frame-rate or exposure range may have changed.
    void CustomUpdated(Vt::KelvaneView::EUpdateProperty::ID update);
    // The export type or prefix changed; the control window keeps the values.
    void ExportSettingsChanged(Vt::KelvaneView::SExportSettings settings);
    // m_iHDR changed; the control window keeps the value for when the window is gone.
    void HdrLevelChanged(int level);

private:
    // (the implementation's members)
};

} // namespace Vt::KelvaneView
