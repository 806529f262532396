/*
 * Implements the library's surfaceless EGL contexts and the guard that saves and restores a
 * thread's context. One process-wide display is chosen on first use: the default display if it
 * initialises and offers the needed extensions and desktop OpenGL, otherwise the surfaceless
 * platform display. When both fail, the combined reason is kept and given to every later caller.
 * Create, ReleaseCurrent and IsCurrent bind the desktop OpenGL API only while they run, whereas
 * MakeCurrent leaves it bound. CSavedGLContext records the thread's context when it is built and
 * puts it back, or releases whatever was made current since, when it is destroyed.
 */
#include "CEglContext.h"

#include <algorithm>
#include <string_view>

#include <EGL/eglext.h>

#include "CLogWriter.h"
#include "CSavedGLContext.h"

namespace Vt::Kelvane {

namespace {

struct SLibraryDisplay
{
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string why; // why there is none
};

// True when the blank-separated list holds name.
bool HasToken(const char* list, std::string_view name)
{
    // Walks the list one token at a time; a null list counts as empty. For "EGL_A EGL_B" and
    // "EGL_B", the first token fails, the rest is "EGL_B", find gives npos, end becomes 5 and the
    // whole rest matches.
    for (std::string_view rest = list ? list : ""; !rest.empty();) {
        const size_t end = std::min(rest.find(' '), rest.size());
        if (rest.substr(0, end) == name)
            return true;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return false;
}

// Initialises display and checks that it makes the contexts the library needs.
bool Usable(EGLDisplay display, std::string* why)
{
    if (display == EGL_NO_DISPLAY) {
        *why = "no display";
        return false;
    }
    if (!eglInitialize(display, nullptr, nullptr)) {
        *why = "eglInitialize failed with error " + std::to_string(eglGetError());
        return false;
    }
    // All three are needed by Create and MakeCurrent: a context with an explicit profile
    // attribute, made with no config and made current with no surface.
    for (const char* extension :
         {"EGL_KHR_create_context", "EGL_KHR_no_config_context", "EGL_KHR_surfaceless_context"}) {
        if (!HasToken(eglQueryString(display, EGL_EXTENSIONS), extension)) {
            *why = std::string("the display lacks ") + extension;
            return false;
        }
    }
    // Whole tokens are compared, so "OpenGL_ES" in the list does not count as desktop OpenGL.
    if (!HasToken(eglQueryString(display, EGL_CLIENT_APIS), "OpenGL")) {
        *why = "the display offers no desktop OpenGL";
        return false;
    }
    return true;
}

SLibraryDisplay OpenLibraryDisplay()
{
    SLibraryDisplay result;
    std::string whyDefault;
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (Usable(display, &whyDefault)) {
        result.display = display;
        return result;
    }
    std::string whySurfaceless;
    // An extension function looked up at run time; when it is missing, the surfaceless attempt
    // fails as "no display".
    const auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display = getPlatformDisplay
                  ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                  : EGL_NO_DISPLAY;
    if (Usable(display, &whySurfaceless)) {
        result.display = display;
        return result;
    }
    // Both reasons are kept, because either display may be the one expected on a given machine.
    result.why =
        "default EGL display: " + whyDefault + "; surfaceless EGL display: " + whySurfaceless;
    return result;
}

// Binds the desktop OpenGL API on the calling thread and restores the previous one.
class CBoundOpenGLApi
{
public:
    CBoundOpenGLApi() : m_uiApi(eglQueryAPI()) { eglBindAPI(EGL_OPENGL_API); }
    ~CBoundOpenGLApi() { eglBindAPI(m_uiApi); }
    CBoundOpenGLApi(const CBoundOpenGLApi&) = delete;
    CBoundOpenGLApi& operator=(const CBoundOpenGLApi&) = delete;

private:
    EGLenum m_uiApi;
};

} // namespace

EGLDisplay CEglContext::GetDisplay(std::string* why)
{
    // A function-local static, so the display is chosen once, with thread-safe initialisation, and
    // every later call returns the same display or the same reason. Nothing here terminates it.
    static const SLibraryDisplay display = OpenLibraryDisplay();
    if (why)
        *why = display.why;
    return display.display;
}

std::unique_ptr<CEglContext> CEglContext::Create(std::string* why)
{
    const EGLDisplay display = GetDisplay(why);
    if (display == EGL_NO_DISPLAY)
        return nullptr;
    // eglCreateContext makes a context for the API bound on the calling thread; the guard restores
    // the caller's binding when Create returns.
    const CBoundOpenGLApi api;
    // The compatibility profile keeps fixed-function calls such as glTexEnvi and
    // glEnable(GL_TEXTURE_2D), which CGPUPipeline uses, available.
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    const EGLContext context =
        eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        if (why)
            *why = "eglCreateContext failed with error " + std::to_string(eglGetError());
        return nullptr;
    }
    return std::unique_ptr<CEglContext>(new CEglContext(display, context));
}

CEglContext::CEglContext(EGLDisplay display, EGLContext context)
    : m_hDisplay(display), m_hContext(context)
{
}

CEglContext::~CEglContext()
{
    // Releases the context only if it is current on the destroying thread.
    ReleaseCurrent();
    // A context still current on another thread goes when that thread releases it.
    eglDestroyContext(m_hDisplay, m_hContext);
}

bool CEglContext::MakeCurrent()
{
    // Binds the desktop OpenGL API and, unlike the guarded members, leaves it bound. On failure
    // the EGL error is kept for GetLastError; success leaves the stored error as it was.
    eglBindAPI(EGL_OPENGL_API);
    if (eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_hContext))
        return true;
    m_iLastError = eglGetError();
    return false;
}

