// The image core's frame steps before the GPU: DPCM decoding, integration, white balance and
// the white image.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "CLogWriter.h"
#include "CProcessing.h"
#include "core/CKelvaneCore.h"
#include "device/SProcessingSettings.h"
#include "gpu/CGPUPipeline.h"

namespace Vt::Kelvane {

namespace {

constexpr uint32_t kWhiteImageIntegration = 5;
constexpr float kWhiteBalanceRoi = 0.5f;
constexpr float kMaxWhiteBalanceFactor = 10.0f;

// Decodes one 8-bit code against the predictor, the 10-bit value two pixels to the left. Codes
// below 64 use bit 5 as the sign and 0..31 as the difference; for example, predictor 500 with code
// 0x25 gives 495. Codes 0x40..0x5F differ by 32..62 and codes 0x60..0x7F differ by 65..125,
// clamped to 0..1023.
uint16_t DecodeCode(uint16_t predictor, uint8_t code)
{
    const auto apply = [predictor](bool negative, unsigned difference) {
        return static_cast<uint16_t>(negative ? predictor - difference : predictor + difference);
    };
    if (code < 64)
        return apply((code & 0x20) != 0, code & 0x1Fu);
    if ((code & 0xE0) == 0x40)
        return apply((code & 0x10) != 0, 32u + 2u * (code & 0x0Fu));
    if ((code & 0xE0) == 0x60) {
        const int difference = 65 + 4 * (code & 0x0F);
        const int value = (code & 0x10) != 0 ? predictor - difference : predictor + difference;
        return static_cast<uint16_t>(std::clamp(value, 0, 1023));
    }
    // Codes from 128 up carry the value itself, 8 times the low 7 bits. For example, code 0x85
    // gives 40, and 44 against predictor 500.
    const auto pcm = static_cast<uint16_t>(8u * (code & 0x7Fu));
    return static_cast<uint16_t>(pcm > predictor ? pcm + 3 : pcm + 4);
}

} // namespace

void CKelvaneCore::DecodeDPCM10(IImage& source, IImage& destination)
{
    int width = 0, height = 0;
    EPixelType::ID pixel{};
    EDataType::ID data{};
    source.GetSize(&width, &height);
    source.GetType(&pixel, &data);
    if (data != EDataType::UByte || GetChannelCount(pixel) != 1) {
        WriteLogLine(1, "DPCM decoding needs one code byte per pixel");
        destination.Delete();
        return;
    }
    if (!destination.Create(width, height, pixel, EDataType::UShort))
        return;
    const auto* codes = static_cast<const uint8_t*>(source.GetDataPtr());
    auto* values = static_cast<uint16_t*>(destination.GetDataPtr());
    for (int y = 0; y < height; ++y) {
        const uint8_t* codeRow = codes + size_t(y) * size_t(width);
        uint16_t* row = values + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            // The first two pixels of each row have no same-colour neighbour two to the left, so
            // they are scaled from 8 to 10 bits (code 100 gives 402).
            const uint16_t value =
                x < 2 ? static_cast<uint16_t>(4 * codeRow[x] + 2)
                      : DecodeCode(static_cast<uint16_t>(row[x - 2] >> 6), codeRow[x]);
            // Stores the 10-bit value in the top bits of the 16-bit sample, and the >> 6 above
            // recovers it as the next predictor; 402 is stored as 25728.
            row[x] = static_cast<uint16_t>(value << 6);
        }
    }
}

// Answers false while the frame is held to build a mean and true when it goes on. Only byte frames
// are summed; any other frame goes on unchanged.
bool CKelvaneCore::IntegrateFrames(IImage& frame, IImage& accumulator,
                                   SProcessingSettings& settings)
{
    int width = 0, height = 0, sumWidth = 0, sumHeight = 0;
    EPixelType::ID pixel{}, sumPixel{};
    EDataType::ID data{}, sumData{};
    frame.GetType(&pixel, &data);
    if (data != EDataType::UByte)
        return true;
    frame.GetSize(&width, &height);
    accumulator.GetSize(&sumWidth, &sumHeight);
    accumulator.GetType(&sumPixel, &sumData);
    // The whole format is compared, so the sums always hold one float per frame value.
    if (!accumulator.IsValid() || sumWidth != width || sumHeight != height || sumPixel != pixel ||
        sumData != EDataType::Float) {
        // If the float sums cannot be made, the frame goes on unintegrated.
        if (!accumulator.Create(width, height, pixel, EDataType::Float))
            return true;
        settings.accumulatedCount = 0; // the sums of the old format cannot go on
    }
    auto* sums = static_cast<float*>(accumulator.GetDataPtr());
    auto* values = static_cast<uint8_t*>(frame.GetDataPtr());
    const size_t count = size_t(GetChannelCount(pixel)) * frame.GetPixelCount();
    if (settings.accumulatedCount == 0)
        std::fill_n(sums, count, 0.0f);
    for (size_t i = 0; i < count; ++i)
        sums[i] += values[i];
    const uint32_t accumulated = ++settings.accumulatedCount;
    const uint32_t wanted = settings.integrationCount;
    // For example, with integrationCount 5, frames one to four answer false and the fifth is
    // overwritten with the mean of all five. With a count of 1, each frame is its own mean.
    if (wanted == 0 || accumulated < wanted)
        return false;
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint8_t>(sums[i] / static_cast<float>(accumulated));
    settings.accumulatedCount = 0;
    return true;
}

