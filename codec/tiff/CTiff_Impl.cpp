/*
 * Writes images as uncompressed, strip-organised TIFF streams through libtiff in memory, one
 * directory each, and reads such streams back into an image. Two tables drive both directions:
 * kSampleTypes pairs each channel type with its bits and sample format, and kLayouts gives each
 * pixel type its stored type, sample count, photometric value and whether alpha follows. With
 * normalisation on, float or double grey images store their first channel mapped onto 0 to 1 and
 * the range in the image description, which DecodeTiff parses to restore the values.
 */
#include "CTiff_Impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <tiffio.h>

#include "CodecSupport.h"
#include "LuminanceDescription.h"
#include "MemoryTiff.h"

namespace Vt::Codec {

namespace {

constexpr const char* kFile = "vt.codec.tiff.impl";
constexpr const char* kEncode = "Vt::Codec::CTiff_Impl::Encode";
constexpr const char* kDecode = "Vt::Codec::CTiff_Impl::Decode";
constexpr Tiff::CMemoryTiff::SOptions kOpen{};
constexpr const char* kScanlineFailed = "Could not read scanline";
// Alpha is declared as one unassociated extra sample, passed by address to the ExtraSamples call.
constexpr uint16_t kUnassociatedAlpha = EXTRASAMPLE_UNASSALPHA;

// How one channel type is stored.
struct SSampleType
{
    EDataType::ID data;
    uint16_t bitsPerSample;
    uint16_t sampleFormat;
};

// Each data type appears once, and each pair of bits and format is also unique, so lookups in
// either direction find at most one entry.
constexpr SSampleType kSampleTypes[] = {
    {EDataType::Byte, 8, SAMPLEFORMAT_INT},      {EDataType::UByte, 8, SAMPLEFORMAT_UINT},
    {EDataType::Short, 16, SAMPLEFORMAT_INT},    {EDataType::UShort, 16, SAMPLEFORMAT_UINT},
    {EDataType::Int, 32, SAMPLEFORMAT_INT},      {EDataType::UInt, 32, SAMPLEFORMAT_UINT},
    {EDataType::Float, 32, SAMPLEFORMAT_IEEEFP}, {EDataType::Double, 64, SAMPLEFORMAT_IEEEFP},
};

// How one pixel type is stored; Bayer layouts are stored as grey. The sample after the colour
// or grey samples, if any, is declared unassociated alpha.
struct SLayout
{
    EPixelType::ID pixel;
    EPixelType::ID stored;
    uint16_t samplesPerPixel;
    uint16_t photometric;
    bool alpha = false;
};

// BGR and BGRA map to RGB and RGBA, so EncodeTiff converts them first; Bayer types keep their
// pixel type and are written as one grey sample, so they decode as Luminance.
constexpr SLayout kLayouts[] = {
    {EPixelType::RGB, EPixelType::RGB, 3, PHOTOMETRIC_RGB},
    {EPixelType::BGR, EPixelType::RGB, 3, PHOTOMETRIC_RGB},
    {EPixelType::RGBA, EPixelType::RGBA, 4, PHOTOMETRIC_RGB, true},
    {EPixelType::BGRA, EPixelType::RGBA, 4, PHOTOMETRIC_RGB, true},
    {EPixelType::Luminance, EPixelType::Luminance, 1, PHOTOMETRIC_MINISBLACK},
    {EPixelType::LuminanceAlpha, EPixelType::LuminanceAlpha, 2, PHOTOMETRIC_MINISBLACK, true},
    {EPixelType::BayerRG, EPixelType::BayerRG, 1, PHOTOMETRIC_MINISBLACK},
    {EPixelType::BayerBG, EPixelType::BayerBG, 1, PHOTOMETRIC_MINISBLACK},
    {EPixelType::BayerGR, EPixelType::BayerGR, 1, PHOTOMETRIC_MINISBLACK},
    {EPixelType::BayerGB, EPixelType::BayerGB, 1, PHOTOMETRIC_MINISBLACK},
};

bool IsFloatLuminance(EPixelType::ID pixel, EDataType::ID data)
{
    return (pixel == EPixelType::Luminance || pixel == EPixelType::LuminanceAlpha) &&
           (data == EDataType::Float || data == EDataType::Double);
}

// The range of the first channel over all pixels, not-a-number values left out.
template <class T>
void FirstChannelRange(const void* pixels, size_t count, unsigned channels, double& min,
                       double& max)
{
    // Every comparison with not-a-number is false, so such values never move either bound; with no
    // numeric values the bounds stay at infinity and minus infinity, whose difference is not
    // finite, so no scaling follows.
    T low = std::numeric_limits<T>::infinity();
    T high = -std::numeric_limits<T>::infinity();
    const T* value = static_cast<const T*>(pixels);
    for (size_t i = 0; i < count; ++i, value += channels) {
        low = *value < low ? *value : low;
        high = *value > high ? *value : high;
    }
    min = low;
    max = high;
}

// Replaces the first channel of each pixel in a row: stored = (value - offset) / scale when
// normalising, value = stored * scale + offset when restoring; in T's own precision.
template <class T>
void ScaleFirstChannel(void* row, size_t count, unsigned channels, double offset, double scale,
                       bool normalise)
{
    // With min 2 and max 10 the scale is 8: 6 is stored as (6 - 2) / 8 = 0.5 and restored as 0.5 x
    // 8 + 2 = 6.
    const T typedOffset = static_cast<T>(offset);
    const T typedScale = static_cast<T>(scale);
    T* value = static_cast<T*>(row);
    for (size_t i = 0; i < count; ++i, value += channels)
        *value =
            normalise ? (*value - typedOffset) / typedScale : *value * typedScale + typedOffset;
}

// Only Float and Double reach here, since scaling is set only for floating grey images; anything
// but Float is handled as double.
void ScaleRow(EDataType::ID data, void* row, size_t count, unsigned channels,
              const Tiff::SLuminanceScaling& scaling, bool normalise)
{
    if (data == EDataType::Float)
        ScaleFirstChannel<float>(row, count, channels, scaling.offset, scaling.scale, normalise);
    else
        ScaleFirstChannel<double>(row, count, channels, scaling.offset, scaling.scale, normalise);
}

void EncodeTiff(IMemory& output, const IImage& input, bool normalize)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    input.GetType(&pixel, &data);
    const SLayout* layout = nullptr;
    // The loop keeps the last match, which is the only one as each pixel type appears once; null
    // means the type is not in the table.
    for (const SLayout& candidate : kLayouts)
        layout = candidate.pixel == pixel ? &candidate : layout;
    if (layout == nullptr)
        VT_THROW(kFile, kEncode, "Unknown pixel type");
    const SSampleType* sample = nullptr;
    for (const SSampleType& candidate : kSampleTypes)
        sample = candidate.data == data ? &candidate : sample;
    if (sample == nullptr)
        VT_THROW(kFile, kEncode, "DataType not included");
    RequirePixels(input, kFile, kEncode);
    const IImage* source = &input;
    CVtImage converted;
    // Only BGR and BGRA have a different stored type; the converted copy lives in this frame and
    // outlives every write that reads from it.
    if (layout->stored != pixel) {
        ConvertInto(converted, input, layout->stored, data, kFile, kEncode);
        source = &converted;
    }

