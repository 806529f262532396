/*
 * Maps between the image library's pixel and data types and OpenGL formats, in both directions.
 * GetUploadFormat picks the GL format, type and channel count for copying a host frame into a
 * texture. GetReadBackFormat picks the image types and the GL format and type for reading a
 * texture back, keyed by its internal format. Unsupported combinations throw rather than guess.
 * IsTextureFrame and ReadTextureName deal with frames that carry a texture name in place of
 * pixels.
 */
#include "GLFormats.h"

#include <algorithm>
#include <cstring>

#include <GL/gl.h>
#include <GL/glext.h>

#include "Vt/CVtException.h"

namespace Vt::KelvaneView {

SUploadFormat GetUploadFormat(EPixelType::ID pixel, EDataType::ID data)
{
    SUploadFormat result{};
    switch (pixel) {
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    // The four Bayer layouts upload unchanged as a single red channel, the same as luminance.
    case EPixelType::BayerGB: result.format = GL_RED; result.channels = 1; break;
    case EPixelType::RGB: result.format = GL_RGB; result.channels = 3; break;
    case EPixelType::RGBA: result.format = GL_RGBA; result.channels = 4; break;
    default: VT_THROW("openGLLL", "OpenGLForm::COpenGL::ReRender", "invalid pixel type");
    }
    // The data type is checked only after the pixel type, so a frame that is wrong in both throws
    // "invalid pixel type".
    switch (data) {
    case EDataType::UByte: result.type = GL_UNSIGNED_BYTE; break;
    case EDataType::UShort: result.type = GL_UNSIGNED_SHORT; break;
    default: VT_THROW("openGLLL", "OpenGLForm::COpenGL::ReRender", "invalid data type");
    }
    return result;
}

SReadBackFormat GetReadBackFormat(int32_t internalFormat)
{
    using P = EPixelType;
    using D = EDataType;
    switch (internalFormat) {
    // Unsized and 8-bit sized formats read back as bytes. Only the 16-bit sized formats read back
    // as shorts.
    case GL_RGB:
    case GL_RGB8: return {P::RGB, D::UByte, GL_RGB, GL_UNSIGNED_BYTE};
    case GL_RGB16: return {P::RGB, D::UShort, GL_RGB, GL_UNSIGNED_SHORT};
    case GL_RGBA:
    case GL_RGBA8: return {P::RGBA, D::UByte, GL_RGBA, GL_UNSIGNED_BYTE};
    case GL_RGBA16: return {P::RGBA, D::UShort, GL_RGBA, GL_UNSIGNED_SHORT};
    case GL_RED:
    case GL_LUMINANCE:
    case GL_R8: return {P::Luminance, D::UByte, GL_RED, GL_UNSIGNED_BYTE};
    case GL_R16: return {P::Luminance, D::UShort, GL_RED, GL_UNSIGNED_SHORT};
    default:
        VT_THROW("openGLLL", "OpenGLForm::COpenGL::getTexture", "unknown internal texture Format");
    }
}

bool IsSingleChannelFormat(int32_t internalFormat)
{
    // GL_LUMINANCE is not in this set, although GetReadBackFormat accepts it as a luminance
    // format.
    return internalFormat == GL_R8 || internalFormat == GL_R16 || internalFormat == GL_RED;
}

bool IsTextureFrame(const CVtImage& image)
{
    int width = 0, height = 0;
    image.GetSize(&width, &height);
    return width == 1 && height == 1;
}

uint32_t ReadTextureName(const CVtImage& image)
{
    uint32_t name = 0;
    // With fewer than four bytes, only those bytes are copied over the zero start value. An empty
    // or null frame gives name 0.
    if (image.GetDataPtr() != nullptr)
        std::memcpy(&name, image.GetDataPtr(), std::min<size_t>(sizeof name, image.GetByteCount()));
    return name;
}

} // namespace Vt::KelvaneView
