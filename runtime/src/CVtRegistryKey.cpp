/*
 * Gives read access to integer values in a key store organised like a registry, by root hive and
 * backslash-separated key path. Open builds a Store::CKeyStore for the chosen hive, checks the
 * arguments and that the key exists, and keeps the path; GetValueInt32 then reads one value under
 * it. Store failures come back wrapped in a CVtException, while a missing key or value and
 * oversize data throw an operating-system exception carrying the matching errno.
 */
#include "Vt/CVtRegistryKey.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "Vt/CVtException.h"
#include "Vt/CVtOperatingSystemException.h"
#include "store/CKeyStore.h"

namespace Vt {

namespace {

constexpr const char* kFile = "vtregistrykey";
constexpr const char* kAccessError = "Error accessing registry key";

// errno is the last error that the operating-system exception reports.
[[noreturn]] void ThrowSystemError(int error, const char* function, unsigned line)
{
    const CVtString message(kAccessError);
    // Set so that the exception's description reads this code, e.g. ENOENT gives "Error accessing
    // registry key: No such file or directory [2]".
    errno = error;
    throw CVtOperatingSystemException::Create(message, kFile, function, line);
}

} // namespace

CVtRegistryKey::CVtRegistryKey() : m_eRoot(ERootKey::ID(0)) {}

// The source is left with root 0 and no open key, so calling GetValueInt32 on it throws "Invalid
// registry key instance".
CVtRegistryKey::CVtRegistryKey(CVtRegistryKey&& other) noexcept
    : m_eRoot(std::exchange(other.m_eRoot, ERootKey::ID(0))), m_pRootKey(std::move(other.m_pRootKey)),
      m_openKey(std::exchange(other.m_openKey, std::nullopt))
{
}

CVtRegistryKey::~CVtRegistryKey() = default;

CVtRegistryKey CVtRegistryKey::Open(ERootKey::ID root, const CVtString& path,
                                    EAccess::ID access, EArch::ID view)
{
    constexpr const char* kFunction = "Vt::CVtRegistryKey::Open";
    CVtRegistryKey key;
    // The root is checked inside _GetRootHKey, before access and view, so an invalid root is
    // reported first.
    key.m_pRootKey = _GetRootHKey(root);
    key.m_eRoot = root;
    if (access != EAccess::AllAccess && access != EAccess::Read)
        throw CVtException::Create("Invalid registry key access type", kFile, kFunction, __LINE__);
    if (view != EArch::Default && view != EArch::View32 && view != EArch::View64)
        throw CVtException::Create("Invalid registry key architecture", kFile, kFunction, __LINE__);

    // Forward slashes become backslashes, so "Software/App" and "Software\App" name the same key.
    std::string keyPath = path.Replace("/", "\\").ToCString();
    bool exists = false;
    try {
        exists = key.m_pRootKey->KeyExists(keyPath);
    } catch (CVtException& e) {
        throw CVtException::Create(kAccessError, kFile, kFunction, __LINE__, &e);
    }
    if (!exists)
        ThrowSystemError(ENOENT, kFunction, __LINE__);
    key.m_openKey = std::move(keyPath);
    return key;
}

int CVtRegistryKey::GetValueInt32(const CVtString& name) const
{
    constexpr const char* kFunction = "Vt::CVtRegistryKey::GetValueInt32";
    if (!m_openKey)
        throw CVtException::Create("Invalid registry key instance", kFile, kFunction, __LINE__);

    std::optional<Store::SValue> value;
    try {
        value = m_pRootKey->ReadValue(*m_openKey, name.ToCString());
    } catch (CVtException& e) {
        throw CVtException::Create(kAccessError, kFile, kFunction, __LINE__, &e);
    }
    int result = 0;
    if (!value)
        ThrowSystemError(ENOENT, kFunction, __LINE__); // the key or the value is missing
    // Checked before the type, so a longer value reports EOVERFLOW whatever its type.
    if (value->data.size() > sizeof result)
        ThrowSystemError(EOVERFLOW, kFunction, __LINE__); // more data than 32 bits
    if (value->type != Store::EValueType::Int32)
        throw CVtException::Create("Named registry value is not a 32bit integer value", kFile,
                                   kFunction, __LINE__);
    // The stored bytes are copied into the int as they lie in memory.
    std::memcpy(&result, value->data.data(), sizeof result);
    return result;
}

std::unique_ptr<Store::CKeyStore> CVtRegistryKey::_GetRootHKey(ERootKey::ID root)
{
    constexpr const char* kFunction = "Vt::CVtRegistryKey::_GetRootHKey";
    if (root != ERootKey::LocalMachine && root != ERootKey::CurrentUser)
        throw CVtException::Create("Invalid root registry key", kFile, kFunction, __LINE__);
    try {
        return std::make_unique<Store::CKeyStore>(root == ERootKey::LocalMachine
                                                      ? Store::EHive::LocalMachine
                                                      : Store::EHive::CurrentUser);
    } catch (CVtException& e) {
        throw CVtException::Create(kAccessError, kFile, kFunction, __LINE__, &e);
    }
}

} // namespace Vt
