#pragma once

#include <string>

namespace Vt::KelvaneView {

// The camera types the camera API reports (ECamProperty::CameraType).
inline constexpr int kCameraTypeQ7 = 5;
inline constexpr int kCameraTypeQ14 = 12;
inline constexpr int kCameraTypeQ40 = 42;

// The viewer's image export type.
struct EExportFileType
{
    enum ID : int { Bmp = 0, Jpg = 1, Png = 2, J2k = 3 };
};

// What the advanced window tells the control window may have changed.
struct EUpdateProperty
{
    enum ID : int { None = 0, UpdateFramerate = 1, UpdateExposure = 2, UpdateXY = 3 };
};

// The export type and file-name prefix; the control window keeps the last values the advanced
// window had, so they outlive that window.
struct SExportSettings
{
    EExportFileType::ID type = EExportFileType::Jpg;
    std::string prefix = "VtImg_";
};

// A window rectangle in screen pixels (outer frame position and size).
struct SRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const SRect&) const = default;
};

// The viewer's version texts.
inline constexpr const char* kViewerVersion = "4.1.20.0";
inline constexpr const char* kBuildDate = "20140401";

} // namespace Vt::KelvaneView