void CEglContext::ReleaseCurrent()
{
    const CBoundOpenGLApi api;
    // eglGetCurrentContext and a release with EGL_NO_CONTEXT both act on the bound API, hence the
    // guard. A context that is current on another thread, or on none, is left alone.
    if (eglGetCurrentContext() == m_hContext)
        eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool CEglContext::IsCurrent() const
{
    const CBoundOpenGLApi api;
    // Compares against this thread's current OpenGL context, whatever API the caller had bound.
    return eglGetCurrentContext() == m_hContext;
}

std::unique_ptr<IGLContext> CreateGLContext(std::string* why)
{
    return CEglContext::Create(why);
}

// Captures the bound API, display, draw and read surfaces and context of the calling thread,
// before any library context is made current.
CSavedGLContext::CSavedGLContext()
    : m_uiApi(eglQueryAPI()), m_hDisplay(eglGetCurrentDisplay()),
      m_hDraw(eglGetCurrentSurface(EGL_DRAW)), m_hRead(eglGetCurrentSurface(EGL_READ)),
      m_hContext(eglGetCurrentContext())
{
}

CSavedGLContext::~CSavedGLContext()
{
    // A thread left with another context than its own is logged: the client must know.
    const auto logFailure = [](const char* what) {
        LogMessage(0, "OpenGL: the calling thread's context %s (EGL error 0x%04X)\n", what,
                   unsigned(eglGetError()));
    };
    // The thread had a context, so its API binding and surfaces are restored; the early return
    // leaves that API bound.
    if (m_hContext != EGL_NO_CONTEXT) {
        eglBindAPI(m_uiApi);
        if (!eglMakeCurrent(m_hDisplay, m_hDraw, m_hRead, m_hContext))
            logFailure("cannot be made current again");
        return;
    }
    {
        // The thread had no context, so any OpenGL context made current since, such as a probe, is
        // released under the OpenGL binding before the saved API is bound again.
        const CBoundOpenGLApi api;
        if (eglGetCurrentContext() != EGL_NO_CONTEXT &&
            !eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE,
                            EGL_NO_CONTEXT))
            logFailure("cannot be released");
    }
    eglBindAPI(m_uiApi);
}

} // namespace Vt::Kelvane
