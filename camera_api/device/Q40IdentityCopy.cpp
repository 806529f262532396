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
// (u32: 1 unfinished, 0 finished), the camera's place: machine (64 bytes) and device path (256),
// each zero-terminated, then the SHA-256 digest of everything before it. Older copies
// ("VtQ40Id1") have no place; they are still read.
struct SLayout
{
    std::string_view magic;
    size_t machineBytes;
    size_t deviceBytes;
};
constexpr SLayout kLayouts[] = {{"VtQ40Id2", 64, 256}, {"VtQ40Id1", 0, 0}}; // the first is written
constexpr size_t kMagicBytes = 8;
constexpr size_t kNameAt = kMagicBytes;
constexpr size_t kSerialAt = kNameAt + 128;
constexpr size_t kMlaAt = kSerialAt + 128;
constexpr size_t kStateAt = kMlaAt + 4;
constexpr size_t kPlaceAt = kStateAt + 4;
constexpr size_t kDigestBytes = 32;
constexpr size_t kLongestName = 64; // of the serial number's part of the file name
constexpr std::string_view kPrefix = "Q40_";
constexpr std::string_view kExtension = ".identity";

constexpr size_t DigestAt(const SLayout& layout)
{
    return kPlaceAt + layout.machineBytes + layout.deviceBytes;
}

struct SCopy
{
    SQ40Identity identity;
    bool unfinished = false;
    SCameraPlace place; // empty in older copies
};

std::string_view Text(std::span<const char> field)
{
    return {field.data(), strnlen(field.data(), field.size())};
}

// What a copy keeps of a place: as much as its fields hold.
SCameraPlace Recorded(const SCameraPlace& place)
{
    return {place.machine.substr(0, kLayouts[0].machineBytes - 1),
            place.devicePath.substr(0, kLayouts[0].deviceBytes - 1)};
}

bool Sha256(std::span<const uint8_t> bytes, uint8_t* digest)
{
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) == 1 &&
           length == kDigestBytes;
}