    int width = 0;
    int height = 0;
    source->GetSize(&width, &height);
    // The step between first channels comes from the layout, matching the samples per pixel
    // written to the file.
    const unsigned channels = layout->samplesPerPixel;
    // Only a finite range above zero is normalised; anything else is stored as it is.
    Tiff::SLuminanceScaling scaling;
    std::string description;
    if (normalize && IsFloatLuminance(pixel, data)) {
        double min = 0.0;
        double max = 0.0;
        if (data == EDataType::Float)
            FirstChannelRange<float>(source->GetDataPtr(), source->GetPixelCount(), channels, min,
                                     max);
        else
            FirstChannelRange<double>(source->GetDataPtr(), source->GetPixelCount(), channels, min,
                                      max);
        // A range of 2 to 10 gives offset 2 and scale 8; an image with max equal to min stays
        // unscaled, as does one whose range overflows to infinity.
        if (std::isfinite(max - min) && max > min) {
            scaling = {min, max - min};
            description = Tiff::FormatLuminanceDescription(min, max);
        }
    }

    // The file in the machine's byte order, so that strips are the pixels' own bytes.
    const size_t rowBytes = static_cast<size_t>(source->GetBytesPerPixel()) * width;
    const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
    // Room for the header, the directory, and each strip's offset and byte count.
    Tiff::CMemoryTiff file(output, pixelBytes + pixelBytes / 512 + 4096, kOpen);
    TIFF* tif = file.Get();
    if (tif == nullptr)
        VT_THROW(kFile, kEncode, "Error while setting tiff field!");
    // The && chain stops at the first failing TIFFSetField; ExtraSamples is set only for layouts
    // with alpha, and the description is always written, empty when not normalising.
    const bool tagsSet = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
                         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
                         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout->samplesPerPixel) &&
                         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, sample->bitsPerSample) &&
                         TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                         TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sample->sampleFormat) &&
                         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout->photometric) &&
                         (!layout->alpha || TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t{1},
                                                         &kUnassociatedAlpha)) &&
                         TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    if (!tagsSet)
        VT_THROW(kFile, kEncode, "Error while setting tiff field!");

    const uint32_t rowsPerStrip =
        TIFFDefaultStripSize(tif, static_cast<uint32_t>(width) * channels);
    if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip))
        VT_THROW(kFile, kEncode, "Error while setting tiff field!");
    // Uncompressed strips go to the file as they are: straight from the pixels, or from one
    // strip's buffer when normalising.
    const size_t stripRows = std::min<size_t>(rowsPerStrip, static_cast<size_t>(height));
    // A zero scale means no normalisation, so strips go straight from the image and no buffer is
    // allocated.
    const bool scaled = scaling.scale != 0.0;
    std::vector<uint8_t> strip(scaled ? stripRows * rowBytes : 0);
    const auto* pixels = static_cast<const uint8_t*>(source->GetDataPtr());
    uint32_t index = 0;
    for (size_t first = 0; first < static_cast<size_t>(height); first += stripRows, ++index) {
        // The last strip may be short: 10 rows in strips of 4 give 4, 4 and 2 rows.
        const size_t bytes = std::min(stripRows, static_cast<size_t>(height) - first) * rowBytes;
        const uint8_t* from = pixels + first * rowBytes;
        if (scaled) {
            // Scaling works on a copy because the source image is const; bytes / rowBytes * width
            // is the pixel count of this strip.
            std::memcpy(strip.data(), from, bytes);
            ScaleRow(data, strip.data(), bytes / rowBytes * width, channels, scaling, true);
            from = strip.data();
        }
        if (TIFFWriteRawStrip(tif, index, const_cast<uint8_t*>(from),
                              static_cast<tmsize_t>(bytes)) != static_cast<tmsize_t>(bytes))
            VT_THROW(kFile, kEncode, kScanlineFailed);
    }
    // The directory is written after all strips, and Finish is reached only when that write
    // succeeded.
    if (TIFFWriteDirectory(tif) != 1)
        VT_THROW(kFile, kEncode, kScanlineFailed);
    file.Finish();
}

