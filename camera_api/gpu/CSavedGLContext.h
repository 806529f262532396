#pragma once

namespace Vt::Kelvane {

// Saves the calling thread's current context (a client's own included) and makes it current
// again when it goes; a context that cannot be made current again is logged at level 0 with
// the EGL error. Implemented with the EGL context layer (CEglContext.cpp).
class CSavedGLContext
{
public:
    CSavedGLContext();
    ~CSavedGLContext();
    CSavedGLContext(const CSavedGLContext&) = delete;
    CSavedGLContext& operator=(const CSavedGLContext&) = delete;

private:
    unsigned m_uiApi;
    void* m_hDisplay;
    void* m_hDraw;
    void* m_hRead;
    void* m_hContext;
};

} // namespace Vt::Kelvane
