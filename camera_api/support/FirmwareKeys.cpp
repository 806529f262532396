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
    std::string publicText, privateText;
    if (!std::getline(stream, publicText) || !std::getline(stream, privateText))
        return false;
    Codec::CBase64 base64;
    const CVtString publicBase64(publicText.c_str()), privateBase64(privateText.c_str());
    base64.Decode(publicKey, &publicBase64);
    base64.Decode(privateKey, &privateBase64);
    return publicKey->Length() > 0 && privateKey->Length() > 0;
}

} // namespace Vt::Kelvane
