/*
 * Reads two Base64 lines, the public key and then the private key, and decodes each into the given
 * IMemory through CBase64. The path overload only opens the stream and hands it to the stream
 * overload.
 */
#include "FirmwareKeys.h"

#include <fstream>
#include <string>

#include "CBase64.h"
#include "Vt/CVtString.h"

namespace Vt::Kelvane {

bool ReadFirmwareKeys(const std::filesystem::path& file, Interop::Runtime30::IMemory* publicKey,
                      Interop::Runtime30::IMemory* privateKey)
{
    std::ifstream stream(file);
    return ReadFirmwareKeys(stream, publicKey, privateKey);
}

bool ReadFirmwareKeys(std::istream& text, Interop::Runtime30::IMemory* publicKey,
                      Interop::Runtime30::IMemory* privateKey)
{
    std::string publicText, privateText;
    // A stream that failed to open fails the first getline. A missing second line fails before
    // anything is decoded.
    if (!std::getline(text, publicText) || !std::getline(text, privateText))
        return false;
    Codec::CBase64 base64;
    const CVtString publicBase64(publicText.c_str()), privateBase64(privateText.c_str());
    base64.Decode(publicKey, &publicBase64);
    base64.Decode(privateKey, &privateBase64);
    // Success depends only on both outputs being non-empty after decoding.
    return publicKey->Length() > 0 && privateKey->Length() > 0;
}

} // namespace Vt::Kelvane
