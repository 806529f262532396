/*
 * Renders camera frames into a native window through a CEglWindowContext. The order of calls
 * matters: setContext creates the context once, and Init then sets GL state and the shader library
 * once. ReRender and DisplayTexture return early until both have run. ReRender either shows a
 * texture named by the frame itself or copies the frame's pixels through a pixel-unpack buffer
 * into its own texture. DisplayTexture draws the current texture as one transformed quad and swaps
 * buffers. Release deletes the GL objects and clears the flags, so that setContext can build a new
 * context later.
 */
#include "COpenGL.h"

#include <cstdio>
#include <cstring>

#include "CShaderGL.h"
#include "GLFormats.h"
#include "GLUtil.h"
#include "ViewerConsole.h"
#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::KelvaneView::OpenGLForm {

using Kelvane::GLUtil::GL;

uint32_t createTexture(int width, int height)
{
    // GL_MODULATE multiplies the texture by the current colour, which DisplayTexture sets to
    // white, so colours come out unchanged.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    return Kelvane::GLUtil::createTexture(GL_NEAREST, GL_RGB, width, height, GL_RGB,
                                          GL_UNSIGNED_BYTE);
}

uint32_t createPBO(int width, int height, int channels)
{
    GLuint buffer = 0;
    GL().GenBuffers(1, &buffer);
    GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    // The size is cast to GLsizeiptr before the multiplication, so it cannot overflow int; 1920 x
    // 1080 x 3 gives 6,220,800 bytes. The buffer is unbound afterwards because a bound unpack
    // buffer turns later pixel pointers into offsets.
    GL().BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(width) * height * channels, nullptr,
                    GL_STREAM_DRAW);
    GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return buffer;
}

COpenGL::COpenGL(uintptr_t window, CViewState& view, CEglWindowContext::ErrorBox errorBox)
    : m_hWindow(window), m_xView(view), m_fnErrorBox(std::move(errorBox))
{
}

COpenGL::~COpenGL() = default;

void COpenGL::setContext(void* sharedContext, void* sharedDisplay)
{
    // Creation is attempted only once until Release clears the flag; a failed attempt is not
    // repeated.
    if (m_bContextTried)
        return;
    m_bContextTried = true;
    m_pxContext = CEglWindowContext::Create(m_hWindow, sharedDisplay, sharedContext,
                                            m_fnErrorBox, &m_bHasSharedContext);
}

bool COpenGL::_MakeCurrent()
{
    return m_pxContext && m_pxContext->MakeCurrent();
}

void COpenGL::Init()
{
    if (m_bInitialized || !_MakeCurrent())
        return;
    // The names are cleared so that the first frame creates its own upload objects in this
    // context.
    m_iUploadedTexture = 0;
    m_iPBOUpload = 0;
    glEnable(GL_TEXTURE_2D);
    glClearColor(0.1f, 0.1f, 0.1f, 0.0f);
    // Frames and read-back images are tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    Kelvane::GLUtil::initExtensions();
    m_xShaderLib = std::make_unique<Kelvane::CShaderGL>();
    m_xShaderLib->initGL();
    m_bInitialized = true;
}

void COpenGL::ViewPort(int x, int y, int width, int height)
{
    if (_MakeCurrent())
        glViewport(x, y, width, height);
}

void COpenGL::_DeleteUploadObjects()
{
    if (m_iUploadedTexture != 0)
        glDeleteTextures(1, &m_iUploadedTexture);
    if (m_iPBOUpload != 0)
        GL().DeleteBuffers(1, &m_iPBOUpload);
    m_iUploadedTexture = 0;
    m_iPBOUpload = 0;
    m_iPBOUploadSizeBytes = 0;
}

int COpenGL::ReRender(const CVtImage& image)
{
    int width = 0, height = 0;
    image.GetSize(&width, &height);
    // The view learns the image size even when nothing can be drawn below.
    m_xView.SetImageSize(width, height);
    Kelvane::AddInfoLogMessage(2, "Viewer: ReRender");
    if (!m_bInitialized || !_MakeCurrent())
        return -1;

    // A frame that carries a texture is drawn directly, and its level-0 size replaces the image
    // size. The upload objects are deleted so that the next pixel frame recreates them at its own
    // size.
    if (IsTextureFrame(image)) {
        m_iCurrentTexture = ReadTextureName(image);
        glBindTexture(GL_TEXTURE_2D, m_iCurrentTexture);
        GLint textureWidth = 0, textureHeight = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
        m_xView.SetImageSize(textureWidth, textureHeight);
        DisplayTexture();
        _DeleteUploadObjects();
        return 0;
    }

    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    const SUploadFormat format = GetUploadFormat(pixel, data);
    // Both objects are created only at the first pixel frame. Later sizes are handled by resizing
    // the buffer whenever the byte count changes, for example 921,600 to 2,764,800 bytes, and by
    // glTexImage2D redefining the texture.
    if (m_iUploadedTexture == 0)
        m_iUploadedTexture = createTexture(width, height);
    if (m_iPBOUpload == 0)
        m_iPBOUpload = createPBO(width, height, int(format.channels));
    const uint32_t bytes = image.GetByteCount();
    GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, m_iPBOUpload);
    if (m_iPBOUploadSizeBytes != bytes) {
        GL().BufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        m_iPBOUploadSizeBytes = bytes;
    }
    glBindTexture(GL_TEXTURE_2D, m_iUploadedTexture);
    void* mapped = GL().MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    // On a failed mapping or missing pixels, the buffer is released and nothing is drawn, so the
    // window keeps its last picture.
    if (mapped == nullptr || image.GetDataPtr() == nullptr) {
        if (mapped != nullptr)
            GL().UnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return -1;
    }
    std::memcpy(mapped, image.GetDataPtr(), bytes);
    GL().UnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    // With the unpack buffer bound, the null pointer means offset 0 in that buffer, so the texture
    // is filled from the copied bytes.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format.format), width, height, 0, format.format,
                 format.type, nullptr);
    GL().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    m_iCurrentTexture = m_iUploadedTexture;
    DisplayTexture();
    return int(m_iUploadedTexture);
}

