/*
 * Parses a DNG held in memory through the libtiff wrapper m_tiff and reads its raw image. The
 * constructor checks the first directory's DNG version and takes its camera and profile tags, then
 * picks the full-resolution raw directory and validates its layout, CFA pattern, active area,
 * black and white levels. When the raw directory has no CFA mosaic, the EXIF CFA pattern is read
 * and libtiff is moved back to the raw directory. ReadRaw relies on that directory being current
 * when it decodes strips or tiles, uncompressed or lossless JPEG, into an image. Linearization
 * hands out the table and levels.
 */
#include "DngReader.h"

#include <algorithm>
#include <cstring>

#include "CodecSupport.h"
#include "DngTags.h"
#include "DngTexts.h"
#include "LosslessJpeg.h"

namespace Vt::Codec::Dng {

namespace {

// Module and function names passed to every Throw and VT_THROW in this file.
constexpr const char* kFile = "vt.codec.dng.reader";
constexpr const char* kParse = "Vt::Codec::Dng::CDngReader::CDngReader";
constexpr const char* kRead = "Vt::Codec::Dng::CDngReader::ReadRaw";
// _ReadRawDirectory accepts only these two compressions and these two photometric interpretations.
constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionLosslessJpeg = 7;
constexpr uint16_t kPhotometricLinearRaw = 34892;

// A null pointer gives an empty vector whatever count is claimed.
template <class T> std::vector<T> CopyOf(const T* values, size_t count)
{
    return values != nullptr ? std::vector<T>(values, values + count) : std::vector<T>();
}

// A tag of variable count, 16-bit count first; empty when absent.
template <class T> std::vector<T> ArrayTag(TIFF* tif, uint32_t tag)
{
    // The values are copied because the pointer refers to libtiff's own storage, which changes
    // when another directory is read.
    uint16_t count = 0;
    T* values = nullptr;
    if (TIFFGetField(tif, tag, &count, &values) != 1)
        return {};
    return CopyOf(values, count);
}

std::string TextTag(TIFF* tif, uint32_t tag)
{
    // An absent tag and a null text both give an empty string.
    const char* text = nullptr;
    return TIFFGetField(tif, tag, &text) == 1 && text != nullptr ? std::string(text)
                                                                 : std::string();
}

uint16_t Read16(const uint8_t* p, bool bigEndian)
{
    // Bytes 0x12 0x34 give 0x1234 when big-endian and 0x3412 when little-endian.
    return static_cast<uint16_t>(bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

uint32_t Read32(const uint8_t* p, bool bigEndian)
{
    // The value is built from two 16-bit halves; in little-endian order the second half is the
    // high one.
    return bigEndian ? uint32_t{Read16(p, true)} << 16 | Read16(p + 2, true)
                     : uint32_t{Read16(p + 2, false)} << 16 | Read16(p, false);
}

// The values of a SHORT tag of the classic TIFF directory at offset, read from the file itself:
// libtiff drops such tags with more than 65535 values, which a full 16-bit table has. Empty
// when the tag is missing or does not fit in the file.
std::vector<uint16_t> ShortArrayTag(std::span<const uint8_t> file, uint64_t offset, bool bigEndian,
                                    uint16_t tag)
{
    // Written as a subtraction so that a huge offset cannot overflow; there must be room for the
    // 2-byte entry count.
    if (offset > file.size() || file.size() - offset < 2)
        return {};
    const uint16_t entries = Read16(file.data() + offset, bigEndian);
    // Each entry takes 12 bytes. Dividing instead of multiplying avoids overflow, and a directory
    // claiming more entries than fit gives an empty result.
    if ((file.size() - offset - 2) / 12 < entries)
        return {};
    for (uint16_t i = 0; i < entries; ++i) {
        const uint8_t* entry = file.data() + offset + 2 + size_t{i} * 12;
        // Only an entry with the wanted tag and SHORT type counts; the same tag stored with any
        // other type is passed over.
        if (Read16(entry, bigEndian) != tag || Read16(entry + 2, bigEndian) != TIFF_SHORT)
            continue;
        const uint32_t count = Read32(entry + 4, bigEndian);
        // Up to two shorts fit in the entry's 4-byte value field and are read in place; with three
        // or more, that field holds the offset of the values.
        const uint64_t at =
            count <= 2 ? uint64_t(entry + 8 - file.data()) : Read32(entry + 8, bigEndian);
        // The bound is checked without overflow: 100000 values need 200000 bytes after at.
        if (at > file.size() || (file.size() - at) / 2 < count)
            return {};
        std::vector<uint16_t> values(count);
        for (uint32_t k = 0; k < count; ++k)
            values[k] = Read16(file.data() + at + 2 * size_t{k}, bigEndian);
        return values;
    }
    return {};
}

} // namespace

// Opening the buffer fails when libtiff gives no handle; the steps below must run in this order
// because each needs the directory the previous one left current.
CDngReader::CDngReader(std::span<const uint8_t> bytes) : m_bytes(bytes), m_tiff(bytes)
{
    if (m_tiff.Get() == nullptr)
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    _ReadFirstDirectory();
    if (!_FindRawDirectory())
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    _ReadRawDirectory();
    // Reading the EXIF directory moves libtiff off the raw directory, so it is set back, as
    // ReadRaw reads from the current directory.
    if (!m_file.hasMosaic && m_exifOffset != 0) {
        _ReadExifDirectory(m_exifOffset);
        if (TIFFSetSubDirectory(m_tiff.Get(), m_rawOffset) != 1)
            m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    }
}

void CDngReader::_ReadFirstDirectory()
{
    TIFF* tif = m_tiff.Get();
    const uint8_t* version = nullptr;
    // Only files whose DNG version has major number 1 are accepted.
    if (TIFFGetField(tif, TIFFTAG_DNGVERSION, &version) != 1 || version == nullptr ||
        version[0] != 1)
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    m_file.make = TextTag(tif, TIFFTAG_MAKE);
    m_file.model = TextTag(tif, TIFFTAG_MODEL);
    m_file.software = TextTag(tif, TIFFTAG_SOFTWARE);
    m_file.colorMatrix1 = ArrayTag<float>(tif, TIFFTAG_COLORMATRIX1);
    m_file.colorMatrix2 = ArrayTag<float>(tif, TIFFTAG_COLORMATRIX2);
    // The results are not checked, so a missing illuminant leaves the field as it was.
    TIFFGetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, &m_file.calibrationIlluminant1);
    TIFFGetField(tif, TIFFTAG_CALIBRATIONILLUMINANT2, &m_file.calibrationIlluminant2);
    m_file.asShotNeutral = ArrayTag<float>(tif, TIFFTAG_ASSHOTNEUTRAL);
    const uint32_t* dims = nullptr;
    // Exactly three dimension values are copied.
    if (TIFFGetField(tif, kTagProfileHueSatMapDims, &dims) == 1)
        m_file.hueSatMapDims = CopyOf(dims, 3);
    uint32_t count = 0;
    const float* data = nullptr;
    // This tag is read with a 32-bit count, so ArrayTag's 16-bit form is not used.
    if (TIFFGetField(tif, kTagProfileHueSatMapData1, &count, &data) == 1)
        m_file.hueSatMapData1 = CopyOf(data, count);
    uint16_t subIfdCount = 0;
    const uint64_t* subIfds = nullptr;
    // The sub-directory offsets are kept for _FindRawDirectory to walk.
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subIfdCount, &subIfds) == 1)
        m_subIfds = CopyOf(subIfds, subIfdCount);
    // m_exifOffset stays 0 without an EXIF directory, which the constructor treats as none.
    TIFFGetField(tif, TIFFTAG_EXIFIFD, &m_exifOffset);
}

