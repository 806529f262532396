/*
 * Implements the DNG codec on top of the reader, writer and renderer. Encode checks the input and
 * converts it into a 16-bit Bayer frame, then passes that frame and the write record to WriteDng.
 * Decode reads the raw mosaic and finds its Bayer layout. Depending on the chosen stage, it
 * returns the mosaic as read, the active area linearised, or the active area demosaiced to RGB.
 * Two records hold the state: m_write collects what the setters give and has its flags cleared
 * after every Encode; m_read has its flags cleared at every Decode and is filled from the file for
 * the getters.
 */
#include "CDng_Impl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "CodecSupport.h"
#include "DngReader.h"
#include "DngRender.h"
#include "DngTexts.h"
#include "DngWriter.h"
#include "Vt/CVtImage.h"

namespace Vt::Codec {

using namespace Dng;

namespace {

constexpr const char* kFile = "vt.codec.dng.impl";
constexpr const char* kEncode = "Vt::Codec::CDng_Impl::Encode";
constexpr const char* kDecode = "Vt::Codec::CDng_Impl::Decode";
constexpr const char* kGetBayerPattern = "Vt::Codec::CDng_Impl::_GetBayerPattern";

// The Bayer layout whose cell starts with colours first and second (0 red, 1 green, 2 blue).
const SBayerLayout* LayoutStartingWith(int first, int second)
{
    // Maps the first row to phase numbers: red first is phase 1, blue first is 2, green then red
    // is 0, and green then blue is 3. Anything else keeps -1, which matches no layout.
    int phase = -1;
    if (first == 0)
        phase = 1;
    else if (first == 2)
        phase = 2;
    else if (first == 1 && second == 0)
        phase = 0;
    else if (first == 1 && second == 2)
        phase = 3;
    for (const SBayerLayout& layout : kBayerLayouts)
        if (layout.phase == phase)
            return &layout;
    return nullptr;
}

void CopyMatrix(const std::vector<float>& values, CVtMatrix<float>& matrix)
{
    // Callers pass only vectors of nine values, checked before the call.
    matrix.New(3, 3);
    std::copy_n(values.begin(), 9, static_cast<float*>(matrix.GetDataPtr()));
}

// The 16-bit linear image of the raw image's active area, into linear.
template <class T>
void LineariseActiveArea(const CVtImage& raw, const CDngReader& reader, uint16_t* linear)
{
    const SDngFile& file = reader.File();
    // activeArea is top, left, bottom, right. The frame starts at the active area's first pixel
    // and steps by the full raw width from row to row.
    const auto [top, left, bottom, right] = file.activeArea;
    const SCfaFrame<T> area{static_cast<const T*>(raw.GetDataPtr()) + size_t{top} * file.width +
                                left,
                            right - left,
                            bottom - top,
                            file.width,
                            {}};
    Linearise(area, reader.Linearization(), linear);
}

} // namespace

void CDng_Impl::Encode(IMemory& output, const IImage& input)
{
    // The has-flags hold for this one encoding, however it ends.
    struct SClearFlags
    {
        SDngMetadata& record;
        ~SClearFlags() { record.ClearFlags(); }
    } clearFlags{m_write};
    // Any CVtException from the steps below becomes the inner exception of the encode failure
    // message.
    RunWrapped<CVtException>(kFile, kEncode, Text::kEncodeFailed, [&] { _Encode(output, input); });
}

void CDng_Impl::Decode(IImage& output, const IMemoryAccess& input)
{
    RunWrapped<CVtException>(kFile, kDecode, Text::kDecodeFailed, [&] { _Decode(output, input); });
}

void CDng_Impl::_Encode(IMemory& output, const IImage& input)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    input.GetType(&pixel, &data);
    const IImage* source = &input;
    CVtImage converted;
    // Any data type other than 16-bit is converted to UShort, keeping the pixel layout.
    if (data != EDataType::UShort) {
        // ConvertType only reads the source.
        if (!CVtImage::ConvertType(&converted, const_cast<IImage*>(&input), pixel,
                                   EDataType::UShort, true))
            VT_THROW(kFile, kEncode, Text::kConversionFailed);
        source = &converted;
    }
    // Checked on the layout, which conversion kept; a type with no channels cannot be written.
    if (GetChannelCount(pixel) == 0)
        VT_THROW(kFile, kEncode, Text::kUnknownPixelType);
    // A luminance image is taken as mosaic data in the layout set with SetBayerPattern and throws
    // when no Bayer pattern was set.
    if (pixel == EPixelType::Luminance) {
        pixel = m_write.bayerPattern;
        if (FindBayerLayout(pixel) == nullptr)
            VT_THROW(kFile, kEncode, Text::kBayerPatternNotSet);
    }
    const SBayerLayout* layout = FindBayerLayout(pixel);
    // Colour layouts other than the four Bayer ones are refused.
    if (layout == nullptr)
        VT_THROW(kFile, kEncode, Text::kColourNotWritten);
    RequirePixels(*source, kFile, kEncode);
    int width = 0;
    int height = 0;
    source->GetSize(&width, &height);
    // The frame points at the pixels without copying them, so source, and converted, must live
    // until WriteDng returns.
    const SRawFrame frame{static_cast<const uint16_t*>(source->GetDataPtr()),
                          static_cast<uint32_t>(width), static_cast<uint32_t>(height), layout};
    WriteDng(frame, m_write, output);
}

