/*
 * Encodes images as PNG and decodes PNG into images through libpng, calling it only through the
 * Png glue functions, which turn a libpng error into a false result that Check turns into an
 * exception carrying libpng's text. EncodePng maps the pixel and data type to ones PNG can store
 * and converts the image when either differs. It then points one row pointer at each row of the
 * packed buffer and writes the header, rows and end into a COutputStream over the output block.
 * DecodePng checks the signature and reads the header, maps colour type and depth to a pixel and
 * data type, and creates the output image. It then has libpng read straight into that image's
 * rows, once both sides agree on the row length.
 */
#include "CPng_Impl.h"

#include <cstdint>
#include <vector>

#include "CodecSupport.h"
#include "PngGlue.h"

namespace Vt::Codec {

namespace {

// These names go into every throw, so an exception chain shows the file and the public method the
// failure came from.
constexpr const char* kFile = "vt.codec.png.impl";
constexpr const char* kEncode = "Vt::Codec::CPng_Impl::Encode";
constexpr const char* kDecode = "Vt::Codec::CPng_Impl::Decode";
// The length of the PNG signature; input shorter than this is refused before png_sig_cmp or libpng
// reads any of it.
constexpr size_t kSignatureBytes = 8;

// Throws the trap's text with libpng's own message as inner exception.
void Check(bool passed, const Png::SError& error, const char* function, const char* text)
{
    // Throws only on failure; error.text then holds what OnError copied from libpng before it
    // jumped back.
    if (!passed)
        ThrowWithLibraryText(kFile, function, text, error.text);
}

// 8-bit types are stored as they are, 16-bit too; 32-bit integers and floats become UShort.
bool StoredDataType(EDataType::ID data, EDataType::ID& stored, int& bitDepth)
{
    // Only Int, UInt and Float change type, so only they make EncodePng convert for the data type;
    // Double and any value not listed fall through to false.
    switch (data) {
    case EDataType::Byte:
    case EDataType::UByte:
        stored = data;
        bitDepth = 8;
        return true;
    case EDataType::Short:
    case EDataType::UShort:
        stored = data;
        bitDepth = 16;
        return true;
    case EDataType::Int:
    case EDataType::UInt:
    case EDataType::Float:
        stored = EDataType::UShort;
        bitDepth = 16;
        return true;
    case EDataType::Double:
        break;
    }
    return false;
}

// The stored pixel type and its PNG colour type; Bayer layouts are grey.
bool StoredPixelType(EPixelType::ID pixel, EPixelType::ID& stored, int& colourType)
{
    // PNG stores red first, so BGR and BGRA map to RGB and RGBA and force a conversion; the Bayer
    // layouts keep their own type, so their bytes are written unchanged as grey.
    switch (pixel) {
    case EPixelType::RGB:
    case EPixelType::BGR:
        stored = EPixelType::RGB;
        colourType = PNG_COLOR_TYPE_RGB;
        return true;
    case EPixelType::RGBA:
    case EPixelType::BGRA:
        stored = EPixelType::RGBA;
        colourType = PNG_COLOR_TYPE_RGB_ALPHA;
        return true;
    case EPixelType::LuminanceAlpha:
        stored = pixel;
        colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
        return true;
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        stored = pixel;
        colourType = PNG_COLOR_TYPE_GRAY;
        return true;
    }
    return false;
}

// The checks run in a fixed order: data type, then pixel type, then RequirePixels. An image of an
// unsupported type reports its type before anything about its pixels.
void EncodePng(IMemory& output, const IImage& input)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    input.GetType(&pixel, &data);
    EDataType::ID storedData{};
    int bitDepth = 0;
    if (!StoredDataType(data, storedData, bitDepth))
        VT_THROW(kFile, kEncode, "DataType not included");
    EPixelType::ID storedPixel{};
    int colourType = 0;
    if (!StoredPixelType(pixel, storedPixel, colourType))
        VT_THROW(kFile, kEncode, "Pixel type not supported");
    RequirePixels(input, kFile, kEncode);

    // Points at the input unless a conversion is needed; converted lives until the end of this
    // function, so the row pointers built over it stay valid through every write step.
    const IImage* source = &input;
    CVtImage converted;
    // For example, a BGR UByte image gives storedPixel RGB, so it is converted. A BayerRG UByte
    // image matches on both counts and is written as it is.
    if (storedPixel != pixel || storedData != data) {
        // A Bayer layout is never a conversion target: such images go through luminance.
        if (colourType == PNG_COLOR_TYPE_GRAY)
            storedPixel = EPixelType::Luminance;
        ConvertInto(converted, input, storedPixel, storedData, kFile, kEncode);
        source = &converted;
    }
    int width = 0;
    int height = 0;
    source->GetSize(&width, &height);
    // Rows are taken as tightly packed, with no padding between them: a 3-pixel-wide RGB UShort
    // row is 6 * 3 = 18 bytes.
    const size_t rowBytes = static_cast<size_t>(source->GetBytesPerPixel()) * width;
    // libpng's row type is non-const, so the const buffer is cast for the row table.
    auto* pixels = static_cast<png_bytep>(const_cast<void*>(source->GetDataPtr()));
    std::vector<png_bytep> rows(height);
    // i is converted to size_t before the multiplication, so the offset of a late row in a large
    // image is not computed in int.
    for (int i = 0; i < height; ++i)
        rows[i] = pixels + i * rowBytes;

