#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "SFPNPrograms.h"

namespace Vt::Kelvane {

// The library of GPU programs: it builds them from the sources embedded in the library, keeps
// the Gaussian kernel textures of the bilateral denoise, and draws each program as a pass over
// the viewport into a texture. Every call needs the owner's context current on the calling
// thread; the destructor makes no GL call, Release deletes the GL objects.
class CShaderGL
{
public:
    // The programs, in the order of their fields.
    struct EProgram
    {
        enum ID : unsigned {
            WhiteImage,
            BlockShift,
            Demosaic,
            BayerJgt09,
            SplitHdr,
            MergeHdr,
            SoftwareBinning,
            BayerPatternBinningMono,
            Denoise,
            Gray,
            Histogram,
            DrawHistogram,
            Count
        };
    };
    struct SProgramSource
    {
        EProgram::ID program;
        const char* label; // logged before the program is built
        const char* vertex;
        const char* fragment;
    };

    // The library's programs in build order.
    static std::span<const SProgramSource> GetProgramSources();

    // Builds the programs in the order of sources and then the kernel textures; stops at the
    // first program that does not build and answers false (the later programs stay 0).
    bool initGL();
    bool initGL(std::span<const SProgramSource> sources);
    // Deletes the frame buffer, the programs and the kernel textures.
    void Release();

    // Refill the kernel textures: the range Gaussian of sigma R over 21 values from -1 to 1,
    // the spatial Gaussian of sigma S over 21 x 21 integer offsets from -10 to 10.
    void buildGauss1DTexture(float sigmaR);
    void buildGauss2DTexture(float sigmaS);
    // The sigmas the next denoise pass is to use.
    void SetWantedSigmas(float sigmaS, float sigmaR);

    uint32_t GetProgram(EProgram::ID program) const { return m_auiPrograms[program]; }
    uint32_t GetGauss1DTexture() const { return m_uiGauss1D; }
    uint32_t GetGauss2DTexture() const { return m_uiGauss2D; }

    // Draws into the bound frame buffer and leave program 0 and texture unit 0 selected.
    void drawShaderWhiteImage(uint32_t source, uint32_t white);
    void drawShaderSplitHDR(uint32_t source);
    void drawShaderMergeHDR(uint32_t source, int hdrFactor);
    void drawShaderDemosaic(uint32_t source, int width, int height, float red, float green,
                            float blue, uint32_t hsvLut, const float* matrix, int correction);
    void drawShaderBayerMono(uint32_t source, float red, float green, float blue, int sourceWidth,
                             int sourceHeight, int destinationWidth, int destinationHeight);
    void drawShaderDenoise(uint32_t source, bool bayer);
    // Selects the gray program with the texture on unit 0 and draws nothing (the viewer draws).
    void drawShaderGray(uint32_t texture);

    // Passes: the viewport, the destination as colour target of the library's frame buffer,
    // the draw, then the default frame buffer. False, logged, when the program was not built,
    // the destination cannot be rendered into, or GL reports an error; nothing is drawn then.
    bool renderSplitHDR(uint32_t source, uint32_t destination, int width, int height);
    bool renderMergeHDR(uint32_t source, uint32_t destination, int hdrFactor, int width,
                        int height);
    bool renderDemosaic(uint32_t source, uint32_t destination, int width, int height, float red,
                        float green, float blue, uint32_t hsvLut, const float* matrix,
                        int correction);
    bool renderBayerMono(uint32_t source, uint32_t destination, float red, float green, float blue,
                         int sourceWidth, int sourceHeight, int destinationWidth,
                         int destinationHeight);
    // The white-image correction: source divided by white.
    bool renderWhiteImage(uint32_t source, uint32_t white, uint32_t destination, int width,
                          int height);
    // Rebuilds a kernel texture first when its wanted sigma differs (NaN counts as differing).
    bool renderDenoise(uint32_t source, uint32_t destination, bool bayer, int width, int height);

    // The fixed-pattern-noise programs; false when one of them does not build.
    static bool BuildFPNPrograms(SFPNPrograms& programs);
    static void ReleaseFPNPrograms(SFPNPrograms& programs);
    static void drawShaderFPN(const SFPNPrograms& programs, uint32_t source, uint32_t fpn);
    static bool renderFPNRemoval(SFPNPrograms& programs, uint32_t source, uint32_t destination,
                                 uint32_t fpn, int width, int height);

private:
    template <class Draw>
    bool _Pass(const char* name, EProgram::ID program, uint32_t destination, int width, int height,
               Draw draw);

    uint32_t m_uiGauss1D = 0;
    uint32_t m_uiGauss2D = 0;
    float m_fSigmaS = 0;
    float m_fSigmaR = 0;
    float m_fWantedSigmaS = 0;
    float m_fWantedSigmaR = 0;
    uint32_t m_auiLastViewport[2] = {};
    uint32_t m_uiFramebuffer = 0;
    std::array<uint32_t, EProgram::Count> m_auiPrograms = {};
};

} // namespace Vt::Kelvane
