#pragma once

#include <array>
#include <memory>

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

private:
    // The codec for the extension (from the last dot on, lower-cased); throws for others.
    Codec::IImageCodec& _GetCodecFromFilename(const CVtString& fileName);

    // In the order of creation and destruction: BMP, JPEG 2000, JPEG, PNG, TIFF, DNG.
    std::array<std::unique_ptr<Codec::IImageCodec>, 6> m_codecs;
};

} // namespace Vt::FileIO