void CDng_Impl::_Decode(IImage& output, const IMemoryAccess& input)
{
    // The previous decode's flags are cleared before anything is read.
    m_read.ClearFlags();
    // The stage lives in the write record; a value outside 0 to 2 means 0, so stage 7 returns the
    // raw mosaic.
    const int32_t stage =
        m_write.decodeStage >= 0 && m_write.decodeStage <= 2 ? m_write.decodeStage : 0;
    CDngReader reader(BytesOf(input));
    const SDngFile& file = reader.File();
    // The layout is found before any pixels are read, so a file that is not a 2 x 2 Bayer mosaic
    // throws at once.
    const EPixelType::ID pixel = _GetBayerPattern(file);
    if (stage == 0) {
        // Stage 0 gives the whole raw image, including any margin outside the active area.
        reader.ReadRaw(output, pixel);
        _FillReadRecord(file);
        return;
    }

    CVtImage raw;
    reader.ReadRaw(raw, pixel);
    const auto [top, left, bottom, right] = file.activeArea;
    // Stages 1 and 2 return only the active area: an area of (8, 12, 1008, 1512) gives a 1500 x
    // 1000 output.
    const uint32_t width = right - left;
    const uint32_t height = bottom - top;
    // Stage 1 linearises into the output; stage 2 demosaics the linear image into it.
    std::unique_ptr<uint16_t[]> demosaicSource;
    if (stage == 2)
        demosaicSource = std::make_unique_for_overwrite<uint16_t[]>(size_t{width} * height);
    // Stage 2 gives three-channel RGB and stage 1 a one-channel image in the Bayer layout; both
    // are 16-bit.
    if (!output.Create(static_cast<int>(width), static_cast<int>(height),
                       stage == 2 ? EPixelType::RGB : pixel, EDataType::UShort))
        VT_THROW(kFile, kDecode, Text::kCouldNotRead);
    auto* out = static_cast<uint16_t*>(output.GetDataPtr());
    uint16_t* linear = stage == 2 ? demosaicSource.get() : out;
    // Picks the sample type the raw image was read with; any type other than UByte or UShort is
    // read as 32-bit.
    switch (reader.RawDataType()) {
    case EDataType::UByte:
        LineariseActiveArea<uint8_t>(raw, reader, linear);
        break;
    case EDataType::UShort:
        LineariseActiveArea<uint16_t>(raw, reader, linear);
        break;
    default:
        LineariseActiveArea<uint32_t>(raw, reader, linear);
        break;
    }
    if (stage == 2)
        Demosaic({linear, width, height, width, FindBayerLayout(pixel)->cell}, out);
    // The read record is filled only when every step has succeeded.
    _FillReadRecord(file);
}