// The raw image is the first directory itself or the first of its sub-directories that is a
// full-resolution image.
bool CDngReader::_FindRawDirectory()
{
    TIFF* tif = m_tiff.Get();
    uint32_t type = 0;
    // The defaulted read gives 0 when SubFileType is absent, so a first directory without the tag
    // counts as the raw image.
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &type) == 1 && type == 0) {
        m_rawOffset = TIFFCurrentDirOffset(tif);
        return true;
    }
    // A sub-directory that cannot be entered is skipped. On success libtiff is left on the raw
    // directory; with none found the constructor throws.
    for (uint64_t offset : m_subIfds) {
        if (TIFFSetSubDirectory(tif, offset) == 1 &&
            TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &type) == 1 && type == 0) {
            m_rawOffset = offset;
            return true;
        }
    }
    return false;
}

void CDngReader::_ReadRawDirectory()
{
    TIFF* tif = m_tiff.Get();
    SDngFile& f = m_file;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t format = 0;
    uint16_t planar = 0;
    // Width, height and photometric must be present; the other fields fall back to libtiff
    // defaults. Short-circuiting leaves later fields at 0 after a failure.
    const bool valid = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width) == 1 &&
                       TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height) == 1 &&
                       TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) == 1;
    f.bitsPerSample = bits;
    f.samplesPerPixel = samples;
    f.compression = compression;
    f.photometric = photometric;
    // Samples must be 1 to 32-bit unsigned integers, interleaved when there are several,
    // compressed with one of the two accepted codes, and either CFA or LinearRaw.
    if (!valid || bits < 1 || bits > 32 || samples < 1 || format != SAMPLEFORMAT_UINT ||
        (samples > 1 && planar != PLANARCONFIG_CONTIG) ||
        (compression != kCompressionNone && compression != kCompressionLosslessJpeg) ||
        (photometric != PHOTOMETRIC_CFA && photometric != kPhotometricLinearRaw))
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    CheckDecodedSize(f.width, f.height, kFile, kParse);

    if (photometric == PHOTOMETRIC_CFA) {
        const uint16_t* repeat = nullptr;
        // The repeat dimensions are two values, stored as given in cfaRepeat.
        if (TIFFGetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, &repeat) != 1 || repeat == nullptr)
            m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
        f.cfaRepeat = {repeat[0], repeat[1]};
        f.cfaPattern = ArrayTag<uint8_t>(tif, TIFFTAG_CFAPATTERN);
        f.cfaPlaneColor = ArrayTag<uint8_t>(tif, TIFFTAG_CFAPLANECOLOR);
        // Without a plane colour tag the planes are taken as 0, 1, 2.
        if (f.cfaPlaneColor.empty())
            f.cfaPlaneColor = {0, 1, 2};
        // The pattern must hold exactly one colour per repeat cell: a 2 x 2 repeat needs 4
        // entries.
        if (f.cfaRepeat[0] == 0 || f.cfaRepeat[1] == 0 ||
            f.cfaPattern.size() != size_t{f.cfaRepeat[0]} * f.cfaRepeat[1])
            m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
        f.hasMosaic = true;
    }

    // For classic TIFF the table is read straight from the raw directory at m_rawOffset, since
    // libtiff drops long SHORT arrays; BigTIFF goes through libtiff.
    f.linearizationTable = TIFFIsBigTIFF(tif)
                               ? ArrayTag<uint16_t>(tif, TIFFTAG_LINEARIZATIONTABLE)
                               : ShortArrayTag(m_bytes, m_rawOffset, TIFFIsBigEndian(tif) != 0,
                                               TIFFTAG_LINEARIZATIONTABLE);
    // By default the active area is the whole image, as top, left, bottom, right.
    f.activeArea = {0, 0, f.height, f.width};
    const uint32_t* area = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ACTIVEAREA, &area) == 1 && area != nullptr)
        f.activeArea = {area[0], area[1], area[2], area[3]};
    const auto [top, left, bottom, right] = f.activeArea;
    // The area must be non-empty and inside the image: {8, 16, 2992, 3984} passes for a 4000 x
    // 3000 image.
    if (top >= bottom || left >= right || bottom > f.height || right > f.width)
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);

    const uint16_t* blackRepeat = nullptr;
    // Without this tag the black repeat fields keep the values they already had.
    if (TIFFGetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, &blackRepeat) == 1 &&
        blackRepeat != nullptr) {
        f.blackRows = blackRepeat[0];
        f.blackColumns = blackRepeat[1];
    }
    const size_t blackCount = size_t{f.blackRows} * f.blackColumns;
    // One black level per repeat cell.
    f.blackLevel.assign(blackCount, 0.0);
    const std::vector<float> black = ArrayTag<float>(tif, TIFFTAG_BLACKLEVEL);
    // The tag holds one value per cell and sample: a 2 x 2 repeat with one sample needs 4 values.
    if (!black.empty() && black.size() != blackCount * samples)
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    // Only the first sample's value of each cell is kept; with 3 samples, values 0, 3, 6 and so
    // on.
    for (size_t i = 0; i < black.size(); i += samples)
        f.blackLevel[i / samples] = black[i];
    const std::vector<float> deltaH = ArrayTag<float>(tif, TIFFTAG_BLACKLEVELDELTAH);
    const std::vector<float> deltaV = ArrayTag<float>(tif, TIFFTAG_BLACKLEVELDELTAV);
    // An empty black repeat is rejected; the horizontal deltas need one value per active column,
    // the vertical ones one per active row.
    if (blackCount == 0 || (!deltaH.empty() && deltaH.size() != right - left) ||
        (!deltaV.empty() && deltaV.size() != bottom - top))
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
    f.blackLevelDeltaH.assign(deltaH.begin(), deltaH.end());
    f.blackLevelDeltaV.assign(deltaV.begin(), deltaV.end());

    const std::vector<uint32_t> white = ArrayTag<uint32_t>(tif, TIFFTAG_WHITELEVEL);
    // Without a tag, white is 2^bits - 1, so 12 bits give 4095; the 64-bit shift keeps 32 bits
    // from overflowing.
    f.whiteLevel = white.empty() ? double((uint64_t{1} << bits) - 1) : double(white[0]);
    // White must lie above every black level.
    auto maxOf = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    // With black 512 and no deltas, a white of 4095 passes and a white of 512 throws.
    if (f.whiteLevel <= maxOf(f.blackLevel) + maxOf(f.blackLevelDeltaH) + maxOf(f.blackLevelDeltaV))
        m_tiff.Throw(kFile, kParse, Text::kInvalidStream);
}

