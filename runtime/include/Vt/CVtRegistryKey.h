#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vt/CVtString.h"

namespace Vt {

namespace Store {
class CKeyStore;
}

// An open key of the settings store that stands in for the registry; reads 32-bit integer
// values. Failures throw CVtException; a missing key or value, or a value too large for 32 bits,
// throws CVtOperatingSystemException with errno as the system error (ENOENT, EOVERFLOW).
class CVtRegistryKey
{
public:
    struct ERootKey
    {
        enum ID : uint32_t {
            LocalMachine = 1, // the machine-wide hive
            CurrentUser = 2,  // the user's hive
        };
    };
    // The store has no per-key access rights; the mode is checked, not enforced.
    struct EAccess
    {
        enum ID : uint32_t {
            AllAccess = 0, // registry mask 0xF003F
            Read = 1,      // registry mask 0x20019
        };
    };
    // The 32-bit and the 64-bit views are one store; the view is checked and has no effect.
    struct EArch
    {
        enum ID : uint32_t {
            Default = 0,
            View32 = 1, // adds 0x200 to the registry mask
            View64 = 2, // adds 0x100 to the registry mask
        };
    };

    // Opens the key at path ("/" or "\" separated) under root.
    static CVtRegistryKey Open(ERootKey::ID root, const CVtString& path, EAccess::ID access,
                               EArch::ID view);

    // Takes over other's key; other holds none afterwards.
    CVtRegistryKey(CVtRegistryKey&& other) noexcept;
    CVtRegistryKey(const CVtRegistryKey&) = delete;
    CVtRegistryKey& operator=(const CVtRegistryKey&) = delete;
    CVtRegistryKey& operator=(CVtRegistryKey&&) = delete;
    ~CVtRegistryKey();

    // The named 32-bit integer value, read from the store now.
    int GetValueInt32(const CVtString& name) const;

private:
    CVtRegistryKey();

    static std::unique_ptr<Store::CKeyStore> _GetRootHKey(ERootKey::ID root);

    ERootKey::ID m_eRoot;
    std::unique_ptr<Store::CKeyStore> m_pRootKey;
    std::optional<std::string> m_openKey; // the key's path; nothing when no key is open
};

} // namespace Vt
