/*
 * Reads load and parse the whole hive file on every call, while every change goes through _Modify.
 * _Modify creates the folders, takes an exclusive flock on "<hive>.lock", clears stale
 * temporaries, moves a non-file or malformed hive aside, and applies the change to the freshly
 * read CHive. It saves only when the change reports one. _Save writes the formatted hive to a
 * mkostemp file, gives it the current file's permission bits, syncs it and renames it over the
 * hive. The helper classes close descriptors and unlink temporaries on every throw, and each error
 * carries the errno of the call that failed.
 */
#include "store/CKeyStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "Vt/CVtErrnoException.h"
#include "Vt/CVtException.h"
#include "store/CHive.h"

namespace Vt::Store {

namespace {

// The source name passed to every exception this file throws.
constexpr const char* kFile = "keystore";

// Owns a file descriptor.
class CFileDescriptor
{
public:
    // A negative fd from a failed open is kept so the caller can test it and read errno; the
    // destructor then skips close.
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return m_fd; }
    // Clears m_fd before closing so the destructor cannot close the descriptor a second time, and
    // returns close's result so the caller can check for a late write error.
    int Close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

// Removes the temporary file unless the rename has taken it over.
struct STemporaryFile
{
    // A mkostemp template; mkostemp fills in its final XXXXXX in place, so after the call this
    // names the file actually created.
    std::string path;
    // Set once nothing is left to remove: after a successful rename, or when mkostemp created no
    // file.
    bool renamed = false;
    ~STemporaryFile()
    {
        if (!renamed)
            ::unlink(path.c_str());
    }
};

[[noreturn]] void ThrowErrno(const char* what, const std::string& path, const char* function)
{
    // Saves errno at once, before building the message can overwrite it.
    const int error = errno;
    throw CVtErrnoException::Create(CVtString(what) << path.c_str(), kFile, function, __LINE__,
                                    error);
}

const char* GetSetting(const char* name)
{
    // An empty variable counts as unset, so callers fall back to their defaults.
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Creates the missing folders of path, each with mode (less the umask).
void MakeFolders(const std::string& path, mode_t mode)
{
    // The search starts at index 1 so a leading "/" yields no empty folder name. For "/a/b" the
    // loop tries "/a", then (end is npos, so substr keeps the whole path) "/a/b", and stops.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
            ThrowErrno("Error creating key store folder ", folder, "Vt::Store::CKeyStore::_Modify");
        if (end == std::string::npos)
            return;
    }
}

bool WriteAll(int fd, const std::string& text)
{
    // write may accept fewer bytes than asked, so the loop resumes at done; EINTR retries without
    // advancing.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    return true;
}

// The file's text; nothing when it is missing.
std::optional<std::string> ReadText(const std::string& path)
{
    CFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // A missing file is a hive not yet written; _Load then uses an empty hive.
        if (errno == ENOENT)
            return std::nullopt;
        ThrowErrno("Error reading key store file ", path, "Vt::Store::CKeyStore::_Load");
    }
    std::string text;
    // Reads in 64 KiB chunks until read returns 0 at end of file.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0)
            return text;
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            ThrowErrno("Error reading key store file ", path, "Vt::Store::CKeyStore::_Load");
    }
}

