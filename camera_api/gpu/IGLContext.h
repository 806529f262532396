#pragma once

#include <memory>
#include <string>

namespace Vt::Kelvane {

// An OpenGL rendering context (compatibility profile) that needs no window. It can be current on
// one thread at a time.
class IGLContext
{
public:
    virtual ~IGLContext() = default;

    // Makes the context current on the calling thread; false when it is current elsewhere or
    // the platform refuses.
    virtual bool MakeCurrent() = 0;
    // Releases the context from the calling thread when it is current there.
    virtual void ReleaseCurrent() = 0;
    virtual bool IsCurrent() const = 0;
    // The platform's last error code, for the log.
    virtual int GetLastError() const = 0;
    // The native handles, for clients that share objects with this context: the context and the
    // display it lives on. Their addresses stay valid as long as this object.
    virtual void* const* GetNativeContext() const = 0;
    virtual void* const* GetNativeDisplay() const = 0;
};

// A new context on the library's display, or null with the reason in *why.
std::unique_ptr<IGLContext> CreateGLContext(std::string* why);

} // namespace Vt::Kelvane
