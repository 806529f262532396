// The frame processing of CGPUPipeline: the pass chain, delivery, and the per-camera uploads.
#include "CGPUPipeline.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CHsvLut.h"
#include "CLogWriter.h"
#include "GLUtil.h"
#include "core/CKelvaneImage.h"
#include "device/SGPUSettings.h"

namespace Vt::Kelvane {

using GLUtil::GL;

namespace {

constexpr const char* kProcess = "CGPUPipeline::ProcessRAWOnGPU";

// Luminance weights of red, green and blue for the mono binning.
constexpr float kMonoRed = 0.2989f;
constexpr float kMonoGreen = 0.587f;
constexpr float kMonoBlue = 0.114f;

int Int(unsigned value)
{
    return static_cast<int>(value);
}

} // namespace

void CGPUPipeline::ProcessRAWOnGPU(const CKelvaneImage& source, IImage& destination,
                                   SGPUSettings& settings)
{
    // Checked before AssertGlThread, so a pipeline whose initGPUResources never succeeded reports
    // that plainly rather than a thread mismatch.
    if (!m_bInitialised)
        _Throw("the GPU pipeline is not initialised", kProcess, __LINE__);
    AssertGlThread();
    // Textures queued by ReleaseDeviceObjects on other threads, or by _HandOver for the previous
    // frame, are deleted here first, where the context is current.
    _DeletePendingTextures();
    m_pxShader->SetWantedSigmas(settings.sigmaS, settings.sigmaR);

    // The four format maps throw on an unmapped pixel or data type before any GL work for this
    // frame.
    const CVtImageFormat format = *source.GetFormat();
    const uint32_t pixelFormat = _MapVtPixelFormatToGLPixelFormat(format.m_ePixelType);
    const uint32_t type = _MapVtDataFormatToGLDataFormat(format.m_eDataType);
    const uint32_t internalFormat = _MapVtFormatToGLInternalFormat(format);
    const uint32_t colourFormat = _GetColorInternalFormat(internalFormat);
    if (!source.IsValid())
        _Throw("the frame holds no pixels", kProcess, __LINE__);
    // renderDemosaic reads the matrix through a bare pointer, so fewer than 9 values must be
    // refused here.
    if (settings.colourCorrectionMatrix.size() != 9)
        _Throw("the colour-correction matrix does not hold 9 values", kProcess, __LINE__);
    const auto width = static_cast<unsigned>(format.m_iWidth);
    const auto height = static_cast<unsigned>(format.m_iHeight);
    // Turns a false result of any GL step into a CVtException that names the step, for example
    // "GPU step failed: demosaic".
    const auto check = [](bool passed, const char* step) {
        if (!passed)
            _Throw((std::string("GPU step failed: ") + step).c_str(), kProcess, __LINE__);
    };

    SGLTexture* const t = m_axTextures;
    // T0 always holds the raw frame at its full size and one-channel format; it is re-specified
    // only when the camera's frame size or format changes.
    check(_ValidateTexture(t[T0], pixelFormat, type, internalFormat, width, height, false),
          "upload texture");
    _Upload(source, settings.pixelBuffer);

    SGLTexture* current = &t[T0];
    // The look-up texture is made lazily here because CreateTexture needs the pipeline's context.
    // It stays in the settings until ReleaseDeviceObjects.
    if (!settings.hsvLut) {
        auto lut = std::make_unique<CHsvLut>();
        lut->CreateTexture();
        settings.hsvLut = std::move(lut);
    }
    const GLuint lut = settings.hsvLut->GetTexture();
    // No pass samples the texture it renders into: the one-channel passes alternate T1 and T0.
    const auto workTarget = [&] { return current == &t[T1] ? &t[T0] : &t[T1]; };
    const auto validateLike = [&](SGLTexture& target, const SGLTexture& like) {
        check(_ValidateTexture(target, like.format, like.type, like.internalFormat, like.width,
                               like.height, false),
              "working texture");
    };
    // A template for the one-channel passes that keep the frame's size. Only the format, type,
    // internal format and size fields are read by validateLike.
    SGLTexture frameLike;
    frameLike.format = pixelFormat;
    frameLike.type = type;
    frameLike.internalFormat = internalFormat;
    frameLike.width = width;
    frameLike.height = height;

    // Each enabled pass reads current, writes the other one-channel texture and then becomes
    // current, so the order below fixes the order of the passes.
    if (settings.fpnRemoval) {
        SGLTexture* target = workTarget();
        validateLike(*target, frameLike);
        check(CShaderGL::renderFPNRemoval(m_xFPN, current->name, target->name, settings.fpnTexture,
                                          Int(width), Int(height)),
              "FPN removal");
        current = target;
    }
    // Skipped when no white image has been uploaded, even with whiteCorrection on.
    if (settings.whiteCorrection && settings.whiteTexture.name != 0) {
        SGLTexture* target = workTarget();
        validateLike(*target, frameLike);
        check(m_pxShader->renderWhiteImage(current->name, settings.whiteTexture.name, target->name,
                                           Int(width), Int(height)),
              "white image");
        current = target;
    }
    const float balance[3] = {settings.balanceRed, settings.balanceGreen, settings.balanceBlue};
    const float* matrix = settings.colourCorrectionMatrix.data();
    // renderDemosaic takes the switch as an int, 1 or 0.
    const int correction = settings.colourCorrection ? 1 : 0;
    // The colour target keeps the size of its input but becomes RGB with the frame's data type and
    // the colour internal format matching the frame's.
    const auto demosaic = [&](const SGLTexture& from, SGLTexture& to) {
        SGLTexture colourLike = from;
        colourLike.format = GL_RGB;
        colourLike.type = type;
        colourLike.internalFormat = colourFormat;
        validateLike(to, colourLike);
        check(m_pxShader->renderDemosaic(from.name, to.name, Int(from.width), Int(from.height),
                                         balance[0], balance[1], balance[2], lut, matrix,
                                         correction),
              "demosaic");
    };
    // In colour, the split frame is demosaiced into T2 and merged into T3. In mono, the merge
    // writes back into the texture that held the frame before the split, which is never the split
    // target.
    if (settings.hdr) {
        SGLTexture* const before = current;
        SGLTexture* const split = workTarget();
        validateLike(*split, frameLike);
        check(m_pxShader->renderSplitHDR(current->name, split->name, Int(width), Int(height)),
              "HDR split");
        if (settings.colour) {
            demosaic(*split, t[T2]);
            validateLike(t[T3], t[T2]);
            check(m_pxShader->renderMergeHDR(t[T2].name, t[T3].name, settings.hdrFactor, Int(width),
                                             Int(height)),
                  "HDR merge");
            current = &t[T3];
        } else {
            check(m_pxShader->renderMergeHDR(split->name, before->name, settings.hdrFactor,
                                             Int(width), Int(height)),
                  "HDR merge");
            current = before;
        }
    }
    // Modes 4 and 6 denoise the one-channel image here, before demosaic. Modes 5 and 6 denoise the
    // RGB image after it, so mode 6 runs both.
    const int denoise = settings.denoiseMode;
    if (denoise == 4 || denoise == 6) {
        SGLTexture* target = workTarget();
        validateLike(*target, *current);
        check(m_pxShader->renderDenoise(current->name, target->name, true, Int(current->width),
                                        Int(current->height)),
              "denoise");
        current = target;
    }
    // Halves each side with integer division: a 2049 x 1537 frame gives 1024 x 768. The pass
    // renders one channel, with the three luminance weights.
    if (settings.monoBinning) {
        SGLTexture* target = workTarget();
        SGLTexture binnedLike = *current;
        binnedLike.format = GL_RED;
        binnedLike.width = current->width / 2;
        binnedLike.height = current->height / 2;
        validateLike(*target, binnedLike);
        check(m_pxShader->renderBayerMono(current->name, target->name, kMonoRed, kMonoGreen,
                                          kMonoBlue, Int(current->width), Int(current->height),
                                          Int(target->width), Int(target->height)),
              "mono binning");
        current = target;
    }
    // With HDR the colour image was already made by the HDR branch, so demosaic runs only once.
    if (settings.colour && !settings.hdr) {
        demosaic(*current, t[T3]);
        if (denoise == 5 || denoise == 6) {
            validateLike(t[T2], t[T3]);
            check(m_pxShader->renderDenoise(t[T3].name, t[T2].name, false, Int(t[T3].width),
                                            Int(t[T3].height)),
                  "denoise");
            current = &t[T2];
        } else {
            current = &t[T3];
            // T2 is not used on this path, so its storage is given back.
            _DeleteTexture(t[T2]);
        }
    }

    // The window is checked against the last texture produced, not the raw frame. After mono
    // binning of a 2048-wide frame, a window reaching right 2048 is outside the 1024-wide result
    // and throws.
    const SFrameInfo& info = source.m_xFrameInfo;
    if (info.windowLeft >= info.windowRight || info.windowTop >= info.windowBottom ||
        info.windowRight > current->width || info.windowBottom > current->height)
        _Throw("the frame's window lies outside the processed image", kProcess, __LINE__);
    const int left = Int(info.windowLeft);
    const int top = Int(info.windowTop);
    const int windowWidth = Int(info.windowRight - info.windowLeft);
    const int windowHeight = Int(info.windowBottom - info.windowTop);
    // The read-back path copies pixels into the destination image. The other path gives the client
    // a texture name in a 1 x 1 image.
    if (settings.readBack)
        _ReadBack(*current, left, top, windowWidth, windowHeight, destination,
                  settings.pixelBuffer);
    else
        _HandOver(*current, left, top, windowWidth, windowHeight, destination);
    // glFinish is also called when the caller asks for it in read-back mode.
    glFlush();
    // A texture handed over is read through the client's own context: finished first.
    if (settings.finish || !settings.readBack)
        glFinish();
    // Picks up errors raised by the passes or delivery since the last TakeError.
    if (const GLenum error = GLUtil::TakeError())
        _Throw(("open GL error " + std::to_string(error) + " on delivery").c_str(), kProcess,
               __LINE__);
}

void CGPUPipeline::_Upload(const IImage& source, bool pixelBuffer)
{
    const SGLTexture& texture = m_axTextures[T0];
    const auto width = static_cast<GLsizei>(texture.width);
    const auto height = static_cast<GLsizei>(texture.height);
    // Clears errors left by earlier calls so the check at the end reports only this upload.
    GLUtil::TakeError();
    glBindTexture(GL_TEXTURE_2D, texture.name);
    bool mapped = true;
    if (pixelBuffer) {
        // _ValidatePBOFormat sizes the buffer for the frame. The copy is still made only when the
        // size matches GetByteCount, so the upload is skipped rather than overrunning either side.
        _ValidatePBOFormat(m_xUploadBuffer, GL_PIXEL_UNPACK_BUFFER, *source.GetFormat());
        GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, m_xUploadBuffer.name);
        void* data = GL().MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        mapped = data && m_xUploadBuffer.size == source.GetByteCount();
        if (mapped)
            std::memcpy(data, source.GetDataPtr(), source.GetByteCount());
        // UnmapBuffer can report the buffer's contents lost, in which case the texture is not
        // updated from it.
        if (data)
            mapped = GL().UnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE && mapped;
        // With an unpack buffer bound, the null pointer is read by GL as offset 0 into that
        // buffer.
        if (mapped)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, texture.format, texture.type,
                            nullptr);
        // Unbinding is needed before any later client-memory upload; otherwise its pointer would
        // be taken as a buffer offset.
        GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, texture.format, texture.type,
                        source.GetDataPtr());
        // Leaving pixel-buffer mode frees the buffer. The cleared record makes _ValidatePBOFormat
        // create it anew if the mode is switched back.
        if (m_xUploadBuffer.name != 0)
            GL().DeleteBuffers(1, &m_xUploadBuffer.name);
        m_xUploadBuffer = {};
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLenum error = GLUtil::TakeError();
    // Failure to map or copy is reported before the GL error, after the texture and buffer
    // bindings have been reset.
    if (!mapped)
        _Throw("Map PBO-Upload Failed", kProcess, __LINE__);
    if (error != GL_NO_ERROR)
        _Throw(("open GL error " + std::to_string(error) + " on upload").c_str(), kProcess,
               __LINE__);
}

