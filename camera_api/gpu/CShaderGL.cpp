/*
 * Compiles the library's GPU programs into a table indexed by program ID, fills the denoise kernel
 * textures and runs each program as a render-to-texture pass. A render call goes through _Pass,
 * which records the viewport size, and then RunPass, which attaches the destination to a frame
 * buffer through GLUtil and calls a draw lambda. Each draw uses CDrawScope to select the program
 * and bind its textures, then emits a full-screen quad. Sigma changes are only stored by
 * SetWantedSigmas and take effect at the next renderDenoise. initGL must succeed before any pass,
 * and Release frees what initGL and the passes created.
 */
#include "CShaderGL.h"

#include <cmath>
#include <vector>

#include "CLogWriter.h"
#include "GLUtil.h"
#include "ShaderSources.h"

namespace Vt::Kelvane {

using GLUtil::GL;

namespace {

// Index i stands for offset i - 10, and 21 is also the width that createGaussTexture allocates.
constexpr int kKernelSize = 21; // texels per kernel axis, offsets -10 to 10

// Each entry names the slot it fills, so the array order is only the build order; the labels are
// logged as they are written.
constexpr CShaderGL::SProgramSource kPrograms[] = {
    {CShaderGL::EProgram::BlockShift, "BlockShift: ", Shaders::kPassThroughVert,
     Shaders::kBlockShiftFrag},
    {CShaderGL::EProgram::WhiteImage, "WhiteImage: ", Shaders::kPassThroughVert,
     Shaders::kWhiteImageFrag},
    {CShaderGL::EProgram::Demosaic, "demosaic", Shaders::kPassThroughVert, Shaders::kDemosaicFrag},
    {CShaderGL::EProgram::BayerJgt09, "bayer jgt09: ", Shaders::kBayerJgt09Vert,
     Shaders::kBayerJgt09Frag},
    {CShaderGL::EProgram::SplitHdr, "split hdr: ", Shaders::kPassThroughVert,
     Shaders::kSplitHdrFrag},
    {CShaderGL::EProgram::MergeHdr, "merge hdr: ", Shaders::kPassThroughVert,
     Shaders::kMergeHdrFrag},
    {CShaderGL::EProgram::Denoise, "denoise", Shaders::kPassThroughVert, Shaders::kDenoiseFrag},
    {CShaderGL::EProgram::SoftwareBinning, "softwareBinning ", Shaders::kPassThroughVert,
     Shaders::kSoftwareBinningFrag},
    {CShaderGL::EProgram::BayerPatternBinningMono, "bayerPatternBinningMono",
     Shaders::kPassThroughVert, Shaders::kBayerPatternBinningMonoFrag},
    {CShaderGL::EProgram::Gray, "gray", Shaders::kTransformedVert, Shaders::kGrayFrag},
    {CShaderGL::EProgram::Histogram, "histogram", Shaders::kHistogramVert, Shaders::kHistogramFrag},
    {CShaderGL::EProgram::DrawHistogram, "shader_drawHistogram", Shaders::kPassThroughVert,
     Shaders::kDrawHistogramFrag},
};

// Zero means never built or already released, and kFailedProgram means the build failed; neither
// may be drawn with or deleted.
bool IsBuilt(uint32_t program)
{
    return program != 0 && program != GLUtil::kFailedProgram;
}

// Answers -1 for a uniform the program lacks; GL ignores uniform calls at location -1, so a
// missing name is skipped without an error.
GLint Location(GLuint program, const char* name)
{
    return GL().GetUniformLocation(program, name);
}

// Selects a program and binds textures to units for one draw; afterwards the textures are
// unbound and program 0 and unit 0 are selected.
class CDrawScope
{
public:
    explicit CDrawScope(GLuint program) : m_uiProgram(program) { GL().UseProgram(program); }
    ~CDrawScope()
    {
        // Undoes each recorded binding on its own unit and target, then restores unit 0 so that
        // later plain glBindTexture calls act on unit 0.
        for (unsigned i = 0; i < m_uiBound; ++i) {
            GL().ActiveTexture(GL_TEXTURE0 + m_axBound[i].unit);
            glBindTexture(m_axBound[i].target, 0);
        }
        GL().ActiveTexture(GL_TEXTURE0);
        GL().UseProgram(0);
    }
    CDrawScope(const CDrawScope&) = delete;
    CDrawScope& operator=(const CDrawScope&) = delete;