void CDngReader::_ReadExifDirectory(uint64_t offset)
{
    TIFF* tif = m_tiff.Get();
    // A failed EXIF read is not an error; the EXIF CFA fields just stay empty.
    if (TIFFReadEXIFDirectory(tif, offset) != 1)
        return;
    // Columns and rows as 16-bit numbers, then the colours; writers disagree on the numbers'
    // byte order, so an implausible pair is read the other way round.
    const std::vector<uint8_t> pattern = ArrayTag<uint8_t>(tif, EXIFTAG_CFAPATTERN);
    if (pattern.size() < 4)
        return;
    bool bigEndian = TIFFIsBigEndian(tif) != 0;
    // The second attempt flips the byte order: bytes 0 2 0 2 read little-endian give 512 columns,
    // which fails, then 2 x 2 big-endian.
    for (int attempt = 0; attempt < 2; ++attempt, bigEndian = !bigEndian) {
        const uint16_t columns = Read16(pattern.data(), bigEndian);
        const uint16_t rows = Read16(pattern.data() + 2, bigEndian);
        // At most 16 x 16, and the tag must hold a colour for each cell after the 4-byte header.
        if (columns >= 1 && rows >= 1 && columns <= 16 && rows <= 16 &&
            pattern.size() >= 4 + size_t{columns} * rows) {
            m_file.exifCfaRepeat = {columns, rows};
            m_file.exifCfaPattern.assign(pattern.begin() + 4,
                                         pattern.begin() + 4 + size_t{columns} * rows);
            return;
        }
    }
}