void CGPUPipeline::_ReadBack(const SGLTexture& current, int left, int top, int width, int height,
                             IImage& destination, bool pixelBuffer)
{
    // The destination takes the pixel and data type of the last texture, for example RGB for
    // colour or Luminance after mono binning.
    const EPixelType::ID pixel = _MapGLPixelFormatToVtPixelFormat(current.format);
    const EDataType::ID data = _MapGLDataFormatToVtDataFormat(current.type);
    GLUtil::TakeError();
    if (pixelBuffer) {
        const CVtImageFormat format(width, height, pixel, data);
        _ValidatePBOFormat(m_xReadBackBuffer, GL_PIXEL_PACK_BUFFER, format);
        // Attaches current to the read-back frame buffer so glReadPixels can read the window from
        // its first colour attachment into the pack buffer at offset 0.
        if (GLUtil::renderToTexture(current.name, &m_uiReadBackFramebuffer) != 0)
            _Throw("Render to Texture failed", kProcess, 1427);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        GL().BindBuffer(GL_PIXEL_PACK_BUFFER, m_xReadBackBuffer.name);
        glReadPixels(left, top, width, height, current.format, current.type, nullptr);
        const GLenum error = GLUtil::TakeError();
        // The buffer is mapped only when the read raised no error. On failure both bindings are
        // reset before throwing, so the next frame starts unbound.
        const void* mapped =
            error == GL_NO_ERROR ? GL().MapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY) : nullptr;
        if (!mapped) {
            GL().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
            if (error != GL_NO_ERROR)
                _Throw(("open GL error " + std::to_string(error) + " on read-back").c_str(),
                       kProcess, __LINE__);
            _Throw("Map PBO-Read-back Failed", kProcess, 1448);
        }
        const CVtImageFormat* existing = destination.GetFormat();
        // A destination already holding an image of the same format and byte count is reused by a
        // plain copy. Otherwise Create builds it from the mapped pixels.
        const bool copied = destination.IsValid() && existing && *existing == format &&
                            destination.GetByteCount() == m_xReadBackBuffer.size;
        if (copied)
            std::memcpy(destination.GetDataPtr(), mapped, m_xReadBackBuffer.size);
        const bool created = copied || destination.Create(width, height, pixel, data, mapped);
        // Unmapping and unbinding happen before either throw below, so a failed Create leaves no
        // buffer mapped.
        const bool unmapped = GL().UnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE;
        GL().BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!created)
            _Throw("the destination image cannot be created", kProcess, __LINE__);
        if (!unmapped)
            _Throw("Map PBO-Read-back Failed", kProcess, __LINE__);
    } else {
        // Without a pixel buffer the destination is created at the full size of current and filled
        // from its level 0 image.
        if (!destination.Create(Int(current.width), Int(current.height), pixel, data))
            _Throw("the destination image cannot be created", kProcess, __LINE__);
        glBindTexture(GL_TEXTURE_2D, current.name);
        glGetTexImage(GL_TEXTURE_2D, 0, current.format, current.type, destination.GetDataPtr());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (m_xReadBackBuffer.name != 0)
            GL().DeleteBuffers(1, &m_xReadBackBuffer.name);
        m_xReadBackBuffer = {};
    }
    // In read-back mode the texture used for hand-over is not needed, so its storage is released.
    _DeleteTexture(m_axTextures[T4]);
}