EPixelType::ID CDng_Impl::_GetBayerPattern(const SDngFile& file)
{
    CfaCell cell{};
    if (file.hasMosaic) {
        // A CFA mosaic must repeat every 2 x 2 pixels and hold one sample per pixel.
        if (file.cfaRepeat[0] != 2 || file.cfaRepeat[1] != 2 || file.samplesPerPixel != 1)
            VT_THROW(kFile, kGetBayerPattern, Text::kNotBayer);
        // Pattern entries are colour planes; the plane colours say which colour each one is.
        for (size_t i = 0; i < cell.size(); ++i)
            cell[i] = file.cfaPattern[i] < file.cfaPlaneColor.size()
                          ? file.cfaPlaneColor[file.cfaPattern[i]]
                          : UINT8_MAX;
    } else {
        // Without the CFA tags, the EXIF pattern is used; it must also repeat every 2 x 2 pixels.
        if (file.exifCfaRepeat[1] != 2 || file.exifCfaRepeat[0] != 2)
            VT_THROW(kFile, kGetBayerPattern, Text::kNoBayerPattern);
        if (file.samplesPerPixel != 1)
            VT_THROW(kFile, kGetBayerPattern, Text::kNotBayer);
        std::copy_n(file.exifCfaPattern.begin(), cell.size(), cell.begin());
    }
    // The first row gives the layout; the second must agree with it.
    const SBayerLayout* layout = LayoutStartingWith(cell[0], cell[1]);
    // For example, 0, 1, 1, 2 gives BayerRG, while 0, 1, 2, 1 starts the same way but its second
    // row differs, so it throws.
    if (layout == nullptr || layout->cell != cell)
        VT_THROW(kFile, kGetBayerPattern, Text::kInvalidBayerPattern);
    return layout->pixel;
}

void CDng_Impl::_FillReadRecord(const SDngFile& file)
{
    m_read.exifMake = file.make.c_str();
    m_read.exifModel = file.model.c_str();
    m_read.exifSoftware = file.software.c_str();
    // Rounded, then clamped: 65535.4 gives 65535, and a negative level gives 0.
    m_read.whiteLevel = static_cast<int32_t>(
        std::clamp<double>(std::round(file.whiteLevel), 0.0, double{INT32_MAX}));
    // A white level is reported after every successful decode.
    m_read.hasWhiteLevel = true;

    // A camera profile needs a first colour matrix; the record holds 3 x 3 matrices.
    if (!file.colorMatrix1.empty()) {
        m_read.calibrationIlluminant1 = file.calibrationIlluminant1;
        m_read.calibrationIlluminant2 = file.calibrationIlluminant2;
        // Both illuminants are reported whenever a first matrix exists, even if it does not have
        // nine values.
        m_read.hasIlluminant1 = m_read.hasIlluminant2 = true;
        if (file.colorMatrix1.size() == 9) {
            CopyMatrix(file.colorMatrix1, m_read.colorMatrix1);
            m_read.hasColorMatrix1 = true;
            // A second matrix counts only when the first one also has nine values.
            if (file.colorMatrix2.size() == 9) {
                CopyMatrix(file.colorMatrix2, m_read.colorMatrix2);
                m_read.hasColorMatrix2 = true;
            }
        }
        const std::vector<uint32_t>& dims = file.hueSatMapDims;
        // Needs three dimensions, the second above 1, and three deltas per grid point: 6 x 2 x 1
        // divisions need 36 values.
        if (dims.size() == 3 && dims[0] > 0 && dims[1] > 1 && dims[2] > 0 &&
            uint64_t{dims[0]} * dims[1] * dims[2] * 3 == file.hueSatMapData1.size() &&
            dims[0] <= INT32_MAX && dims[1] <= INT32_MAX && dims[2] <= INT32_MAX) {
            m_read.hueDivisions = static_cast<int32_t>(dims[0]);
            m_read.saturationDivisions = static_cast<int32_t>(dims[1]);
            m_read.valueDivisions = static_cast<int32_t>(dims[2]);
            m_read.hueSatDeltas.New(file.hueSatMapData1.size());
            std::copy(file.hueSatMapData1.begin(), file.hueSatMapData1.end(),
                      static_cast<double*>(m_read.hueSatDeltas.GetDataPtr()));
            m_read.hasHueSatMap = true;
        }
    } else {
        // Without a first matrix, matrices and illuminants left from an earlier decode are
        // removed.
        m_read.colorMatrix1.Delete();
        m_read.colorMatrix2.Delete();
        m_read.calibrationIlluminant1 = m_read.calibrationIlluminant2 = 0;
    }

    // The table is always replaced and becomes empty when the file has none.
    m_read.linearizationTable.New(file.linearizationTable.size());
    if (!file.linearizationTable.empty()) {
        std::copy(file.linearizationTable.begin(), file.linearizationTable.end(),
                  static_cast<uint16_t*>(m_read.linearizationTable.GetDataPtr()));
        m_read.hasLinearizationTable = true;
    }
    // Only a neutral of exactly three values is taken; any other count leaves the previous values
    // in place.
    if (file.asShotNeutral.size() == 3) {
        std::copy(file.asShotNeutral.begin(), file.asShotNeutral.end(), m_read.cameraNeutral);
        m_read.hasCameraNeutral = true;
    }
}

