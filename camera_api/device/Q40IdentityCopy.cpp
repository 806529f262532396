#include "Q40IdentityCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "CLogWriter.h"
#include "CSettings.h"

namespace Vt::Kelvane {

namespace {

// The file: magic, name (128 bytes), serial number (128), MLA mode (u32 little-endian), state
// (u32: 1 unfinished, 0 finished), then the SHA-256 digest of everything before it.
constexpr std::string_view kMagic = "VtQ40Id1";
constexpr size_t kNameAt = kMagic.size();
constexpr size_t kSerialAt = kNameAt + 128;
constexpr size_t kMlaAt = kSerialAt + 128;
constexpr size_t kStateAt = kMlaAt + 4;
constexpr size_t kDigestAt = kStateAt + 4;
constexpr size_t kFileBytes = kDigestAt + 32;
constexpr std::string_view kPrefix = "Q40_";
constexpr std::string_view kExtension = ".identity";

using CopyBytes = std::array<uint8_t, kFileBytes>;

struct SCopy
{
    SQ40Identity identity;
    bool unfinished = false;
};

std::string_view Text(const std::array<char, 128>& field)
{
    return {field.data(), strnlen(field.data(), field.size())};
}

std::string FileName(std::string_view serialNumber)
{
    std::string name(kPrefix);
    for (const char c : serialNumber) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            name += c;
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned{static_cast<unsigned char>(c)});
        name += escaped;
    }
    return name += kExtension;
}

void PutLe32(uint8_t* bytes, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// The digest of the bytes before the digest field; false when the library fails.
bool Digest(const CopyBytes& bytes, uint8_t* digest)
{
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), kDigestAt, digest, &length, EVP_sha256(), nullptr) == 1 &&
           length == kFileBytes - kDigestAt;
}

bool Encode(const SQ40Identity& identity, bool unfinished, CopyBytes* bytes)
{
    bytes->fill(0);
    std::memcpy(bytes->data(), kMagic.data(), kMagic.size());
    std::memcpy(bytes->data() + kNameAt, identity.name.data(), 127);
    std::memcpy(bytes->data() + kSerialAt, identity.serialNumber.data(), 127);
    PutLe32(bytes->data() + kMlaAt, identity.mlaMode);
    PutLe32(bytes->data() + kStateAt, unfinished ? 1 : 0);
    return Digest(*bytes, bytes->data() + kDigestAt);
}

// The copy held by the file at path; none when it cannot be read, is corrupt, or belongs to
// another serial number than the file's name.
std::optional<SCopy> ReadCopy(const std::filesystem::path& path)
{
    CopyBytes bytes{};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (file.gcount() != static_cast<std::streamsize>(bytes.size()) || file.peek() != EOF)
        return std::nullopt;
    std::array<uint8_t, kFileBytes - kDigestAt> digest{};
    const uint32_t state = GetLe32(bytes.data() + kStateAt);
    if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0 ||
        !Digest(bytes, digest.data()) ||
        !std::equal(digest.begin(), digest.end(), bytes.begin() + kDigestAt) ||
        bytes[kNameAt + 127] != 0 || bytes[kSerialAt + 127] != 0 || state > 1)
        return std::nullopt;
    SCopy copy;
    std::memcpy(copy.identity.name.data(), bytes.data() + kNameAt, 128);
    std::memcpy(copy.identity.serialNumber.data(), bytes.data() + kSerialAt, 128);
    copy.identity.mlaMode = GetLe32(bytes.data() + kMlaAt);
    copy.unfinished = state == 1;
    if (path.filename() != FileName(Text(copy.identity.serialNumber)))
        return std::nullopt;
    return copy;
}

// Writes bytes to path through a temporary file beside it, flushed to disk and renamed over
// path; the folder is flushed too, so that the new name survives a power loss. False with errno
// set when that fails.
bool ReplaceFile(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = true;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t moved = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = moved > 0 || (moved < 0 && errno == EINTR);
        done += moved > 0 ? static_cast<size_t>(moved) : 0;
    }
    written = written && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    if (const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> IdentityCopyFile(std::string_view serialNumber)
{
    const auto folder = CSettings::ApiDataFolder();
    if (!folder)
        return std::nullopt;
    return *folder / FileName(serialNumber);
}

bool SaveIdentityCopy(const SQ40Identity& identity, bool unfinished)
{
    const std::optional<std::filesystem::path> path = IdentityCopyFile(Text(identity.serialNumber));
    if (!path) {
        LogMessage(2, "identity copy: no user data folder\n");
        return false;
    }
    CopyBytes bytes{};
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error || !Encode(identity, unfinished, &bytes) || !ReplaceFile(*path, bytes)) {
        if (!error)
            error.assign(errno, std::generic_category());
        LogMessage(2, "identity copy: cannot write %s: %s\n", path->c_str(),
                   error.message().c_str());
        return false;
    }
    return true;
}

std::optional<SQ40Identity> UnfinishedIdentityCopy()
{
    const auto folder = CSettings::ApiDataFolder();
    std::vector<SQ40Identity> found;
    std::error_code error;
    std::filesystem::directory_iterator entry;
    if (folder)
        entry = std::filesystem::directory_iterator(*folder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(kPrefix) || !name.ends_with(kExtension))
            continue;
        if (const std::optional<SCopy> copy = ReadCopy(entry->path()); !copy)
            LogMessage(2, "identity copy: %s is corrupt or foreign, not used\n", name.c_str());
        else if (copy->unfinished)
            found.push_back(copy->identity);
    }
    if (found.size() == 1)
        return found.front();
    LogMessage(2, "identity copy: %zu copies of unfinished updates\n", found.size());
    return std::nullopt;
}

} // namespace Vt::Kelvane
