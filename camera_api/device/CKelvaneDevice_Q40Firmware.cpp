// The Q40's firmware update: the newest "*.q40" file of the firmware folder, checked whole before
// the flash is erased, then written and read back. The camera's identity survives an update that
// is cut off at any point: it is copied to the user's data folder before the erase and written
// back into the flash first.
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
#include "Q40IdentityCopy.h"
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

// Why an update was refused: the reason goes to the log, its code to the client.
class CRefusal
{
public:
    // Logs reason, keeps code; false, for the caller to return.
    bool operator()(EError::ID code, const char* reason)
    {
        LogMessage(2, "firmware update: %s\n", reason);
        m_eCode = code;
        return false;
    }
    EError::ID Code() const { return m_eCode; }

private:
    EError::ID m_eCode = EError::CameraFirmwareUndefinedError; // nothing more particular known
};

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

// The last-named "*.q40" file of the firmware folder; none (refused) when there is none or its
// name carries no version.
std::optional<SFirmwareFile> NewestFirmwareFile(CRefusal& refuse)
{
    std::optional<std::string> name = LastFirmwareFileName(".q40");
    if (!name) {
        refuse(EError::CameraInvalidFirmwareFile, "no firmware file");
        return std::nullopt;
    }
    const std::optional<SFirmwareFileName> parsed = ParseFirmwareFileName(*name);
    if (!parsed) {
        refuse(EError::CameraInvalidFirmwareFile, ("malformed file name " + *name).c_str());
        return std::nullopt;
    }
    return SFirmwareFile{std::move(*name), *parsed};
}

// The plaintext of an encrypted firmware file, under the key pair of the key file; none (refused)
// without the keys or when the file does not decrypt under them.
std::optional<std::vector<uint8_t>> Decrypt(const unsigned char* data, uint32_t length,
                                            CRefusal& refuse)
{
    CVtArrayUChar publicKey, privateKey;
    if (!ReadFirmwareKeys(CSettings::FirmwareKeyFile(), &publicKey, &privateKey)) {
        refuse(EError::CameraInvalidFirmwareSignature, "the firmware key file cannot be read");
        return std::nullopt;
    }
    CVtArrayUChar source, plaintext;
    source.New(length);
    if (length > 0)
        std::memcpy(source.GetDataPtr(), data, length);
    try {
        CVtCrypt crypt;
        crypt.ImportPublicKey(publicKey);
        crypt.ImportPrivateKey(std::move(privateKey));
        crypt.Decrypt(&plaintext, &source);
    } catch (const Interop::Runtime30::CIException& e) {
        refuse(EError::CameraInvalidFirmwareSignature, e.GetFullText());
        return std::nullopt;
    }
    const auto* bytes = static_cast<const uint8_t*>(plaintext.GetDataPtr());
    if (plaintext.Length() == 0)
        return std::vector<uint8_t>{};
    return std::vector<uint8_t>(bytes, bytes + plaintext.Length());
}

// The image a firmware file holds: its content, decrypted when the file is encrypted. None
// (refused) when the file cannot be read or decrypted.
std::optional<std::vector<uint8_t>> ReadImageBytes(const SFirmwareFile& file, CRefusal& refuse)
{
    const std::string path = (CSettings::FirmwareFolder() / file.name).string();
    uint32_t length = 0;
    const std::unique_ptr<unsigned char[]> content = ReadWholeFile(path.c_str(), &length);
    if (content == nullptr) {
        refuse(EError::CameraInvalidFirmwareFile, "the firmware file cannot be read");
        return std::nullopt;
    }
    if (file.parsed.encrypted)
        return Decrypt(content.get(), length, refuse);
    return std::vector<uint8_t>(content.get(), content.get() + length);
}

// True when the flash shows an update cut off before it erased the identity or after it wrote it
// back: the erase, which runs from the start of the flash, reached the image region (its first
// page is erased), or the writes, which put the version last, did not finish (no valid version).
bool ShowsCutOffUpdate(const Image& flash)
{
    const std::span<const uint8_t> region = flash.ImageRegion();
    const std::span<const uint8_t> firstPage =
        region.first(std::min<size_t>(region.size(), kFlashChunk));
    return !flash.HoldsVersion() ||
           (!firstPage.empty() &&
            std::ranges::all_of(firstPage, [](uint8_t b) { return b == 0xFF; }));
}

