/*
 * Creates and owns one EGL window surface and one OpenGL context for a native window. Create
 * either reuses the given display or opens the default one, initialises it and picks one 8-bit
 * RGBA config with a 24-bit depth buffer. It then creates the surface and tries a context that
 * shares with sharedContext, falling back to an unshared one, before making it current.
 * MakeCurrent, SwapBuffers and the destructor all act on the three handles kept from Create. Each
 * of them binds the OpenGL API first, because EGL keeps the bound API and the current context per
 * thread.
 */
#include "CEglWindowContext.h"

#include <cstdio>

#include <EGL/eglext.h>

#include "ViewerConsole.h"

namespace Vt::KelvaneView {

namespace {

// Asks for the compatibility profile because the renderer draws with fixed-function calls such as
// glBegin and glMatrixMode; returns EGL_NO_CONTEXT on failure.
EGLContext CreateContext(EGLDisplay display, EGLConfig config, EGLContext share)
{
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(display, config, share, attributes);
}

} // namespace

// *shared is cleared first so that every early return leaves it false.
std::unique_ptr<CEglWindowContext> CEglWindowContext::Create(uintptr_t window,
                                                             void* sharedDisplay,
                                                             void* sharedContext,
                                                             const ErrorBox& errorBox,
                                                             bool* shared)
{
    *shared = false;
    const bool hasSharedDisplay = sharedDisplay != nullptr;
    const char* formatFailure =
        hasSharedDisplay ? "SetPixelFormat Failed" : "ChoosePixelFormat Failed";
    const EGLDisplay display = hasSharedDisplay ? static_cast<EGLDisplay>(sharedDisplay)
                                                : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    // eglInitialize on a display that is already initialised succeeds without effect, so a shared
    // display can pass through here too.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        errorBox(formatFailure);
        return nullptr;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                       EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // At most one config is requested; configs below 1 means that no config matched the
    // attributes.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
        errorBox(formatFailure);
        return nullptr;
    }
    const EGLSurface surface = eglCreateWindowSurface(
        display, config, static_cast<EGLNativeWindowType>(window), nullptr);
    if (surface == EGL_NO_SURFACE) {
        errorBox("SetPixelFormat Failed");
        return nullptr;
    }
    // eglCreateContext creates a context for the bound API, and EGL's default API is OpenGL ES, so
    // this must come before CreateContext.
    eglBindAPI(EGL_OPENGL_API);
    EGLContext context = EGL_NO_CONTEXT;
    // A failed shared attempt logs the EGL error in hex, leaves *shared false and context empty,
    // so the unshared attempt below still runs.
    if (sharedContext != nullptr) {
        context = CreateContext(display, config, static_cast<EGLContext>(sharedContext));
        *shared = context != EGL_NO_CONTEXT;
        if (!*shared) {
            char line[64];
            std::snprintf(line, sizeof line, "Shared Context failed (LastError: 0x%X) !\n",
                          unsigned(eglGetError()));
            Console::Write(line);
        }
    } else {
        Console::Write("no shared Context available\n");
    }
    if (context == EGL_NO_CONTEXT)
        context = CreateContext(display, config, EGL_NO_CONTEXT);
    if (context == EGL_NO_CONTEXT) {
        // No context exists here, so only the surface needs destroying.
        eglDestroySurface(display, surface);
        *shared = false;
        errorBox("wglCreateContext Failed");
        return nullptr;
    }
    std::unique_ptr<CEglWindowContext> result(new CEglWindowContext(display, surface, context));
    // When this fails, the returned nullptr destroys result, whose destructor frees the context
    // and the surface.
    if (!result->MakeCurrent()) {
        *shared = false;
        errorBox("wglMakeCurrent Failed");
        return nullptr;
    }
    eglSwapInterval(display, 1); // every swap waits for the display's refresh
    return result;
}

CEglWindowContext::CEglWindowContext(EGLDisplay display, EGLSurface surface, EGLContext context)
    : m_hDisplay(display), m_hSurface(surface), m_hContext(context)
{
}

CEglWindowContext::~CEglWindowContext()
{
    eglBindAPI(EGL_OPENGL_API);
    // Only this object's context is released from the thread, so another context that is current
    // there stays current.
    if (eglGetCurrentContext() == m_hContext)
        eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_hDisplay, m_hContext);
    eglDestroySurface(m_hDisplay, m_hSurface);
}

bool CEglWindowContext::MakeCurrent()
{
    eglBindAPI(EGL_OPENGL_API);
    // The call is skipped when this context is already current on this surface.
    if (eglGetCurrentContext() == m_hContext && eglGetCurrentSurface(EGL_DRAW) == m_hSurface)
        return true;
    return eglMakeCurrent(m_hDisplay, m_hSurface, m_hSurface, m_hContext) == EGL_TRUE;
}

void CEglWindowContext::SwapBuffers()
{
    eglSwapBuffers(m_hDisplay, m_hSurface);
}

} // namespace Vt::KelvaneView
