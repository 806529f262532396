/*
 * Encodes images to JPEG and decodes JPEG through a glue layer over libjpeg. Encode sorts the
 * input: float channels and layouts that are neither grey nor colour go straight to _RealEncode,
 * which throws for them. Otherwise it converts wider integer channels to UByte and colour layouts
 * to RGB, and _RealEncode compresses grey or RGB rows into output. Decoding reads the header, maps
 * the component count to a pixel type, refuses colour spaces and precisions it cannot map, and
 * decompresses straight into the image.
 */
#include "CJpg_Impl.h"

#include <vector>

#include "CodecSupport.h"
#include "JpegGlue.h"

namespace Vt::Codec {

namespace {

// File and function names given to each error report.
constexpr const char* kFile = "vt.codec.jpg.impl";
constexpr const char* kEncode = "Vt::Codec::CJpg_Impl::Encode";
constexpr const char* kRealEncode = "Vt::Codec::CJpg_Impl::_RealEncode";
constexpr const char* kDecode = "Vt::Codec::CJpg_Impl::Decode";
constexpr const char* kUnsupportedPixel = "Unsupported pixel type";

// Bayer mosaics count as grey, so they are written as one component per pixel.
bool IsGreyLayout(EPixelType::ID pixel)
{
    switch (pixel) {
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        return true;
    default:
        return false;
    }
}

bool IsColourLayout(EPixelType::ID pixel)
{
    switch (pixel) {
    case EPixelType::RGB:
    case EPixelType::RGBA:
    case EPixelType::BGR:
    case EPixelType::BGRA:
        return true;
    default:
        return false;
    }
}

bool IsFloat(EDataType::ID data)
{
    return data == EDataType::Float || data == EDataType::Double;
}

// On failure the glue calls return null or false and leave their message in error.text.
void DecodeJpg(IImage& output, const IMemoryAccess& input)
{
    const std::span<const uint8_t> bytes = BytesOf(input);
    Jpeg::SError error;
    Jpeg::CDecompressPtr cinfo = Jpeg::CreateDecompress(error);
    if (cinfo == nullptr)
        VT_THROW(kFile, kDecode, error.text);
    if (!Jpeg::ReadHeader(cinfo.get(), bytes.data(), bytes.size()))
        VT_THROW(kFile, kDecode, error.text);

    EPixelType::ID pixel{};
    J_COLOR_SPACE required = JCS_UNKNOWN;
    // 1 component gives Luminance, 2 gives LuminanceAlpha, 3 and 4 give RGB; any other count
    // throws.
    switch (cinfo->num_components) {
    case 1:
        pixel = EPixelType::Luminance;
        required = JCS_GRAYSCALE;
        break;
    case 2:
        pixel = EPixelType::LuminanceAlpha;
        break;
    case 3:
        pixel = EPixelType::RGB;
        required = JCS_RGB;
        break;
    case 4:
        // CMYK and YCCK: the library delivers CMYK, which is turned into RGB.
        pixel = EPixelType::RGB;
        required = JCS_CMYK;
        break;
    default:
        VT_THROW(kFile, kDecode, "Pixel Type not implemented");
    }
    // Two components come out as the library delivers them.
    if ((required != JCS_UNKNOWN && cinfo->out_color_space != required) ||
        cinfo->output_components != cinfo->num_components)
        VT_THROW(kFile, kDecode, "Pixel Type not implemented");
    // The library decodes 8-bit samples only.
    if (cinfo->data_precision != 8)
        VT_THROW(kFile, kDecode, "Color Space not implemented");

    // Runs before the int casts of width and height below.
    CheckDecodedSize(cinfo->output_width, cinfo->output_height, kFile, kDecode);
    if (!output.Create(static_cast<int>(cinfo->output_width),
                       static_cast<int>(cinfo->output_height), pixel, EDataType::UByte))
        VT_THROW(kFile, kDecode, "Error allocating memory for image.");
    // Example: width 640 RGB UByte at 3 bytes per pixel gives 1920.
    const size_t rowBytes = size_t{cinfo->output_width} * output.GetBytesPerPixel();
    // A scratch row only for CMYK, e.g. 640 x 4 = 2560 bytes; an empty vector passes nullptr so
    // rows go straight into the image.
    std::vector<uint8_t> cmykRow(required == JCS_CMYK ? size_t{cinfo->output_width} * 4 : 0);
    if (!Jpeg::Decompress(cinfo.get(), static_cast<uint8_t*>(output.GetDataPtr()), rowBytes,
                          cmykRow.empty() ? nullptr : cmykRow.data()))
        VT_THROW(kFile, kDecode, error.text);
}

} // namespace

void CJpg_Impl::Encode(IMemory& output, const IImage& input)
{
    // Exceptions inside come back wrapped with "Error encoding image".
    RunWrapped<CIException>(kFile, kEncode, "Error encoding image", [&] {
        EPixelType::ID pixel{};
        EDataType::ID data{};
        input.GetType(&pixel, &data);
        const bool grey = IsGreyLayout(pixel);
        // Layouts and channel types the library cannot take are refused by _RealEncode.
        if ((!grey && !IsColourLayout(pixel)) || IsFloat(data)) {
            _RealEncode(output, input);
            return;
        }
        // Runs before any conversion.
        RequirePixels(input, kFile, kEncode);
        // Wider integer channels are brought to 8 bits; Bayer layouts then go through luminance.
        const bool narrow = data == EDataType::UByte || data == EDataType::Byte;
        const EDataType::ID target = narrow ? data : EDataType::UByte;
        EPixelType::ID layout = grey ? pixel : EPixelType::RGB;
        if (layout == pixel && target == data) {
            _RealEncode(output, input);
            return;
        }
        if (grey)
            layout = EPixelType::Luminance;
        CVtImage converted;
        ConvertInto(converted, input, layout, target, kFile, kEncode);
        _RealEncode(output, converted);
    });
}

// Repeats the checks because Encode also sends refused inputs here, to throw.
void CJpg_Impl::_RealEncode(IMemory& output, const IImage& input)
{
    RunWrapped<CIException>(kFile, kRealEncode, "Error encoding image", [&] {
        Jpeg::SError error;
        Jpeg::CCompressPtr cinfo = Jpeg::CreateCompress(error);
        if (cinfo == nullptr)
            VT_THROW(kFile, kRealEncode, error.text);
        EPixelType::ID pixel{};
        EDataType::ID data{};
        input.GetType(&pixel, &data);
        if (IsFloat(data))
            VT_THROW(kFile, kRealEncode, "Data Type not supported");
        const bool grey = IsGreyLayout(pixel);
        if (!grey && pixel != EPixelType::RGB)
            VT_THROW(kFile, kRealEncode, kUnsupportedPixel);
        RequirePixels(input, kFile, kRealEncode);

        int width = 0;
        int height = 0;
        input.GetSize(&width, &height);
        // Most camera images compress to well under a quarter of their raw size.
        COutputStream stream(output, input.GetByteCount() / 4);
        Jpeg::SDestination destination(stream);
        // Rows are read straight from the input's pixel memory; grey layouts go in as one
        // component, RGB as three.
        const Jpeg::SCompressJob job{static_cast<unsigned>(width),
                                     static_cast<unsigned>(height),
                                     grey ? 1 : 3,
                                     grey ? JCS_GRAYSCALE : JCS_RGB,
                                     m_iQuality,
                                     static_cast<const uint8_t*>(input.GetDataPtr()),
                                     &destination};
        if (!Jpeg::Compress(cinfo.get(), job))
            VT_THROW(kFile, kRealEncode, error.text);
        // A failed Compress throws first, so Finish runs only after a complete stream.
        stream.Finish();
    });
}

// The same wrapping as Encode, with "Error decoding data".
void CJpg_Impl::Decode(IImage& output, const IMemoryAccess& input)
{
    RunWrapped<CIException>(kFile, kDecode, "Error decoding data",
                            [&] { DecodeJpg(output, input); });
}

} // namespace Vt::Codec
