#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/CHsvLut.h"
#include "gpu/SGLTexture.h"

namespace Vt::Kelvane {

// What the GPU pipeline applies to one camera's frames. The image core sets the flags before
// each frame; the property calls set the values. The GL objects (FPN, look-up and white
// textures) belong to the pipeline's context: CGPUPipeline::ReleaseDeviceObjects lets them go.
struct SGPUSettings
{
    uint32_t fpnTexture = 0; // texture name, 0 = none
    bool fpnRemoval = false;
    bool readBack = false;    // deliver into host memory
    bool pixelBuffer = false; // upload through a pixel buffer
    bool finish = false;
    bool monoBinning = false; // 2 x 2 binning into luminance
    bool colour = false;      // demosaic into RGB
    bool colourCorrection = false;
    float balanceRed = 1.0f;
    float balanceGreen = 1.0f;
    float balanceBlue = 1.0f;
    float saturation = 1.1f;
    bool whiteCorrection = false;
    bool hdr = false;
    int32_t hdrFactor = 1;
    int32_t denoiseMode = 0; // 0 to 6
    float sigmaR = 0.01f;
    float sigmaS = 0.5f;
    std::vector<float> colourCorrectionMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::unique_ptr<CHsvLut> hsvLut; // built with the first processed frame
    SGLTexture whiteTexture;         // the white image
};

} // namespace Vt::Kelvane
