#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "CKelvaneFirmwareImage.h"

namespace Vt::Kelvane {

// Copies of Q40 identities in the camera API's data folder (CSettings::ApiDataFolder), one file
// per serial number: "Q40_<serial number>.identity", each byte other than an ASCII letter, digit,
// '.', '_' or '-' written as %XX. The firmware update saves the camera's identity, marked
// unfinished, before it erases the flash and marks it finished once the new image is verified,
// so that a camera whose flash lost its identity to an interrupted update gets it back.

// The file of the copy of serialNumber; none without a data folder.
std::optional<std::filesystem::path> IdentityCopyFile(std::string_view serialNumber);

// Replaces the copy of identity's serial number: a temporary file beside it, flushed to disk and
// renamed over it. False (logged) when that fails.
bool SaveIdentityCopy(const SQ40Identity& identity, bool unfinished);

// The identity of the only valid copy marked unfinished; none (logged) when there is no such copy
// or more than one. A corrupt copy, or one whose serial number is not its file's, is not used.
std::optional<SQ40Identity> UnfinishedIdentityCopy();

} // namespace Vt::Kelvane
