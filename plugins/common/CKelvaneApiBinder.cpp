/*
 * Loads the camera API library on first use and resolves three exported functions into a table
 * that later calls go through. Bound does the loading under a mutex and fills the table only once
 * every symbol is found, so any failure leaves the binder unbound and the next call retries.
 * KelvaneApi gives one shared binder.
 */
#include "CKelvaneApiBinder.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace Vt::Kelvane::Binding {

namespace {

// The exported functions under their C++ names in Vt::Kelvane.
constexpr const char* kCreateDriver = "_ZN2Vt7Kelvane12CreateDriverEv";
constexpr const char* kReleaseDriver = "_ZN2Vt7Kelvane13ReleaseDriverEv";
constexpr const char* kGetErrorText = "_ZN2Vt7Kelvane12GetErrorTextENS0_6EError2IDE";

std::string LoaderError()
{
    // dlerror reports and clears the loader's last error; it answers null when none was recorded.
    const char* text = dlerror();
    return text ? text : "unknown error";
}

template <class Function>
Function Resolve(void* library, const char* name, const std::string& libraryName)
{
    // Clears any stale loader error, so a failure here reports dlsym's own text.
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol)
        throw CBindError("Function '" + std::string(name) + "' of '" + libraryName +
                         "' is missing: " + LoaderError());
    return reinterpret_cast<Function>(symbol);
}

} // namespace

std::string LibraryBesideThis(const std::string& library)
{
    Dl_info info{};
    // A name with a slash is a path and is used as given, as is any name when dladdr cannot locate
    // the object holding this function.
    if (library.find('/') != std::string::npos ||
        dladdr(reinterpret_cast<void*>(&LibraryBesideThis), &info) == 0 || !info.dli_fname)
        return library;
    const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
    // Example: with this code in /p/plugins/x.so, the candidates are /p/plugins/<library>, then
    // /p/<library>.
    for (const std::filesystem::path& candidate :
         {folder / library, (folder / ".." / library).lexically_normal()}) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error))
            return candidate.string();
    }
    return library;
}

CKelvaneApiBinder::CKelvaneApiBinder(std::string library) : m_sLibrary(std::move(library)) {}

const CKelvaneApiBinder::SFunctions& CKelvaneApiBinder::Bound()
{
    std::lock_guard lock(m_xLock);
    if (m_bBound)
        return m_xFunctions;
    // Never closed: the library's threads and the objects it handed out live on.
    void* library = dlopen(LibraryBesideThis(m_sLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw CBindError("Library '" + m_sLibrary + "' cannot be loaded: " + LoaderError());
    // Filled locally and copied only when all three resolve, so m_bBound stays false after any
    // failure.
    SFunctions functions;
    try {
        functions.createDriver = Resolve<decltype(functions.createDriver)>(library, kCreateDriver,
                                                                           m_sLibrary);
        functions.releaseDriver = Resolve<decltype(functions.releaseDriver)>(
            library, kReleaseDriver, m_sLibrary);
        functions.getErrorText = Resolve<decltype(functions.getErrorText)>(library, kGetErrorText,
                                                                           m_sLibrary);
    } catch (...) {
        // Undoes this attempt's dlopen before the CBindError propagates.
        dlclose(library);
        throw;
    }
    m_xFunctions = functions;
    m_bBound = true;
    return m_xFunctions;
}

IDriver* CKelvaneApiBinder::CreateDriver()
{
    return Bound().createDriver();
}

void CKelvaneApiBinder::ReleaseDriver()
{
    Bound().releaseDriver();
}

const char* CKelvaneApiBinder::GetErrorText(EError::ID code)
{
    return Bound().getErrorText(code);
}

// A function-local static, constructed thread-safely with kApiLibrary on the first call.
CKelvaneApiBinder& KelvaneApi()
{
    static CKelvaneApiBinder binder;
    return binder;
}

} // namespace Vt::Kelvane::Binding