    Png::SError error;
    Png::CWritePtr png = Png::CreateWrite(error);
    if (png == nullptr)
        VT_THROW(kFile, kEncode, "png_create_write_struct failed");
    // CreateWrite stores the info structure in the deleter, so it is freed together with the
    // handle. It can still be null when the handle itself is not.
    png_infop info = png.get_deleter().info;
    if (info == nullptr)
        VT_THROW(kFile, kEncode, "png_create_info_struct failed");
    // Camera images compress to about half their raw size.
    COutputStream stream(output, source->GetByteCount() / 2);
    // The steps must run in this order: target, header, rows, end. The first failing Check throws,
    // and the handle's deleter and the stream's destructor then clean up.
    Check(Png::SetWriteTarget(png.get(), &stream), error, kEncode, "Error during png_set_write_fn");
    Check(Png::WriteHeader(png.get(), info, static_cast<png_uint_32>(width),
                           static_cast<png_uint_32>(height), bitDepth, colourType),
          error, kEncode, "Error during writing header");
    Check(Png::WriteRows(png.get(), rows.data()), error, kEncode, "Error during writing bytes");
    Check(Png::WriteEnd(png.get()), error, kEncode, "Error during end of write");
    // Reached only after every libpng step has succeeded; a thrown Check skips it.
    stream.Finish();
}

void DecodePng(IImage& output, const IMemoryAccess& input)
{
    const std::span<const uint8_t> bytes = BytesOf(input);
    // The size test comes first, so png_sig_cmp never reads past a block shorter than the
    // signature.
    if (bytes.size() < kSignatureBytes || png_sig_cmp(bytes.data(), 0, kSignatureBytes) != 0)
        VT_THROW(kFile, kDecode, "Reading PNG Signature failed");

    Png::SError error;
    Png::CReadPtr png = Png::CreateRead(error);
    if (png == nullptr)
        VT_THROW(kFile, kDecode, "png_create_read_struct failed");
    png_infop info = png.get_deleter().info;
    if (info == nullptr)
        VT_THROW(kFile, kDecode, "png_create_info_struct failed");
    // libpng reads and checks the signature again itself.
    Png::SReader reader{bytes.data(), bytes.size(), 0};
    Check(Png::SetReadSource(png.get(), &reader), error, kDecode, "Error during png_set_read_fn");
    Check(Png::ReadHeader(png.get(), info), error, kDecode,
          "Error during reading header informations");

    const png_uint_32 width = png_get_image_width(png.get(), info);
    const png_uint_32 height = png_get_image_height(png.get(), info);
    const int bitDepth = png_get_bit_depth(png.get(), info);
    EPixelType::ID pixel{};
    // Palette images and any other colour type reach the default and throw, because no palette
    // expansion is set up.
    switch (png_get_color_type(png.get(), info)) {
    case PNG_COLOR_TYPE_GRAY:
        pixel = EPixelType::Luminance;
        break;
    case PNG_COLOR_TYPE_RGB:
        pixel = EPixelType::RGB;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        pixel = EPixelType::LuminanceAlpha;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        pixel = EPixelType::RGBA;
        break;
    default:
        VT_THROW(kFile, kDecode, "Pixel Type not implemented");
    }
    // Depths 1, 2 and 4, which grey images may use, are refused here, since only 8 and 16 bits
    // have a data type.
    if (bitDepth != 8 && bitDepth != 16)
        VT_THROW(kFile, kDecode, "Data Type not included");
    const EDataType::ID data = bitDepth == 8 ? EDataType::UByte : EDataType::UShort;

    // Runs before Create, so a header with huge dimensions fails before any memory is allocated
    // for it.
    CheckDecodedSize(width, height, kFile, kDecode);
    if (!output.Create(static_cast<int>(width), static_cast<int>(height), pixel, data))
        VT_THROW(kFile, kDecode, "Error allocating memory for image.");
    size_t libraryRowBytes = 0;
    // PrepareRows applies the 16-bit swap and interlace handling before asking for the row length,
    // so the length reflects libpng's transformed output.
    Check(Png::PrepareRows(png.get(), info, bitDepth, &libraryRowBytes), error, kDecode,
          "Error during read_image");
    const size_t rowBytes = static_cast<size_t>(output.GetBytesPerPixel()) * width;
    // Ensures libpng writes exactly one output row per row pointer: an RGBA 16-bit row of width 5
    // is 8 * 5 = 40 bytes on both sides.
    if (rowBytes != libraryRowBytes)
        VT_THROW(kFile, kDecode, "Invalid row length");
    auto* pixels = static_cast<png_bytep>(output.GetDataPtr());
    std::vector<png_bytep> rows(height);
    for (png_uint_32 i = 0; i < height; ++i)
        rows[i] = pixels + i * rowBytes;
    // If this fails, the output has already been created with the header's size.
    Check(Png::ReadRows(png.get(), info, rows.data()), error, kDecode, "Error during read_image");
}

} // namespace

// RunWrapped places any failure of EncodePng under the outer message "Error encoding image".
void CPng_Impl::Encode(IMemory& output, const IImage& input)
{
    RunWrapped<CIException>(kFile, kEncode, "Error encoding image",
                            [&] { EncodePng(output, input); });
}

// The same for decoding, under "Error decoding data".
void CPng_Impl::Decode(IImage& output, const IMemoryAccess& input)
{
    RunWrapped<CIException>(kFile, kDecode, "Error decoding data",
                            [&] { DecodePng(output, input); });
}

} // namespace Vt::Codec
