#pragma once

#include <cstdint>

#include "Vt/CVtArrayDouble.h"
#include "Vt/CVtArrayUShort.h"
#include "Vt/CVtImageFormat.h"
#include "Vt/CVtMatrix.h"
#include "Vt/CVtString.h"

namespace Vt::Codec {

// Metadata of the DNG codec. Setters prepare the next Encode: values with a has-flag (white
// level, camera neutral, linearisation table, illuminants, colour matrices, hue/saturation map)
// apply to that one encoding only, while the Bayer pattern, the decode stage and the EXIF texts
// stay until changed. Getters and has-queries report what the last Decode found; before any
// decoding they report empty values. Objects are never deleted through this interface.
class IParameterDNG
{
public:
    // Layout given to Luminance inputs: one of the four Bayer types.
    virtual void SetBayerPattern(EPixelType::ID pattern) = 0;
    // What Decode delivers: 0 the raw Bayer image, 1 the linearised Bayer image, 2 RGB.
    virtual void SetDecodeStage(int32_t stage) = 0;
    virtual void SetExifMake(const CVtString& make) = 0;
    virtual void SetExifModel(const CVtString& model) = 0;
    virtual void SetExifSoftware(const CVtString& software) = 0;
    // The raw value of full exposure (65535 when not set).
    virtual void SetWhiteLevel(int32_t level) = 0;
    // As-shot white balance: the camera's red, green and blue values of a neutral.
    virtual void SetCameraNeutral(double red, double green, double blue) = 0;
    // Raw value lookup table (copied); 1 to 65536 entries.
    virtual void SetLinearizationTable(const CVtArrayUShort& table) = 0;
    // XYZ to camera, 3 x 3 (copied); the identity when not set.
    virtual void SetColorMatrix1(const CVtMatrix<float>& matrix) = 0;
    // The EXIF light sources of both matrices, and matrix 2 (copied).
    virtual void SetColorMatrix2(int32_t illuminant1, int32_t illuminant2,
                                 const CVtMatrix<float>& matrix) = 0;
    // Hue shift in degrees, saturation and value scale for each hue, then saturation, then value
    // division (copied); stored only when deltas holds hue x saturation x value x 3 numbers.
    virtual void SetHueSatMap(int32_t hueDivisions, int32_t saturationDivisions,
                              int32_t valueDivisions, const CVtArrayDouble& deltas) = 0;
    virtual void GetExifMake(CVtString& make) const = 0;
    virtual void GetExifModel(CVtString& model) const = 0;
    virtual void GetExifSoftware(CVtString& software) const = 0;
    virtual void GetWhiteLevel(int32_t& level) const = 0;
    virtual void GetCameraNeutral(double& red, double& green, double& blue) const = 0;
    virtual void GetCalibrationIlluminant1(int32_t& illuminant) const = 0;
    virtual void GetCalibrationIlluminant2(int32_t& illuminant) const = 0;
    virtual void GetColorMatrix1(CVtMatrix<float>& matrix) const = 0;
    virtual void GetColorMatrix2(CVtMatrix<float>& matrix) const = 0;
    virtual void GetLinearizationTable(CVtArrayUShort& table) const = 0;
    virtual void GetHueSatMap(int32_t& hueDivisions, int32_t& saturationDivisions,
                              int32_t& valueDivisions, CVtArrayDouble& deltas) const = 0;
    virtual bool HasCameraNeutral() const = 0;
    virtual bool HasLinearizationTable() const = 0;
    virtual bool HasCalibrationIlluminant1() const = 0;
    virtual bool HasCalibrationIlluminant2() const = 0;
    virtual bool HasColorMatrix1() const = 0;
    virtual bool HasColorMatrix2() const = 0;
    virtual bool HasHueSatMap() const = 0;

protected:
    ~IParameterDNG() = default;
};

} // namespace Vt::Codec