void CGPUPipeline::_HandOver(const SGLTexture& current, int left, int top, int width, int height,
                             IImage& destination)
{
    // A client's context may still draw the texture handed over last, so its storage is never
    // specified anew: a frame of another size or format gets a fresh texture, and the previous
    // one is deleted with the next frame, once the client has been given the new name.
    SGLTexture& handed = m_axTextures[T4];
    // Holds compares the stored format, type and size. A change moves the old name to the pending
    // list, deleted at the start of the next ProcessRAWOnGPU, and clears the record so
    // _ValidateTexture creates a fresh texture.
    if (handed.IsValid() && !handed.Holds(current.format, current.type, current.internalFormat,
                                          static_cast<unsigned>(width),
                                          static_cast<unsigned>(height))) {
        // The lock is needed because ReleaseDeviceObjects may append to the same list from another
        // thread.
        const std::lock_guard lock(m_xPendingLock);
        m_vPendingTextures.push_back(handed.name);
        handed = {};
    }
    // The hand-over texture is specified with mipmaps, and _CopyToTexture regenerates them after
    // each copy.
    if (!_ValidateTexture(handed, current.format, current.type, current.internalFormat,
                          static_cast<unsigned>(width), static_cast<unsigned>(height), true) ||
        !_CopyToTexture(current.name, handed.name, left, top, width, height))
        _Throw("GPU step failed: texture hand-over", kProcess, __LINE__);
    // Kept in a member, so the pointer given to Create refers to storage that outlives this call.
    m_uiHandOver = handed.name;
    if (!destination.Create(1, 1, EPixelType::Luminance, EDataType::Int, &m_uiHandOver))
        _Throw("the destination image cannot be created", kProcess, __LINE__);
    // Hand-over mode frees the read-back buffer, as _ReadBack does when it runs without a pixel
    // buffer.
    if (m_xReadBackBuffer.name != 0)
        GL().DeleteBuffers(1, &m_xReadBackBuffer.name);
    m_xReadBackBuffer = {};
}