// The identity the new image keeps. A flash that shows a whole identity holds the camera's own: the
// erase runs from the start and the information block is written first, so an update cut off leaves
// the identity erased or as it was. A flash without a whole identity (an update was cut off after
// the erase, or tore the information block) gets it from the copy that update left for this camera
// (MatchIdentityCopy). Either identity is copied to the data folder, marked unfinished, with the
// camera's place, before anything is erased; an unfinished copy of it that is there already is kept
// instead, saved again with this place: a copy guards the place where its camera's flash was last
// erased, and a retry there finds it. Copies of other identities that fit a whole identity are no
// reason to doubt it, unless the flash also shows an update cut off: then it cannot tell whose
// identity it shows, and the update is refused. So is an update at a place where an unfinished copy
// of another identity was taken: were it cut off after the erase, a retry there could not tell that
// copy from the camera's. None (refused) when the copy cannot be saved, or no copy or more than one
// may be the camera's.
std::optional<SQ40Identity> IdentityToKeep(const Image& current, const SCameraPlace& place,
                                           CRefusal& refuse)
{
    const SQ40Identity shown = current.Identity();
    const bool whole = current.HoldsIdentity();
    const std::optional<SQ40Identity> identity = whole ? shown : MatchIdentityCopy(place, shown);
    if (!identity) {
        refuse(EError::CameraInfoReadFail,
               "the flash holds no identity, and no copy of it matches the camera");
        return std::nullopt;
    }
    const SUnfinishedCopies copies = UnfinishedCopiesBeside(*identity, place);
    if (whole && !copies.same && !copies.fitting.empty() && ShowsCutOffUpdate(current)) {
        for (const std::filesystem::path& file : copies.fitting)
            LogMessage(0,
                       "firmware update: the flash shows serial number %s and an update cut off; "
                       "the unfinished copy %s of another identity fits it, so the flash cannot "
                       "tell whose identity it shows\n",
                       shown.serialNumber.data(), file.c_str());
        refuse(EError::CameraInfoReadFail,
               "the flash shows an identity and an update cut off, and a copy of another fits it");
        return std::nullopt;
    }
    if (!copies.takenHere.empty()) {
        for (const std::filesystem::path& file : copies.takenHere)
            LogMessage(0,
                       "firmware update: the unfinished copy %s of another identity was taken at "
                       "%s; a retry of this update there, were it cut off, could not tell that "
                       "copy from this camera's, so nothing is erased: finish that camera's "
                       "update at this port, or update %s at another port\n",
                       file.c_str(), place.devicePath.c_str(), identity->serialNumber.data());
        refuse(EError::CameraInfoWriteFail,
               "an unfinished copy of another identity was taken at the camera's port");
        return std::nullopt;
    }
    const SQ40Identity keep = copies.same.value_or(*identity);
    if (!SaveIdentityCopy(keep, place, true)) {
        refuse(EError::CameraInfoWriteFail,
               "the camera's identity cannot be copied to the data folder");
        return std::nullopt;
    }
    if (!whole)
        LogMessage(2, "firmware update: the flash holds no identity; %s restored from its copy\n",
                   keep.serialNumber.data());
    else if (copies.same)
        LogMessage(2, "firmware update: %s kept as its copy of an unfinished update holds it\n",
                   shown.serialNumber.data());
    return keep;
}

struct SFlashPiece
{
    uint32_t address;
    uint32_t length;
};

