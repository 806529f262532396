#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CShaderGL.h"
#include "IGLContext.h"
#include "SFPNPrograms.h"
#include "SGLBuffer.h"
#include "SGLTexture.h"
#include "Vt/CVtImage.h"

namespace Vt::Kelvane {

class CKelvaneImage;
struct SGPUSettings;

// Everything the camera API needs to process frames on the graphics processor: its own OpenGL
// context, the working textures T0 to T4, the upload and read-back pixel buffers, the program
// library and the fixed-pattern-noise programs.
//
// Threads: the constructor runs on the thread that creates the image core and leaves that
// thread's current context as it found it. initGPUResources makes the pipeline's context
// current on the calling thread, the processing thread; every later GL call runs there and is
// checked by AssertGlThread. Only ReleaseDeviceObjects and the getters may run elsewhere.
//
// Failures are thrown as CVtException with source "GPUPipeline". A frame whose processing
// throws has delivered nothing: the destination may have been re-created but holds no result.
class CGPUPipeline
{
public:
    // The working textures.
    enum ETexture : unsigned { T0, T1, T2, T3, T4, TextureCount };

    // Probes the OpenGL capabilities on a temporary context; with sharedGLContext the pipeline's
    // context is created now, so clients can share it before the first frame. Throws when no
    // texture format can be rendered into, or when the shared context cannot be created.
    explicit CGPUPipeline(bool sharedGLContext);
    // Releases the GL objects when the context can be made current here, then the context.
    ~CGPUPipeline();
    CGPUPipeline(const CGPUPipeline&) = delete;
    CGPUPipeline& operator=(const CGPUPipeline&) = delete;

    // Makes the context current on the calling thread and builds the programs, once; later
    // calls return at once. False, logged once, when the context cannot process frames (an
    // entry point is missing, OpenGL is older than 3, or a program does not build): the pipeline
    // then stays unusable. Throws "cannot make Context current".
    bool initGPUResources();
    // Deletes the GL objects made by initGPUResources and releases the context from the calling
    // thread; nothing when not initialised.
    void releaseGPUResources();
    // Creates the pipeline's context (EGL needs no window); throws "set  pixel format failed".
    void CreateHiddenGLWindow();
    // Destroys the context; its GL objects go with it.
    bool DestroyHiddenGLWindow();

    // Turns one raw frame (one channel, 8 or 16 bits) into the image the client receives, with
    // the passes settings selects, cut to the frame's window. Read-back: destination becomes the
    // window's pixels (Luminance or RGB of the frame's data type). Texture hand-over: destination
    // becomes a 1 x 1 Luminance Int image holding the name of a texture of the pipeline's
    // context, finished before this returns. Needs initGPUResources to have answered true on
    // this thread; the caller holds the settings' lock.
    void ProcessRAWOnGPU(const CKelvaneImage& source, IImage& destination, SGPUSettings& settings);
    // Replaces the settings' FPN texture by one of width x 2 texels (offsets, then slopes, each
    // divided by 255). False, with no FPN texture, when a vector's length is not width.
    bool UploadFPNTexture(std::vector<float> slope, std::vector<float> offset, int width,
                          SGPUSettings& settings);
    // Normalises an 8-bit one-channel image in place so that the brightest 0.1 % reach 255, and
    // uploads it into texture. False for other images or on a GL error.
    bool CreateWhiteImageTexture(IImage& image, SGLTexture& texture);
    // Forgets the settings' GL objects (FPN, white and look-up textures). They are deleted on
    // the processing thread: now when called there, else with the next frame or release. Any
    // thread; the caller holds the settings' lock.
    void ReleaseDeviceObjects(SGPUSettings& settings);

    bool IsGPUCapable() const { return m_bGPUCapable; }
    // Addresses of the native context and display handles (EGLContext, EGLDisplay), for clients
    // that share textures; null handles until the context exists.
    void* const* GetGLContext() const { return &m_hContext; }
    void* const* GetGLDeviceContext() const { return &m_hDisplay; }
    // Throws when the pipeline's context is not current on the calling thread.
    void AssertGlThread() const;

    // Format maps; each throws CVtException on a value it does not map.
    static uint32_t _MapVtFormatToGLInternalFormat(const CVtImageFormat& format);
    static uint32_t _GetColorInternalFormat(uint32_t internalFormat);
    static uint32_t _MapVtPixelFormatToGLPixelFormat(EPixelType::ID pixel);
    static EPixelType::ID _MapGLPixelFormatToVtPixelFormat(uint32_t format);
    static uint32_t _MapVtDataFormatToGLDataFormat(EDataType::ID data);
    static EDataType::ID _MapGLDataFormatToVtDataFormat(uint32_t type);

    // Re-specifies the texture only when its size or format changed; false on a GL error.
    static bool _ValidateTexture(SGLTexture& texture, uint32_t format, uint32_t type,
                                 uint32_t internalFormat, unsigned width, unsigned height,
                                 bool mipmap);
    static void _DeleteTexture(SGLTexture& texture);
    // Sizes the pixel buffer for images of format; throws "invalid buffer Type" for a target
    // other than GL_PIXEL_PACK_BUFFER and GL_PIXEL_UNPACK_BUFFER.
    static void _ValidatePBOFormat(SGLBuffer& buffer, uint32_t target,
                                   const CVtImageFormat& format);

private:
    // Throws CVtException from source "GPUPipeline".
    [[noreturn]] static void _Throw(const char* message, const char* function, unsigned line);
    bool _InitGLExt();
    bool _Unusable(const char* reason);
    // Drops the records of the GL objects without GL calls.
    void _ForgetGLObjects();
    void _DeletePendingTextures();
    void _Upload(const IImage& source, bool pixelBuffer);
    void _ReadBack(const SGLTexture& current, int left, int top, int width, int height,
                   IImage& destination, bool pixelBuffer);
    void _HandOver(const SGLTexture& current, int left, int top, int width, int height,
                   IImage& destination);
    bool _CopyToTexture(uint32_t source, uint32_t destination, int x, int y, int width,
                        int height);

    bool m_bSharedGLContext = false;
    bool m_bInitialised = false;
    bool m_bUnusable = false; // initGPUResources failed for good
    bool m_bGPUCapable = false;
    uint32_t m_uiRenderFormat = 0; // GL_RGB or GL_RGBA
    SGLTexture m_axTextures[TextureCount];
    SGLBuffer m_xUploadBuffer;
    SGLBuffer m_xReadBackBuffer;
    uint32_t m_uiReadBackFramebuffer = 0;
    uint32_t m_uiCopyFramebuffer = 0; // _CopyToTexture's; frame buffers are per context
    int m_iAuxBuffers = 0;
    std::unique_ptr<CShaderGL> m_pxShader;
    SFPNPrograms m_xFPN;
    uint32_t m_uiHandOver = 0; // the texture name delivered in texture transfer mode
    std::unique_ptr<IGLContext> m_pxContext;
    void* m_hContext = nullptr; // the native handles of m_pxContext
    void* m_hDisplay = nullptr;
    std::mutex m_xPendingLock;
    std::vector<uint32_t> m_vPendingTextures; // guarded by m_xPendingLock
};

} // namespace Vt::Kelvane
