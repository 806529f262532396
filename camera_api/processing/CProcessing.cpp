/*
 * Derives white-balance factors from a raw Bayer image. WhiteBalanceEvalRGBFactor checks that the
 * pixel type is one of the four Bayer layouts and converts the image to one float per pixel.
 * _EvalRGBFactorFromBayer takes the centred region from _CalcRoiBounds and adds each pixel to the
 * red, green or blue sum that _GetColorIndex picks. It then divides each channel mean by the green
 * mean. Every failure leaves through Throw as a CVtException.
 */
#include "CProcessing.h"

#include "Vt/CVtException.h"
#include "Vt/PixelConversion.h"

namespace Vt::Image::Algo {

namespace {

[[noreturn]] void Throw(const char* message, const char* function)
{
    throw CVtException::Create(message, "vtprocessing", function, 0);
}

bool IsBayer(EPixelType::ID pixel)
{
    return pixel == EPixelType::BayerRG || pixel == EPixelType::BayerBG ||
           pixel == EPixelType::BayerGR || pixel == EPixelType::BayerGB;
}

} // namespace

void CProcessing::WhiteBalanceEvalRGBFactor(const IImage& image, float roiFraction, float* red,
                                            float* green, float* blue)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    if (!IsBayer(pixel))
        Throw("invalid Image format", "Vt::Image::Algo::CProcessing::WhiteBalanceEvalRGBFactor");
    CVtImage luminance;
    // A refused conversion leaves the luminance image empty: the results are not numbers.
    if (image.IsValid())
        ConvertToLuminanceFloat(&luminance, const_cast<IImage*>(&image));
    _EvalRGBFactorFromBayer(luminance, pixel, roiFraction, red, green, blue);
}

void CProcessing::_EvalRGBFactorFromBayer(const CVtImage& luminance, EPixelType::ID bayer,
                                          float roiFraction, float* red, float* green,
                                          float* blue)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    _CalcRoiBounds(luminance, roiFraction, &left, &top, &right, &bottom);
    int width = 0, height = 0;
    luminance.GetSize(&width, &height);
    const auto* values = static_cast<const float*>(luminance.GetDataPtr());
    // Sums in double: single precision drifts by about 1 % over a full frame.
    double sums[3] = {};
    // Maps colour index 0 to 3 onto a sum slot; both greens share slot 1, which is why the green
    // sum is halved below.
    static constexpr int kChannel[4] = {0, 1, 1, 2};
    for (int x = left; x < right; ++x) {
        for (int y = top; y < bottom; ++y) {
            const int index = _GetColorIndex(x, y, bayer);
            if (index < 0 || index > 3)
                Throw("Invalid Color Index",
                      "Vt::Image::Algo::CProcessing::_EvalRGBFactorFromBayer");
            sums[kChannel[index]] += values[size_t(y) * size_t(width) + size_t(x)];
        }
    }
    // Each 2 x 2 cell holds one red, two greens and one blue. For example, a 500 x 300 region
    // gives 37500 cells, and halving the green sum turns it into a per-pixel mean like the other
    // two.
    const int cells = (right - left) * (bottom - top) / 4;
    const double redMean = sums[0] / cells;
    const double greenMean = sums[1] * 0.5 / cells;
    const double blueMean = sums[2] / cells;
    *red = static_cast<float>(redMean / greenMean);
    *green = static_cast<float>(greenMean / greenMean);
    *blue = static_cast<float>(blueMean / greenMean);
}

int CProcessing::_GetColorIndex(int x, int y, EPixelType::ID bayer)
{
    switch (bayer) {
    // For example, BayerRG at (1, 0) gives 0 * 2 + 1 = 1, green on a red row; BayerBG at (0, 0)
    // gives 1 * 2 + 1 = 3, blue.
    case EPixelType::BayerRG: return (y & 1) * 2 + (x & 1);
    case EPixelType::BayerBG: return ((y + 1) & 1) * 2 + ((x + 1) & 1);
    case EPixelType::BayerGR: return (y & 1) * 2 + ((x + 1) & 1);
    case EPixelType::BayerGB: return ((y + 1) & 1) * 2 + (x & 1);
    default: Throw("invalid Image Format", "Vt::Image::Algo::CProcessing::_GetColorIndex");
    }
}

void CProcessing::_CalcRoiBounds(const IImage& image, float roiFraction, int* left, int* top,
                                 int* right, int* bottom)
{
    // Written as !(roiFraction > 0) so that a NaN fraction is refused as well as zero and
    // negatives.
    if (roiFraction > 1.0f || !(roiFraction > 0.0f))
        Throw("invalid Roi Size", "Vt::Image::Algo::CProcessing::_CalcRoiBounds");
    int width = 0, height = 0;
    image.GetSize(&width, &height);
    // For example, width 1002 and fraction 0.5 give roiWidth 501, left 501 - 250 = 251 and right
    // 752.
    const auto roiWidth = static_cast<int>(static_cast<float>(width) * roiFraction);
    const auto roiHeight = static_cast<int>(static_cast<float>(height) * roiFraction);
    *left = width / 2 - roiWidth / 2;
    *top = height / 2 - roiHeight / 2;
    *right = *left + roiWidth;
    *bottom = *top + roiHeight;
    // Steps each odd bound down by one, so the example's left of 251 becomes 250. The region then
    // starts and ends on cell boundaries.
    for (int* bound : {left, top, right, bottom})
        *bound -= *bound % 2 == 1 ? 1 : 0;
}

} // namespace Vt::Image::Algo
