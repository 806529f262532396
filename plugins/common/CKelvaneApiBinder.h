#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "Vt/Kelvane/EError.h"

namespace Vt::Kelvane {
class IDriver;
}

namespace Vt::Kelvane::Binding {

// The camera API library, by the name the dynamic loader searches for (the plug-in's own folder
// first, through its run path).
inline constexpr const char* kApiLibrary = "libVt.Kelvane.API.2.0.so";

// The file to load for library: the one beside the object that holds this code (the build's
// layout), else the one in the folder above it (the installed plug-ins' folder lies in the
// library folder), when it exists there: what the run paths $ORIGIN and $ORIGIN/.. give, also
// where a sanitizer's dlopen hides the caller. Else the name itself for the loader's search.
std::string LibraryBesideThis(const std::string& library);

// The library or one of its functions could not be bound.
class CBindError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Binds the camera API at the first call of one of its functions and keeps it bound for the life
// of the process (its threads may outlive any one client). A failed binding is tried again at the
// next call. Thread-safe.
class CKelvaneApiBinder
{
public:
    explicit CKelvaneApiBinder(std::string library = kApiLibrary);
    CKelvaneApiBinder(const CKelvaneApiBinder&) = delete;
    CKelvaneApiBinder& operator=(const CKelvaneApiBinder&) = delete;

    // The functions of the camera API; each throws CBindError when it cannot be bound.
    IDriver* CreateDriver();
    void ReleaseDriver();
    const char* GetErrorText(EError::ID code);

    const std::string& Library() const { return m_sLibrary; }

private:
    struct SFunctions
    {
        IDriver* (*createDriver)() = nullptr;
        void (*releaseDriver)() = nullptr;
        const char* (*getErrorText)(EError::ID) = nullptr;
    };
    const SFunctions& Bound();

    const std::string m_sLibrary;
    std::mutex m_xLock;
    SFunctions m_xFunctions;
    bool m_bBound = false;
};

// The process-wide binder of the camera API.
CKelvaneApiBinder& KelvaneApi();

} // namespace Vt::Kelvane::Binding
