#pragma once

#include <EGL/egl.h>

#include "IGLContext.h"

namespace Vt::Kelvane {

// A compatibility-profile OpenGL context through EGL, without a surface. All contexts of the
// library live on one display per process: the default display when it initialises (a desktop
// session), else Mesa's surfaceless platform. The display is never terminated, since that would
// end the contexts that clients made on it.
class CEglContext final : public IGLContext
{
public:
    // A new context, or null with the reason in *why (when why is given).
    static std::unique_ptr<CEglContext> Create(std::string* why);
    // The library's display, or EGL_NO_DISPLAY with the reason in *why.
    static EGLDisplay GetDisplay(std::string* why = nullptr);

    ~CEglContext() override;
    CEglContext(const CEglContext&) = delete;
    CEglContext& operator=(const CEglContext&) = delete;

    bool MakeCurrent() override;
    void ReleaseCurrent() override;
    bool IsCurrent() const override;
    int GetLastError() const override { return m_iLastError; }
    void* const* GetNativeContext() const override { return &m_hContext; }
    void* const* GetNativeDisplay() const override { return &m_hDisplay; }

private:
    CEglContext(EGLDisplay display, EGLContext context);

    EGLDisplay m_hDisplay;
    EGLContext m_hContext;
    int m_iLastError = EGL_SUCCESS;
};

} // namespace Vt::Kelvane
