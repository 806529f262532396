#pragma once

#include <filesystem>
#include <istream>

#include "Vt/Interop/Runtime30/IMemory.h"

namespace Vt::Kelvane {

// Reads the firmware key file: the public-key blob in Base64 on its first line, the private-key
// blob on its second. False when the file cannot be read or a line decodes to nothing.
bool ReadFirmwareKeys(const std::filesystem::path& file, Interop::Runtime30::IMemory* publicKey,
                      Interop::Runtime30::IMemory* privateKey);
// The same from the key file's text.
bool ReadFirmwareKeys(std::istream& text, Interop::Runtime30::IMemory* publicKey,
                      Interop::Runtime30::IMemory* privateKey);

} // namespace Vt::Kelvane
