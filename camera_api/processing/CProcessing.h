#pragma once

#include "Vt/CVtImage.h"

namespace Vt::Image::Algo {

// Colour balance of a raw Bayer image: the red, green and blue means of a centred region,
// answered relative to green. Failures throw CVtException ("vtprocessing").
class CProcessing
{
public:
    // roiFraction: the share of width and height the centred region covers, in (0, 1]. An
    // image without pixels gives three values that are not numbers.
    static void WhiteBalanceEvalRGBFactor(const IImage& image, float roiFraction, float* red,
                                          float* green, float* blue);

    // On one float per pixel. An empty region gives values that are not numbers.
    static void _EvalRGBFactorFromBayer(const CVtImage& luminance, EPixelType::ID bayer,
                                        float roiFraction, float* red, float* green, float* blue);
    // 0 red, 1 green on a red row, 2 green on a blue row, 3 blue.
    static int _GetColorIndex(int x, int y, EPixelType::ID bayer);
    // The centred region on whole 2 x 2 cells; right and bottom are exclusive.
    static void _CalcRoiBounds(const IImage& image, float roiFraction, int* left, int* top,
                               int* right, int* bottom);
};

} // namespace Vt::Image::Algo
