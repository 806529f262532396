#include "ImageExport.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include "ViewerConsole.h"
#include "Vt/CVtException.h"
#include "Vt/CVtString.h"
#include "Vt/FileIO/CImage.h"

namespace Vt::KelvaneView {

namespace {

constexpr uint64_t kLargestNumber = std::numeric_limits<uint32_t>::max();
constexpr size_t kMinimumDigits = 5;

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

// Creates fileName only when no entry of that name exists; false when it does or cannot be
// created.
bool CreateNewFile(const std::string& fileName)
{
    std::FILE* file = std::fopen(fileName.c_str(), "wx");
    if (file == nullptr)
        return false;
    return std::fclose(file) == 0;
}

// Writes image into the (already created) fileName in the format of type.
bool WriteImage(const CVtImage& image, const std::string& fileName, EExportFileType::ID type)
{
    if (type == EExportFileType::Bmp)
        return SaveBmp(image, fileName.c_str()) == 0;
    try {
        FileIO::CImage writer;
        writer.Write(image, CVtString(fileName.c_str()));
        return true;
    } catch (const CVtException&) {
        return false;
    } catch (const std::exception&) {
        // What passes through the writer unchanged (allocation failures).
        return false;
    }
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
                                         const std::string& extension)
{
    namespace fs = std::filesystem;
    std::error_code error;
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

int SaveBmp(const CVtImage& image, const char* fileName)
{
    if (fileName == nullptr)
        return 1;
    // ConvertType only reads the source.
    CVtImage bgr;
    if (!CVtImage::ConvertType(&bgr, const_cast<CVtImage*>(&image), EPixelType::BGR,
                               EDataType::UByte, true))
        return 1;
    int width = 0;
    int height = 0;
    bgr.GetSize(&width, &height);
    const size_t rowBytes = size_t(width) * 3;
    const size_t paddedRowBytes = (rowBytes + 3) & ~size_t(3);
    const uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + uint64_t(paddedRowBytes) * height;
    if (fileSize > std::numeric_limits<uint32_t>::max())
        return 1;

    CHeaderWriter header;
    header.Put16(0x4D42); // "BM"
    header.Put32(uint32_t(fileSize));
    header.Put16(0);
    header.Put16(0);
    header.Put32(kFileHeaderSize + kInfoHeaderSize);
    header.Put32(kInfoHeaderSize);
    header.Put32(uint32_t(width));
    header.Put32(uint32_t(height)); // positive: bottom-up rows
    header.Put16(1);
    header.Put16(24);
    header.Put32(0); // no compression
    header.Put32(0);
    header.Put32(kPixelsPerMetre);
    header.Put32(kPixelsPerMetre);
    header.Put32(0);
    header.Put32(0);

    std::FILE* file = std::fopen(fileName, "wb");
    if (file == nullptr)
        return 1;
    bool written =
        std::fwrite(header.Bytes().data(), 1, header.Bytes().size(), file) == header.Bytes().size();
    std::vector<unsigned char> row(paddedRowBytes, 0);
    const auto* pixels = static_cast<const unsigned char*>(bgr.GetDataPtr());
    for (int y = height - 1; written && y >= 0; --y) {
        std::copy_n(pixels + size_t(y) * rowBytes, rowBytes, row.begin());
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : 1;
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

    const std::string extension = ExportExtension(job.settings.type);
    const std::optional<uint64_t> number =
        NextExportNumber(job.folder, job.settings.prefix, extension);
    if (!number)
        return std::nullopt; // the folder cannot be listed: nothing to report
    const std::string fileName =
        ExportFileName(job.folder, job.settings.prefix, *number, extension);

    Console::Write("Start writing Image\n");
    // A number beyond 32 bits would not be counted by the next export, which would then write
    // the same name again: refuse it.
    const bool created = *number <= kLargestNumber && CreateNewFile(fileName);
    if (created && WriteImage(*image, fileName, job.settings.type)) {
        Console::Write("done!\n");
        return fileName;
    }
    if (created) {
        std::error_code ignored;
        std::filesystem::remove(fileName, ignored);
    }
    Console::Write("failed!\n");
    Console::Write("Unable to write " + fileName + "\n");
    errorBox("Unable to save screenshot at " + job.folder);
    return std::nullopt;
}

} // namespace Vt::KelvaneView
