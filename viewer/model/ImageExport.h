#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "ViewerTypes.h"
#include "Vt/CVtImage.h"

namespace Vt::KelvaneView {

// ".bmp", ".jpg", ".png", ".j2k"; any other type writes "unknown file extension, falling back
// to .bmp" to the console and gives ".bmp".
std::string ExportExtension(EExportFileType::ID type);

// The next number for prefix + number + extension in folder: one above the largest number of
// the folder's entries named prefix + decimal digits + extension (matched by the name alone,
// case-sensitively; prefix characters are literal). A name whose digits are missing, not all
// decimal or beyond 32 bits writes "unable to convert file name" and is skipped; then
// "largest file number = N". Nothing (and no console line) when the folder cannot be listed;
// error then holds the system's reason. Hidden files (the export's temporaries) never match, as
// a prefix does not start with ".".
// The result exceeds 32 bits (4294967296) when the largest is 4294967295; the export refuses it.
std::optional<uint64_t> NextExportNumber(const std::string& folder, const std::string& prefix,
                                         const std::string& extension, std::error_code& error);

// folder + prefix + number (at least five digits) + extension.
std::string ExportFileName(const std::string& folder, const std::string& prefix, uint64_t number,
                           const std::string& extension);

// What is wrong with a file-name prefix, or null when it is fine: it names visible files in the
// capture folder itself, so it holds no "/" and does not start with ".".
const char* ExportPrefixProblem(const std::string& prefix);

// Writes image as a 24-bit bottom-up BMP (8-bit BGR), replacing an existing file but never
// writing through a symbolic link; 0 written, 1 failed. An image that does not convert (an empty
// one) writes nothing and gives 1.
int SaveBmp(const CVtImage& image, const char* fileName);

// One export: takes the screenshot, numbers and writes the file, with its console lines.
// Returns the file written, or nothing. The file is written into a hidden temporary beside it,
// created new and written through what created it, which takes the file's name once complete
// and only while that name is free (an existing file or link is never replaced nor followed):
// the name never shows a partial file, and a viewer killed meanwhile leaves only the hidden one.
// A folder that cannot be listed, a name that is taken, a prefix that is not allowed, a number
// beyond 32 bits or a failed write removes the temporary and is reported through errorBox (text
// "Unable to save screenshot at <folder>", a line break and the reason, the system's where it
// gave one). No screenshot ends it without a box.
struct SExportJob
{
    std::string folder; // ends with "/"
    SExportSettings settings;
};
std::optional<std::string>
RunExport(const SExportJob& job, const std::function<std::unique_ptr<CVtImage>()>& takeScreenshot,
          const std::function<void(const std::string& text)>& errorBox);

} // namespace Vt::KelvaneView