bool CGPUPipeline::_CopyToTexture(uint32_t source, uint32_t destination, int x, int y,
                                  int width, int height)
{
    // Every failure path logs the GL error or status at level 2 and unbinds the frame buffer and
    // texture, so the caller only sees false.
    const auto failed = [](const char* format, GLenum error) {
        LogMessage(2, format, error);
        GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return false;
    };
    GLUtil::TakeError();
    // The frame buffer is created once and reused for every copy of this context.
    if (m_uiCopyFramebuffer == 0) {
        GL().GenFramebuffers(1, &m_uiCopyFramebuffer);
        if (const GLenum error = GLUtil::TakeError())
            return failed("open GL error on glGenFramebuffers %d", error);
    }
    GL().BindFramebuffer(GL_FRAMEBUFFER, m_uiCopyFramebuffer);
    if (const GLenum error = GLUtil::TakeError())
        return failed("open GL error on glBindFramebuffer  %d ", error);
    // The source texture becomes the read buffer. The copy below takes the rectangle at (x, y) of
    // that texture and writes it at (0, 0) of the destination. A window at left 100, top 50 and
    // 640 wide reads columns 100 to 739.
    GL().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source, 0);
    if (const GLenum error = GLUtil::TakeError())
        return failed("open GL error on glFramebufferTexture2D GL_COLOR_ATTACHMENT0  %d", error);
    const GLenum status = GL().CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (const GLenum error = GLUtil::TakeError())
        return failed("open GL error on glCheckFramebufferStatus %d", error);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        return failed("framebuffer incomplete", status);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    if (const GLenum error = GLUtil::TakeError())
        return failed("open GL error on Read/Draw Buffers %d", error);
    glBindTexture(GL_TEXTURE_2D, destination);
    // Into the storage the destination has: a client may be drawing it.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    if (const GLenum error = GLUtil::TakeError())
        return failed("open GL error on glCopyTexSubImage2D %d", error);
    // The frame buffer is unbound before the mipmap levels of the bound destination are rebuilt
    // from the new level 0.
    GL().BindFramebuffer(GL_FRAMEBUFFER, 0);
    GL().GenerateMipmap(GL_TEXTURE_2D);
    if (const GLenum error = GLUtil::TakeError())
        return failed("open GL error on glGenerateMipmap %d", error);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool CGPUPipeline::UploadFPNTexture(std::vector<float> slope, std::vector<float> offset, int width,
                                    SGPUSettings& settings)
{
    AssertGlThread();
    // The previous FPN texture is deleted before the sizes are checked, so a false result always
    // leaves the settings without one.
    if (settings.fpnTexture != 0) {
        glDeleteTextures(1, &settings.fpnTexture);
        settings.fpnTexture = 0;
    }
    // A negative width is treated as 0 and refused.
    const auto count = static_cast<size_t>(std::max(width, 0));
    if (count == 0 || slope.size() != count || offset.size() != count)
        return false;
    // Row 0 holds the offsets and row 1 the slopes. For width 4, texels 0 to 3 are offset / 255
    // and texels 4 to 7 are slope / 255.
    std::vector<float> texels(2 * count);
    for (size_t i = 0; i < count; ++i) {
        texels[i] = offset[i] / 255.0f;
        texels[count + i] = slope[i] / 255.0f;
    }
    GLUtil::TakeError();
    settings.fpnTexture = GLUtil::createFPNTexture(width);
    glBindTexture(GL_TEXTURE_2D, settings.fpnTexture);
    // The data are given as GL_RED, so GL fills green and blue with 0 and each texel carries its
    // value in red, stored as 32-bit float.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32F, width, 2, 0, GL_RED, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (GLUtil::TakeError() == GL_NO_ERROR)
        return true;
    glDeleteTextures(1, &settings.fpnTexture);
    settings.fpnTexture = 0;
    return false;
}

