/*
 * Locates, reads and formats firmware files. The two Find functions pass their folders to
 * FindInFolders, which returns the first readable candidate in a kPathBufferSize-byte buffer and
 * logs every folder it searched when none qualifies. ReadWholeFile loads a regular file into a
 * byte array, and FileDateText renders its modification time. FormatPath formats text into a
 * buffer the caller supplies, and LastFirmwareFileName picks one firmware-folder file by its
 * extension.
 */
#include "FirmwareFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "CLogWriter.h"
#include "CSettings.h"

namespace Vt::Kelvane {

namespace {

namespace fs = std::filesystem;

struct SFileCloser
{
    // Acting as the unique_ptr deleter, this closes every opened FILE on each return path.
    // unique_ptr never calls it for a null pointer.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, SFileCloser>;

bool IsReadableFile(const fs::path& path)
{
    std::error_code error;
    // The file is opened only to prove it can be read and is closed at once. The "e" mode flag
    // asks for close-on-exec.
    return fs::is_regular_file(path, error) && FilePtr(std::fopen(path.c_str(), "re")) != nullptr;
}

// The path in a new path buffer; null when it does not fit.
std::unique_ptr<char[]> ToPathBuffer(const fs::path& path)
{
    const std::string& text = path.native();
    // A path of 259 bytes still fits with its terminating zero, but one of 260 bytes does not.
    if (text.size() >= kPathBufferSize)
        return nullptr;
    // make_unique value-initialises the array, so the bytes after the copied text are zero and
    // terminate it.
    auto buffer = std::make_unique<char[]>(kPathBufferSize);
    std::copy(text.begin(), text.end(), buffer.get());
    return buffer;
}

// A folder a firmware file is looked for in, with the words that name it in the log; an unknown
// folder (empty) is named but not searched.
struct SSearchedFolder
{
    const char* label;
    std::optional<fs::path> path;
};

// fileName in the first folder that holds it as a readable file; null, logged at level 0 with
// every folder searched, when none does.
std::unique_ptr<char[]> FindInFolders(const char* fileName,
                                      std::initializer_list<SSearchedFolder> folders)
{
    std::string searched;
    for (const SSearchedFolder& folder : folders) {
        if (folder.path) {
            const fs::path candidate = *folder.path / fileName;
            // A candidate too long for the buffer is skipped like an unreadable one, and the
            // search moves on to the next folder.
            if (auto buffer = ToPathBuffer(candidate);
                buffer != nullptr && IsReadableFile(candidate))
                return buffer;
        }
        // With folders /w and /f, the log reads "the working directory /w, then /f". A folder
        // whose path is unknown appears as "(unknown)".
        searched += (searched.empty() ? "" : ", then ") + std::string(folder.label) +
                    (folder.path ? folder.path->string() : "(unknown)");
    }
    LogMessage(0, "firmware file %s not found; searched %s\n", fileName, searched.c_str());
    return nullptr;
}

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

} // namespace

std::unique_ptr<char[]> FindFirmwareFile(const char* fileName, uint32_t* size)
{
    *size = kPathBufferSize;
    std::error_code error;
    // If the working directory cannot be read, it is logged as unknown and only the firmware
    // folder is searched.
    const fs::path workingDirectory = fs::current_path(error);
    return FindInFolders(fileName, {{"the working directory ",
                                     error ? std::nullopt : std::optional(workingDirectory)},
                                    {"", CSettings::FirmwareFolder()}});
}

std::unique_ptr<char[]> FindFirmwareFolderFile(const char* fileName, uint32_t* size)
{
    *size = kPathBufferSize;
    return FindInFolders(fileName, {{"", CSettings::FirmwareFolder()}});
}

std::unique_ptr<unsigned char[]> ReadWholeFile(const char* path, uint32_t* length)
{
    LogMessage(2, "bin file to open:\n%s\n\n", path);
    std::error_code error;
    const bool regular = fs::is_regular_file(path, error);
    const FilePtr file(regular ? std::fopen(path, "rbe") : nullptr);
    // file_size runs only once the file has opened. If it fails, error is set and the file counts
    // as not found.
    const uintmax_t size = file != nullptr ? fs::file_size(path, error) : 0;
    if (file == nullptr || error || size > std::numeric_limits<uint32_t>::max()) {
        LogMessage(2, "file not found\n");
        return nullptr;
    }
    // An empty file gives a zero-length array and sets *length to 0; it does not return null.
    auto content = std::make_unique<unsigned char[]>(size);
    LogMessage(2, "read bin file: %u byte\n", static_cast<unsigned>(size));
    // A short read returns null and leaves *length unchanged.
    if (std::fread(content.get(), 1, size, file.get()) != size) {
        LogMessage(2, "file read failed\n");
        return nullptr;
    }
    *length = static_cast<uint32_t>(size);
    return content;
}

std::unique_ptr<char[]> FileDateText(const char* path)
{
    struct stat status
    {
    };
    // If stat fails, the time is 0, the epoch, and it is rendered in local time.
    const std::time_t modified = ::stat(path, &status) == 0 ? status.st_mtime : 0;
    std::tm local{};
    localtime_r(&modified, &local);
    // The 17 bytes hold the 16 characters of "YYYY-MM-DD hh:mm" plus the terminating zero.
    auto text = std::make_unique<char[]>(17);
    std::strftime(text.get(), 17, "%Y-%m-%d %H:%M", &local);
    return text;
}

bool FormatPath(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had. A result of 260 or more means the
    // text was truncated, and a negative result means formatting failed.
    const int length = std::vsnprintf(buffer, kPathBufferSize, format, args);
    va_end(args);
    return length >= 0 && static_cast<uint32_t>(length) < kPathBufferSize;
}

std::optional<std::string> LastFirmwareFileName(const char* extension)
{
    const std::string suffix = UpperAscii(extension);
    std::vector<std::string> names;
    std::error_code error;
    // If the folder cannot be opened, no names are found. If listing fails partway, the loop stops
    // and keeps the names found so far.
    for (fs::directory_iterator it(CSettings::FirmwareFolder(), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code typeError;
        // The type check has its own error code, so an entry whose type cannot be read is skipped
        // without ending the listing.
        if (name.size() >= suffix.size() && UpperAscii(name).ends_with(suffix) &&
            it->is_regular_file(typeError))
            names.push_back(std::move(name));
    }
    if (names.empty())
        return std::nullopt;
    // max_element with this less-than picks the greatest name. For example, "b.q40" beats "A.Q40"
    // because B comes after A. Between "A.q40" and "a.q40", the byte comparison picks "a.q40",
    // since lower case sorts after upper case in ASCII.
    return *std::max_element(names.begin(), names.end(), [](const auto& a, const auto& b) {
        const std::string upperA = UpperAscii(a), upperB = UpperAscii(b);
        return upperA != upperB ? upperA < upperB : a < b;
    });
}

} // namespace Vt::Kelvane
