/*
 * Declares the DNG codec facade: Encode, Decode and Release come from CImageCodecFacade, and every
 * member of IParameterDNG is overridden here. The implementation is held twice, once as the codec
 * and once as the parameter interface, and Release clears both pointers.
 */
#pragma once

#include "Vt/Codec/CImageCodecFacade.h"
#include "Vt/Codec/IParameterDNG.h"

namespace Vt::Codec {

// The DNG codec. Created with its implementation and an empty metadata record; destroyed through
// the virtual destructor.
class CDng final : public CParameterCodecFacade<IParameterDNG>
{
public:
    CDng();

    // All of these are pure in IParameterDNG, so each must be defined before CDng can be created.
    void SetBayerPattern(EPixelType::ID pattern) override;
    void SetDecodeStage(int32_t stage) override;
    void SetExifMake(const CVtString& make) override;
    void SetExifModel(const CVtString& model) override;
    void SetExifSoftware(const CVtString& software) override;
    void SetWhiteLevel(int32_t level) override;
    void SetCameraNeutral(double red, double green, double blue) override;
    void SetLinearizationTable(const CVtArrayUShort& table) override;
    void SetColorMatrix1(const CVtMatrix<float>& matrix) override;
    // The two illuminants can be set only together with matrix 2; matrix 1 has no illuminant
    // parameter.
    void SetColorMatrix2(int32_t illuminant1, int32_t illuminant2,
                         const CVtMatrix<float>& matrix) override;
    void SetHueSatMap(int32_t hueDivisions, int32_t saturationDivisions, int32_t valueDivisions,
                      const CVtArrayDouble& deltas) override;
    // Results come back through out-parameters, as the interface declares them.
    void GetExifMake(CVtString& make) const override;
    void GetExifModel(CVtString& model) const override;
    void GetExifSoftware(CVtString& software) const override;
    void GetWhiteLevel(int32_t& level) const override;
    void GetCameraNeutral(double& red, double& green, double& blue) const override;
    void GetCalibrationIlluminant1(int32_t& illuminant) const override;
    void GetCalibrationIlluminant2(int32_t& illuminant) const override;
    void GetColorMatrix1(CVtMatrix<float>& matrix) const override;
    void GetColorMatrix2(CVtMatrix<float>& matrix) const override;
    void GetLinearizationTable(CVtArrayUShort& table) const override;
    void GetHueSatMap(int32_t& hueDivisions, int32_t& saturationDivisions, int32_t& valueDivisions,
                      CVtArrayDouble& deltas) const override;
    // The white level and the EXIF texts have no has-query.
    bool HasCameraNeutral() const override;
    bool HasLinearizationTable() const override;
    bool HasCalibrationIlluminant1() const override;
    bool HasCalibrationIlluminant2() const override;
    bool HasColorMatrix1() const override;
    bool HasColorMatrix2() const override;
    bool HasHueSatMap() const override;
};

} // namespace Vt::Codec
