#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ViewerTypes.h"
#include "Vt/CVtImage.h"

namespace Vt::KelvaneView {

// ".bmp", ".jpg", ".png", ".j2k"; any other type writes "unknown file extension, falling back
// to .bmp" to the console and gives ".bmp".
std::string ExportExtension(EExportFileType::ID type);

// The next number for prefix + number + extension in folder: one above the largest number of
// the folder's files of that prefix and extension (console lines as it goes). Nothing when the
// folder cannot be listed or the next number would not fit in 32 bits.
std::optional<uint64_t> NextExportNumber(const std::string& folder, const std::string& prefix,
                                         const std::string& extension);

// folder + prefix + number (at least five digits) + extension.
std::string ExportFileName(const std::string& folder, const std::string& prefix, uint64_t number,
                           const std::string& extension);

// Writes image as a 24-bit bottom-up BMP; 0 written, 1 failed.
int SaveBmp(const CVtImage& image, const char* fileName);

// One export: takes the screenshot, numbers and writes the file. Returns the file written, or
// nothing; a write failure has been reported through errorBox (text "Unable to save
// screenshot at <folder>").
struct SExportJob
{
    std::string folder; // ends with "/"
    SExportSettings settings;
};
std::optional<std::string>
RunExport(const SExportJob& job, const std::function<std::unique_ptr<CVtImage>()>& takeScreenshot,
          const std::function<void(const std::string& text)>& errorBox);

} // namespace Vt::KelvaneView
