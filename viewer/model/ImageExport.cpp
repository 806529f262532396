#include "ImageExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "ViewerConsole.h"
#include "Vt/CVtException.h"
#include "Vt/CVtString.h"
#include "Vt/FileIO/CFileStream.h"
#include "Vt/FileIO/CImage.h"

namespace Vt::KelvaneView {

namespace {

constexpr uint64_t kLargestNumber = std::numeric_limits<uint32_t>::max();
constexpr size_t kMinimumDigits = 5;
constexpr int kTemporaryAttempts = 100;

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kPixelsPerMetre = 3780; // 96 dpi

// The number a file's middle part stands for: decimal digits only, at most 32 bits.
std::optional<uint32_t> ParseNumber(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
        if (value > kLargestNumber)
            return std::nullopt;
    }
    return uint32_t(value);
}

// Little-endian fields of the two BMP headers.
class CHeaderWriter
{
public:
    void Put16(uint16_t value) { Put(value, 2); }
    void Put32(uint32_t value) { Put(value, 4); }
    const std::vector<unsigned char>& Bytes() const { return m_vBytes; }

private:
    void Put(uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_vBytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    std::vector<unsigned char> m_vBytes;
};

// A picture as a 24-bit bottom-up BMP: its 8-bit BGR copy and the two headers.
class CBmpFile
{
public:
    // False when the picture does not convert or is too large for the format.
    bool Prepare(const CVtImage& image)
    {
        // ConvertType only reads the source.
        if (!CVtImage::ConvertType(&m_xBgr, const_cast<CVtImage*>(&image), EPixelType::BGR,
                                   EDataType::UByte, true))
            return false;
        int width = 0;
        m_xBgr.GetSize(&width, &m_iHeight);
        m_uRowBytes = size_t(width) * 3;
        m_uPaddedRowBytes = (m_uRowBytes + 3) & ~size_t(3);
        const uint64_t fileSize =
            kFileHeaderSize + kInfoHeaderSize + uint64_t(m_uPaddedRowBytes) * m_iHeight;
        if (fileSize > std::numeric_limits<uint32_t>::max())
            return false;

        m_xHeader.Put16(0x4D42); // "BM"
        m_xHeader.Put32(uint32_t(fileSize));
        m_xHeader.Put16(0);
        m_xHeader.Put16(0);
        m_xHeader.Put32(kFileHeaderSize + kInfoHeaderSize);
        m_xHeader.Put32(kInfoHeaderSize);
        m_xHeader.Put32(uint32_t(width));
        m_xHeader.Put32(uint32_t(m_iHeight)); // positive: bottom-up rows
        m_xHeader.Put16(1);
        m_xHeader.Put16(24);
        m_xHeader.Put32(0); // no compression
        m_xHeader.Put32(0);
        m_xHeader.Put32(kPixelsPerMetre);
        m_xHeader.Put32(kPixelsPerMetre);
        m_xHeader.Put32(0);
        m_xHeader.Put32(0);
        return true;
    }

    // Writes the headers and the rows into file and flushes it; false when a write fails.
    bool Write(std::FILE* file) const
    {
        const std::vector<unsigned char>& header = m_xHeader.Bytes();
        bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
        std::vector<unsigned char> row(m_uPaddedRowBytes, 0);
        const auto* pixels = static_cast<const unsigned char*>(m_xBgr.GetDataPtr());
        for (int y = m_iHeight - 1; written && y >= 0; --y) {
            std::copy_n(pixels + size_t(y) * m_uRowBytes, m_uRowBytes, row.begin());
            written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
        }
        return written && std::fflush(file) == 0;
    }

private:
    CVtImage m_xBgr;
    CHeaderWriter m_xHeader;
    int m_iHeight = 0;
    size_t m_uRowBytes = 0;
    size_t m_uPaddedRowBytes = 0;
};

// Opens fileName for writing with the extra open flags, never through a symbolic link; null
// (errno set) when it cannot.
FileIO::CFilePtr OpenForWriting(const char* fileName, int flags)
{
    const int descriptor =
        ::open(fileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr)
        ::close(descriptor);
    return FileIO::CFilePtr(file);
}

// Creates a hidden file beside name in folder for writing: "." + name + "." + eight random hex
// digits, a new one where that is taken. Null (errno set) when it cannot; temporary holds its
// path.
FileIO::CFilePtr CreateTemporary(const std::string& folder, const std::string& name,
                                 std::string& temporary)
{
    std::random_device random;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", unsigned(random()));
        temporary = folder + "." + name + suffix;
        FileIO::CFilePtr file = OpenForWriting(temporary.c_str(), O_EXCL);
        if (file || errno != EEXIST)
            return file;
    }
    return nullptr;
}

// Moves the file at from to the name to in one step unless to is taken; false (errno set) when
// it cannot.
bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A kernel or file system without that kind of rename: a second name, which is as atomic,
    // then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// Closes file; false when what it held back could not be written.
bool Close(FileIO::CFilePtr file)
{
    return std::fclose(file.release()) == 0;
}

// The system's text for the last failure, or fallback when the system gave none.
std::string SystemReason(const std::string& fallback)
{
    return errno != 0 ? std::strerror(errno) : fallback;
}

// Writes image into file, which was created for fileName, in the format of type, and closes it.
// Empty when written, else why not.
std::string WriteImage(const CVtImage& image, FileIO::CFilePtr file, const std::string& fileName,
                       EExportFileType::ID type)
{
    errno = 0;
    if (type == EExportFileType::Bmp) {
        CBmpFile bmp;
        if (!bmp.Prepare(image))
            return "The picture cannot be converted to BMP.";
        if (!bmp.Write(file.get()))
            return SystemReason("The file cannot be written.");
    } else {
        try {
            FileIO::CImage writer;
            writer.Write(image, CVtString(fileName.c_str()), file.get());
        } catch (const CVtException& e) {
            return SystemReason(e.GetMessage());
        } catch (const std::exception& e) {
            // What passes through the writer unchanged (allocation failures).
            return e.what();
        }
    }
    errno = 0;
    return Close(std::move(file)) ? std::string() : SystemReason("The file cannot be written.");
}

// Writes image under fileName (folder + name), which must be free, in the format of type: into
// a hidden temporary beside it that takes the name once complete, so the name never shows a
// partial file. Empty when written, else why not; the temporary is gone either way.
std::string WriteNewFile(const CVtImage& image, const std::string& folder, const std::string& name,
                         EExportFileType::ID type)
{
    std::string temporary;
    FileIO::CFilePtr file = CreateTemporary(folder, name, temporary);
    if (!file)
        return SystemReason("The file cannot be created.");
    const std::string fileName = folder + name;
    std::string reason = WriteImage(image, std::move(file), fileName, type);
    if (reason.empty() && !RenameNoReplace(temporary, fileName))
        reason = SystemReason("The file cannot be named.");
    if (!reason.empty())
        ::unlink(temporary.c_str());
    return reason;
}

} // namespace