    // Binds texture to unit and points the sampler uniform at it.
    void Texture(const char* sampler, unsigned unit, GLuint texture, GLenum target = GL_TEXTURE_2D)
    {
        GL().ActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(target, texture);
        // The sampler uniform takes the unit number, not the texture name.
        GL().Uniform1i(Location(m_uiProgram, sampler), static_cast<GLint>(unit));
        // Records the binding for the destructor; the array holds four, so one scope may bind at
        // most four textures.
        m_axBound[m_uiBound++] = {unit, target};
    }
    GLint operator[](const char* uniform) const { return Location(m_uiProgram, uniform); }

private:
    struct SBinding
    {
        unsigned unit;
        GLenum target;
    };
    GLuint m_uiProgram;
    SBinding m_axBound[4] = {};
    unsigned m_uiBound = 0;
};

// The Gaussian weight at a squared distance, without its normalising factor: the denoise divides
// by its weight sum, so the factor cancels. Worked in double, so that every finite sigma above 0
// gives weights in [0, 1] with 1 at the centre, and every weight sum is at least 1.
float Gaussian(double squaredDistance, float sigma)
{
    // Example: sigma 0.5 and squared distance 1 give exp(-1 / 0.5) = exp(-2), about 0.135.
    const double s = sigma;
    return static_cast<float>(std::exp(-squaredDistance / (2.0 * s * s)));
}

// Replaces every texel of level 0, so the texture must already have 21 x height storage, which the
// build functions allocate first.
void SetKernelTexels(GLuint texture, int height, const std::vector<float>& values)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kKernelSize, height, GL_LUMINANCE, GL_FLOAT,
                    values.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// One pass: the viewport, destination as colour target of *framebuffer, the draw, then the
// default frame buffer. Nothing is drawn when the program was not built or the destination
// cannot be rendered into; a failure is logged and answered false.
template <class Draw>
bool RunPass(const char* name, uint32_t program, uint32_t* framebuffer, uint32_t destination,
             int width, int height, Draw draw)
{
    if (!IsBuilt(program)) {
        LogMessage(1, "CShaderGL: %s: its program was not built", name);
        return false;
    }
    // Drops errors left by earlier calls so that the check after the draw sees only this pass.
    GLUtil::TakeError();
    glViewport(0, 0, width, height);
    // Zero means the frame buffer is complete with destination attached; any other value is a GL
    // error or frame buffer status and skips the draw.
    const GLenum target = GLUtil::renderToTexture(destination, framebuffer);
    if (target == 0)
        draw();
    // Runs even after a failed attach, so the default frame buffer is restored in every case.
    GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLenum error = GLUtil::TakeError();
    if (target == 0 && error == GL_NO_ERROR)
        return true;
    // A set-up failure is reported with its own code rather than with any later error.
    LogMessage(1, "CShaderGL: %s failed with 0x%04X", name, target != 0 ? target : error);
    return false;
}

} // namespace

std::span<const CShaderGL::SProgramSource> CShaderGL::GetProgramSources()
{
    return kPrograms;
}

bool CShaderGL::initGL()
{
    return initGL(GetProgramSources());
}

bool CShaderGL::initGL(std::span<const SProgramSource> sources)
{
    // Zeroes the recorded viewport and the frame buffer name, so the first pass generates a new
    // frame buffer.
    m_auiLastViewport[0] = m_auiLastViewport[1] = 0;
    m_uiFramebuffer = 0;
    for (const SProgramSource& source : sources) {
        WriteLogLine(1, source.label);
        // A failed build leaves kFailedProgram in its slot; IsBuilt keeps later passes and Release
        // from using it.
        m_auiPrograms[source.program] =
            GLUtil::compileShaderProgram(source.vertex, source.fragment);
        if (m_auiPrograms[source.program] == GLUtil::kFailedProgram)
            return false;
    }
    // Cleared first because the build functions allocate a texture only while its name is 0.
    m_uiGauss1D = m_uiGauss2D = 0;
    // Current and wanted sigmas start out equal, so the first denoise pass does not rebuild the
    // kernels.
    m_fSigmaS = m_fWantedSigmaS = 0.5f;
    m_fSigmaR = m_fWantedSigmaR = 0.01f;
    buildGauss2DTexture(m_fSigmaS);
    buildGauss1DTexture(m_fSigmaR);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    return true;
}

void CShaderGL::Release()
{
    if (m_uiFramebuffer != 0)
        GL().DeleteFramebuffers(1, &m_uiFramebuffer);
    for (uint32_t& program : m_auiPrograms) {
        if (IsBuilt(program))
            GL().DeleteProgram(program);
        program = 0;
    }
    // Names go back to 0 so that a later initGL allocates again and a second Release deletes
    // nothing.
    for (uint32_t* texture : {&m_uiGauss1D, &m_uiGauss2D}) {
        if (*texture != 0)
            glDeleteTextures(1, texture);
        *texture = 0;
    }
    m_uiFramebuffer = 0;
}

void CShaderGL::buildGauss1DTexture(float sigmaR)
{
    std::vector<float> values(kKernelSize);
    for (int i = 0; i < kKernelSize; ++i) {
        // Maps index 0..20 to -1..1 in steps of 0.1; with sigma R 0.01, index 11 gives x^2 = 0.01
        // and weight exp(-50), about 2e-22, still a normal float.
        const double x = (i - 10) / 10.0;
        values[i] = Gaussian(x * x, sigmaR);
    }
    // Storage is allocated only on first use; later calls only replace the texels.
    if (m_uiGauss1D == 0) {
        glGenTextures(1, &m_uiGauss1D);
        glBindTexture(GL_TEXTURE_2D, m_uiGauss1D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE32F_ARB, kKernelSize, 1, 0, GL_LUMINANCE,
                     GL_FLOAT, nullptr);
    }
    SetKernelTexels(m_uiGauss1D, 1, values);
}

void CShaderGL::buildGauss2DTexture(float sigmaS)
{
    std::vector<float> values(kKernelSize * kKernelSize);
    // Row b + 10, column a + 10; with sigma S 0.5, offset (1, 0) weighs exp(-2), about 0.135,
    // while (10, 10) weighs exp(-400), which becomes 0 as a float.
    for (int b = -10; b <= 10; ++b) {
        for (int a = -10; a <= 10; ++a)
            values[(b + 10) * kKernelSize + a + 10] = Gaussian(a * a + b * b, sigmaS);
    }
    if (m_uiGauss2D == 0)
        m_uiGauss2D = GLUtil::createGaussTexture(kKernelSize);
    SetKernelTexels(m_uiGauss2D, kKernelSize, values);
}

void CShaderGL::SetWantedSigmas(float sigmaS, float sigmaR)
{
    // Only stored, so no context is needed here; renderDenoise compares these values and rebuilds.
    m_fWantedSigmaS = sigmaS;
    m_fWantedSigmaR = sigmaR;
}

void CShaderGL::drawShaderWhiteImage(uint32_t source, uint32_t white)
{
    // Unit 0 carries the source and unit 1 the white image.
    CDrawScope draw(m_auiPrograms[EProgram::WhiteImage]);
    draw.Texture("uTexSource", 0, source);
    draw.Texture("uTexWhite", 1, white);
    // The quad covers the whole viewport with texture coordinates 0 to 1.
    GLUtil::drawFullScreenQuad(0, 1, 0, 1);
}

void CShaderGL::drawShaderSplitHDR(uint32_t source)
{
    CDrawScope draw(m_auiPrograms[EProgram::SplitHdr]);
    draw.Texture("uTexSource", 0, source);
    GLUtil::drawFullScreenQuad(0, 1, 0, 1);
}

void CShaderGL::drawShaderMergeHDR(uint32_t source, int hdrFactor)
{
    CDrawScope draw(m_auiPrograms[EProgram::MergeHdr]);
    draw.Texture("uTexSource", 0, source);
    GL().Uniform1i(draw["uiHDRFactor"], hdrFactor);
    GLUtil::drawFullScreenQuad(0, 1, 0, 1);
}

void CShaderGL::drawShaderDemosaic(uint32_t source, int width, int height, float red, float green,
                                   float blue, uint32_t hsvLut, const float* matrix, int correction)
{
    // Runs the BayerJgt09 program, the same slot that renderDemosaic checks through _Pass.
    CDrawScope draw(m_auiPrograms[EProgram::BayerJgt09]);
    draw.Texture("source", 0, source);
    // Bound as a 3D texture, so the scope unbinds that target on unit 1 afterwards.
    draw.Texture("usHsvLut3D", 1, hsvLut, GL_TEXTURE_3D);
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Size and reciprocal size go in one vector; a 1920 x 1080 source gives (1920, 1080, 1/1920,
    // 1/1080).
    GL().Uniform4f(draw["sourceSize"], w, h, 1.0f / w, 1.0f / h);
    // The colour phase and the saturation are fixed; only balance, correction flag and matrix vary
    // per call.
    GL().Uniform2f(draw["firstRed"], 0.0f, 1.0f);
    GL().Uniform3f(draw["rgbBalance"], red, green, blue);
    GL().Uniform1f(draw["saturation"], 1.0f);
    GL().Uniform1i(draw["iDoCorrection"], correction);
    // matrix must point at nine floats in column-major order, since transpose is GL_FALSE.
    GL().UniformMatrix3fv(draw["colorCorrectionMatrix"], 1, GL_FALSE, matrix);
    GLUtil::drawFullScreenQuad(0, 1, 0, 1);
}

void CShaderGL::drawShaderBayerMono(uint32_t source, float red, float green, float blue,
                                    int sourceWidth, int sourceHeight, int destinationWidth,
                                    int destinationHeight)
{
    CDrawScope draw(m_auiPrograms[EProgram::BayerPatternBinningMono]);
    draw.Texture("uTexSource", 0, source);
    GL().Uniform3f(draw["rgbFactor"], red, green, blue);
    GL().Uniform1i(draw["uiBayerPattern"], 0);
    GL().Uniform2i(draw["uviDimSource"], sourceWidth, sourceHeight);
    GL().Uniform2i(draw["uviDimDestination"], destinationWidth, destinationHeight);
    // Unlike the other passes, the quad spans source texel coordinates: a 640 x 480 source gives s
    // from 0 to 639 and t from 0 to 479.
    GLUtil::drawFullScreenQuad(0, static_cast<float>(sourceWidth - 1), 0,
                               static_cast<float>(sourceHeight - 1));
}

void CShaderGL::drawShaderDenoise(uint32_t source, bool bayer)
{
    CDrawScope draw(m_auiPrograms[EProgram::Denoise]);
    draw.Texture("uTexSource", 0, source);
    draw.Texture("uTexGauss1D", 1, m_uiGauss1D);
    draw.Texture("uTexGauss2D", 2, m_uiGauss2D);
    GL().Uniform1i(draw["uiUseBayerPattern"], bayer ? 1 : 0);
    // Mode 4 and half window 1 are fixed; only the Bayer flag varies per call.
    GL().Uniform1i(draw["uiDenoiseMode"], 4);
    GL().Uniform1i(draw["uiHalfWindowSize"], 1);
    GLUtil::drawFullScreenQuad(0, 1, 0, 1);
}

void CShaderGL::drawShaderGray(uint32_t texture)
{
    // Nothing is restored here: the program stays in use and the texture stays bound on unit 0.
    const GLuint program = m_auiPrograms[EProgram::Gray];
    GL().UseProgram(program);
    GL().ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    GL().Uniform1i(Location(program, "uTexSource"), 0);
}

template <class Draw>
bool CShaderGL::_Pass(const char* name, EProgram::ID program, uint32_t destination, int width,
                      int height, Draw draw)
{
    // Recorded before the pass runs, so the size is kept even when the pass fails.
    m_auiLastViewport[0] = static_cast<uint32_t>(width);
    m_auiLastViewport[1] = static_cast<uint32_t>(height);
    // Every library pass shares m_uiFramebuffer, which the first pass creates.
    return RunPass(name, m_auiPrograms[program], &m_uiFramebuffer, destination, width, height,
                   draw);
}

bool CShaderGL::renderWhiteImage(uint32_t source, uint32_t white, uint32_t destination, int width,
                                 int height)
{
    return _Pass("WhiteImage", EProgram::WhiteImage, destination, width, height,
                 [&] { drawShaderWhiteImage(source, white); });
}

bool CShaderGL::renderSplitHDR(uint32_t source, uint32_t destination, int width, int height)
{
    return _Pass("split hdr", EProgram::SplitHdr, destination, width, height,
                 [&] { drawShaderSplitHDR(source); });
}

bool CShaderGL::renderMergeHDR(uint32_t source, uint32_t destination, int hdrFactor, int width,
                               int height)
{
    return _Pass("merge hdr", EProgram::MergeHdr, destination, width, height,
                 [&] { drawShaderMergeHDR(source, hdrFactor); });
}

bool CShaderGL::renderDemosaic(uint32_t source, uint32_t destination, int width, int height,
                               float red, float green, float blue, uint32_t hsvLut,
                               const float* matrix, int correction)
{
    return _Pass("bayer jgt09", EProgram::BayerJgt09, destination, width, height, [&] {
        drawShaderDemosaic(source, width, height, red, green, blue, hsvLut, matrix, correction);
    });
}

bool CShaderGL::renderBayerMono(uint32_t source, uint32_t destination, float red, float green,
                                float blue, int sourceWidth, int sourceHeight, int destinationWidth,
                                int destinationHeight)
{
    // The viewport takes the destination size; the source size only reaches the draw.
    return _Pass("bayerPatternBinningMono", EProgram::BayerPatternBinningMono, destination,
                 destinationWidth, destinationHeight, [&] {
                     drawShaderBayerMono(source, red, green, blue, sourceWidth, sourceHeight,
                                         destinationWidth, destinationHeight);
                 });
}

bool CShaderGL::renderDenoise(uint32_t source, uint32_t destination, bool bayer, int width,
                              int height)
{
    // Each kernel is rebuilt just before the pass that needs it; a NaN sigma stays unequal after
    // the assignment, so it causes a rebuild on every pass.
    if (!(m_fWantedSigmaS == m_fSigmaS)) {
        buildGauss2DTexture(m_fWantedSigmaS);
        m_fSigmaS = m_fWantedSigmaS;
    }
    if (!(m_fWantedSigmaR == m_fSigmaR)) {
        buildGauss1DTexture(m_fWantedSigmaR);
        m_fSigmaR = m_fWantedSigmaR;
    }
    return _Pass("denoise", EProgram::Denoise, destination, width, height,
                 [&] { drawShaderDenoise(source, bayer); });
}

bool CShaderGL::BuildFPNPrograms(SFPNPrograms& programs)
{
    // Both programs are compiled even when the first fails, so ReleaseFPNPrograms frees whichever
    // one built.
    programs.monoProgram =
        GLUtil::compileShaderProgram(Shaders::kPassThroughVert, Shaders::kFpnMonoFrag);
    programs.colourProgram =
        GLUtil::compileShaderProgram(Shaders::kPassThroughVert, Shaders::kFpnColourFrag);
    return IsBuilt(programs.monoProgram) && IsBuilt(programs.colourProgram);
}

void CShaderGL::ReleaseFPNPrograms(SFPNPrograms& programs)
{
    // This is the frame buffer that RunPass creates into programs.framebuffer on the first FPN
    // pass.
    if (programs.framebuffer != 0)
        GL().DeleteFramebuffers(1, &programs.framebuffer);
    for (uint32_t program : {programs.monoProgram, programs.colourProgram}) {
        if (IsBuilt(program))
            GL().DeleteProgram(program);
    }
    // Resets the struct so that it keeps none of the released names.
    programs = {};
}

void CShaderGL::drawShaderFPN(const SFPNPrograms& programs, uint32_t source, uint32_t fpn)
{
    CDrawScope draw(programs.monoProgram);
    // The image goes on unit 1 and the correction data on unit 0.
    draw.Texture("texMod", 1, source);
    draw.Texture("texSlope", 0, fpn);
    GLUtil::drawFullScreenQuad(0, 1, 0, 1);
}

bool CShaderGL::renderFPNRemoval(SFPNPrograms& programs, uint32_t source, uint32_t destination,
                                 uint32_t fpn, int width, int height)
{
    // A zero name is only logged; the pass still runs.
    if (source == 0)
        WriteLogLine(1, "there is an iTextureIDSource textureID used for FPN removal");
    if (destination == 0)
        WriteLogLine(1, "there is an iTextureIDDest textureID used for FPN removal");
    if (fpn == 0)
        WriteLogLine(1, "there is an iTextureIDFPNData textureID used for FPN removal");
    // Uses the struct's own frame buffer instead of the library's, which lets this member be
    // static.
    return RunPass("FPN removal", programs.monoProgram, &programs.framebuffer, destination, width,
                   height, [&] { drawShaderFPN(programs, source, fpn); });
}

} // namespace Vt::Kelvane