void CDng_Impl::SetBayerPattern(EPixelType::ID pattern)
{
    // Stored unchecked; Encode refuses a non-Bayer pattern only when it needs one.
    m_write.bayerPattern = pattern;
}

void CDng_Impl::SetDecodeStage(int32_t stage)
{
    // Stored unchecked; Decode treats values outside 0 to 2 as 0.
    m_write.decodeStage = stage;
}

void CDng_Impl::SetExifMake(const CVtString& make)
{
    m_write.exifMake = make;
}

void CDng_Impl::SetExifModel(const CVtString& model)
{
    m_write.exifModel = model;
}

void CDng_Impl::SetExifSoftware(const CVtString& software)
{
    m_write.exifSoftware = software;
}

void CDng_Impl::SetWhiteLevel(int32_t level)
{
    m_write.whiteLevel = level;
    m_write.hasWhiteLevel = true;
}

void CDng_Impl::SetCameraNeutral(double red, double green, double blue)
{
    m_write.cameraNeutral[0] = red;
    m_write.cameraNeutral[1] = green;
    m_write.cameraNeutral[2] = blue;
    m_write.hasCameraNeutral = true;
}

void CDng_Impl::SetLinearizationTable(const CVtArrayUShort& table)
{
    m_write.linearizationTable.CopyFrom(&table);
    m_write.hasLinearizationTable = true;
}

void CDng_Impl::SetColorMatrix1(const CVtMatrix<float>& matrix)
{
    m_write.colorMatrix1 = matrix;
    m_write.hasColorMatrix1 = true;
}

void CDng_Impl::SetColorMatrix2(int32_t illuminant1, int32_t illuminant2,
                                const CVtMatrix<float>& matrix)
{
    // The illuminants are set only here, together with the second matrix.
    m_write.calibrationIlluminant1 = illuminant1;
    m_write.calibrationIlluminant2 = illuminant2;
    m_write.colorMatrix2 = matrix;
    m_write.hasIlluminant1 = m_write.hasIlluminant2 = m_write.hasColorMatrix2 = true;
}

void CDng_Impl::SetHueSatMap(int32_t hueDivisions, int32_t saturationDivisions,
                             int32_t valueDivisions, const CVtArrayDouble& deltas)
{
    m_write.hueDivisions = hueDivisions;
    m_write.saturationDivisions = saturationDivisions;
    m_write.valueDivisions = valueDivisions;
    m_write.hueSatDeltas.CopyFrom(&deltas);
    m_write.hasHueSatMap = true;
}

void CDng_Impl::GetExifMake(CVtString& make) const
{
    // The getters read the last decode's record, never what the setters wrote.
    make = m_read.exifMake;
}

void CDng_Impl::GetExifModel(CVtString& model) const
{
    model = m_read.exifModel;
}

void CDng_Impl::GetExifSoftware(CVtString& software) const
{
    software = m_read.exifSoftware;
}

void CDng_Impl::GetWhiteLevel(int32_t& level) const
{
    level = m_read.whiteLevel;
}

void CDng_Impl::GetCameraNeutral(double& red, double& green, double& blue) const
{
    red = m_read.cameraNeutral[0];
    green = m_read.cameraNeutral[1];
    blue = m_read.cameraNeutral[2];
}

void CDng_Impl::GetCalibrationIlluminant1(int32_t& illuminant) const
{
    illuminant = m_read.calibrationIlluminant1;
}

void CDng_Impl::GetCalibrationIlluminant2(int32_t& illuminant) const
{
    illuminant = m_read.calibrationIlluminant2;
}

void CDng_Impl::GetColorMatrix1(CVtMatrix<float>& matrix) const
{
    matrix = m_read.colorMatrix1;
}

void CDng_Impl::GetColorMatrix2(CVtMatrix<float>& matrix) const
{
    matrix = m_read.colorMatrix2;
}

void CDng_Impl::GetLinearizationTable(CVtArrayUShort& table) const
{
    table.CopyFrom(&m_read.linearizationTable);
}

void CDng_Impl::GetHueSatMap(int32_t& hueDivisions, int32_t& saturationDivisions,
                             int32_t& valueDivisions, CVtArrayDouble& deltas) const
{
    hueDivisions = m_read.hueDivisions;
    saturationDivisions = m_read.saturationDivisions;
    valueDivisions = m_read.valueDivisions;
    deltas.CopyFrom(&m_read.hueSatDeltas);
}

} // namespace Vt::Codec