bool CGPUPipeline::CreateWhiteImageTexture(IImage& image, SGLTexture& texture)
{
    AssertGlThread();
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    // Only one channel of unsigned bytes is accepted. Anything else is logged at level 1 and
    // leaves the texture untouched.
    if (!image.IsValid() || data != EDataType::UByte || GetChannelCount(pixel) != 1) {
        WriteLogLine(1, "CGPUPipeline: the white image needs a frame of one byte per pixel");
        return false;
    }
    auto* pixels = static_cast<uint8_t*>(image.GetDataPtr());
    const unsigned count = image.GetPixelCount();
    unsigned histogram[256] = {};
    for (unsigned i = 0; i < count; ++i)
        ++histogram[pixels[i]];
    int maximum = 0;
    unsigned sum = 0;
    // Scans down from 255 until more than 0.1 % of the pixels lie at or above value. For 10 000
    // pixels with 5 at 255 and 8 at 250, the sum first exceeds 10 at 250, so maximum is 250.
    for (int value = 255; value >= 0; --value) {
        sum += histogram[value];
        if (static_cast<float>(sum) / static_cast<float>(count) > 0.001f) {
            maximum = value;
            break;
        }
    }
    LogMessage(2, "MaxVal in White Image is : %d", maximum);
    for (unsigned i = 0; i < count; ++i) {
        // A maximum of 0 means fewer than 0.1 % of the pixels are above zero. The image is then
        // made binary, with every non-zero pixel set to 255.
        if (maximum == 0) {
            pixels[i] = pixels[i] == 0 ? 0 : 255;
            continue;
        }
        // Scaling by 255 / maximum with a clamp: with maximum 250, 200 becomes 204, and 255 would
        // give 260.1 and is held at 255.
        const float scaled = static_cast<float>(pixels[i]) / static_cast<float>(maximum) * 255.0f;
        pixels[i] = static_cast<uint8_t>(std::min(scaled, 255.0f));
    }
    const CVtImageFormat& format = *image.GetFormat();
    const uint32_t pixelFormat = _MapVtPixelFormatToGLPixelFormat(pixel);
    const uint32_t type = _MapVtDataFormatToGLDataFormat(data);
    const bool result = _ValidateTexture(
        texture, pixelFormat, type, _MapVtFormatToGLInternalFormat(format),
        static_cast<unsigned>(format.m_iWidth), static_cast<unsigned>(format.m_iHeight), false);
    // Errors from _ValidateTexture are cleared here. The result still folds in its return value
    // together with the upload's own error check.
    GLUtil::TakeError();
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(pixelFormat), format.m_iWidth,
                 format.m_iHeight, 0, pixelFormat, type, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return result && GLUtil::TakeError() == GL_NO_ERROR;
}