void CKelvaneCore::WhiteBalance(const IImage& frame, SProcessingSettings& settings)
{
    // The request is cleared before anything can throw. White correction is switched off under
    // xLock so the GPU settings never mix the white image with new factors.
    settings.whiteBalanceRequest = false;
    {
        const std::lock_guard lock(settings.xLock);
        settings.gpu.whiteCorrection = false;
    }
    float red = 0, green = 0, blue = 0;
    Image::Algo::CProcessing::WhiteBalanceEvalRGBFactor(frame, kWhiteBalanceRoi, &red, &green,
                                                        &blue);
    const auto usable = [](float factor) {
        return factor > 0.0f && factor < kMaxWhiteBalanceFactor;
    };
    // The comparisons are false for NaN, so the factors of an empty or overexposed region leave
    // the old balance untouched.
    if (usable(red) && usable(green) && usable(blue)) {
        const std::lock_guard lock(settings.xLock);
        // Stores reciprocals, so a red mean twice the green one (factor 2.0) gives balanceRed 0.5.
        settings.gpu.balanceRed = 1.0f / red;
        settings.gpu.balanceGreen = 1.0f / green;
        settings.gpu.balanceBlue = 1.0f / blue;
    }
    // Set whether or not the factors were accepted.
    settings.whiteBalanceDone = true;
}

// Answers false while integration is being switched on and true once a white image was attempted,
// with the outcome in whiteImageStatus.
bool CKelvaneCore::BuildWhiteImage(CGPUPipeline& pipeline, IImage& frame,
                                   SProcessingSettings& settings)
{
    // The first call with integrationCount 0 or 1 saves it, asks for 5-frame integration and waits
    // for a later, integrated frame.
    if (settings.integrationCount <= 1) {
        settings.savedIntegrationCount = settings.integrationCount.load();
        settings.restoreIntegration = true;
        settings.integrationCount = kWhiteImageIntegration;
        WriteLogLine(2, "Enable Image integration");
        return false;
    }
    // Puts back the saved count once; a count that was already above 1 was never raised.
    if (settings.restoreIntegration) {
        settings.integrationCount = settings.savedIntegrationCount.load();
        settings.restoreIntegration = false;
    }
    settings.whiteImageRequest = false;
    bool built = false;
    {
        const std::lock_guard lock(settings.xLock);
        EPixelType::ID pixel{};
        EDataType::ID data{};
        frame.GetType(&pixel, &data);
        if (data == EDataType::UShort && GetChannelCount(pixel) == 1) {
            // The white texture holds one byte per pixel: the top byte of each 16-bit value.
            // The frame itself goes on unchanged.
            CVtImage top;
            int width = 0, height = 0;
            frame.GetSize(&width, &height);
            if (top.Create(width, height, pixel, EDataType::UByte)) {
                const auto* wide = static_cast<const uint16_t*>(frame.GetDataPtr());
                auto* narrow = static_cast<uint8_t*>(top.GetDataPtr());
                // For example, 0xABCD becomes 0xAB.
                for (unsigned i = 0; i < frame.GetPixelCount(); ++i)
                    narrow[i] = static_cast<uint8_t>(wide[i] >> 8);
                built = pipeline.CreateWhiteImageTexture(top, settings.gpu.whiteTexture);
            }
        } else {
            built = pipeline.CreateWhiteImageTexture(frame, settings.gpu.whiteTexture);
        }
        if (built) {
            settings.gpu.whiteCorrection = true;
            // Once a white image is in use, the per-channel factors go back to 1 so they do not
            // correct the colour a second time.
            settings.gpu.balanceRed = settings.gpu.balanceGreen = settings.gpu.balanceBlue = 1.0f;
        }
    }
    if (built) {
        settings.whiteImageStatus = EWhiteImageStatus::Done;
        WriteLogLine(2, "white Img is ENABLED");
    } else {
        settings.whiteImageStatus = EWhiteImageStatus::CreationFailed;
        WriteLogLine(2, "White Image Failed !");
    }
    return true;
}

} // namespace Vt::Kelvane