std::string FileName(std::string_view serialNumber)
{
    std::string name;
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
    if (name.size() > kLongestName) {
        std::array<uint8_t, kDigestBytes> digest{};
        Sha256({reinterpret_cast<const uint8_t*>(serialNumber.data()), serialNumber.size()},
               digest.data());
        name.resize(kLongestName - 17);
        name += '~';
        for (size_t i = 0; i < 8; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", unsigned{digest[i]});
            name += hex;
        }
    }
    return std::string(kPrefix) + name + std::string(kExtension);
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

std::optional<std::vector<uint8_t>> Encode(const SQ40Identity& identity,
                                           const SCameraPlace& place, bool unfinished)
{
    const SLayout& layout = kLayouts[0];
    std::vector<uint8_t> bytes(DigestAt(layout) + kDigestBytes, 0);
    std::memcpy(bytes.data(), layout.magic.data(), kMagicBytes);
    std::memcpy(bytes.data() + kNameAt, identity.name.data(), 127);
    std::memcpy(bytes.data() + kSerialAt, identity.serialNumber.data(), 127);
    PutLe32(bytes.data() + kMlaAt, identity.mlaMode);
    PutLe32(bytes.data() + kStateAt, unfinished ? 1 : 0);
    const SCameraPlace recorded = Recorded(place);
    std::memcpy(bytes.data() + kPlaceAt, recorded.machine.data(), recorded.machine.size());
    std::memcpy(bytes.data() + kPlaceAt + layout.machineBytes, recorded.devicePath.data(),
                recorded.devicePath.size());
    if (!Sha256({bytes.data(), DigestAt(layout)}, bytes.data() + DigestAt(layout)))
        return std::nullopt;
    return bytes;
}

// The copy held by the file at path; none when it cannot be read, is corrupt, holds no text
// where text belongs, or belongs to another serial number than the file's name.
std::optional<SCopy> ReadCopy(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes(DigestAt(kLayouts[0]) + kDigestBytes + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    const auto layout = std::ranges::find_if(kLayouts, [&](const SLayout& candidate) {
        return bytes.size() == DigestAt(candidate) + kDigestBytes &&
               std::equal(candidate.magic.begin(), candidate.magic.end(), bytes.begin());
    });
    if (layout == std::end(kLayouts))
        return std::nullopt;
    const size_t digestAt = DigestAt(*layout);
    std::array<uint8_t, kDigestBytes> digest{};
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    const std::span<const char> machine(chars + kPlaceAt, layout->machineBytes);
    const std::span<const char> device(machine.data() + machine.size(), layout->deviceBytes);
    const auto terminated = [](std::span<const char> field) {
        return field.empty() || field.back() == '\0';
    };
    const uint32_t state = GetLe32(bytes.data() + kStateAt);
    if (!Sha256({bytes.data(), digestAt}, digest.data()) ||
        !std::equal(digest.begin(), digest.end(), bytes.begin() + digestAt) ||
        !IsText({chars + kNameAt, 128}) || !IsText({chars + kSerialAt, 128}) || state > 1 ||
        !terminated(machine) || !terminated(device))
        return std::nullopt;
    SCopy copy;
    std::memcpy(copy.identity.name.data(), chars + kNameAt, 128);
    std::memcpy(copy.identity.serialNumber.data(), chars + kSerialAt, 128);
    copy.identity.mlaMode = GetLe32(bytes.data() + kMlaAt);
    copy.unfinished = state == 1;
    copy.place = {std::string(Text(machine)), std::string(Text(device))};
    if (path.filename() != FileName(Text(copy.identity.serialNumber)))
        return std::nullopt;
    return copy;
}

// True when the flash's remnant of name and serial number may have been written from copy:
// each byte holds every 1 bit of copy's. Programming only clears bits and erasing only sets
// them, so a byte that was written, erased, or cut off while it was either holds them.
bool MayStemFrom(const SQ40Identity& remnant, const SQ40Identity& copy)
{
    const auto holds = [](const std::array<char, 128>& shown, const std::array<char, 128>& field) {
        for (size_t i = 0; i < shown.size(); ++i)
            if ((shown[i] & field[i]) != field[i])
                return false;
        return true;
    };
    return holds(remnant.name, copy.name) && holds(remnant.serialNumber, copy.serialNumber);
}

// True when copy was taken from the camera at here, a place as copies record it.
bool TakenAt(const SCopy& copy, const SCameraPlace& here)
{
    return copy.place.machine == here.machine && copy.place.devicePath == here.devicePath;
}

struct SFound
{
    std::string file;
    SCopy copy;
};

// The copies of unfinished updates in folder; those that cannot be used are logged.
std::vector<SFound> UnfinishedCopies(const std::optional<std::filesystem::path>& folder)
{
    std::vector<SFound> unfinished;
    std::error_code error;
    std::filesystem::directory_iterator entry;
    if (folder)
        entry = std::filesystem::directory_iterator(*folder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(kPrefix) || !name.ends_with(kExtension))
            continue;
        if (std::optional<SCopy> copy = ReadCopy(entry->path()); !copy)
            LogMessage(2, "identity copy: %s is corrupt or foreign, not used\n", name.c_str());
        else if (copy->unfinished)
            unfinished.push_back({name, std::move(*copy)});
    }
    return unfinished;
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

SCameraPlace CameraPlace(std::string_view devicePath)
{
    std::string machine;
    std::getline(std::ifstream("/etc/machine-id"), machine);
    if (machine.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            machine = host;
    }
    return {std::move(machine), std::string(devicePath)};
}

bool SaveIdentityCopy(const SQ40Identity& identity, const SCameraPlace& place, bool unfinished)
{
    const std::optional<std::filesystem::path> path = IdentityCopyFile(Text(identity.serialNumber));
    if (!path) {
        LogMessage(2, "identity copy: no user data folder\n");
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    const std::optional<std::vector<uint8_t>> bytes =
        error ? std::nullopt : Encode(identity, place, unfinished);
    if (!bytes || !ReplaceFile(*path, *bytes)) {
        if (!error)
            error.assign(errno, std::generic_category());
        LogMessage(2, "identity copy: cannot write %s: %s\n", path->c_str(),
                   error.message().c_str());
        return false;
    }
    return true;
}

SUnfinishedCopies UnfinishedCopiesBeside(const SQ40Identity& identity, const SCameraPlace& place)
{
    const auto folder = CSettings::ApiDataFolder();
    const SCameraPlace here = Recorded(place);
    SUnfinishedCopies copies;
    for (const SFound& found : UnfinishedCopies(folder)) {
        const SQ40Identity& copy = found.copy.identity;
        if (copy.name == identity.name && copy.serialNumber == identity.serialNumber) {
            copies.same = copy;
            continue;
        }
        if (MayStemFrom(identity, copy))
            copies.fitting.push_back(*folder / found.file);
        if (TakenAt(found.copy, here))
            copies.takenHere.push_back(*folder / found.file);
    }
    return copies;
}

std::optional<SQ40Identity> MatchIdentityCopy(const SCameraPlace& place,
                                              const SQ40Identity& remnant)
{
    const auto folder = CSettings::ApiDataFolder();
    const std::vector<SFound> unfinished = UnfinishedCopies(folder);
    const SCameraPlace here = Recorded(place);
    const auto fits = [&](const SFound& found) {
        return MayStemFrom(remnant, found.copy.identity);
    };
    const auto fromHere = [&](const SFound& found) {
        return fits(found) && TakenAt(found.copy, here);
    };
    const auto only = [&](const auto& matches) -> const SFound* {
        const auto found = std::ranges::find_if(unfinished, matches);
        return std::ranges::count_if(unfinished, matches) == 1 ? &*found : nullptr;
    };
    // The one copy from this camera; else the one copy that fits the flash, when the flash shows
    // the start of its serial number or the copy was brought from another machine.
    const SFound* match = only(fromHere);
    if (match == nullptr && std::ranges::none_of(unfinished, fromHere)) {
        match = only(fits);
        const bool serialShows = remnant.serialNumber[0] != '\xFF';
        if (match != nullptr && !serialShows &&
            (match->copy.place.machine.empty() || match->copy.place.machine == here.machine))
            match = nullptr;
    }
    if (match != nullptr) {
        LogMessage(2, "identity copy: %s matches the camera at %s\n", match->file.c_str(),
                   here.devicePath.c_str());
        return match->copy.identity;
    }
    LogMessage(0,
               "identity copy: no single copy of an unfinished update in %s matches the camera "
               "at %s; a copy matches the camera it was taken from (on this machine, at the same "
               "USB port), else the start of the serial number the flash still shows, or it is "
               "the only unfinished copy and was brought from another machine\n",
               folder ? folder->c_str() : "(no user data folder)", here.devicePath.c_str());
    for (const SFound& found : unfinished)
        LogMessage(0, "identity copy: %s (serial number %s) was taken from the camera at %s%s\n",
                   found.file.c_str(), found.copy.identity.serialNumber.data(),
                   found.copy.place.devicePath.empty() ? "(not recorded)"
                                                       : found.copy.place.devicePath.c_str(),
                   found.copy.place.machine.empty() || found.copy.place.machine == here.machine
                       ? ""
                       : " on another machine");
    return std::nullopt;
}

} // namespace Vt::Kelvane
