/*
 * Builds the identity hue-saturation-value look-up table and uploads it as a one-texel 3D float
 * texture. CreateTexture needs a current context, and TakeTexture hands the name over so this
 * object no longer refers to it.
 */
#include "CHsvLut.h"

#include <stdexcept>

#include "CLogWriter.h"
#include "GLUtil.h"

namespace Vt::Kelvane {

// Sizes of 1 x 1 x 1 match the three floats, one RGB texel, that TexImage3D reads.
CHsvLut::CHsvLut() : m_iHueSize(1), m_iSaturationSize(1), m_iValueSize(1), m_vEntries{0, 1, 1}
{
    WriteLogLine(2, "loading identity HsvLut \n");
}

void CHsvLut::CreateTexture()
{
    glGenTextures(1, &m_uiTexture);
    glBindTexture(GL_TEXTURE_3D, m_uiTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // Clears older errors so that only the upload's own error is checked below.
    GLUtil::TakeError();
    GLUtil::GL().TexImage3D(GL_TEXTURE_3D, 0, GL_RGBA, m_iHueSize, m_iSaturationSize, m_iValueSize,
                            0, GL_RGB, GL_FLOAT, m_vEntries.data());
    const GLenum error = GLUtil::TakeError();
    glBindTexture(GL_TEXTURE_3D, 0);
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &m_uiTexture);
        m_uiTexture = 0;
        throw std::runtime_error("unable to create 3D Texture");
    }
}

// Afterwards GetTexture answers 0 until CreateTexture runs again.
uint32_t CHsvLut::TakeTexture()
{
    const uint32_t texture = m_uiTexture;
    m_uiTexture = 0;
    return texture;
}

} // namespace Vt::Kelvane
