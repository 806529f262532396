/*
 * Writes an image file by picking one of six codecs from the name's extension and encoding into a
 * block the writer keeps. It then hands the block to a function that stores it under the name or
 * in an open file. Every failure is rethrown under one "Error writing image file" message. Storing
 * happens only after encoding succeeded, so a failed encode creates no file.
 */
#include "Vt/FileIO/CImage.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Vt/CVtException.h"
#include "Vt/Codec/CBmp.h"
#include "Vt/Codec/CDng.h"
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"
#include "Vt/FileIO/CFileStream.h"

namespace Vt::FileIO {

namespace {

// The file tag of every exception thrown here; the tests check it.
constexpr const char* kFile = "vt.fileio.image";

// Positions in CImage::m_codecs.
enum ECodecSlot : size_t { kBmp, kJ2k, kJpg, kPng, kTiff, kDng };

struct SExtension
{
    const char* extension;
    ECodecSlot slot;
};

// Compared in this order with the lower-cased extension, dot included.
constexpr SExtension kExtensions[] = {
    {".jpg", kJpg},   {".jpeg", kJpg}, {".j2k", kJ2k}, {".png", kPng},
    {".tiff", kTiff}, {".tif", kTiff}, {".bmp", kBmp}, {".dng", kDng},
};

} // namespace

// The order of creation must match ECodecSlot, because kExtensions reaches the codecs by slot.
CImage::CImage()
    : m_codecs{std::make_unique<Codec::CBmp>(),  std::make_unique<Codec::CJ2k>(),
               std::make_unique<Codec::CJpg>(),  std::make_unique<Codec::CPng>(),
               std::make_unique<Codec::CTiff>(), std::make_unique<Codec::CDng>()}
{
}

CImage::~CImage()
{
    // An array destroys its elements last to first. Resetting them here destroys them in creation
    // order instead.
    for (std::unique_ptr<Codec::IImageCodec>& codec : m_codecs)
        codec.reset();
}

Codec::IImageCodec& CImage::_GetCodecFromFilename(const CVtString& fileName)
{
    const std::string name = fileName.ToCString();
    // Only the last dot counts, even inside a folder name: "folder.d/picture" gives ".d/picture",
    // and "e.tar.png" gives ".png".
    const size_t dot = name.rfind('.');
    // A name without a dot has no extension and is refused like an unknown one.
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The throw below is caught at once, so that it is rethrown under a message naming the
    // extension.
    try {
        for (const SExtension& entry : kExtensions) {
            if (extension == entry.extension)
                return *m_codecs[entry.slot];
        }
        VT_THROW(kFile, "Vt::FileIO::CImage::_GetCodecFromFilename", "Unsupported file extension");
    } catch (CVtException& e) {
        CVtString message("Error getting codec from extension '");
        message << extension.c_str() << "'";
        VT_THROW_INNER(kFile, "Vt::FileIO::CImage::_GetCodecFromFilename", message, e);
    }
}

void CImage::Write(const Codec::IImage& image, const CVtString& fileName)
{
    _Write(image, fileName, [&fileName](const CVtArrayUChar& encoded) {
        CFileStream stream;
        // The file is opened only here, after encoding succeeded, so a failed encode leaves no
        // file behind.
        stream.Open(fileName, EAccessMode::Write);
        stream.Write(&encoded);
    });
}

void CImage::Write(const Codec::IImage& image, const CVtString& fileName, std::FILE* file)
{
    _Write(image, fileName, [file](const CVtArrayUChar& encoded) {
        const size_t size = encoded.Length();
        // A null file, a short write or a failed flush all throw. The flush puts every byte into
        // the file before Write returns.
        if (file == nullptr || std::fwrite(encoded.GetDataPtr(), 1, size, file) != size ||
            std::fflush(file) != 0)
            VT_THROW(kFile, "Vt::FileIO::CImage::Write", "Not all bytes have been written");
    });
}

void CImage::_Write(const Codec::IImage& image, const CVtString& fileName,
                    const std::function<void(const CVtArrayUChar& encoded)>& store)
{
    // Errors from choosing the codec, encoding and storing all get the same outer message with the
    // file name.
    try {
        Codec::IImageCodec& codec = _GetCodecFromFilename(fileName);
        codec.Encode(m_encoded, image);
        store(m_encoded);
    } catch (CVtException& e) {
        CVtString message("Error writing image file '");
        message << fileName << "'";
        VT_THROW_INNER(kFile, "Vt::FileIO::CImage::Write", message, e);
    }
}

} // namespace Vt::FileIO
