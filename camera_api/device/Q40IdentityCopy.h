#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CKelvaneFirmwareImage.h"

namespace Vt::Kelvane {

// Copies of Q40 identities in the camera API's data folder (CSettings::ApiDataFolder), one file
// per serial number (IdentityCopyFile), each with the place of the camera it was taken from. The
// firmware update saves the identity it keeps (the one the flash shows, or the copy that gives a
// flash which lost it its identity back), marked unfinished, with the camera's place before it
// erases the flash, also when an unfinished copy of it is there already (only the place moves),
// and marks it finished once the new image is verified, so that a camera whose flash lost its
// identity to an interrupted update gets it back, and the copy tells where that was.

// Where a camera is: the machine (its systemd machine id, else its host name) and the camera's
// device path there (for a real camera, its USB port).
struct SCameraPlace
{
    std::string machine;
    std::string devicePath;
};
// The place of the camera at devicePath on this machine.
SCameraPlace CameraPlace(std::string_view devicePath);

// The file of the copy of serialNumber: "Q40_<serial number>.identity", each byte other than an
// ASCII letter, digit, '.', '_' or '-' written as %XX; when that gives more than 64 characters,
// their first 47, '~' and 16 hexadecimal digits of the serial number's SHA-256 digest. None
// without a data folder.
std::optional<std::filesystem::path> IdentityCopyFile(std::string_view serialNumber);

// Replaces the copy of identity's serial number, taken from the camera at place: a temporary
// file beside it, flushed to disk and renamed over it. False (logged) when that fails.
bool SaveIdentityCopy(const SQ40Identity& identity, const SCameraPlace& place, bool unfinished);

// The copies of unfinished updates that bear on an update of the camera at place that keeps
// identity (the whole identity its flash shows, or the one MatchIdentityCopy gave it back): the
// one of identity itself, of the same name and serial number (an earlier update of this camera
// cut off); the files of those of other identities that fit it (fitting as in
// MatchIdentityCopy); and the files of those of other identities taken from the camera at place,
// which a retry there (MatchIdentityCopy) would confuse with this camera's copy once the flash
// lost its identity.
struct SUnfinishedCopies
{
    std::optional<SQ40Identity> same;
    std::vector<std::filesystem::path> fitting;
    std::vector<std::filesystem::path> takenHere;
};
SUnfinishedCopies UnfinishedCopiesBeside(const SQ40Identity& identity, const SCameraPlace& place);

// The identity of the camera at place, whose flash lost it, from the copies of unfinished
// updates. remnant is what the flash still shows of name and serial number; a copy fits it when
// each of its bytes holds every 1 bit of the copy's (programming only clears bits and erasing
// only sets them, so a byte cut off while it was written or erased still does), and a copy it
// contradicts is never taken. Taken is the one copy from the camera at place; when none is from
// there, the one copy that fits the flash, provided the flash shows the start of its serial
// number or the copy was brought from another machine. None (logged, with the folder and every
// unfinished copy) otherwise. Corrupt copies, and copies whose serial number is not their
// file's, are not used.
std::optional<SQ40Identity> MatchIdentityCopy(const SCameraPlace& place,
                                              const SQ40Identity& remnant);

} // namespace Vt::Kelvane
