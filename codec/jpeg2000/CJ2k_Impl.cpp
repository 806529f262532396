/*
 * Encodes images into JP2 files and decodes JP2 files or raw J2K code streams through OpenJPEG,
 * with the OpjGlue helpers supplying memory streams and error text. Encoding checks the pixel and
 * data types and converts wider channel types to UShort in an RGB or grey copy. It then splits the
 * interleaved pixels into one plane per colour component and sets up a single layer, lossless or
 * limited by the rate. Decoding identifies the format by its leading bytes and reads the SIZ
 * segment itself, rejecting unsupported or inconsistent layouts before the library allocates
 * anything. It then checks the decoded planes against that header before merging them into the
 * output image.
 */
#include "CJ2k_Impl.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "CodecSupport.h"
#include "CodestreamHeader.h"
#include "OpjGlue.h"

namespace Vt::Codec {

namespace {

constexpr const char* kFile = "vt.codec.j2k.impl";
constexpr const char* kEncode = "Vt::Codec::CJ2k_Impl::Encode";
constexpr const char* kDecode = "Vt::Codec::CJ2k_Impl::Decode";
constexpr const char* kEncodingFailed = "Encoding failed.";
constexpr const char* kDecodingFailed = "Decoding failed.";
constexpr const char* kComponentsDiffer = "Components differ in size or precision";

constexpr uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                     0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kJ2kSignature[] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr int kMaxResolutions = 6;

template <size_t N> bool StartsWith(std::span<const uint8_t> bytes, const uint8_t (&prefix)[N])
{
    // This returns false for a block shorter than the prefix, so memcmp never reads past the
    // block.
    return bytes.size() >= N && std::memcmp(bytes.data(), prefix, N) == 0;
}

// Calls body with the channel count, 1, 2 or 3, as a compile-time constant.
template <class F> void WithChannelCount(unsigned channels, F&& body)
{
    // Callers pass only 1 to 3, because DecodeJ2k checks numcomps against a header of one to three
    // components before merging.
    switch (channels) {
    case 1:
        body(std::integral_constant<unsigned, 1>());
        break;
    case 2:
        body(std::integral_constant<unsigned, 2>());
        break;
    default:
        body(std::integral_constant<unsigned, 3>());
        break;
    }
}

// Copies every pixel's colour or grey channels into the components (one plane each, R, G, B or
// grey) as whole values, in one pass over the pixels; alpha is left out.
template <class T>
void SplitChannels(const void* pixels, EPixelType::ID pixel, size_t count, const opj_image_t& image)
{
    const auto split = [&](auto stride, auto reversed) {
        constexpr unsigned kStride = decltype(stride)::value;
        constexpr unsigned kComponents = kStride < 3 ? kStride : 3;
        // The component of each source channel: B, G, R for a reversed layout.
        OPJ_INT32* to[kComponents];
        // For a reversed layout, source channel 0 goes to component 2, so the planes always come
        // out as R, G, B.
        for (unsigned c = 0; c < kComponents; ++c)
            to[c] = image.comps[decltype(reversed)::value ? kComponents - 1 - c : c].data;
        const auto* from = static_cast<const T*>(pixels);
        // The pointer steps kStride values per pixel, so the fourth value of an RGBA or BGRA pixel
        // is passed over.
        for (size_t i = 0; i < count; ++i, from += kStride)
            for (unsigned c = 0; c < kComponents; ++c)
                to[c][i] = from[c];
    };
    using Three = std::integral_constant<unsigned, 3>;
    using Four = std::integral_constant<unsigned, 4>;
    switch (pixel) {
    case EPixelType::RGB:
        split(Three(), std::false_type());
        break;
    case EPixelType::BGR:
        split(Three(), std::true_type());
        break;
    case EPixelType::RGBA:
        split(Four(), std::false_type());
        break;
    case EPixelType::BGRA:
        split(Four(), std::true_type());
        break;
    default:
        // Luminance, and Bayer layouts that were not converted, copy one value per pixel into the
        // single component.
        split(std::integral_constant<unsigned, 1>(), std::false_type());
        break;
    }
}

// Writes the components into the channels of every pixel, in one pass over the pixels: values
// above the type's range give its maximum, others their low bits.
template <class T> void MergeChannels(const opj_image_t& image, size_t count, void* pixels)
{
    // This is T with all bits set: 255 for uint8_t and 65535 for uint16_t.
    constexpr int64_t kMax = static_cast<int64_t>(static_cast<T>(~T{0}));
    WithChannelCount(image.numcomps, [&](auto channels) {
        constexpr unsigned kChannels = decltype(channels)::value;
        const OPJ_INT32* from[kChannels];
        for (unsigned c = 0; c < kChannels; ++c)
            from[c] = image.comps[c].data;
        T* to = static_cast<T*>(pixels);
        for (size_t i = 0; i < count; ++i, to += kChannels)
            for (unsigned c = 0; c < kChannels; ++c) {
                const int64_t value = from[c][i];
                // For uint8_t, 300 gives 255, and -1 gives 255 through its low bits.
                to[c] = value > kMax ? static_cast<T>(kMax) : static_cast<T>(value);
            }
    });
}

// Fewer resolution levels for small images: each level halves the smaller side.
int ResolutionsFor(int width, int height)
{
    int levels = 1;
    // An 8 by 8 image gets 4 levels, as the side goes 8, 4, 2, 1. A smaller side of 32 or more
    // reaches the cap of 6.
    for (int side = std::min(width, height); side > 1 && levels < kMaxResolutions; side /= 2)
        ++levels;
    return levels;
}

void EncodeJ2k(IMemory& output, const IImage& input, double rate)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    input.GetType(&pixel, &data);
    bool colour = false;
    // Only the colour layouts get three components; Luminance and the Bayer layouts are coded as
    // one grey component.
    switch (pixel) {
    case EPixelType::RGB:
    case EPixelType::RGBA:
    case EPixelType::BGR:
    case EPixelType::BGRA:
        colour = true;
        break;
    case EPixelType::Luminance:
    case EPixelType::BayerRG:
    case EPixelType::BayerBG:
    case EPixelType::BayerGR:
    case EPixelType::BayerGB:
        break;
    default:
        VT_THROW(kFile, kEncode, "Color Space not implemented");
    }
    // 8- and 16-bit samples are kept whole; wider ones are stored as UShort.
    EDataType::ID stored = data;
    switch (data) {
    case EDataType::Byte:
    case EDataType::UByte:
    case EDataType::Short:
    case EDataType::UShort:
        break;
    case EDataType::Int:
    case EDataType::UInt:
    case EDataType::Float:
    case EDataType::Double:
        stored = EDataType::UShort;
        break;
    default:
        VT_THROW(kFile, kEncode, "DataType not included");
    }
    RequirePixels(input, kFile, kEncode);
    const IImage* source = &input;
    CVtImage converted;
    // Conversion happens only for Int, UInt, Float and Double, the types whose stored type differs
    // from their own.
    if (stored != data) {
        // Into RGB or grey: a Bayer layout is never a conversion target.
        pixel = colour ? EPixelType::RGB : EPixelType::Luminance;
        ConvertInto(converted, input, pixel, stored, kFile, kEncode);
        source = &converted;
    }
    // The negated test also rejects NaN.
    if (!(rate > 0.0))
        VT_THROW(kFile, kEncode, kEncodingFailed);

