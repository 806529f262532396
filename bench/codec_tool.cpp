// Encodes a PPM or PGM file into an image file, or decodes an image file into PPM or PGM, as a
// client of the library does: the pixels are read into a CVtImage and written through the image
// file writer (which picks the codec from the output's extension, with its default settings), or
// the encoded file is read into a memory block and decoded through the codec's facade into a
// CVtImage. codec_bench runs it as a process beside the libraries' own command-line tools.
//
//   codec_tool encode <in.ppm> <out.bmp|png|jpg|j2k|tif>
//   codec_tool decode <bmp|png|jpg|j2k|tif|dng> <in> <out.ppm>
//
// PNM files hold 8- or 16-bit grey or RGB samples (16-bit ones most significant byte first); a
// decoded raw frame (DNG) is written as grey samples.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtException.h"
#include "Vt/CVtImage.h"
#include "Vt/Codec/CBmp.h"
#include "Vt/Codec/CDng.h"
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"
#include "Vt/FileIO/CFileStream.h"
#include "Vt/FileIO/CImage.h"

namespace {

using namespace Vt;
using namespace Vt::Codec;
using FileIO::CFilePtr;

CFilePtr Open(const char* name, const char* mode)
{
    CFilePtr file(std::fopen(name, mode));
    if (file == nullptr)
        throw std::runtime_error(std::string("cannot open ") + name);
    return file;
}

void ReadExactly(std::FILE* file, void* data, size_t size)
{
    if (std::fread(data, 1, size, file) != size)
        throw std::runtime_error("the input is too short");
}

void WriteExactly(std::FILE* file, const void* data, size_t size)
{
    if (std::fwrite(data, 1, size, file) != size)
        throw std::runtime_error("cannot write the output");
}

std::unique_ptr<IImageCodec> CreateCodec(const std::string& name)
{
    if (name == "bmp")
        return std::make_unique<CBmp>();
    if (name == "png")
        return std::make_unique<CPng>();
    if (name == "jpg")
        return std::make_unique<CJpg>();
    if (name == "j2k")
        return std::make_unique<CJ2k>();
    if (name == "tif")
        return std::make_unique<CTiff>();
    if (name == "dng")
        return std::make_unique<CDng>();
    throw std::runtime_error("unknown codec " + name);
}

void SwapBytes16(void* data, size_t bytes)
{
    auto* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

// A binary PGM or PPM file read into image.
void ReadPnm(const char* name, CVtImage& image)
{
    CFilePtr file = Open(name, "rb");
    char magic[3] = {};
    unsigned width = 0;
    unsigned height = 0;
    unsigned maximum = 0;
    // The header: magic, width, height and maximum, then one white-space byte.
    if (std::fscanf(file.get(), "%2s %u %u %u", magic, &width, &height, &maximum) != 4 ||
        magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6') || std::fgetc(file.get()) == EOF)
        throw std::runtime_error("not a binary PGM or PPM file");
    const bool wide = maximum > 255;
    if (!image.Create(static_cast<int>(width), static_cast<int>(height),
                      magic[1] == '5' ? EPixelType::Luminance : EPixelType::RGB,
                      wide ? EDataType::UShort : EDataType::UByte))
        throw std::runtime_error("cannot create the image");
    ReadExactly(file.get(), image.GetDataPtr(), image.GetByteCount());
    if (wide)
        SwapBytes16(image.GetDataPtr(), image.GetByteCount());
}

void WritePnm(const char* name, const IImage& image)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    int width = 0;
    int height = 0;
    image.GetSize(&width, &height);
    const bool grey = pixel == EPixelType::Luminance || pixel == EPixelType::BayerRG ||
                      pixel == EPixelType::BayerBG || pixel == EPixelType::BayerGR ||
                      pixel == EPixelType::BayerGB;
    if ((!grey && pixel != EPixelType::RGB) ||
        (data != EDataType::UByte && data != EDataType::UShort))
        throw std::runtime_error("the decoded image has no PNM form");
    const bool wide = data == EDataType::UShort;
    const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) +
                               " " + std::to_string(height) + "\n" + (wide ? "65535" : "255") +
                               "\n";
    CFilePtr file = Open(name, "wb");
    WriteExactly(file.get(), header.data(), header.size());
    const auto* pixels = static_cast<const uint8_t*>(image.GetDataPtr());
    if (!wide) {
        WriteExactly(file.get(), pixels, image.GetByteCount());
    } else {
        const size_t rowBytes = image.GetByteCount() / static_cast<size_t>(height);
        std::vector<uint8_t> row(rowBytes);
        for (int y = 0; y < height; ++y) {
            std::memcpy(row.data(), pixels + y * rowBytes, rowBytes);
            SwapBytes16(row.data(), rowBytes);
            WriteExactly(file.get(), row.data(), rowBytes);
        }
    }
    if (std::fflush(file.get()) != 0)
        throw std::runtime_error("cannot write the output");
}

// A whole file read into block.
void ReadFile(const char* name, CVtArrayUChar& block)
{
    CFilePtr file = Open(name, "rb");
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        throw std::runtime_error(std::string("cannot read ") + name);
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error(std::string("cannot read ") + name);
    block.New(static_cast<size_t>(size));
    ReadExactly(file.get(), block.GetDataPtr(), block.Length());
}

} // namespace

int main(int argc, char** argv)
{
    const bool encode = argc == 4 && std::strcmp(argv[1], "encode") == 0;
    const bool decode = argc == 5 && std::strcmp(argv[1], "decode") == 0;
    if (!encode && !decode) {
        std::fprintf(stderr,
                     "usage: %s encode <in.ppm> <out.bmp|png|jpg|j2k|tif>\n"
                     "       %s decode bmp|png|jpg|j2k|tif|dng <in> <out.ppm>\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        CVtImage image;
        if (encode) {
            ReadPnm(argv[2], image);
            FileIO::CImage().Write(image, CVtString(argv[3]));
        } else {
            CVtArrayUChar block;
            ReadFile(argv[3], block);
            CreateCodec(argv[2])->Decode(image, block);
            WritePnm(argv[4], image);
        }
    } catch (const CIException& e) {
        for (const CIException* at = &e; at != nullptr; at = at->GetInnerException())
            std::fprintf(stderr, "%s: %s\n", argv[0], at->GetMessage());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
