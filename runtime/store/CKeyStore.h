#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/SValue.h"

namespace Vt::Store {

class CHive;

struct EHive
{
    enum ID : unsigned { CurrentUser = 0, LocalMachine = 1 };
};

// A file-backed hive of keys and typed values in place of the registry. The 32-bit and the 64-bit
// views share it. Key paths are "\"-separated and, like value names, case-insensitive; they
// never become file-system paths: the whole hive is one text file (format in CHive.h).
//
// Files: the user's hive is "$XDG_CONFIG_HOME/Veltano/registry" (default "~/.config"), the
// machine's hive is "$VT_MACHINE_CONFIG_DIR/registry" (default "/etc/Veltano"). A missing file is
// an empty hive. Every read loads the file afresh. Every change takes an exclusive flock on
// "<hive>.lock", reloads the file, writes the changed hive to a temporary file in the same folder,
// syncs it and renames it over the hive, so readers see either the old or the new hive, a crash
// never leaves a partial one, and concurrent writers do not lose each other's changes.
//
// Every change also removes the temporary files that writers killed before their rename left
// behind. A change that finds a malformed hive file, or a folder or anything else that is not a
// file in its place, renames it to "<hive>.malformed-<UTC time, YYYYMMDDTHHMMSSZ>" (".2", ".3"...
// added when that name is taken), says so on stderr and applies the change to a new, empty hive.
//
// Failures (a malformed file on reading, a failing system call, a missing home folder) throw
// CVtException; a missing key or value is reported by the result.
class CKeyStore
{
public:
    explicit CKeyStore(EHive::ID hive);

    // The hive's file as the environment names it.
    static std::string GetHivePath(EHive::ID hive);
    const std::string& GetPath() const { return m_path; }

    bool KeyExists(const std::string& keyPath) const;
    // Creates the key and its missing parents.
    void CreateKey(const std::string& keyPath);
    // Deletes the key with all its sub-keys; false when it is missing. The root key throws.
    bool DeleteKey(const std::string& keyPath);

    // Nothing when the key or the value is missing.
    std::optional<SValue> ReadValue(const std::string& keyPath, const std::string& name) const;
    // Adds or replaces the value; false when the key is missing.
    bool WriteValue(const std::string& keyPath, const std::string& name, const SValue& value);
    // False when the key or the value is missing.
    bool DeleteValue(const std::string& keyPath, const std::string& name);

    // Names in case-insensitive order; nothing when the key is missing.
    std::optional<std::vector<std::string>> ListSubKeys(const std::string& keyPath) const;
    std::optional<std::vector<std::string>> ListValues(const std::string& keyPath) const;

private:
    CHive _Load() const;
    // Runs change on the current hive under the writers' lock and saves the hive when change
    // reports a change; returns what change returned.
    bool _Modify(const std::function<bool(CHive&)>& change);
    void _Save(const CHive& hive) const;

    std::string m_path;
    mode_t m_fileMode;   // for a new hive file and the lock file
    mode_t m_folderMode; // for missing folders
};

} // namespace Vt::Store
