#pragma once

#include "SDngMetadata.h"
#include "Vt/Codec/IImageCodec.h"
#include "Vt/Codec/IParameterDNG.h"

namespace Vt::Codec {

namespace Dng {
struct SDngFile;
}

// Raw Bayer frames as DNG files (lossless JPEG raw image, sRGB thumbnail, metadata) and DNG
// files back as raw, linearised or demosaiced images. The write record holds the metadata for
// the next Encode, the read record what the last Decode found.
class CDng_Impl final : public IImageCodec, public IParameterDNG
{
public:
    static constexpr char kName[] = "Dng";

    CDng_Impl() = default;
    CDng_Impl(const CDng_Impl&) = delete;
    CDng_Impl& operator=(const CDng_Impl&) = delete;

    const char* GetName() const override { return kName; }
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override { delete this; }

    void SetBayerPattern(EPixelType::ID pattern) override;
    void SetDecodeStage(int32_t stage) override;
    void SetExifMake(const CVtString& make) override;
    void SetExifModel(const CVtString& model) override;
    void SetExifSoftware(const CVtString& software) override;
    void SetWhiteLevel(int32_t level) override;
    void SetCameraNeutral(double red, double green, double blue) override;
    void SetLinearizationTable(const CVtArrayUShort& table) override;
    void SetColorMatrix1(const CVtMatrix<float>& matrix) override;
    void SetColorMatrix2(int32_t illuminant1, int32_t illuminant2,
                         const CVtMatrix<float>& matrix) override;
    void SetHueSatMap(int32_t hueDivisions, int32_t saturationDivisions, int32_t valueDivisions,
                      const CVtArrayDouble& deltas) override;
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
    bool HasCameraNeutral() const override { return m_read.hasCameraNeutral; }
    bool HasLinearizationTable() const override { return m_read.hasLinearizationTable; }
    bool HasCalibrationIlluminant1() const override { return m_read.hasIlluminant1; }
    bool HasCalibrationIlluminant2() const override { return m_read.hasIlluminant2; }
    bool HasColorMatrix1() const override { return m_read.hasColorMatrix1; }
    bool HasColorMatrix2() const override { return m_read.hasColorMatrix2; }
    bool HasHueSatMap() const override { return m_read.hasHueSatMap; }

private:
    ~CDng_Impl() override = default;

    void _Encode(IMemory& output, const IImage& input);
    void _Decode(IImage& output, const IMemoryAccess& input);
    // The Bayer layout of a file's raw image, from its CFA pattern or else its EXIF one.
    static EPixelType::ID _GetBayerPattern(const Dng::SDngFile& file);
    // Fills the read record from a file's tags.
    void _FillReadRecord(const Dng::SDngFile& file);

    Dng::SDngMetadata m_write;
    Dng::SDngMetadata m_read;
};

} // namespace Vt::Codec
