#include "FuzzDecode.h"

#include <cstdio>
#include <cstdlib>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtImage.h"

namespace Vt::Codec::Fuzz {

namespace {

// Images above this many pixels are not encoded again, which keeps each run short.
constexpr unsigned kMaxReencodedPixels = 64 * 64;

// A view of bytes that the caller keeps alive.
class CByteView final : public IMemoryAccess
{
public:
    CByteView(const uint8_t* data, size_t size) : m_pData(data), m_size(size) {}
    ~CByteView() override = default;
    size_t GetElementSize() const override { return 1; }
    size_t Length() const override { return m_size; }
    const void* GetDataPtr() const override { return m_pData; }
    bool IsValid() const override { return true; }

private:
    const uint8_t* m_pData;
    size_t m_size;
};

} // namespace

void DecodeAndReencode(IImageCodec& codec, const uint8_t* data, size_t size)
{
    CVtImage image;
    try {
        codec.Decode(image, CByteView(data, size));
    } catch (CIException&) {
        return;
    }
    if (!image.IsValid()) {
        std::fprintf(stderr, "Decode reported success without an image\n");
        std::abort();
    }
    if (image.GetPixelCount() > kMaxReencodedPixels)
        return;
    CVtArrayUChar encoded;
    try {
        codec.Encode(encoded, image);
    } catch (CIException&) {
        return; // a decoded layout the encoder does not write
    }
    CVtImage again;
    try {
        codec.Decode(again, encoded);
    } catch (CIException& e) {
        std::fprintf(stderr, "Our own stream does not decode: %s\n", e.GetFullText());
        std::abort();
    }
}

} // namespace Vt::Codec::Fuzz
