#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtString.h"
#include "Vt/Codec/IImageCodec.h"

namespace Vt::FileIO {

// Writes an image into a file whose format follows from the file name's extension: the image is
// encoded in memory by the matching codec and the file written in one piece. Codec options keep
// their defaults.
class CImage
{
public:
    CImage();
    ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Writes the file or throws "Error writing image file '<name>'" with the cause as inner
    // exception; nothing is written when encoding fails.
    void Write(const Codec::IImage& image, const CVtString& fileName);
    // Writes into file, already open for writing, instead of opening fileName, which picks the
    // codec and names the file in errors; throws as above. The file stays open.
    void Write(const Codec::IImage& image, const CVtString& fileName, std::FILE* file);

private:
    // The codec for the extension (from the last dot on, lower-cased); throws for others.
    Codec::IImageCodec& _GetCodecFromFilename(const CVtString& fileName);
    // Encodes image by fileName's extension and hands the bytes to store.
    void _Write(const Codec::IImage& image, const CVtString& fileName,
                const std::function<void(const CVtArrayUChar& encoded)>& store);

    // In the order of creation and destruction: BMP, JPEG 2000, JPEG, PNG, TIFF, DNG.
    std::array<std::unique_ptr<Codec::IImageCodec>, 6> m_codecs;
    // The last file's bytes; its storage serves the next write, so writing a series of images
    // allocates nothing once the largest has been written.
    CVtArrayUChar m_encoded;
};

} // namespace Vt::FileIO