void COpenGL::DisplayTexture()
{
    bool unexpected = false;
    // The message is logged before the context check, so it appears even when nothing is drawn.
    const bool drawable = m_xView.PrepareDraw(&unexpected);
    if (unexpected) {
        char line[128];
        std::snprintf(line, sizeof line, "unexpecetd Texture Position: x: %f, y: %f, Zoom: %f\n",
                      double(m_xView.TranslateX()), double(m_xView.TranslateY()),
                      double(m_xView.Zoom()));
        Console::Write(line);
    }
    if (!m_bInitialized || !_MakeCurrent())
        return;
    // The format of the texture drawn now, not of whichever texture was bound before.
    glBindTexture(GL_TEXTURE_2D, m_iCurrentTexture);
    GLint internalFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    glViewport(0, 0, m_xView.WindowWidth(), m_xView.WindowHeight());
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The cleared buffer is swapped so that the window shows the background colour.
    if (!drawable) {
        // No picture yet: the window shows the background, not what the screen held before.
        m_pxContext->SwapBuffers();
        return;
    }

    const float zoom = m_xView.Zoom();
    // Fixed-function matrices apply to vertices in reverse order: flip, translate, zoom, then
    // scale x by AspectImage / AspectWindow; for example 1.5 / 1.0 widens x by 1.5.
    glScalef(1.0f / m_xView.AspectWindow(), 1.0f, 1.0f);
    glScalef(m_xView.AspectImage(), 1.0f, 1.0f);
    glScalef(zoom, zoom, 1.0f);
    glTranslatef(m_xView.TranslateX(), m_xView.TranslateY(), 0.0f);
    // Rotating 180 degrees about x negates y, turning the picture upside down.
    glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    // A single-channel texture goes through the grey shader; any other one is modulated by white.
    if (IsSingleChannelFormat(internalFormat)) {
        m_xShaderLib->drawShaderGray(m_iCurrentTexture);
    } else {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    glBegin(GL_QUADS);
    glTexCoord2f(m_fStartX, m_fStartY);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(m_fEndX, m_fStartY);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(m_fEndX, m_fEndY);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(m_fStartX, m_fEndY);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    // The program is unbound so that later fixed-function drawing runs without a shader.
    GL().UseProgram(0);
    m_pxContext->SwapBuffers();
}

// Reads the current texture into image, recreating it only when its size or format differs or it
// is invalid. Returns the GL error code, 0 when there is no error.
int COpenGL::getTexture(CVtImage& image)
{
    if (!m_bInitialized || !_MakeCurrent())
        return GL_INVALID_OPERATION;
    glBindTexture(GL_TEXTURE_2D, m_iCurrentTexture);
    GLint width = 0, height = 0, internalFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    const SReadBackFormat format = GetReadBackFormat(internalFormat);
    const CVtImageFormat wanted(width, height, format.pixel, format.data);
    if (*image.GetFormat() != wanted || !image.IsValid())
        image.Create(width, height, format.pixel, format.data);
    if (image.GetDataPtr() == nullptr)
        return GL_INVALID_VALUE;
    // Init set the pack alignment to 1, so rows arrive without padding.
    glGetTexImage(GL_TEXTURE_2D, 0, format.format, format.type, image.GetDataPtr());
    return int(glGetError());
}

void COpenGL::Release()
{
    // GL objects are deleted only while the context can be made current; otherwise only the
    // handles are dropped.
    if (_MakeCurrent()) {
        _DeleteUploadObjects();
        if (m_xShaderLib)
            m_xShaderLib->Release();
    }
    m_xShaderLib.reset();
    m_pxContext.reset();
    m_bInitialized = false;
    m_bContextTried = false;
    m_bHasSharedContext = false;
    // No picture until the next frame, as at the start: the texture drawn last was deleted
    // above, or was the camera API's, which may go with its camera.
    m_iCurrentTexture = 0;
    m_xView.SetImageSize(0, 0);
}

} // namespace Vt::KelvaneView::OpenGLForm
