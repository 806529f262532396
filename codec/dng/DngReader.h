#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "DngRender.h"
#include "MemoryTiff.h"
#include "Vt/CVtImage.h"

namespace Vt::Codec::Dng {

// What the codec takes from a DNG file's directories.
struct SDngFile
{
    // First directory.
    std::string make;
    std::string model;
    std::string software;
    std::vector<float> colorMatrix1; // row by row, 3 columns; empty without a camera profile
    std::vector<float> colorMatrix2;
    uint16_t calibrationIlluminant1 = 0;
    uint16_t calibrationIlluminant2 = 0;
    std::vector<float> asShotNeutral;
    std::vector<uint32_t> hueSatMapDims; // hue, saturation, value divisions
    std::vector<float> hueSatMapData1;

    // Raw image directory.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerSample = 0;
    uint32_t samplesPerPixel = 0;
    uint32_t compression = 0;
    uint32_t photometric = 0;
    bool hasMosaic = false;              // a CFA repeat pattern and colours
    std::array<uint16_t, 2> cfaRepeat{}; // rows, columns
    std::vector<uint8_t> cfaPattern;     // colour plane per position, row by row
    std::vector<uint8_t> cfaPlaneColor;  // colour of each plane: 0 red, 1 green, 2 blue, ...
    std::vector<uint16_t> linearizationTable;
    uint32_t blackRows = 1;
    uint32_t blackColumns = 1;
    std::vector<double> blackLevel;       // blackRows x blackColumns
    std::vector<double> blackLevelDeltaH; // per column of the active area, or empty
    std::vector<double> blackLevelDeltaV; // per row of the active area, or empty
    double whiteLevel = 0.0;
    std::array<uint32_t, 4> activeArea{}; // top, left, bottom, right

    // EXIF directory: the CFA pattern repeat (columns, rows) and colours, when present.
    std::array<uint16_t, 2> exifCfaRepeat{};
    std::vector<uint8_t> exifCfaPattern;
};

// A DNG file being read through libtiff. The constructor reads the directories and throws
// "Dng Filestream is invalid!" (with libtiff's report inside, when it made one) unless they
// describe a DNG with one raw image of unsigned integer samples, uncompressed or lossless JPEG.
class CDngReader
{
public:
    // bytes stay alive and unchanged while the reader exists.
    explicit CDngReader(std::span<const uint8_t> bytes);

    const SDngFile& File() const { return m_file; }

    // The raw image's data type: 8-bit samples UByte, up to 16 bits UShort, 32 bits UInt; other
    // sizes throw "Pixeltype is not supported!".
    EDataType::ID RawDataType() const;

    // Reads the raw samples into image, created as width x height of pixel and RawDataType().
    // Throws "Could not read image!" with the cause inside.
    void ReadRaw(IImage& image, EPixelType::ID pixel);

    // The linearisation of the active area, as the file describes it.
    SLinearization Linearization() const;

private:
    void _ReadFirstDirectory();
    bool _FindRawDirectory();
    void _ReadRawDirectory();
    void _ReadExifDirectory(uint64_t offset);
    template <class T> void _ReadSegments(T* samples);

    std::span<const uint8_t> m_bytes;
    CMemoryTiff m_tiff;
    SDngFile m_file;
    uint64_t m_rawOffset = 0;
    uint64_t m_exifOffset = 0;
    std::vector<uint64_t> m_subIfds;
};

} // namespace Vt::Codec::Dng
