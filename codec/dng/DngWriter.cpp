#include "DngWriter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "DngRender.h"
#include "DngTags.h"
#include "DngTexts.h"
#include "LosslessJpeg.h"
#include "MemoryTiff.h"
#include "Vt/CVtException.h"

namespace Vt::Codec::Dng {

namespace {

constexpr const char* kFile = "vt.codec.dng.writer";
constexpr const char* kFunction = "Vt::Codec::Dng::WriteDng";
constexpr const char* kCameraModel = "VelTano Q40";
constexpr uint32_t kMaxSegmentSide = 256;
constexpr uint32_t kMaxJpegSide = 65535;
constexpr uint32_t kCompressionLosslessJpeg = 7;
constexpr uint32_t kPreviewColorSpaceSrgb = 2;
// The thumbnail (at most 256 x 256 RGB) and the directories, about.
constexpr size_t kThumbnailAndTagBytes = 256 * 1024;

// Sets one tag of the current directory or throws with libtiff's report.
template <class... TArgs> void Set(CMemoryTiff& tiff, uint32_t tag, TArgs... values)
{
    if (TIFFSetField(tiff.Get(), tag, values...) != 1)
        tiff.Throw(kFile, kFunction, Text::kWriteFailed);
}

void WriteDirectory(CMemoryTiff& tiff)
{
    if (TIFFWriteDirectory(tiff.Get()) != 1)
        tiff.Throw(kFile, kFunction, Text::kWriteFailed);
}

// A 3 x 3 matrix row by row; the identity when it was not given.
std::array<float, 9> MatrixValues(bool given, const CVtMatrix<float>& matrix)
{
    if (!given)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    size_t rows = 0;
    size_t columns = 0;
    matrix.GetDimensions(rows, columns);
    if (rows != 3 || columns != 3)
        VT_THROW(kFile, kFunction, Text::kInvalidMatrix);
    std::array<float, 9> values;
    std::copy_n(static_cast<const float*>(matrix.GetDataPtr()), 9, values.begin());
    return values;
}

std::span<const uint16_t> TableOf(const SDngMetadata& metadata)
{
    if (!metadata.hasLinearizationTable)
        return {};
    const size_t count = metadata.linearizationTable.Length();
    if (count == 0 || count > 65536)
        VT_THROW(kFile, kFunction, Text::kInvalidTable);
    return {static_cast<const uint16_t*>(metadata.linearizationTable.GetDataPtr()), count};
}

bool HasValidHueSatMap(const SDngMetadata& metadata)
{
    if (!metadata.hasHueSatMap || metadata.hueDivisions < 1 || metadata.saturationDivisions < 1 ||
        metadata.valueDivisions < 1)
        return false;
    const uint64_t count = uint64_t(metadata.hueDivisions) *
                           uint64_t(metadata.saturationDivisions) *
                           uint64_t(metadata.valueDivisions) * 3;
    return count == metadata.hueSatDeltas.Length();
}

// Local time as ISO 8601, with the offset from UTC.
std::string NowIso8601()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[32];
    std::strftime(time, sizeof(time), "%Y-%m-%dT%H:%M:%S", &local);
    const int offset = static_cast<int>(local.tm_gmtoff / 60);
    const int minutes = offset < 0 ? -offset : offset;
    char zone[16];
    std::snprintf(zone, sizeof(zone), "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60 % 100,
                  minutes % 60);
    return std::string(time) + zone;
}

void WriteExifDirectory(CMemoryTiff& tiff, const CfaCell& cell, uint64_t& offset)
{
    if (TIFFCreateEXIFDirectory(tiff.Get()) != 0)
        tiff.Throw(kFile, kFunction, Text::kWriteFailed);
    const uint8_t version[4] = {'0', '2', '3', '0'};
    Set(tiff, EXIFTAG_EXIFVERSION, version);
    // Columns and rows of the repeat, in the file's (little-endian) byte order, then the colours.
    const uint8_t pattern[8] = {2, 0, 2, 0, cell[0], cell[1], cell[2], cell[3]};
    Set(tiff, EXIFTAG_CFAPATTERN, 8, pattern);
    if (TIFFWriteCustomDirectory(tiff.Get(), &offset) != 1)
        tiff.Throw(kFile, kFunction, Text::kWriteFailed);
    TIFFFreeDirectory(tiff.Get());
    TIFFCreateDirectory(tiff.Get());
}

// Writes the main directory with room for the thumbnail's pixels, which are known only once the
// raw image is written; returns where that room starts.
uint64_t WriteMainDirectory(CMemoryTiff& tiff, const SDngMetadata& metadata,
                            const CThumbnailSums& thumbnail, uint64_t exifOffset)
{
    Set(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    Set(tiff, TIFFTAG_IMAGEWIDTH, thumbnail.Width());
    Set(tiff, TIFFTAG_IMAGELENGTH, thumbnail.Height());
    Set(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    Set(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    Set(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    for (const auto& [tag, text] : {std::pair{TIFFTAG_MAKE, &metadata.exifMake},
                                    std::pair{TIFFTAG_MODEL, &metadata.exifModel},
                                    std::pair{TIFFTAG_SOFTWARE, &metadata.exifSoftware}}) {
        if (text->ToCString()[0] != '\0')
            Set(tiff, tag, text->ToCString());
    }
    Set(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    Set(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    Set(tiff, TIFFTAG_ROWSPERSTRIP, thumbnail.Height());
    Set(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const uint64_t rawDirectory = 0; // filled in when the raw directory is written
    Set(tiff, TIFFTAG_SUBIFD, 1, &rawDirectory);
    Set(tiff, TIFFTAG_EXIFIFD, exifOffset);

    const uint8_t version[4] = {1, 3, 0, 0};
    const uint8_t backwardVersion[4] = {1, 1, 0, 0};
    Set(tiff, TIFFTAG_DNGVERSION, version);
    Set(tiff, TIFFTAG_DNGBACKWARDVERSION, backwardVersion);
    Set(tiff, TIFFTAG_UNIQUECAMERAMODEL, kCameraModel);
    const std::array<float, 9> matrix1 =
        MatrixValues(metadata.hasColorMatrix1, metadata.colorMatrix1);
    const std::array<float, 9> matrix2 =
        MatrixValues(metadata.hasColorMatrix2, metadata.colorMatrix2);
    Set(tiff, TIFFTAG_COLORMATRIX1, 9, matrix1.data());
    Set(tiff, TIFFTAG_COLORMATRIX2, 9, matrix2.data());
    if (metadata.hasCameraNeutral) {
        const float neutral[3] = {static_cast<float>(metadata.cameraNeutral[0]),
                                  static_cast<float>(metadata.cameraNeutral[1]),
                                  static_cast<float>(metadata.cameraNeutral[2])};
        Set(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    }
    Set(tiff, TIFFTAG_CALIBRATIONILLUMINANT1,
        metadata.hasIlluminant1 ? static_cast<uint16_t>(metadata.calibrationIlluminant1) : 0);
    Set(tiff, TIFFTAG_CALIBRATIONILLUMINANT2,
        metadata.hasIlluminant2 ? static_cast<uint16_t>(metadata.calibrationIlluminant2) : 0);
    if (HasValidHueSatMap(metadata)) {
        const uint32_t dims[3] = {static_cast<uint32_t>(metadata.hueDivisions),
                                  static_cast<uint32_t>(metadata.saturationDivisions),
                                  static_cast<uint32_t>(metadata.valueDivisions)};
        const auto* deltas = static_cast<const double*>(metadata.hueSatDeltas.GetDataPtr());
        const std::vector<float> data(deltas, deltas + metadata.hueSatDeltas.Length());
        Set(tiff, kTagProfileHueSatMapDims, dims);
        Set(tiff, kTagProfileHueSatMapData1, static_cast<uint32_t>(data.size()), data.data());
    }
    Set(tiff, kTagPreviewApplicationName, "dng_validate");
    Set(tiff, kTagPreviewApplicationVersion, "1.0");
    Set(tiff, kTagPreviewSettingsName, "Default");
    Set(tiff, kTagPreviewColorSpace, kPreviewColorSpaceSrgb);
    Set(tiff, kTagPreviewDateTime, NowIso8601().c_str());

    std::vector<uint8_t> room(size_t{thumbnail.Width()} * thumbnail.Height() * 3);
    uint64_t* offsets = nullptr;
    if (TIFFWriteEncodedStrip(tiff.Get(), 0, room.data(), static_cast<tmsize_t>(room.size())) < 0 ||
        TIFFGetField(tiff.Get(), TIFFTAG_STRIPOFFSETS, &offsets) != 1)
        tiff.Throw(kFile, kFunction, Text::kWriteFailed);
    const uint64_t pixels = offsets[0];
    WriteDirectory(tiff);
    return pixels;
}

// The raw image, lossless JPEG compressed in segments: tiles of 256 x 256 pixels, or for an image
// at most that wide one strip (readers expect a tile no wider than the image, and some read only
// the first strip). Each
// segment holds two interleaved components, so that each predicts from the sample of the same
// colour two pixels to the left (one component for an odd width). Tiles reaching past the image
// repeat its last row and column. Each segment's samples inside the image are added to thumbnail
// while they are at hand, and its stream is made where the file's block takes it.
void WriteRawDirectory(CMemoryTiff& tiff, const SRawFrame& frame, const SDngMetadata& metadata,
                       std::span<const uint16_t> table, CThumbnailSums& thumbnail)
{
    const bool tiled = frame.width > kMaxSegmentSide;
    const uint32_t segmentWidth = tiled ? kMaxSegmentSide : frame.width;
    const uint32_t segmentHeight = tiled ? std::min(kMaxSegmentSide, (frame.height + 15) / 16 * 16)
                                         : std::min(kMaxJpegSide, frame.height);
    Set(tiff, TIFFTAG_SUBFILETYPE, 0);
    Set(tiff, TIFFTAG_IMAGEWIDTH, frame.width);
    Set(tiff, TIFFTAG_IMAGELENGTH, frame.height);
    Set(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    Set(tiff, TIFFTAG_COMPRESSION, kCompressionLosslessJpeg);
    Set(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    Set(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    Set(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (tiled) {
        Set(tiff, TIFFTAG_TILEWIDTH, segmentWidth);
        Set(tiff, TIFFTAG_TILELENGTH, segmentHeight);
    } else {
        Set(tiff, TIFFTAG_ROWSPERSTRIP, segmentHeight);
    }
    const uint16_t repeat[2] = {2, 2};
    const uint8_t planeColours[3] = {0, 1, 2};
    Set(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    Set(tiff, TIFFTAG_CFAPATTERN, 4, frame.layout->cell.data());
    Set(tiff, TIFFTAG_CFAPLANECOLOR, 3, planeColours);
    Set(tiff, TIFFTAG_CFALAYOUT, 1);
    if (!table.empty())
        Set(tiff, TIFFTAG_LINEARIZATIONTABLE, static_cast<int>(table.size()), table.data());
    const uint32_t white =
        metadata.hasWhiteLevel ? static_cast<uint32_t>(std::max(metadata.whiteLevel, 0)) : 65535;
    Set(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    const float scale[2] = {1.0f, 1.0f};
    const float origin[2] = {0.0f, 0.0f};
    const float size[2] = {static_cast<float>(frame.width), static_cast<float>(frame.height)};
    Set(tiff, TIFFTAG_DEFAULTSCALE, scale);
    Set(tiff, TIFFTAG_DEFAULTCROPORIGIN, origin);
    Set(tiff, TIFFTAG_DEFAULTCROPSIZE, size);

    std::vector<uint16_t> segment(size_t{segmentWidth} * segmentHeight);
    CLosslessJpegEncoder encoder;
    const uint32_t components = segmentWidth % 2 == 0 ? 2 : 1;
    uint32_t index = 0;
    for (uint32_t top = 0; top < frame.height; top += segmentHeight) {
        const uint32_t rows = tiled ? segmentHeight : std::min(segmentHeight, frame.height - top);
        for (uint32_t left = 0; left < frame.width; left += segmentWidth, ++index) {
            const uint32_t columns = std::min(segmentWidth, frame.width - left);
            const SLosslessJpegFrame jpeg{segmentWidth / components, rows, components, 16};
            const uint16_t* first = frame.samples + size_t{top} * frame.width + left;
            if (columns == segmentWidth && top + rows <= frame.height) {
                // A segment inside the image is coded where it lies.
                encoder.Prepare({first, size_t{rows - 1} * frame.width + segmentWidth}, frame.width,
                                jpeg);
            } else {
                for (uint32_t y = 0; y < rows; ++y) {
                    const uint16_t* row =
                        frame.samples + size_t{std::min(top + y, frame.height - 1)} * frame.width +
                        left;
                    uint16_t* out = segment.data() + size_t{y} * segmentWidth;
                    std::copy_n(row, columns, out);
                    std::fill(out + columns, out + segmentWidth, row[columns - 1]);
                }
                encoder.Prepare({segment.data(), size_t{segmentWidth} * rows}, segmentWidth, jpeg);
            }
            // The samples are at hand (in cache) now.
            thumbnail.Add({first, columns, std::min(rows, frame.height - top), frame.width, {}},
                          left, top);
            uint8_t* stream = tiff.RoomAtEnd(encoder.MaxBytes());
            if (stream == nullptr)
                tiff.Throw(kFile, kFunction, Text::kWriteFailed);
            const auto length = static_cast<tmsize_t>(encoder.Write(stream) - stream);
            const tmsize_t written = tiled ? TIFFWriteRawTile(tiff.Get(), index, stream, length)
                                           : TIFFWriteRawStrip(tiff.Get(), index, stream, length);
            if (written != length)
                tiff.Throw(kFile, kFunction, Text::kWriteFailed);
        }
    }
    WriteDirectory(tiff);
}

// libtiff types the sub-directory pointer IFD; readers that check types expect LONG, which has
// the same size.
void TypeSubIfdAsLong(std::span<uint8_t> file)
{
    const auto read = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | file[at + i];
        return value;
    };
    const uint32_t directory = read(4, 4);
    const uint32_t entries = read(directory, 2);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + size_t{i} * 12;
        if (read(entry, 2) == TIFFTAG_SUBIFD && read(entry + 2, 2) == TIFF_IFD)
            file[entry + 2] = TIFF_LONG;
    }
}

} // namespace

void WriteDng(const SRawFrame& frame, const SDngMetadata& metadata, IMemory& output)
{
    const std::span<const uint16_t> table = TableOf(metadata);
    // Room for the raw samples at the ratio lossless JPEG typically reaches on sensor data, 1.6:1
    // (room in a reused block is zero-filled and fresh room populated, so too much costs as
    // well); a larger file grows it.
    const size_t rawBytes = size_t{frame.width} * frame.height * 2;
    CMemoryTiff tiff(output, rawBytes / 8 * 5 + kThumbnailAndTagBytes);
    if (tiff.Get() == nullptr)
        tiff.Throw(kFile, kFunction, Text::kWriteFailed);
    uint64_t exifOffset = 0;
    WriteExifDirectory(tiff, frame.layout->cell, exifOffset);
    CThumbnailSums sums(frame.width, frame.height, frame.layout->cell, table);
    const uint64_t thumbnailAt = WriteMainDirectory(tiff, metadata, sums, exifOffset);
    WriteRawDirectory(tiff, frame, metadata, table, sums);
    tiff.Finish();
    const std::span<uint8_t> file{static_cast<uint8_t*>(output.GetDataPtr()), output.Length()};
    const SThumbnail thumbnail =
        sums.Render(metadata.hasWhiteLevel ? metadata.whiteLevel : 65535.0,
                    metadata.hasCameraNeutral ? metadata.cameraNeutral : nullptr);
    std::copy(thumbnail.rgb.begin(), thumbnail.rgb.end(), file.begin() + thumbnailAt);
    TypeSubIfdAsLong(file);
}

} // namespace Vt::Codec::Dng
