#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <EGL/egl.h>

namespace Vt::KelvaneView {

// An OpenGL context (compatibility profile) drawing into a native window through EGL, created
// on the camera API's display and sharing object names with its context when the API gives
// them. The display is never terminated: the camera API's contexts live on it too.
class CEglWindowContext
{
public:
    using ErrorBox = std::function<void(const char* text)>;

    // Sets up display, configuration, window surface and context and makes the context current;
    // null after a failure, which has been shown through errorBox. *shared tells whether the
    // names of sharedContext are shared.
    static std::unique_ptr<CEglWindowContext> Create(uintptr_t window, void* sharedDisplay,
                                                     void* sharedContext,
                                                     const ErrorBox& errorBox, bool* shared);
    ~CEglWindowContext();
    CEglWindowContext(const CEglWindowContext&) = delete;
    CEglWindowContext& operator=(const CEglWindowContext&) = delete;

    bool MakeCurrent();
    void SwapBuffers();

private:
    CEglWindowContext(EGLDisplay display, EGLSurface surface, EGLContext context);

    EGLDisplay m_hDisplay;
    EGLSurface m_hSurface;
    EGLContext m_hContext;
};

} // namespace Vt::KelvaneView