void DecodeTiff(IImage& output, const IMemoryAccess& input)
{
    const Tiff::CMemoryTiff file(BytesOf(input), kOpen);
    TIFF* tif = file.Get();
    if (tif == nullptr)
        VT_THROW(kFile, kDecode, "Not a TIFF stream");
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t bitsPerSample = 0;
    uint16_t sampleFormat = 0;
    uint16_t photometric = 0;
    // A missing SampleFormat means unsigned integers.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) ||
        !TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample) ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        VT_THROW(kFile, kDecode, "Error while reading tiff field!");
    // The description is optional and matters only for normalised float grey images; a failed read
    // leaves the pointer null.
    const char* description = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description))
        description = nullptr;

    EPixelType::ID pixel{};
    // Only four combinations are accepted, so streams written from BGR come back as RGB and from
    // Bayer types as Luminance; any other photometric value is rejected.
    if (photometric == PHOTOMETRIC_RGB && samplesPerPixel == 3)
        pixel = EPixelType::RGB;
    else if (photometric == PHOTOMETRIC_RGB && samplesPerPixel == 4)
        pixel = EPixelType::RGBA;
    else if (photometric == PHOTOMETRIC_MINISBLACK && samplesPerPixel == 1)
        pixel = EPixelType::Luminance;
    else if (photometric == PHOTOMETRIC_MINISBLACK && samplesPerPixel == 2)
        pixel = EPixelType::LuminanceAlpha;
    else
        VT_THROW(kFile, kDecode, "Pixel layout not supported");
    const SSampleType* sample = nullptr;
    for (const SSampleType& candidate : kSampleTypes) {
        if (candidate.bitsPerSample == bitsPerSample && candidate.sampleFormat == sampleFormat)
            sample = &candidate;
    }
    if (sample == nullptr)
        VT_THROW(kFile, kDecode, "Sample format not supported");
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Separate planes are accepted with one sample per pixel, where the single plane is the
    // contiguous layout.
    if (planar != PLANARCONFIG_CONTIG && samplesPerPixel > 1)
        VT_THROW(kFile, kDecode, "Separate sample planes not supported");
    // Tiles are refused because the loop below reads strip by strip.
    if (TIFFIsTiled(tif))
        VT_THROW(kFile, kDecode, "Tiled images not supported");

    const EDataType::ID data = sample->data;
    Tiff::SLuminanceScaling scaling;
    // ParseLuminanceDescription decides from the description, null included, whether any restoring
    // scale applies.
    if (IsFloatLuminance(pixel, data))
        scaling = Tiff::ParseLuminanceDescription(description);

    // The dimensions from the stream are checked before Create allocates anything.
    CheckDecodedSize(width, height, kFile, kDecode);
    if (!output.Create(static_cast<int>(width), static_cast<int>(height), pixel, data))
        VT_THROW(kFile, kDecode, "Error allocating memory for image.");
    const size_t rowBytes = static_cast<size_t>(output.GetBytesPerPixel()) * width;
    // libtiff's row length must equal the image row, or strips read directly into the image would
    // not line up with its rows; a 16-bit RGB row of width 5 is 30 bytes on both sides.
    if (static_cast<size_t>(TIFFScanlineSize64(tif)) != rowBytes)
        VT_THROW(kFile, kDecode, "Invalid row length");
    // Strip by strip straight into the image: uncompressed strips are copied once.
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Clamping keeps at least one row per strip, so the loop always advances, and caps a strip at
    // the image height.
    const uint64_t stripRows = std::clamp<uint64_t>(rowsPerStrip, 1, height);
    auto* pixels = static_cast<uint8_t*>(output.GetDataPtr());
    uint32_t index = 0;
    for (uint64_t first = 0; first < height; first += stripRows, ++index) {
        const uint64_t rows = std::min<uint64_t>(stripRows, height - first);
        uint8_t* to = pixels + first * rowBytes;
        const auto bytes = static_cast<tmsize_t>(rows * rowBytes);
        // Each strip must decode to exactly its expected byte count; a short strip fails rather
        // than leaving rows unfilled.
        if (TIFFReadEncodedStrip(tif, index, to, bytes) != bytes)
            VT_THROW(kFile, kDecode, kScanlineFailed);
        // Restoring runs in place on the rows just read, stepping by samplesPerPixel between first
        // channels.
        if (scaling.scale != 0.0)
            ScaleRow(data, to, rows * width, samplesPerPixel, scaling, false);
    }
}

} // namespace

void CTiff_Impl::Encode(IMemory& output, const IImage& input)
{
    // Normalisation follows m_bNormalize as it stands at the time of the call, so SetNormalize
    // applies to later encodes.
    RunWrapped<CVtException>(kFile, kEncode, "Error encoding image",
                             [&] { EncodeTiff(output, input, m_bNormalize); });
}

void CTiff_Impl::Decode(IImage& output, const IMemoryAccess& input)
{
    // Decoding takes no setting: whether a range is restored depends only on the stream's
    // description.
    RunWrapped<CVtException>(kFile, kDecode, "Error decoding image",
                             [&] { DecodeTiff(output, input); });
}

} // namespace Vt::Codec
