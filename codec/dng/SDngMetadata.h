#pragma once

#include <cstdint>

#include "Vt/CVtArrayDouble.h"
#include "Vt/CVtArrayUShort.h"
#include "Vt/CVtImageFormat.h"
#include "Vt/CVtMatrix.h"
#include "Vt/CVtString.h"

namespace Vt::Codec::Dng {

// The metadata of one DNG file: what a client supplies for the next encoding, or what the last
// decoding found. A value counts only while its has-flag is set (the texts, the white level of a
// decoded file, the decode stage and the Bayer pattern have none).
struct SDngMetadata
{
    int32_t decodeStage = 0;       // 0 raw, 1 linearised, 2 demosaiced RGB
    EPixelType::ID bayerPattern{}; // for Luminance inputs; 0 is no pattern
    CVtString exifMake;
    CVtString exifModel;
    CVtString exifSoftware;
    bool hasWhiteLevel = false;
    int32_t whiteLevel = 0;
    bool hasCameraNeutral = false;
    double cameraNeutral[3] = {};
    bool hasLinearizationTable = false;
    CVtArrayUShort linearizationTable;
    bool hasIlluminant1 = false;
    int32_t calibrationIlluminant1 = 0;
    bool hasIlluminant2 = false;
    int32_t calibrationIlluminant2 = 0;
    bool hasColorMatrix1 = false;
    CVtMatrix<float> colorMatrix1; // XYZ to camera, 3 x 3
    bool hasColorMatrix2 = false;
    CVtMatrix<float> colorMatrix2;
    bool hasHueSatMap = false;
    int32_t hueDivisions = 0;
    int32_t saturationDivisions = 0;
    int32_t valueDivisions = 0;
    CVtArrayDouble hueSatDeltas; // per hue, saturation, value: three numbers

    void ClearFlags()
    {
        hasWhiteLevel = hasCameraNeutral = hasLinearizationTable = false;
        hasIlluminant1 = hasIlluminant2 = hasColorMatrix1 = hasColorMatrix2 = hasHueSatMap = false;
    }
};

} // namespace Vt::Codec::Dng