// The pieces of an image of size bytes in the order they are written. The information block
// comes first, so the camera's identity is back right after the erase, and its record version
// last, in a write of its own: a block whose record version shows is whole, whichever write a
// power loss tore. The firmware version comes last of all, in a piece of its own, so that the
// flash shows the new version only once the image is complete.
std::vector<SFlashPiece> WriteOrder(uint32_t size)
{
    constexpr uint32_t infoBegin = Image::kInfoOffset;
    constexpr uint32_t infoEnd =
        infoBegin + (Image::kInfoBytes + kFlashChunk - 1) / kFlashChunk * kFlashChunk;
    constexpr SFlashPiece recordVersion{infoBegin + Image::kRecordVersionOffset, 8};
    constexpr SFlashPiece version{infoBegin + Image::kVersionOffset, 8};
    std::vector<SFlashPiece> order;
    const auto addPage = [&](uint32_t page) { // without the two versions
        const uint32_t end = page + kFlashChunk;
        uint32_t at = page;
        for (const SFlashPiece& held : {recordVersion, version}) {
            if (held.address >= end || held.address + held.length <= at)
                continue;
            if (held.address > at)
                order.push_back({at, held.address - at});
            at = held.address + held.length;
        }
        if (at < end)
            order.push_back({at, end - at});
    };
    for (uint32_t page = infoEnd; page > infoBegin;)
        addPage(page -= kFlashChunk);
    order.push_back(recordVersion);
    for (uint32_t page = 0; page < size; page += kFlashChunk)
        if (page < infoBegin || page >= infoEnd)
            addPage(page);
    order.push_back(version);
    return order;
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
    CRefusal refuse; // logged only: no update available is no failure
    return WithoutExceptions([&] {
        const std::optional<SFirmwareFile> file = NewestFirmwareFile(refuse);
        if (!file)
            return false;
        Image camera(Image::kMinimumSize);
        if (!_TransferFlash(false, 0, camera.Bytes()))
            return refuse(EError::CameraControlReadFail, "the camera's flash cannot be read");
        return CompareVersions(file->parsed.version, camera.Version()) == 1;
    });
}

// Every check comes before the first erase: the file's name, its content (decrypted when the name
// marks it encrypted) as a whole image, and the camera's current flash, which gives the new image
// the camera's name, serial number and micro-lens-array mode (or, erased or torn by an earlier
// update that was cut off, their copy). Erase, write and the read-back of the written image each
// report their failure; a verified image marks the identity's copy finished (when that
// fails, the update stands and the log says what the copy still holds back). A failure pushes the
// code of its cause; the log has the particulars.
bool CKelvaneDevice_Q40::UpdateFirmware()
{
    CRefusal refuse;
    const bool updated = WithoutExceptions([&] {
        const std::optional<SFirmwareFile> file = NewestFirmwareFile(refuse);
        if (!file)
            return false;
        LogMessage(2, "firmware update from %s\n", file->name.c_str());
        const std::optional<std::vector<uint8_t>> bytes = ReadImageBytes(*file, refuse);
        if (!bytes)
            return false;
        Image image(*bytes);
        if (const char* defect = image.Defect())
            return refuse(image.IsEmpty() ? EError::CameraFileLengthError
                                          : EError::CameraFirmwareCorrupted,
                          defect);

        Image current(image.Size());
        if (!_TransferFlash(false, 0, current.Bytes()))
            return refuse(EError::CameraControlReadFail, "the camera's flash cannot be read");
        const SCameraPlace place = CameraPlace(GetDevicePath());
        const std::optional<SQ40Identity> identity = IdentityToKeep(current, place, refuse);
        if (!identity)
            return false;
        image.KeepIdentity(*identity);

        if (!_EraseFlash())
            return refuse(EError::CameraControlWriteFail, "erasing the flash failed");
        for (const SFlashPiece& piece : WriteOrder(image.Size()))
            if (!_TransferFlash(true, piece.address,
                                image.Bytes().subspan(piece.address, piece.length)))
                return refuse(EError::CameraControlWriteFail, "writing the flash failed");
        Image written(image.Size());
        if (!_TransferFlash(false, 0, written.Bytes()))
            return refuse(EError::CameraControlReadFail, "reading the written flash back failed");
        if (!std::ranges::equal(written.Bytes(), image.Bytes()))
            return refuse(EError::CameraFirmwareCorrupted,
                          "the flash differs from the written image");
        if (!SaveIdentityCopy(*identity, place, false)) {
            // The flash is right: the update stands, but the copy stays unfinished and refuses
            // updates of other cameras at this port.
            const std::optional<std::filesystem::path> copy =
                IdentityCopyFile(identity->serialNumber.data());
            LogMessage(0,
                       "firmware update: the update of %s succeeded, but its identity copy %s "
                       "could not be marked finished; it still names an unfinished update at %s "
                       "and refuses updates of other cameras there. The flash is right: delete "
                       "the copy once the data folder is writable\n",
                       identity->serialNumber.data(),
                       copy ? copy->c_str() : "(no user data folder)",
                       place.devicePath.c_str());
        }
        LogMessage(2, "firmware update done\n");
        return true;
    });
    if (!updated)
        _PushError(refuse.Code());
    return updated;
}

} // namespace Vt::Kelvane
