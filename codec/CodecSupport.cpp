#include "CodecSupport.h"

#include <cstring>

namespace Vt::Codec {

void ThrowWithLibraryText(const char* file, const char* function, const char* message,
                          const char* libraryText)
{
    if (libraryText == nullptr || libraryText[0] == '\0')
        VT_THROW(file, function, message);
    CVtException inner = CVtException::Create(libraryText, file, function, __LINE__);
    VT_THROW_INNER(file, function, message, inner);
}

void RequirePixels(const IImage& image, const char* file, const char* function)
{
    if (!image.IsValid() || image.GetDataPtr() == nullptr || image.GetByteCount() == 0)
        VT_THROW(file, function, "Image is empty");
}

void ConvertInto(CVtImage& destination, const IImage& source, EPixelType::ID pixel,
                 EDataType::ID data, const char* file, const char* function)
{
    // ConvertType only reads the source when it differs from the destination.
    if (!CVtImage::ConvertType(&destination, const_cast<IImage*>(&source), pixel, data, true))
        VT_THROW(file, function, "Error converting image");
}

void CheckDecodedSize(int64_t width, int64_t height, const char* file, const char* function)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    constexpr int64_t kMaxPixels = int64_t{1} << 22;
#else
    constexpr int64_t kMaxPixels = INT64_MAX;
#endif
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX ||
        width > kMaxPixels / height)
        VT_THROW(file, function, "Invalid image size");
}

std::span<const uint8_t> BytesOf(const IMemoryAccess& block)
{
    const auto* data = static_cast<const uint8_t*>(block.GetDataPtr());
    if (data == nullptr)
        return {};
    return {data, block.Length()};
}

void StoreBytes(IMemory& output, std::span<const uint8_t> bytes)
{
    output.New(bytes.size());
    if (!bytes.empty())
        std::memcpy(output.GetDataPtr(), bytes.data(), bytes.size());
}

} // namespace Vt::Codec
