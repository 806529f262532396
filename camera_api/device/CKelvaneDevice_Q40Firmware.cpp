// The Q40's firmware update: the newest "*.q40" file of the firmware folder, checked whole before
// the flash is erased, then written and read back.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "CKelvaneDevice_Q40.h"
#include "CKelvaneFirmwareImage.h"
#include "CLogWriter.h"
#include "CSettings.h"
#include "CVtCrypt.h"
#include "FirmwareFiles.h"
#include "FirmwareKeys.h"
#include "STimingPolicy.h"
#include "Vt/CVtArrayUChar.h"

namespace Vt::Kelvane {

namespace {

constexpr uint8_t kRequestFlash = 0x33;
constexpr uint8_t kRequestErase = 0x34;
constexpr uint16_t kEraseCommand = 1;
constexpr uint16_t kEraseSectors = 7;
constexpr uint32_t kFlashChunk = 256;

using Image = CKelvaneFirmwareImage;

bool Refuse(const char* reason)
{
    LogMessage(2, "firmware update: %s\n", reason);
    return false;
}

// Runs body; an exception out of it is logged and gives false.
template <class Body> bool WithoutExceptions(Body&& body)
{
    try {
        return body();
    } catch (const Interop::Runtime30::CIException& e) {
        LogMessage(2, "firmware update: %s\n", e.GetFullText());
    } catch (const std::exception& e) {
        LogMessage(2, "firmware update: %s\n", e.what());
    }
    return false;
}

struct SFirmwareFile
{
    std::string name;
    SFirmwareFileName parsed;
};

// The last-named "*.q40" file of the firmware folder; none (logged) when there is none or its
// name carries no version.
std::optional<SFirmwareFile> NewestFirmwareFile()
{
    std::optional<std::string> name = LastFirmwareFileName(".q40");
    if (!name) {
        Refuse("no firmware file");
        return std::nullopt;
    }
    const std::optional<SFirmwareFileName> parsed = ParseFirmwareFileName(*name);
    if (!parsed) {
        LogMessage(2, "firmware update: malformed file name %s\n", name->c_str());
        return std::nullopt;
    }
    return SFirmwareFile{std::move(*name), *parsed};
}

// The plaintext of an encrypted firmware file, under the key pair of the key file.
std::optional<std::vector<uint8_t>> Decrypt(const unsigned char* data, uint32_t length)
{
    CVtArrayUChar publicKey, privateKey;
    if (!ReadFirmwareKeys(CSettings::FirmwareKeyFile(), &publicKey, &privateKey)) {
        Refuse("the firmware key file cannot be read");
        return std::nullopt;
    }
    CVtCrypt crypt;
    crypt.ImportPublicKey(publicKey);
    crypt.ImportPrivateKey(std::move(privateKey));
    CVtArrayUChar source, plaintext;
    source.New(length);
    if (length > 0)
        std::memcpy(source.GetDataPtr(), data, length);
    crypt.Decrypt(&plaintext, &source);
    const auto* bytes = static_cast<const uint8_t*>(plaintext.GetDataPtr());
    if (plaintext.Length() == 0)
        return std::vector<uint8_t>{};
    return std::vector<uint8_t>(bytes, bytes + plaintext.Length());
}

// The image a firmware file holds: its content, decrypted when the file is encrypted. None
// (logged) when the file cannot be read; a failed decryption throws.
std::optional<std::vector<uint8_t>> ReadImageBytes(const SFirmwareFile& file)
{
    const std::string path = (CSettings::FirmwareFolder() / file.name).string();
    uint32_t length = 0;
    const std::unique_ptr<unsigned char[]> content = ReadWholeFile(path.c_str(), &length);
    if (content == nullptr) {
        Refuse("the firmware file cannot be read");
        return std::nullopt;
    }
    if (file.parsed.encrypted)
        return Decrypt(content.get(), length);
    return std::vector<uint8_t>(content.get(), content.get() + length);
}

} // namespace

bool CKelvaneDevice_Q40::_TransferFlash(bool write, uint32_t address, std::span<uint8_t> bytes)
{
    const auto timeout = static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count());
    for (size_t done = 0; done < bytes.size(); done += kFlashChunk) {
        const auto at = static_cast<uint32_t>(address + done);
        const auto length =
            static_cast<uint32_t>(std::min<size_t>(kFlashChunk, bytes.size() - done));
        if (!ControlTransfer(write ? 0x40 : 0xC0, kRequestFlash, static_cast<uint16_t>(at & 0xFFFF),
                             static_cast<uint16_t>(at >> 16), length, bytes.data() + done, timeout))
            return false;
    }
    return true;
}

bool CKelvaneDevice_Q40::_EraseFlash()
{
    const auto timeout = static_cast<uint32_t>(GetTimingPolicy().controlTransfer.count());
    for (uint16_t sector = 0; sector < kEraseSectors; ++sector)
        if (!ControlTransfer(0x40, kRequestErase, kEraseCommand, sector, 0, nullptr, timeout))
            return false;
    return true;
}

bool CKelvaneDevice_Q40::IsFirmwareUpdateAvailable()
{
    return WithoutExceptions([&] {
        const std::optional<SFirmwareFile> file = NewestFirmwareFile();
        if (!file)
            return false;
        Image camera(Image::kMinimumSize);
        if (!_TransferFlash(false, 0, camera.Bytes()))
            return Refuse("the camera's flash cannot be read");
        return CompareVersions(file->parsed.version, camera.Version()) == 1;
    });
}

// Every check comes before the first erase: the file's name, its content (decrypted when the name
// marks it encrypted) as a whole image, and the camera's current flash, which gives the new image
// the camera's name, serial number and micro-lens-array mode. Erase, write and the read-back of
// the written image each report their failure.
bool CKelvaneDevice_Q40::UpdateFirmware()
{
    return WithoutExceptions([&] {
        const std::optional<SFirmwareFile> file = NewestFirmwareFile();
        if (!file)
            return false;
        LogMessage(2, "firmware update from %s\n", file->name.c_str());
        const std::optional<std::vector<uint8_t>> bytes = ReadImageBytes(*file);
        if (!bytes)
            return false;
        Image image(*bytes);
        if (const char* defect = image.Defect())
            return Refuse(defect);

        Image current(image.Size());
        if (!_TransferFlash(false, 0, current.Bytes()))
            return Refuse("the camera's flash cannot be read");
        const uint8_t* info = current.Bytes().data() + Image::kInfoOffset;
        image.SetName(reinterpret_cast<const char*>(info + Image::kNameOffset),
                      Image::kTextField - 1);
        image.SetSerialNumber(reinterpret_cast<const char*>(info + Image::kSerialNumberOffset),
                              Image::kTextField - 1);
        if (const auto mla = static_cast<int32_t>(current.MlaMode()); mla >= 0 && mla <= 3)
            image.SetMlaMode(current.MlaMode());

        if (!_EraseFlash())
            return Refuse("erasing the flash failed");
        if (!_TransferFlash(true, 0, image.Bytes()))
            return Refuse("writing the flash failed");
        Image written(image.Size());
        if (!_TransferFlash(false, 0, written.Bytes()))
            return Refuse("reading the written flash back failed");
        if (!std::ranges::equal(written.Bytes(), image.Bytes()))
            return Refuse("the flash differs from the written image");
        LogMessage(2, "firmware update done\n");
        return true;
    });
}

} // namespace Vt::Kelvane