// Removes the temporary files of writers that died before their rename. Only the holder of the
// writers' lock makes temporary files, so every one found under the lock is stale.
void RemoveStaleTemporaries(const std::string& path)
{
    const std::filesystem::path hive(path);
    // Matches only names made by _Save's template, the prefix plus the six characters mkostemp
    // fills in: "registry.tmp.a1B2c3" is removed, "registry.tmp.old" is kept.
    const std::string prefix = hive.filename().string() + ".tmp.";
    // Listing errors end the scan quietly; leftover temporaries only take space, so they must not
    // stop the change.
    std::error_code error;
    for (std::filesystem::directory_iterator it(hive.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            std::error_code ignored; // a file that stays is tried again by the next writer
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Renames the malformed hive file (or whatever stands in its place) at path to
// "<path>.malformed-<UTC time>" and says why on stderr.
void MoveAside(const std::string& path, const char* reason)
{
    // If gmtime_r fails the stamp stays empty and the name simply ends in ".malformed-".
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (::gmtime_r(&now, &utc) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string name = path + ".malformed-" + stamp;
    std::string aside = name;
    // Probes with access so the rename never replaces a file moved aside earlier with the same
    // stamp.
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
        aside = name + "." + std::to_string(n);
    // When the rename fails the change throws, so the malformed file is never overwritten.
    if (::rename(path.c_str(), aside.c_str()) != 0)
        ThrowErrno("Error moving the malformed key store file aside: ", path,
                   "Vt::Store::CKeyStore::_Modify");
    std::fprintf(stderr, "%s\nThe key store file is kept as %s; a new one starts.\n", reason,
                 aside.c_str());
}

} // namespace

// The user's hive and folders are owner-only; the machine's are readable by all.
CKeyStore::CKeyStore(EHive::ID hive)
    : m_path(GetHivePath(hive)), m_fileMode(hive == EHive::CurrentUser ? 0600 : 0644),
      m_folderMode(hive == EHive::CurrentUser ? 0700 : 0755)
{
}

// Resolves the environment on each call; the constructor calls it once, so later environment
// changes do not move an existing store.
std::string CKeyStore::GetHivePath(EHive::ID hive)
{
    constexpr const char* kFunction = "Vt::Store::CKeyStore::GetHivePath";
    switch (hive) {
    case EHive::CurrentUser: {
        // A relative XDG_CONFIG_HOME is invalid and ignored.
        const char* config = GetSetting("XDG_CONFIG_HOME");
        if (config != nullptr && config[0] == '/')
            return std::string(config) + "/Veltano/registry";
        const char* home = GetSetting("HOME");
        if (home == nullptr)
            throw CVtException::Create(
                "Cannot find the user's configuration folder: neither XDG_CONFIG_HOME nor HOME "
                "is set",
                kFile, kFunction, __LINE__);
        return std::string(home) + "/.config/Veltano/registry";
    }
    case EHive::LocalMachine: {
        const char* folder = GetSetting("VT_MACHINE_CONFIG_DIR");
        return std::string(folder != nullptr ? folder : "/etc/Veltano") + "/registry";
    }
    }
    // Reached only for an ID outside the enum, such as EHive::ID(2).
    throw CVtException::Create("Invalid key store hive", kFile, kFunction, __LINE__);
}

bool CKeyStore::KeyExists(const std::string& keyPath) const
{
    // No cache: each read parses the file anew, so two reads can see different hives when another
    // process writes between them.
    return _Load().HasKey(keyPath);
}

void CKeyStore::CreateKey(const std::string& keyPath)
{
    // The result is dropped because an existing key is not an error; a false result still makes
    // _Modify skip the save, so the file stays untouched.
    _Modify([&](CHive& hive) { return hive.CreateKey(keyPath); });
}

bool CKeyStore::DeleteKey(const std::string& keyPath)
{
    return _Modify([&](CHive& hive) { return hive.DeleteKey(keyPath); });
}

std::optional<SValue> CKeyStore::ReadValue(const std::string& keyPath,
                                           const std::string& name) const
{
    // value points into this local hive, so it is copied into the optional before the hive is
    // destroyed at return.
    const CHive hive = _Load();
    const SValue* value = hive.FindValue(keyPath, name);
    return value != nullptr ? std::optional<SValue>(*value) : std::nullopt;
}

bool CKeyStore::WriteValue(const std::string& keyPath, const std::string& name, const SValue& value)
{
    return _Modify([&](CHive& hive) { return hive.SetValue(keyPath, name, value); });
}

bool CKeyStore::DeleteValue(const std::string& keyPath, const std::string& name)
{
    return _Modify([&](CHive& hive) { return hive.DeleteValue(keyPath, name); });
}

std::optional<std::vector<std::string>> CKeyStore::ListSubKeys(const std::string& keyPath) const
{
    return _Load().ListSubKeys(keyPath);
}

std::optional<std::vector<std::string>> CKeyStore::ListValues(const std::string& keyPath) const
{
    return _Load().ListValues(keyPath);
}

CHive CKeyStore::_Load() const
{
    const std::optional<std::string> text = ReadText(m_path);
    // A malformed file throws here; only writers move it aside.
    return text ? CHive::Parse(*text, m_path) : CHive();
}

bool CKeyStore::_Modify(const std::function<bool(CHive&)>& change)
{
    constexpr const char* kFunction = "Vt::Store::CKeyStore::_Modify";
    // GetHivePath always ends m_path in "/registry", so rfind finds the folder part.
    MakeFolders(m_path.substr(0, m_path.rfind('/')), m_folderMode);
    const std::string lockPath = m_path + ".lock";
    // The lock lives on a separate file because the hive is replaced by rename; a flock on the
    // hive's own inode would not cover the file that replaces it.
    CFileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, m_fileMode));
    if (lock.Get() < 0)
        ThrowErrno("Error locking key store file ", lockPath, kFunction);
    while (::flock(lock.Get(), LOCK_EX) != 0)
        if (errno != EINTR)
            ThrowErrno("Error locking key store file ", lockPath, kFunction);

    // Runs under the lock, so no live writer's temporary can be removed.
    RemoveStaleTemporaries(m_path);
    // Anything but a file (a folder, say) would fail every write: it goes aside like a
    // malformed file, and the change goes to a new, empty hive.
    struct stat found;
    // A failing stat (no file yet) skips this check.
    if (::stat(m_path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
        MoveAside(m_path, ("The key store " + m_path + " is not a file").c_str());
    CHive hive;
    if (const std::optional<std::string> text = ReadText(m_path)) {
        try {
            // If Parse throws, the assignment never happens and hive stays empty, so the change
            // applies to a new hive.
            hive = CHive::Parse(*text, m_path);
        } catch (CVtException& e) {
            MoveAside(m_path, e.GetMessage());
        }
    }
    // When nothing changed, nothing is written; the lock is released as lock goes out of scope.
    if (!change(hive))
        return false;
    // Saved while the lock is still held, so the next writer's reload sees this hive.
    _Save(hive);
    return true; // closing the lock file releases the lock
}

void CKeyStore::_Save(const CHive& hive) const
{
    constexpr const char* kFunction = "Vt::Store::CKeyStore::_Save";
    STemporaryFile temporary{m_path + ".tmp.XXXXXX"};
    CFileDescriptor fd(::mkostemp(temporary.path.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        temporary.renamed = true; // nothing was created
        ThrowErrno("Error writing key store file ", m_path, kFunction);
    }
    struct stat current;
    // Keeps the existing hive's permission bits across the rewrite; a first hive gets m_fileMode.
    // fchmod is needed either way because mkostemp creates the file as 0600.
    const mode_t mode =
        ::stat(m_path.c_str(), &current) == 0 ? (current.st_mode & 07777) : m_fileMode;
    // The steps short-circuit: the first failure throws with its errno and the temporary is
    // unlinked. fsync runs before the rename so the renamed file's data is already on disk.
    if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), hive.Format()) ||
        ::fsync(fd.Get()) != 0 || fd.Close() != 0 ||
        ::rename(temporary.path.c_str(), m_path.c_str()) != 0)
        ThrowErrno("Error writing key store file ", m_path, kFunction);
    temporary.renamed = true;

    // Makes the rename itself durable; the hive is complete either way.
    CFileDescriptor folder(
        ::open(m_path.substr(0, m_path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

} // namespace Vt::Store