EDataType::ID CDngReader::RawDataType() const
{
    const uint32_t bits = m_file.bitsPerSample;
    // Lossless JPEG of 12 bits decodes into UShort; uncompressed data must be exactly 8, 16 or 32
    // bits, so uncompressed 12-bit data throws.
    if (m_file.compression == kCompressionLosslessJpeg && bits <= 16)
        return bits <= 8 ? EDataType::UByte : EDataType::UShort;
    if (m_file.compression == kCompressionNone && (bits == 8 || bits == 16 || bits == 32))
        return bits == 8 ? EDataType::UByte : bits == 16 ? EDataType::UShort : EDataType::UInt;
    VT_THROW(kFile, "Vt::Codec::Dng::CDngReader::RawDataType", Text::kPixelTypeNotSupported);
}

void CDngReader::ReadRaw(IImage& image, EPixelType::ID pixel)
{
    const EDataType::ID data = RawDataType();
    // Uncompressed samples lie in the file, and each lossless JPEG sample takes a bit of it at
    // least: a short file cannot claim a huge image.
    const uint64_t pixels = uint64_t{m_file.width} * m_file.height;
    // A 6000 x 4000 image needs at least 48,000,000 bytes uncompressed at 16 bits, or 3,000,000
    // bytes as lossless JPEG.
    const uint64_t leastBytes = m_file.compression == kCompressionNone
                                    ? pixels * GetBytesPerChannel(data)
                                    : pixels / 8;
    // Only single-sample images are read, and a failed Create also throws.
    if (m_file.samplesPerPixel != 1 || leastBytes > m_bytes.size() ||
        !image.Create(static_cast<int>(m_file.width), static_cast<int>(m_file.height), pixel, data))
        VT_THROW(kFile, kRead, Text::kCouldNotRead);
    // The segment reader is instantiated for the sample type chosen above.
    if (data == EDataType::UByte)
        _ReadSegments(static_cast<uint8_t*>(image.GetDataPtr()));
    else if (data == EDataType::UShort)
        _ReadSegments(static_cast<uint16_t*>(image.GetDataPtr()));
    else
        _ReadSegments(static_cast<uint32_t*>(image.GetDataPtr()));
}