std::string ExportExtension(EExportFileType::ID type)
{
    switch (type) {
    case EExportFileType::Bmp:
        return ".bmp";
    case EExportFileType::Jpg:
        return ".jpg";
    case EExportFileType::Png:
        return ".png";
    case EExportFileType::J2k:
        return ".j2k";
    }
    Console::Write("unknown file extension, falling back to .bmp\n");
    return ".bmp";
}

std::optional<uint64_t> NextExportNumber(const std::string& folder, const std::string& prefix,
                                         const std::string& extension, std::error_code& error)
{
    namespace fs = std::filesystem;
    fs::directory_iterator entry(fs::path(folder), error);
    if (error)
        return std::nullopt;
    uint64_t largest = 0;
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
        // The name alone: the folder path may contain the prefix or the extension too.
        const std::string name = entry->path().filename().string();
        if (name.size() < prefix.size() + extension.size() || !name.starts_with(prefix) ||
            !name.ends_with(extension))
            continue;
        const std::optional<uint32_t> number = ParseNumber(std::string_view(name).substr(
            prefix.size(), name.size() - prefix.size() - extension.size()));
        if (!number) {
            Console::Write("unable to convert file name\n");
            continue;
        }
        largest = std::max<uint64_t>(largest, *number);
    }
    if (error) // the listing broke off (the iterator is at its end then)
        return std::nullopt;
    Console::Write("largest file number = " + std::to_string(largest) + "\n");
    return largest + 1;
}

std::string ExportFileName(const std::string& folder, const std::string& prefix, uint64_t number,
                           const std::string& extension)
{
    std::string digits = std::to_string(number);
    if (digits.size() < kMinimumDigits)
        digits.insert(0, kMinimumDigits - digits.size(), '0');
    return folder + prefix + digits + extension;
}

const char* ExportPrefixProblem(const std::string& prefix)
{
    if (prefix.find('/') != std::string::npos)
        return "The file prefix must not contain \"/\": images are saved in the capture folder.";
    if (prefix.starts_with('.'))
        return "The file prefix must not start with \".\": the images would be hidden files.";
    return nullptr;
}

int SaveBmp(const CVtImage& image, const char* fileName)
{
    CBmpFile bmp;
    if (fileName == nullptr || !bmp.Prepare(image))
        return 1;
    FileIO::CFilePtr file = OpenForWriting(fileName, O_TRUNC);
    if (!file || !bmp.Write(file.get()))
        return 1;
    return Close(std::move(file)) ? 0 : 1;
}

std::optional<std::string>
RunExport(const SExportJob& job, const std::function<std::unique_ptr<CVtImage>()>& takeScreenshot,
          const std::function<void(const std::string& text)>& errorBox)
{
    Console::Write("Request Screenshot\n");
    const std::unique_ptr<CVtImage> image = takeScreenshot();
    if (!image) {
        Console::Write("Error getting Screenshot Image: timeout\n");
        return std::nullopt;
    }
    if (!image->IsValid()) {
        Console::Write("Error getting Screenshot image, null data received\n");
        return std::nullopt;
    }
    Console::Write("Screenshot received\n");

    const std::string box = "Unable to save screenshot at " + job.folder + "\n";
    const std::string extension = ExportExtension(job.settings.type);
    std::error_code listing;
    const std::optional<uint64_t> number =
        NextExportNumber(job.folder, job.settings.prefix, extension, listing);
    if (!number) {
        errorBox(box + listing.message());
        return std::nullopt;
    }
    const std::string name = ExportFileName("", job.settings.prefix, *number, extension);

    Console::Write("Start writing Image\n");
    // A number beyond 32 bits would not be counted by the next export, which would then write
    // the same name again: refuse it.
    std::string reason;
    if (const char* problem = ExportPrefixProblem(job.settings.prefix))
        reason = problem;
    else if (*number > kLargestNumber)
        reason = "The file numbers of this prefix are used up.";
    else
        reason = WriteNewFile(*image, job.folder, name, job.settings.type);
    if (reason.empty()) {
        Console::Write("done!\n");
        return job.folder + name;
    }
    Console::Write("failed!\n");
    Console::Write("Unable to write " + job.folder + name + "\n");
    errorBox(box + reason);
    return std::nullopt;
}

} // namespace Vt::KelvaneView
