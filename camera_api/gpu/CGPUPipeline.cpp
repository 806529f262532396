/*
 * Sets up and tears down the OpenGL state of the GPU image pipeline and maps image formats to
 * OpenGL formats. The constructor probes capabilities with a throwaway context on the caller's
 * thread; when a shared context is requested it then creates the pipeline's own context.
 * initGPUResources makes that context current and builds the programs, or marks the pipeline
 * unusable for good when a capability is missing. releaseGPUResources deletes the objects when it
 * can make the context current, and otherwise only forgets their names. Format errors and context
 * failures throw through _Throw.
 */
#include "CGPUPipeline.h"

#include "CLogWriter.h"
#include "CSavedGLContext.h"
#include "GLUtil.h"
#include "Vt/CVtException.h"

namespace Vt::Kelvane {

using GLUtil::GL;

// Every throw in this file goes through here, tagged with the component name and the given
// function name and number.
void CGPUPipeline::_Throw(const char* message, const char* function, unsigned line)
{
    throw CVtException::Create(message, "GPUPipeline", function, line);
}

CGPUPipeline::CGPUPipeline(bool sharedGLContext)
{
    WriteLogLine(4, "CGPUPipeline: Constructor");
    WriteLogLine(4, "CGPUPipeline: InitGLExt");
    // Runs before any context is created, so CreateHiddenGLWindow already sees m_iAuxBuffers. Its
    // result is not used here.
    _InitGLExt();
    m_bSharedGLContext = sharedGLContext;
    // Without a shared context, initGPUResources creates the context on its first call.
    if (m_bSharedGLContext) {
        WriteLogLine(4, "CGPUPipeline: CreateHiddenGLWindow");
        CreateHiddenGLWindow();
    }
    WriteLogLine(4, "CGPUPipeline: done");
}

CGPUPipeline::~CGPUPipeline()
{
    // Objects are deleted while the context still exists; only then is the context dropped.
    releaseGPUResources();
    DestroyHiddenGLWindow();
}

bool CGPUPipeline::_InitGLExt()
{
    WriteLogLine(4, "CGPUPipeline: call InitGLExt");
    // The probe runs on the caller's thread, whose own context comes back afterwards.
    const CSavedGLContext saved;
    std::string why;
    // Declared after saved, so the probe is destroyed first and only then is the thread's own
    // context restored or released.
    const std::unique_ptr<IGLContext> probe = CreateGLContext(&why);
    if (!probe || !probe->MakeCurrent()) {
        LogMessage(2, "CGPUPipeline: no OpenGL context for the capability test: %s",
                   probe ? "it cannot be made current" : why.c_str());
        return false;
    }
    WriteLogLine(4, "CGPUPipeline: HasGPUCapabilitiesAndExtensions");
    // Clears pending errors so that the next TakeError reports only the version query. Before
    // OpenGL 3, GL_MAJOR_VERSION raises an error and major stays 0, so capability is false.
    GLUtil::TakeError();
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    m_bGPUCapable = GLUtil::TakeError() == GL_NO_ERROR && major >= 3;
    const bool entryPoints = GLUtil::initExtensions();
    WriteLogLine(4, "CGPUPipeline: glGetIntegerv");
    // Queried whether or not the entry points load; CreateHiddenGLWindow logs the value and raises
    // 0 to 1.
    glGetIntegerv(GL_AUX_BUFFERS, &m_iAuxBuffers);
    if (!entryPoints)
        return false; // the render test needs frame buffers; initGPUResources reports it
    WriteLogLine(4, "CGPUPipeline SupportsRenderToTextureFormat\n");
    // RGB is tried first and RGBA is the fallback. When neither works, the throw leaves the
    // constructor.
    if (GLUtil::SupportsRenderToTextureFormat(GL_RGB)) {
        m_uiRenderFormat = GL_RGB;
        WriteLogLine(4, "CGPUPipeline: Supported render to Texture Format: RGB\n");
    } else if (GLUtil::SupportsRenderToTextureFormat(GL_RGBA)) {
        WriteLogLine(4, "CGPUPipeline: Supported render to Texture Format: RGBA\n");
        m_uiRenderFormat = GL_RGBA;
    } else {
        WriteLogLine(4, "CGPUPipeline: fatal error: could not determine a valid Render To "
                        "Texture Format");
        _Throw("Cannot determine supported render to texture format", "CGPUPipeline::_InitGLExt",
               373);
    }
    WriteLogLine(4, "CGPUPipeline: done");
    return true;
}

void CGPUPipeline::CreateHiddenGLWindow()
{
    LogMessage(2, "Amount of AuxBuffers:  :%d \n", m_iAuxBuffers);
    if (m_iAuxBuffers == 0)
        m_iAuxBuffers = 1;
    std::string why;
    m_pxContext = CreateGLContext(&why);
    if (!m_pxContext) {
        LogMessage(1, "CGPUPipeline: no OpenGL context: %s", why.c_str());
        _Throw("set  pixel format failed", "CGPUPipeline::CreateHiddenGLWindow", 1600);
    }
    // Raw handles are copied out for other members; DestroyHiddenGLWindow clears them together
    // with the context.
    m_hContext = *m_pxContext->GetNativeContext();
    m_hDisplay = *m_pxContext->GetNativeDisplay();
}

bool CGPUPipeline::DestroyHiddenGLWindow()
{
    m_pxContext.reset();
    // Object names are only forgotten, not deleted through OpenGL, since their context has just
    // been destroyed.
    m_hContext = m_hDisplay = nullptr;
    _ForgetGLObjects();
    // The pending list is guarded by m_xPendingLock.
    const std::lock_guard lock(m_xPendingLock);
    m_vPendingTextures.clear(); // their context is gone
    return true;
}

bool CGPUPipeline::initGPUResources()
{
    // Returns true at once when already initialised and false for good after _Unusable. A failure
    // to make the context current throws instead, so a later call may try again.
    if (m_bInitialised)
        return true;
    if (m_bUnusable)
        return false;
    if (!m_pxContext)
        CreateHiddenGLWindow();
    if (!m_pxContext->MakeCurrent()) {
        LogMessage(2, "error: %d", m_pxContext->GetLastError());
        _Throw("cannot make Context current", "CGPUPipeline::initGPUResources", 631);
    }
    // Entry points are loaded while the pipeline's own context is current.
    if (!GLUtil::initExtensions())
        return _Unusable("OpenGL entry points are missing");
    if (!m_bGPUCapable)
        return _Unusable("OpenGL 3 or newer is needed");
    m_pxShader = std::make_unique<CShaderGL>();
    if (!m_pxShader->initGL()) {
        WriteLogLine(2, "Unable to Compile Shader !");
        return _Unusable("a program does not build");
    }
    if (!CShaderGL::BuildFPNPrograms(m_xFPN))
        return _Unusable("a fixed-pattern-noise program does not build");
    glEnable(GL_TEXTURE_2D);
    // Host images are tightly packed.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m_uiHandOver = 0;
    m_bInitialised = true;
    return true;
}

// Marks the pipeline unusable so that initGPUResources never retries, and releases any programs
// already built while the context is still current. Returns false so callers can pass it on.
bool CGPUPipeline::_Unusable(const char* reason)
{
    LogMessage(1, "CGPUPipeline: GPU processing is unavailable: %s", reason);
    if (m_pxShader)
        m_pxShader->Release();
    CShaderGL::ReleaseFPNPrograms(m_xFPN);
    m_pxShader.reset();
    m_bUnusable = true;
    return false;
}

void CGPUPipeline::releaseGPUResources()
{
    // Also makes a second call a no-op, because _ForgetGLObjects clears m_bInitialised.
    if (!m_bInitialised)
        return;
    // Objects can be deleted only with the context current on this thread. If another thread holds
    // it, MakeCurrent fails and the names are dropped instead.
    if (!m_pxContext->IsCurrent() && !m_pxContext->MakeCurrent()) {
        LogMessage(1,
                   "CGPUPipeline: the context is current elsewhere (error %d); its objects "
                   "go with it",
                   m_pxContext->GetLastError());
        _ForgetGLObjects();
        return;
    }
    _DeletePendingTextures();
    m_pxShader->Release();
    CShaderGL::ReleaseFPNPrograms(m_xFPN);
    // A zero name was never generated and is skipped; the same holds for the framebuffers below.
    for (SGLBuffer* buffer : {&m_xUploadBuffer, &m_xReadBackBuffer}) {
        if (buffer->name != 0)
            GL().DeleteBuffers(1, &buffer->name);
    }
    for (SGLTexture& texture : m_axTextures)
        _DeleteTexture(texture);
    for (uint32_t* framebuffer : {&m_uiReadBackFramebuffer, &m_uiCopyFramebuffer}) {
        if (*framebuffer != 0)
            GL().DeleteFramebuffers(1, framebuffer);
    }
    _ForgetGLObjects();
    // Leaves this thread without the pipeline's context, whether it was current before or was made
    // current above.
    m_pxContext->ReleaseCurrent();
}

// Resets the bookkeeping to its state before initGPUResources without any OpenGL call, so it can
// run with no context current.
void CGPUPipeline::_ForgetGLObjects()
{
    m_pxShader.reset();
    m_xFPN = {};
    m_xUploadBuffer = {};
    m_xReadBackBuffer = {};
    for (SGLTexture& texture : m_axTextures)
        texture = {};
    m_uiReadBackFramebuffer = 0;
    m_uiCopyFramebuffer = 0;
    m_bInitialised = false;
}

// Throws when no context was created, as well as when the context is current only on another
// thread.
void CGPUPipeline::AssertGlThread() const
{
    if (!m_pxContext || !m_pxContext->IsCurrent())
        _Throw("the pipeline's OpenGL context is not current on this thread",
               "CGPUPipeline::AssertGlThread", __LINE__);
}

namespace {

// Column of the internal-format table by data type: 8-bit, 16-bit, float; -1 for others.
int InternalFormatColumn(EDataType::ID data)
{
    // Signed and unsigned types share a column, which holds the unsigned normalised format; for
    // example, Short and UShort both give column 1.
    switch (data) {
    case EDataType::Byte:
    case EDataType::UByte:
        return 0;
    case EDataType::Short:
    case EDataType::UShort:
        return 1;
    case EDataType::Float:
        return 2;
    default:
        return -1;
    }
}

// Row of the internal-format table by pixel type; null for others.
const uint32_t* InternalFormatRow(EPixelType::ID pixel)
{
    // Rows are indexed by InternalFormatColumn. Bayer mosaics hold one sample per pixel and so use
    // the red-only row.
    static constexpr uint32_t kRed[] = {GL_R8, GL_R16, GL_R32F};
    static constexpr uint32_t kRedGreen[] = {GL_RG8, GL_RG16, GL_RG32F};
    static constexpr uint32_t kRgb[] = {GL_RGB8, GL_RGB16, GL_RGB32F};
    static constexpr uint32_t kRgba[] = {GL_RGBA8, GL_RGBA16, GL_RGBA32F};
    switch (pixel) {
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return kRed;
    case EPixelType::LuminanceAlpha:
        return kRedGreen;
    case EPixelType::RGB:
    case EPixelType::BGR:
        return kRgb;
    case EPixelType::RGBA:
    case EPixelType::BGRA:
        return kRgba;
    default:
        return nullptr;
    }
}

} // namespace

uint32_t CGPUPipeline::_MapVtFormatToGLInternalFormat(const CVtImageFormat& format)
{
    // For example, Luminance with Float gives kRed[2], GL_R32F, and RGB with UShort gives kRgb[1],
    // GL_RGB16. An unlisted pixel or data type throws.
    const uint32_t* row = InternalFormatRow(format.m_ePixelType);
    const int column = InternalFormatColumn(format.m_eDataType);
    if (!row || column < 0)
        _Throw("invalid input format", "CGPUPipeline::_MapVtFormatToGLInternalFormat", 737);
    return row[column];
}

// Only the one-channel 8- and 16-bit formats have a colour counterpart; any other format throws.
uint32_t CGPUPipeline::_GetColorInternalFormat(uint32_t internalFormat)
{
    if (internalFormat == GL_R8)
        return GL_RGB8;
    if (internalFormat == GL_R16)
        return GL_RGB16;
    _Throw("invalid intrenal lum format", "CGPUPipeline::_GetColorInternalFormat", 754);
}

uint32_t CGPUPipeline::_MapVtPixelFormatToGLPixelFormat(EPixelType::ID pixel)
{
    // Only RGB, RGBA and the one-channel types map. BGR, BGRA, LuminanceAlpha and any other type
    // throw.
    switch (pixel) {
    case EPixelType::RGB:
        return GL_RGB;
    case EPixelType::RGBA:
        return GL_RGBA;
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return GL_RED;
    default:
        _Throw("Unexpected Pixel Type", "CGPUPipeline::_MapVtPixelFormatToGLPixelFormat", 769);
    }
}

EPixelType::ID CGPUPipeline::_MapGLPixelFormatToVtPixelFormat(uint32_t format)
{
    // Both GL_RED and GL_LUMINANCE map to Luminance, so a Bayer type mapped above comes back as
    // Luminance.
    switch (format) {
    case GL_RED:
    case GL_LUMINANCE:
        return EPixelType::Luminance;
    case GL_RGB:
        return EPixelType::RGB;
    case GL_RGBA:
        return EPixelType::RGBA;
    default:
        _Throw("Unexpected Pixel Type", "CGPUPipeline::_MapGLPixelFormatToVtPixelFormat", 782);
    }
}

uint32_t CGPUPipeline::_MapVtDataFormatToGLDataFormat(EDataType::ID data)
{
    // Only the unsigned types map; Byte and Short throw here, although the internal-format table
    // accepts them.
    switch (data) {
    case EDataType::UByte:
        return GL_UNSIGNED_BYTE;
    case EDataType::UShort:
        return GL_UNSIGNED_SHORT;
    case EDataType::Float:
        return GL_FLOAT;
    default:
        _Throw("Unexpected Data Type", "CGPUPipeline::_MapVtDataFormatToGLDataFormat", 793);
    }
}

EDataType::ID CGPUPipeline::_MapGLDataFormatToVtDataFormat(uint32_t type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
        return EDataType::UByte;
    case GL_UNSIGNED_SHORT:
        return EDataType::UShort;
    case GL_FLOAT:
        return EDataType::Float;
    default:
        _Throw("Unexpected Data Type", "CGPUPipeline::_MapGLDataFormatToVtDataFormat", 805);
    }
}

