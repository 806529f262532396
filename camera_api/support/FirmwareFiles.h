#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Vt::Kelvane {

// Path buffers of the firmware routines hold this many bytes, the terminating zero included.
constexpr uint32_t kPathBufferSize = 260;

// The full path of fileName in the working directory or, failing that, in the firmware folder
// (CSettings::FirmwareFolder), in a buffer of kPathBufferSize bytes; null when it is in
// neither as a readable file or when a path would not fit (logged at level 0 with both folders).
// Sets *size to kPathBufferSize.
std::unique_ptr<char[]> FindFirmwareFile(const char* fileName, uint32_t* size);
// The same lookup in the firmware folder alone (the FPGA configurations live only there).
std::unique_ptr<char[]> FindFirmwareFolderFile(const char* fileName, uint32_t* size);

// The whole content of a regular file; *length is set to its size. Null when the file cannot be
// read (or exceeds 32-bit sizes), leaving *length untouched.
std::unique_ptr<unsigned char[]> ReadWholeFile(const char* path, uint32_t* length);

// The file's last modification in local time as "YYYY-MM-DD hh:mm" in a 17-byte buffer; a file
// whose status cannot be read counts as modified at time 0.
std::unique_ptr<char[]> FileDateText(const char* path);

// printf-style formatting into buffer, at most kPathBufferSize bytes with the terminating zero.
// False when the text did not fit (the buffer then holds the truncated text).
bool FormatPath(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The name of the last regular file of the firmware folder whose name ends in extension (for
// example ".q40", compared without regard to case). Names are ordered by their ASCII upper-case
// form, then byte by byte, so the choice does not depend on the order the folder lists them.
std::optional<std::string> LastFirmwareFileName(const char* extension);

} // namespace Vt::Kelvane