// Reads every tile or strip into samples (width x height). Uncompressed data must lie in the
// file, so their size is bounded by it; a lossless JPEG segment is decoded straight into place.
template <class T> void CDngReader::_ReadSegments(T* samples)
{
    TIFF* tif = m_tiff.Get();
    const uint32_t width = m_file.width;
    const uint32_t height = m_file.height;
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t segmentWidth = width;
    uint32_t segmentHeight = 0;
    if (tiled) {
        // Missing tile tags leave the height 0, which the check below rejects.
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &segmentWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &segmentHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &segmentHeight);
        // Clamping matters because the rows-per-strip default in libtiff far exceeds any image
        // height.
        segmentHeight = std::min(segmentHeight, height);
    }
    if (segmentWidth == 0 || segmentHeight == 0)
        VT_THROW(kFile, kRead, Text::kCouldNotRead);
    // Rounded-up division: a width of 6000 with 256-wide tiles gives 24 across.
    const uint32_t across = (width - 1) / segmentWidth + 1;
    const uint32_t down = (height - 1) / segmentHeight + 1;
    const uint64_t segments = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Fewer segments than the grid needs throws; extra ones are ignored.
    if (segments < uint64_t{across} * down)
        VT_THROW(kFile, kRead, Text::kCouldNotRead);

    std::vector<uint8_t> buffer;
    for (uint32_t s = 0; s < across * down; ++s) {
        // Segments run across first, then down.
        const uint32_t left = s % across * segmentWidth;
        const uint32_t top = s / across * segmentHeight;
        // A strip ends with the image; a tile always has its full size.
        const uint32_t rows = tiled ? segmentHeight : std::min(segmentHeight, height - top);
        // Segments are clipped at the right and bottom edges: a tile at column 5888 of a 6000-wide
        // image keeps 112 columns.
        const uint32_t keptColumns = std::min(segmentWidth, width - left);
        const uint32_t keptRows = std::min(rows, height - top);
        if (m_file.compression == kCompressionNone) {
            // The size is checked against the file before the buffer is allocated; for strips
            // segmentWidth is the image width.
            const uint64_t size = uint64_t{segmentWidth} * rows * sizeof(T);
            if (size > m_bytes.size())
                VT_THROW(kFile, kRead, Text::kCouldNotRead);
            buffer.resize(size);
            const auto wanted = static_cast<tmsize_t>(size);
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, s, buffer.data(), wanted)
                                       : TIFFReadEncodedStrip(tif, s, buffer.data(), wanted);
            // A short read of the segment throws.
            if (got != wanted)
                m_tiff.Throw(kFile, kRead, Text::kCouldNotRead);
            // Only the kept part is copied; rows in the buffer are segmentWidth samples apart.
            for (uint32_t y = 0; y < keptRows; ++y)
                std::memcpy(samples + size_t{top + y} * width + left,
                            buffer.data() + size_t{y} * segmentWidth * sizeof(T),
                            keptColumns * sizeof(T));
            continue;
        }
        // The stream lies in the file: it is decoded where it is.
        const uint64_t offset = TIFFGetStrileOffset(tif, s);
        const uint64_t size = TIFFGetStrileByteCount(tif, s);
        // Zero-length segments and ranges outside the buffer are rejected before decoding.
        if (size == 0 || offset > m_bytes.size() || size > m_bytes.size() - offset)
            VT_THROW(kFile, kRead, Text::kCouldNotRead);
        // The stream's samples fill the segment row by row, whatever the stream's own shape.
        uint32_t x = 0;
        uint32_t y = 0;
        // The callback receives decoded rows and returns false once the segment is full, which
        // stops decoding.
        DecodeLosslessJpeg(m_bytes.subspan(offset, size), [&](const SLosslessJpegFrame& frame,
                                                              std::span<const uint16_t> row) {
            // A sample wider than T cannot be stored, as when a 16-bit stream meets a UByte image.
            if (frame.precision > 8 * sizeof(T))
                VT_THROW(kFile, kRead, Text::kJpegUnsupported);
            while (!row.empty()) {
                // A decoded row may end partway through a segment row or span several: 512-sample
                // rows fill two rows of a 256-wide tile.
                const uint32_t count =
                    static_cast<uint32_t>(std::min<size_t>(row.size(), segmentWidth - x));
                // Samples beyond the kept area are counted but not stored.
                if (y < keptRows && x < keptColumns)
                    std::transform(row.begin(), row.begin() + std::min(count, keptColumns - x),
                                   samples + size_t{top + y} * width + left + x,
                                   [](uint16_t value) { return static_cast<T>(value); });
                row = row.subspan(count);
                x += count;
                if (x == segmentWidth) {
                    x = 0;
                    if (++y == rows)
                        return false;
                }
            }
            return true;
        });
        // A stream that ends before filling its segment's rows throws.
        if (y < rows)
            VT_THROW(kFile, kRead, Text::kJpegTooSmall);
    }
}

SLinearization CDngReader::Linearization() const
{
    // The values are copied out of the parsed file record; no tags are read here.
    SLinearization linearization;
    linearization.table = m_file.linearizationTable;
    linearization.blackRows = m_file.blackRows;
    linearization.blackColumns = m_file.blackColumns;
    linearization.black = m_file.blackLevel;
    linearization.blackPerColumn = m_file.blackLevelDeltaH;
    linearization.blackPerRow = m_file.blackLevelDeltaV;
    linearization.white = m_file.whiteLevel;
    return linearization;
}

} // namespace Vt::Codec::Dng
