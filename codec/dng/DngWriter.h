#pragma once

#include <cstdint>

#include "BayerLayout.h"
#include "CodecSupport.h"
#include "SDngMetadata.h"

namespace Vt::Codec::Dng {

// A raw frame of 16-bit samples, width x height, row by row, in one Bayer layout.
struct SRawFrame
{
    const uint16_t* samples = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    const SBayerLayout* layout = nullptr;
};

// The DNG file of frame: the first directory holds an sRGB thumbnail and the file's DNG tags
// (version, camera model "VelTano Q40", the EXIF texts, colour matrices and illuminants, the
// camera neutral and hue/saturation map when given, how the thumbnail was made); its one
// sub-directory holds the raw CFA image, lossless JPEG compressed in tiles, with its pattern,
// linearisation table (when given), white level and crop; the EXIF directory repeats the CFA
// pattern. Values whose has-flag is clear are not taken from metadata. The file is written
// straight into output, which is left empty when writing fails. Throws CVtException.
void WriteDng(const SRawFrame& frame, const SDngMetadata& metadata, IMemory& output);

} // namespace Vt::Codec::Dng
