/*
 * Encodes images to uncompressed BMP bytes and decodes them back. Encode converts the input to
 * unsigned-byte RGB or grey and sizes the output block exactly. It then writes the 14-byte file
 * header, the 40-byte information header, a grey palette for 8-bit images, and the rows bottom-up
 * with each pixel's bytes stored as blue, green, red. Decode reads the same header fields and
 * accepts only uncompressed 8-, 24- and 32-bit data whose byte count matches exactly. It maps
 * palette indices, bottom-up or top-down rows and the stored byte order back into the image's
 * channels. Both entry points wrap CIException failures under a general error message.
 */
#include "CBmp_Impl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CodecSupport.h"

namespace Vt::Codec {

namespace {

constexpr const char* kFile = "vt.codec.bmp.impl";
constexpr const char* kEncode = "Vt::Codec::CBmp_Impl::Encode";
constexpr const char* kDecode = "Vt::Codec::CBmp_Impl::Decode";
constexpr const char* kWrongSize = "Given memory block does not have the correct size.";

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint64_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
// 256 palette entries of four bytes each.
constexpr uint64_t kPaletteBytes = 256 * 4;
// 3780 pixels per metre, divided by 39.37 inches per metre, is about 96 per inch.
constexpr int32_t kPixelsPerMetre = 3780;

// Stored rows are padded with zero bytes to a multiple of four.
uint64_t PaddedRowBytes(uint64_t width, uint64_t bytesPerPixel)
{
    // Width 5 at 3 bytes per pixel gives 15 bytes, padded to 16; at 1 byte per pixel, 5 bytes are
    // padded to 8.
    return (width * bytesPerPixel + 3) / 4 * 4;
}

uint32_t ReadU32(const uint8_t* at)
{
    // Little-endian: at[0] is the lowest byte.
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void WriteU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteU16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Colour layouts are stored as 24-bit RGB, grey and Bayer layouts as 8-bit grey.
EPixelType::ID StoredLayout(EPixelType::ID pixel)
{
    // Any other pixel type falls through to the throw.
    switch (pixel) {
    case EPixelType::RGB:
    case EPixelType::RGBA:
    case EPixelType::BGR:
    case EPixelType::BGRA:
        return EPixelType::RGB;
    case EPixelType::Luminance:
    case EPixelType::LuminanceAlpha:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return EPixelType::Luminance;
    }
    VT_THROW(kFile, kEncode, "Unknown pixel type");
}

void EncodeBmp(IMemory& output, const IImage& input)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    input.GetType(&pixel, &data);
    const EPixelType::ID stored = StoredLayout(pixel);
    // The pixel type is checked before RequirePixels, so an unknown type throws even for an empty
    // image.
    RequirePixels(input, kFile, kEncode);
    const IImage* image = &input;
    CVtImage converted;
    // Converts only when the layout or the data type differs; unsigned-byte RGB or grey input is
    // read directly.
    if (pixel != stored || data != EDataType::UByte) {
        ConvertInto(converted, input, stored, EDataType::UByte, kFile, kEncode);
        image = &converted;
    }

    int width = 0;
    int height = 0;
    image->GetSize(&width, &height);
    const bool grey = stored == EPixelType::Luminance;
    const uint64_t bytesPerPixel = grey ? 1 : 3;
    const uint64_t rowBytes = bytesPerPixel * static_cast<uint64_t>(width);
    const uint64_t paddedRow = PaddedRowBytes(static_cast<uint64_t>(width), bytesPerPixel);
    const uint64_t pixelStart = kHeaderBytes + (grey ? kPaletteBytes : 0);
    const uint64_t imageBytes = paddedRow * static_cast<uint64_t>(height);
    const uint64_t total = pixelStart + imageBytes;
    // The file header holds the total size in 32 bits, so a larger stream cannot be described. The
    // sizes are computed in 64 bits so that this test sees the true total.
    if (total > UINT32_MAX)
        VT_THROW(kFile, kEncode, "Image too large");

    output.New(total);
    auto* out = static_cast<uint8_t*>(output.GetDataPtr());
    out[0] = 'B';
    out[1] = 'M';
    WriteU32(out + 2, static_cast<uint32_t>(total));
    WriteU32(out + 10, static_cast<uint32_t>(pixelStart));
    WriteU32(out + 14, kInfoHeaderBytes);
    WriteU32(out + 18, static_cast<uint32_t>(width));
    // A positive height marks rows stored bottom-up, which the row loop below follows.
    WriteU32(out + 22, static_cast<uint32_t>(height));
    WriteU16(out + 26, 1);
    // One colour plane, at 8 or 24 bits per pixel.
    WriteU16(out + 28, grey ? 8 : 24);
    WriteU32(out + 34, static_cast<uint32_t>(imageBytes));
    WriteU32(out + 38, kPixelsPerMetre);
    WriteU32(out + 42, kPixelsPerMetre);
    // Entry i holds i as blue, green and red, so each index stands for its own grey level.
    if (grey) {
        for (unsigned i = 0; i < 256; ++i)
            std::memset(out + kHeaderBytes + 4 * i, static_cast<int>(i), 3);
    }

    const auto* source = static_cast<const uint8_t*>(image->GetDataPtr());
    for (uint64_t j = 0; j < static_cast<uint64_t>(height); ++j) {
        const uint8_t* from = source + j * rowBytes;
        // Image row j goes to stored row height - 1 - j; with height 3, image row 0 becomes the
        // last stored row.
        uint8_t* to = out + pixelStart + (static_cast<uint64_t>(height) - 1 - j) * paddedRow;
        if (grey) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        // Source bytes R, G, B go out as B, G, R.
        for (uint64_t x = 0; x < rowBytes; x += 3) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
        }
    }
}

// True when every entry of a 256-entry palette (blue, green, red, reserved) is a grey.
bool IsGreyPalette(const uint8_t* palette)
{
    // Each entry is four bytes; the fourth byte is not compared.
    for (unsigned i = 0; i < 256; ++i, palette += 4) {
        if (palette[0] != palette[1] || palette[1] != palette[2])
            return false;
    }
    return true;
}

void DecodeBmp(IImage& output, const IMemoryAccess& input)
{
    const std::span<const uint8_t> bytes = BytesOf(input);
    // Both headers must be present before any field is read at its offset.
    if (bytes.size() < kHeaderBytes)
        VT_THROW(kFile, kDecode, kWrongSize);
    const uint8_t* in = bytes.data();
    const uint32_t infoBytes = ReadU32(in + 14);
    // The unsigned fields are read as signed: a negative height marks top-down rows.
    const auto width = static_cast<int32_t>(ReadU32(in + 18));
    const auto height = static_cast<int32_t>(ReadU32(in + 22));
    // Bits per pixel is the 16-bit field at offset 28.
    const unsigned bitsPerPixel = in[28] | in[29] << 8;
    const uint32_t compression = ReadU32(in + 30);

    EPixelType::ID pixel{};
    switch (bitsPerPixel) {
    case 8:
        pixel = EPixelType::Luminance;
        break;
    case 24:
        pixel = EPixelType::RGB;
        break;
    case 32:
        pixel = EPixelType::RGBA;
        break;
    default:
        VT_THROW(kFile, kDecode, "ColorSpace not supported");
    }
    if (compression != 0)
        VT_THROW(kFile, kDecode, "RLE or Compression Type not supported");
    // 64-bit arithmetic throughout: no header value can wrap the size test below.
    const int64_t rows = std::llabs(int64_t{height});
    // A negative width or a zero height throws here, before any size is computed or memory is
    // taken.
    CheckDecodedSize(width, rows, kFile, kDecode);
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    // Counts the header's own information size, so a longer information header is skipped. A
    // palette of 256 entries is assumed whenever pixels are 8-bit.
    const uint64_t pixelStart =
        kFileHeaderBytes + infoBytes + (bitsPerPixel == 8 ? kPaletteBytes : 0);
    const uint64_t paddedRow = PaddedRowBytes(static_cast<uint64_t>(width), bytesPerPixel);
    // The data must end exactly after the last padded row, so a file even one byte longer or
    // shorter is refused.
    if (bytes.size() != pixelStart + paddedRow * static_cast<uint64_t>(rows))
        VT_THROW(kFile, kDecode, kWrongSize);
    // 8-bit pixels are palette indices: a grey palette gives luminance, any other colour.
    const uint8_t* palette = bitsPerPixel == 8 ? in + kFileHeaderBytes + infoBytes : nullptr;
    if (palette != nullptr && !IsGreyPalette(palette))
        pixel = EPixelType::RGB;

    // The output has one channel for a grey palette, three for a coloured palette or 24-bit data,
    // and four for 32-bit data.
    if (!output.Create(width, static_cast<int>(rows), pixel, EDataType::UByte))
        VT_THROW(kFile, kDecode, "Error allocating memory for image.");
    auto* out = static_cast<uint8_t*>(output.GetDataPtr());
    const uint64_t channels = output.GetBytesPerPixel();
    const uint64_t outRowBytes = channels * static_cast<uint64_t>(width);
    for (uint64_t j = 0; j < static_cast<uint64_t>(rows); ++j) {
        // A positive height reads stored rows from the last one backwards; a negative height reads
        // them in order.
        const uint64_t storedRow = height > 0 ? static_cast<uint64_t>(rows) - 1 - j : j;
        const uint8_t* from = in + pixelStart + storedRow * paddedRow;
        uint8_t* to = out + j * outRowBytes;
        for (uint64_t x = 0; x < static_cast<uint64_t>(width); ++x, to += channels) {
            // Palette entries and stored pixels are both blue, green, red (then alpha).
            const uint8_t* bgr =
                palette != nullptr ? palette + 4 * from[x] : from + x * bytesPerPixel;
            // With one channel only the red byte is kept; in a grey palette it equals blue and
            // green.
            to[0] = bgr[2];
            if (channels >= 3) {
                to[1] = bgr[1];
                to[2] = bgr[0];
            }
            // Only 32-bit pixels reach four channels; a palette image has one or three.
            if (channels == 4)
                to[3] = bgr[3];
        }
    }
}

} // namespace

void CBmp_Impl::Encode(IMemory& output, const IImage& input)
{
    // The BMP steps' CIException failures become the inner exception of this message.
    RunWrapped<CIException>(kFile, kEncode, "Error encoding image",
                            [&] { EncodeBmp(output, input); });
}

void CBmp_Impl::Decode(IImage& output, const IMemoryAccess& input)
{
    RunWrapped<CIException>(kFile, kDecode, "Error decoding data",
                            [&] { DecodeBmp(output, input); });
}

} // namespace Vt::Codec
