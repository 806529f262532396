/*
 * The public DNG codec. Each setter, getter and query forwards to the implementation through
 * _Parameter, which is given the operation's name for the error text. Setters fill the record that
 * the next Encode uses, and getters report what the last Decode found. A value given to a setter
 * therefore does not come back from the matching getter.
 */
#include "Vt/Codec/CDng.h"

#include "CDng_Impl.h"

namespace Vt::Codec {

// The implementation deletes itself in Release.
CDng::CDng() : CParameterCodecFacade(new CDng_Impl(), "CDng") {}

void CDng::SetBayerPattern(EPixelType::ID pattern)
{
    // Used only when a luminance image is encoded: its pixels are written as a mosaic in this
    // Bayer layout.
    _Parameter("SetBayerPattern").SetBayerPattern(pattern);
}

void CDng::SetDecodeStage(int32_t stage)
{
    // Stage 0 decodes the raw mosaic, 1 the linearised active area and 2 a demosaiced RGB image;
    // any other value decodes as stage 0.
    _Parameter("SetDecodeStage").SetDecodeStage(stage);
}

void CDng::SetExifMake(const CVtString& make)
{
    // Kept for the next encoding only; GetExifMake reports the decoded file's make instead.
    _Parameter("SetExifMake").SetExifMake(make);
}

void CDng::SetExifModel(const CVtString& model)
{
    _Parameter("SetExifModel").SetExifModel(model);
}

void CDng::SetExifSoftware(const CVtString& software)
{
    _Parameter("SetExifSoftware").SetExifSoftware(software);
}

void CDng::SetWhiteLevel(int32_t level)
{
    // Also marks the white level as given for the next encoding.
    _Parameter("SetWhiteLevel").SetWhiteLevel(level);
}

void CDng::SetCameraNeutral(double red, double green, double blue)
{
    _Parameter("SetCameraNeutral").SetCameraNeutral(red, green, blue);
}

void CDng::SetLinearizationTable(const CVtArrayUShort& table)
{
    _Parameter("SetLinearizationTable").SetLinearizationTable(table);
}

void CDng::SetColorMatrix1(const CVtMatrix<float>& matrix)
{
    _Parameter("SetColorMatrix1").SetColorMatrix1(matrix);
}

// Sets both calibration illuminants together with the second matrix; the first matrix's setter
// takes no illuminants.
void CDng::SetColorMatrix2(int32_t illuminant1, int32_t illuminant2, const CVtMatrix<float>& matrix)
{
    _Parameter("SetColorMatrix2").SetColorMatrix2(illuminant1, illuminant2, matrix);
}

void CDng::SetHueSatMap(int32_t hueDivisions, int32_t saturationDivisions, int32_t valueDivisions,
                        const CVtArrayDouble& deltas)
{
    // The division counts and deltas are stored as given, with no check here.
    _Parameter("SetHueSatMap")
        .SetHueSatMap(hueDivisions, saturationDivisions, valueDivisions, deltas);
}

void CDng::GetExifMake(CVtString& make) const
{
    // The make of the last decoded file.
    _Parameter("GetExifMake").GetExifMake(make);
}

void CDng::GetExifModel(CVtString& model) const
{
    _Parameter("GetExifModel").GetExifModel(model);
}

void CDng::GetExifSoftware(CVtString& software) const
{
    _Parameter("GetExifSoftware").GetExifSoftware(software);
}

void CDng::GetWhiteLevel(int32_t& level) const
{
    // After a decode, this is the file's white level, rounded and clamped to 0 through INT32_MAX.
    _Parameter("GetWhiteLevel").GetWhiteLevel(level);
}

void CDng::GetCameraNeutral(double& red, double& green, double& blue) const
{
    _Parameter("GetCameraNeutral").GetCameraNeutral(red, green, blue);
}

void CDng::GetCalibrationIlluminant1(int32_t& illuminant) const
{
    // Zero when the last decoded file had no first colour matrix.
    _Parameter("GetCalibrationIlluminant1").GetCalibrationIlluminant1(illuminant);
}

void CDng::GetCalibrationIlluminant2(int32_t& illuminant) const
{
    _Parameter("GetCalibrationIlluminant2").GetCalibrationIlluminant2(illuminant);
}

void CDng::GetColorMatrix1(CVtMatrix<float>& matrix) const
{
    // Empty after decoding a file without a first colour matrix.
    _Parameter("GetColorMatrix1").GetColorMatrix1(matrix);
}

void CDng::GetColorMatrix2(CVtMatrix<float>& matrix) const
{
    _Parameter("GetColorMatrix2").GetColorMatrix2(matrix);
}

void CDng::GetLinearizationTable(CVtArrayUShort& table) const
{
    // An empty table when the last decoded file had none.
    _Parameter("GetLinearizationTable").GetLinearizationTable(table);
}

void CDng::GetHueSatMap(int32_t& hueDivisions, int32_t& saturationDivisions,
                        int32_t& valueDivisions, CVtArrayDouble& deltas) const
{
    _Parameter("GetHueSatMap")
        .GetHueSatMap(hueDivisions, saturationDivisions, valueDivisions, deltas);
}

bool CDng::HasCameraNeutral() const
{
    return _Parameter("HasCameraNeutral").HasCameraNeutral();
}

bool CDng::HasLinearizationTable() const
{
    return _Parameter("HasLinearizationTable").HasLinearizationTable();
}

bool CDng::HasCalibrationIlluminant1() const
{
    return _Parameter("HasCalibrationIlluminant1").HasCalibrationIlluminant1();
}

bool CDng::HasCalibrationIlluminant2() const
{
    return _Parameter("HasCalibrationIlluminant2").HasCalibrationIlluminant2();
}

bool CDng::HasColorMatrix1() const
{
    return _Parameter("HasColorMatrix1").HasColorMatrix1();
}

bool CDng::HasColorMatrix2() const
{
    return _Parameter("HasColorMatrix2").HasColorMatrix2();
}

bool CDng::HasHueSatMap() const
{
    return _Parameter("HasHueSatMap").HasHueSatMap();
}

} // namespace Vt::Codec