// Reallocates only when the texture does not already hold this format, type, internal format and
// size; the mipmap flag is not part of that test.
bool CGPUPipeline::_ValidateTexture(SGLTexture& texture, uint32_t format, uint32_t type,
                                    uint32_t internalFormat, unsigned width, unsigned height,
                                    bool mipmap)
{
    if (texture.Holds(format, type, internalFormat, width, height))
        return true;
    WriteLogLine(2, "invalidate Texture \n");
    // An existing name is kept and its storage is specified again.
    if (texture.name == 0)
        glGenTextures(1, &texture.name);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    GLUtil::TakeError();
    // Null data allocates storage without uploading any pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, format, type, nullptr);
    // Errors were taken just before, so this reflects glTexImage2D alone.
    const bool result = GLUtil::TakeError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    texture.width = width;
    texture.height = height;
    texture.format = format;
    texture.type = type;
    texture.internalFormat = internalFormat;
    texture.mipmap = mipmap;
    return result;
}

void CGPUPipeline::_DeleteTexture(SGLTexture& texture)
{
    if (texture.name == 0)
        return;
    glDeleteTextures(1, &texture.name);
    // Clearing the struct makes a later _ValidateTexture generate a fresh name.
    texture = {};
}

void CGPUPipeline::_ValidatePBOFormat(SGLBuffer& buffer, uint32_t target,
                                      const CVtImageFormat& format)
{
    // An existing buffer with the same target and byte count is reused; a newly generated name
    // always gets storage.
    const uint32_t size = format.GetByteCount();
    if (buffer.name == 0)
        GL().GenBuffers(1, &buffer.name);
    else if (buffer.target == target && buffer.size == size)
        return;
    if (target != GL_PIXEL_PACK_BUFFER && target != GL_PIXEL_UNPACK_BUFFER)
        _Throw("invalid buffer Type", "CGPUPipeline::_ValidatePBOFormat", 961);
    GL().BindBuffer(target, buffer.name);
    // Allocates size bytes without copying. Unbinding afterwards keeps later pixel transfers from
    // being redirected into this buffer.
    GL().BufferData(target, size, nullptr, GL_STREAM_READ);
    GL().BindBuffer(target, 0);
    buffer.size = size;
    buffer.target = target;
}

} // namespace Vt::Kelvane