    int width = 0;
    int height = 0;
    source->GetSize(&width, &height);
    // After conversion only 8 and 16 bits remain, so wide means Short or UShort.
    const bool wide = stored == EDataType::Short || stored == EDataType::UShort;
    const bool sign = stored == EDataType::Byte || stored == EDataType::Short;
    const unsigned components = colour ? 3 : 1;
    // Unused entries stay zero; only the first components entries are passed on.
    opj_image_cmptparm_t parameters[3] = {};
    for (unsigned c = 0; c < components; ++c) {
        parameters[c].dx = 1;
        parameters[c].dy = 1;
        parameters[c].w = static_cast<OPJ_UINT32>(width);
        parameters[c].h = static_cast<OPJ_UINT32>(height);
        parameters[c].prec = wide ? 16 : 8;
        parameters[c].sgnd = sign ? 1 : 0;
    }
    // Three components are marked sRGB and one component is marked grey.
    Opj::CImagePtr image = Opj::CreateImage(components, parameters,
                                            components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (image == nullptr)
        VT_THROW(kFile, kEncode, kEncodingFailed);
    // The image area is set to the full width and height, matching each component.
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    const size_t count = source->GetPixelCount();
    // The element type read from the pixels follows the stored type, which falls back to uint16_t
    // for UShort.
    if (stored == EDataType::Byte)
        SplitChannels<int8_t>(source->GetDataPtr(), pixel, count, *image);
    else if (stored == EDataType::UByte)
        SplitChannels<uint8_t>(source->GetDataPtr(), pixel, count, *image);
    else if (stored == EDataType::Short)
        SplitChannels<int16_t>(source->GetDataPtr(), pixel, count, *image);
    else
        SplitChannels<uint16_t>(source->GetDataPtr(), pixel, count, *image);

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    // There is one layer, whose size the distortion allocation takes from tcp_rates[0] as a ratio.
    // Rate 0.1 gives 10, and any rate of 1 or more gives 0.
    settings.cp_disto_alloc = 1;
    // The rate is a fraction of the raw size; the library takes a compression ratio, 0 meaning
    // lossless.
    settings.tcp_rates[0] = rate >= 1.0 ? 0.0f : static_cast<float>(1.0 / rate);
    // This selects the reversible wavelet, so a ratio of 0 reproduces the samples exactly.
    settings.irreversible = 0;
    // The transform between colour components applies only when there are three of them.
    settings.tcp_mct = components == 3 ? 1 : 0;
    settings.numresolution = ResolutionsFor(width, height);

    // The output stream below starts at the raw byte count times min(rate, 0.5): a 1,000,000-byte
    // image gives 100,000 bytes at rate 0.1 and 500,000 at rate 1.
    Opj::SMessages messages;
    // The output is always a JP2 file.
    Opj::CCodecPtr codec = Opj::CreateCodec(OPJ_CODEC_JP2, true, messages);
    // Lossless streams take about half the raw size, lossy ones the rate's share.
    COutputStream encoded(output,
                          static_cast<size_t>(source->GetByteCount() * std::min(rate, 0.5)));
    // sink keeps the write position and a pointer to encoded; both must outlive stream, which
    // stores only a pointer to sink.
    Opj::SWriteSink sink{&encoded};
    Opj::CStreamPtr stream = Opj::CreateWriteStream(sink);
    if (codec == nullptr || stream == nullptr)
        VT_THROW(kFile, kEncode, kEncodingFailed);
    // Each stage runs only if the one before it succeeded, and any failure throws with the first
    // error the codec put into messages.
    if (!opj_setup_encoder(codec.get(), &settings, image.get()) ||
        !opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        ThrowWithLibraryText(kFile, kEncode, kEncodingFailed, messages.text);
    encoded.Finish();
}

void DecodeJ2k(IImage& output, const IMemoryAccess& input)
{
    const std::span<const uint8_t> bytes = BytesOf(input);
    OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
    if (StartsWith(bytes, kJp2Signature))
        format = OPJ_CODEC_JP2;
    else if (StartsWith(bytes, kJ2kSignature))
        format = OPJ_CODEC_J2K;
    else
        VT_THROW(kFile, kDecode, "Not a JP2 file or a J2K code stream");

    // The header decides what the library allocates while it reads it and decodes, so it is
    // checked first.
    J2k::SCodestreamHeader header;
    // For JP2 the header is read from inside the code stream box; a raw J2K stream is read from
    // its first byte.
    if (!J2k::ReadCodestreamHeader(bytes, format == OPJ_CODEC_JP2, header))
        VT_THROW(kFile, kDecode, "Damaged code stream header");
    EPixelType::ID pixel{};
    // Two components are taken as grey with alpha.
    switch (header.components.size()) {
    case 1:
        pixel = EPixelType::Luminance;
        break;
    case 2:
        pixel = EPixelType::LuminanceAlpha;
        break;
    case 3:
        pixel = EPixelType::RGB;
        break;
    default:
        VT_THROW(kFile, kDecode, "Jasper Pixel Type not included");
    }
    const J2k::SCodestreamHeader::SComponent& first = header.components[0];
    for (const J2k::SCodestreamHeader::SComponent& component : header.components) {
        // Sub-sampled components would give planes smaller than the image, which MergeChannels
        // indexes pixel by pixel.
        if (component.depth != first.depth || component.dx != 1 || component.dy != 1)
            VT_THROW(kFile, kDecode, kComponentsDiffer);
    }
    // Depth 0x07 gives 8 and depth 0x8F gives 16; bit 7 plays no part in choosing the type.
    const unsigned precision = (first.depth & 0x7Fu) + 1;
    EDataType::ID data{};
    switch (precision) {
    case 8:
        data = EDataType::UByte;
        break;
    case 16:
        data = EDataType::UShort;
        break;
    case 32:
        data = EDataType::UInt;
        break;
    default:
        VT_THROW(kFile, kDecode, "Jasper Data Type not included");
    }
    CheckDecodedSize(header.width, header.height, kFile, kDecode);
    // Each tile needs at least kMinTileBytes, so a 1400-byte stream may declare at most 100 tiles.
    if (header.tiles > header.bytes / J2k::kMinTileBytes)
        VT_THROW(kFile, kDecode, "More tiles than the code stream can hold");

    Opj::SMessages messages;
    Opj::CCodecPtr codec = Opj::CreateCodec(format, false, messages);
    // Reading starts at position 0; source must outlive stream, which keeps only a pointer to it.
    Opj::SReadSource source{bytes.data(), bytes.size(), 0};
    Opj::CStreamPtr stream = Opj::CreateReadStream(source);
    if (codec == nullptr || stream == nullptr)
        VT_THROW(kFile, kDecode, kDecodingFailed);
    opj_dparameters_t settings;
    opj_set_default_decoder_parameters(&settings);
    opj_image_t* decoded = nullptr;
    // The && skips reading the header when setup fails.
    const bool headerRead = opj_setup_decoder(codec.get(), &settings) &&
                            opj_read_header(stream.get(), codec.get(), &decoded);
    // The image is wrapped before any check, so an image allocated while reading the header is
    // released on every path out.
    Opj::CImagePtr image(decoded);
    if (!headerRead || image == nullptr || !opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        ThrowWithLibraryText(kFile, kDecode, kDecodingFailed, messages.text);

    // A JP2 file's own boxes (a palette, say) can change the components the code stream has.
    if (image->numcomps != header.components.size())
        VT_THROW(kFile, kDecode, kComponentsDiffer);
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& component = image->comps[c];
        // These checks let MergeChannels read count values from each plane: a missing plane, a
        // different size or a different precision throws instead.
        if (component.data == nullptr || component.w != header.width ||
            component.h != header.height || component.prec != precision)
            VT_THROW(kFile, kDecode, kComponentsDiffer);
    }
    // The output is created only after decoding has succeeded, so a failed decode leaves it
    // untouched.
    if (!output.Create(static_cast<int>(header.width), static_cast<int>(header.height), pixel,
                       data))
        VT_THROW(kFile, kDecode, "Error allocating memory for image.");
    // count equals every plane's w times h, as checked above.
    const size_t count = size_t{header.width} * header.height;
    if (data == EDataType::UByte)
        MergeChannels<uint8_t>(*image, count, output.GetDataPtr());
    else if (data == EDataType::UShort)
        MergeChannels<uint16_t>(*image, count, output.GetDataPtr());
    else
        MergeChannels<uint32_t>(*image, count, output.GetDataPtr());
}

} // namespace

void CJ2k_Impl::Encode(IMemory& output, const IImage& input)
{
    // m_dRate holds whatever SetRate last set; it is 1.0 by default, which encodes losslessly.
    RunWrapped<CIException>(kFile, kEncode, "Error compressing data buffer",
                            [&] { EncodeJ2k(output, input, m_dRate); });
}

void CJ2k_Impl::Decode(IImage& output, const IMemoryAccess& input)
{
    RunWrapped<CIException>(kFile, kDecode, "Error uncompressing data buffer",
                            [&] { DecodeJ2k(output, input); });
}

} // namespace Vt::Codec