void CGPUPipeline::ReleaseDeviceObjects(SGPUSettings& settings)
{
    std::vector<uint32_t> textures;
    // TakeTexture takes the look-up texture's name from the table. All three records are cleared
    // before any deletion, so the settings never hold a name that has been deleted.
    for (uint32_t name : {settings.fpnTexture, settings.whiteTexture.name,
                          settings.hsvLut ? settings.hsvLut->TakeTexture() : 0u}) {
        if (name != 0)
            textures.push_back(name);
    }
    settings.fpnTexture = 0;
    settings.whiteTexture = {};
    settings.hsvLut.reset();
    // On the processing thread the names are deleted at once. Elsewhere they wait in the pending
    // list for the next frame's _DeletePendingTextures.
    if (m_pxContext && m_pxContext->IsCurrent()) {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        return;
    }
    const std::lock_guard lock(m_xPendingLock);
    m_vPendingTextures.insert(m_vPendingTextures.end(), textures.begin(), textures.end());
}

void CGPUPipeline::_DeletePendingTextures()
{
    std::vector<uint32_t> textures;
    {
        const std::lock_guard lock(m_xPendingLock);
        // The list is swapped out under the lock and deleted outside it, so other threads do not
        // wait on GL calls.
        textures.swap(m_vPendingTextures);
    }
    if (!textures.empty())
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

} // namespace Vt::Kelvane
