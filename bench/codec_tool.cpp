// Encodes a PPM or PGM file with one of our codecs, or decodes a file into PPM or PGM: what the
// libraries' own command-line tools do, so that codec_bench can run both as processes on the same
// files.
//
//   codec_tool encode <bmp|png|jpg|j2k|tif> <in.ppm> <out> [jpeg quality]
//   codec_tool decode <bmp|png|jpg|j2k|tif> <in> <out.ppm>
//
// PNM files hold 8- or 16-bit grey or RGB samples (16-bit ones most significant byte first).

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "Vt/Codec/CJ2k.h"
#include "Vt/Codec/CJpg.h"
#include "Vt/Codec/CPng.h"
#include "Vt/Codec/CTiff.h"

namespace {

using namespace Vt;
using namespace Vt::Codec;

struct SFileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFilePtr = std::unique_ptr<std::FILE, SFileCloser>;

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
        throw std::runtime_error("file too short");
}

void WriteExactly(std::FILE* file, const void* data, size_t size)
{
    if (std::fwrite(data, 1, size, file) != size)
        throw std::runtime_error("cannot write the output");
}

std::unique_ptr<IImageCodec> CreateCodec(const std::string& name, int quality)
{
    if (name == "bmp")
        return std::make_unique<CBmp>();
    if (name == "png")
        return std::make_unique<CPng>();
    if (name == "jpg") {
        auto codec = std::make_unique<CJpg>();
        if (quality > 0)
            codec->SetQuality(quality);
        return codec;
    }
    if (name == "j2k")
        return std::make_unique<CJ2k>();
    if (name == "tif")
        return std::make_unique<CTiff>();
    throw std::runtime_error("unknown codec " + name);
}

// One header number: white space and comments before it, one white-space byte after it.
unsigned ReadNumber(std::FILE* file)
{
    int c = std::fgetc(file);
    while (c == '#' || std::isspace(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(file);
        c = std::fgetc(file);
    }
    unsigned value = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(file))
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

void SwapBytes16(void* data, size_t bytes)
{
    auto* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

void ReadPnm(const char* name, CVtImage& image)
{
    CFilePtr file = Open(name, "rb");
    char magic[2] = {};
    ReadExactly(file.get(), magic, 2);
    if (magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6'))
        throw std::runtime_error("not a binary PGM or PPM file");
    const unsigned width = ReadNumber(file.get());
    const unsigned height = ReadNumber(file.get());
    const bool wide = ReadNumber(file.get()) > 255;
    if (!image.Create(static_cast<int>(width), static_cast<int>(height),
                      magic[1] == '5' ? EPixelType::Luminance : EPixelType::RGB,
                      wide ? EDataType::UShort : EDataType::UByte))
        throw std::runtime_error("cannot create the image");
    ReadExactly(file.get(), image.GetDataPtr(), image.GetByteCount());
    if (wide)
        SwapBytes16(image.GetDataPtr(), image.GetByteCount());
}

void WritePnm(const char* name, const CVtImage& image)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    int width = 0;
    int height = 0;
    image.GetSize(&width, &height);
    if ((pixel != EPixelType::Luminance && pixel != EPixelType::RGB) ||
        (data != EDataType::UByte && data != EDataType::UShort))
        throw std::runtime_error("the decoded image has no PNM form");
    const bool wide = data == EDataType::UShort;
    const std::string header = std::string(pixel == EPixelType::Luminance ? "P5" : "P6") + "\n" +
                               std::to_string(width) + " " + std::to_string(height) + "\n" +
                               (wide ? "65535" : "255") + "\n";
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

void ReadBlock(const char* name, CVtArrayUChar& block)
{
    CFilePtr file = Open(name, "rb");
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size < 0)
        throw std::runtime_error(std::string("cannot read ") + name);
    block.New(static_cast<size_t>(size));
    ReadExactly(file.get(), block.GetDataPtr(), block.Length());
}

void WriteBlock(const char* name, const CVtArrayUChar& block)
{
    CFilePtr file = Open(name, "wb");
    WriteExactly(file.get(), block.GetDataPtr(), block.Length());
    if (std::fflush(file.get()) != 0)
        throw std::runtime_error("cannot write the output");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || (std::strcmp(argv[1], "encode") != 0 && std::strcmp(argv[1], "decode") != 0)) {
        std::fprintf(stderr, "usage: %s encode|decode bmp|png|jpg|j2k|tif <in> <out> [quality]\n",
                     argv[0]);
        return 2;
    }
    try {
        const auto codec = CreateCodec(argv[2], argc > 5 ? std::atoi(argv[5]) : 0);
        CVtImage image;
        CVtArrayUChar block;
        if (std::strcmp(argv[1], "encode") == 0) {
            ReadPnm(argv[3], image);
            codec->Encode(block, image);
            WriteBlock(argv[4], block);
        } else {
            ReadBlock(argv[3], block);
            codec->Decode(image, block);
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
