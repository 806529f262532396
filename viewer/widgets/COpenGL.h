#pragma once

#include <cstdint>
#include <memory>

#include "CEglWindowContext.h"
#include "CViewState.h"
#include "Vt/CVtImage.h"

namespace Vt::Kelvane {
class CShaderGL;
}

namespace Vt::KelvaneView::OpenGLForm {

// A texture for frame upload: modulate, nearest filtering, repeat wrap, level 0 RGB without data.
uint32_t createTexture(int width, int height);
// A pixel-unpack buffer of width x height x channels bytes, stream-draw, without data.
uint32_t createPBO(int width, int height, int channels);

// The live display's OpenGL side: uploads frames into a texture (or takes the camera API's
// texture), draws it with the view of a CViewState into a native window and reads it back.
// Everything but the constructor runs on the display worker, which holds the context.
class COpenGL
{
public:
    COpenGL(uintptr_t window, CViewState& view, CEglWindowContext::ErrorBox errorBox);
    ~COpenGL();
    COpenGL(const COpenGL&) = delete;
    COpenGL& operator=(const COpenGL&) = delete;

    // The first call sets up the context, sharing with the camera API's when its handles are
    // given; later calls do nothing.
    void setContext(void* sharedContext, void* sharedDisplay);
    // The one-time GL set-up with the shader library; does nothing without a context or twice.
    void Init();
    bool HasSharedContext() const { return m_bHasSharedContext; }

    // Uploads and draws a frame: the texture name drawn, 0 for a texture-mode frame, -1 when the
    // pixel buffer could not be filled. Throws CVtException for a pixel or data type that cannot
    // be shown.
    int ReRender(const CVtImage& image);
    // Draws the current texture with the current view and swaps buffers; with no picture yet the
    // window shows the background colour.
    void DisplayTexture();
    // Reads the current texture into image: the GL error after the read. Throws CVtException for
    // an internal format that cannot be read.
    int getTexture(CVtImage& image);
    void ViewPort(int x, int y, int width, int height);
    // The window's new size; the next draw uses it.
    void ResizeWindow(int width, int height) { m_xView.SetWindowSize(width, height); }
    // Deletes the GL objects and the context and forgets the picture drawn: a later setContext
    // starts again, and the window shows the background until the next frame.
    void Release();

private:
    bool _MakeCurrent();
    void _DeleteUploadObjects();

    uintptr_t m_hWindow;
    CViewState& m_xView;
    CEglWindowContext::ErrorBox m_fnErrorBox;
    std::unique_ptr<CEglWindowContext> m_pxContext;
    std::unique_ptr<Kelvane::CShaderGL> m_xShaderLib;
    bool m_bContextTried = false;
    bool m_bHasSharedContext = false;
    bool m_bInitialized = false;
    uint32_t m_iCurrentTexture = 0;
    uint32_t m_iUploadedTexture = 0;
    uint32_t m_iPBOUpload = 0;
    uint32_t m_iPBOUploadSizeBytes = 0;
    // Texture coordinates of the quad's corners: always the whole texture.
    float m_fStartX = 0.0f, m_fStartY = 0.0f, m_fEndX = 1.0f, m_fEndY = 1.0f;
};

} // namespace Vt::KelvaneView::OpenGLForm
