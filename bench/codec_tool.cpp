// Encodes a PPM or PGM file with one of our codecs, or decodes a file into PPM or PGM: what the
// libraries' own command-line tools do, so that codec_bench can run both as processes on the same
// files.
//
//   codec_tool encode <bmp|png|jpg|j2k|tif> <in.ppm> <out> [jpeg quality]
//   codec_tool decode <bmp|png|jpg|j2k|tif> <in> <out.ppm>
//
// PNM files hold 8- or 16-bit grey or RGB samples (16-bit ones most significant byte first).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

void SwapBytes16(void* data, size_t bytes)
{
    auto* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

// A file mapped for reading: its pages are the system's file cache, so reading touches no fresh
// memory (on some virtual machines first touching fresh pages costs more than a codec's work).
class CMappedFile final : public IMemoryAccess
{
public:
    explicit CMappedFile(const char* name)
    {
        const int fd = ::open(name, O_RDONLY);
        struct stat status = {};
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error(std::string("cannot open ") + name);
        }
        m_size = static_cast<size_t>(status.st_size);
        if (m_size > 0)
            m_pData = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (m_pData == MAP_FAILED)
            throw std::runtime_error(std::string("cannot map ") + name);
    }
    ~CMappedFile() override
    {
        if (m_pData != nullptr)
            ::munmap(m_pData, m_size);
    }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    size_t GetElementSize() const override { return 1; }
    size_t Length() const override { return m_size; }
    const void* GetDataPtr() const override { return m_pData; }
    bool IsValid() const override { return true; }

private:
    void* m_pData = nullptr;
    size_t m_size = 0;
};

// Memory for whole images and streams, mapped and advised onto huge pages: on virtual machines
// first touching fresh small pages can cost more than a codec's work. Growing remaps (without
// copying); bytes added are zero.
class CHugeBuffer
{
public:
    CHugeBuffer() = default;
    ~CHugeBuffer()
    {
        if (m_pData != nullptr)
            ::munmap(m_pData, m_capacity);
    }
    CHugeBuffer(const CHugeBuffer&) = delete;
    CHugeBuffer& operator=(const CHugeBuffer&) = delete;

    void Resize(size_t size)
    {
        constexpr size_t kHugePage = size_t{2} << 20;
        if (size > m_capacity) {
            const size_t capacity = (size + kHugePage - 1) / kHugePage * kHugePage;
            void* data = m_pData != nullptr
                             ? ::mremap(m_pData, m_capacity, capacity, MREMAP_MAYMOVE)
                             : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data == MAP_FAILED)
                throw std::bad_alloc();
            ::madvise(data, capacity, MADV_HUGEPAGE);
            m_pData = static_cast<uint8_t*>(data);
            m_capacity = capacity;
        }
        // Bytes beyond every earlier size are still the mapping's zeros.
        if (size > m_size && m_used > m_size)
            std::memset(m_pData + m_size, 0, std::min(size, m_used) - m_size);
        m_size = size;
        m_used = std::max(m_used, size);
    }
    uint8_t* Data() const { return m_size > 0 ? m_pData : nullptr; }
    size_t Size() const { return m_size; }

private:
    uint8_t* m_pData = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
    size_t m_used = 0;
};

// A block of bytes in a huge buffer: where the encoders write their streams.
class CHugeBlock final : public IMemory
{
public:
    size_t GetElementSize() const override { return 1; }
    size_t Length() const override { return m_buffer.Size(); }
    const void* GetDataPtr() const override { return m_buffer.Data(); }
    void* GetDataPtr() override { return m_buffer.Data(); }
    bool IsValid() const override { return true; }
    void New(size_t count) override
    {
        m_buffer.Resize(0);
        m_buffer.Resize(count);
    }
    void Resize(size_t count) override { m_buffer.Resize(count); }
    void Delete() override { m_buffer.Resize(0); }
    void Reset() override { std::memset(m_buffer.Data(), 0, m_buffer.Size()); }
    void CopyFrom(const IMemoryAccess* source) override
    {
        m_buffer.Resize(source->Length());
        std::memcpy(m_buffer.Data(), source->GetDataPtr(), source->Length());
    }

private:
    CHugeBuffer m_buffer;
};

// What an image answers from its format alone.
class CFormattedImage : public IImage
{
public:
    int GetBytesPerPixel() const override { return static_cast<int>(m_format.GetBytesPerPixel()); }
    unsigned GetPixelCount() const override
    {
        return static_cast<unsigned>(m_format.m_iWidth) * static_cast<unsigned>(m_format.m_iHeight);
    }
    unsigned GetByteCount() const override { return m_format.GetByteCount(); }
    void GetSize(int* width, int* height) const override
    {
        *width = m_format.m_iWidth;
        *height = m_format.m_iHeight;
    }
    void GetType(EPixelType::ID* pixel, EDataType::ID* data) const override
    {
        *pixel = m_format.m_ePixelType;
        *data = m_format.m_eDataType;
    }
    const CVtImageFormat* GetFormat() const override { return &m_format; }

protected:
    CFormattedImage() = default;
    explicit CFormattedImage(const CVtImageFormat& format) : m_format(format) {}

    CVtImageFormat m_format;
};

// An image in a huge buffer: where the decoders write their pixels.
class CHugeImage final : public CFormattedImage
{
public:
    bool Create(const IImage* source) override
    {
        return Create(source->GetFormat()->m_iWidth, source->GetFormat()->m_iHeight,
                      source->GetFormat()->m_ePixelType, source->GetFormat()->m_eDataType,
                      source->GetDataPtr());
    }
    bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                const void* pixels) override
    {
        if (!Create(width, height, pixel, data))
            return false;
        std::memcpy(m_buffer.Data(), pixels, m_buffer.Size());
        return true;
    }
    bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data) override
    {
        const CVtImageFormat format(width, height, pixel, data);
        if (width < 1 || height < 1 || format.GetByteCount() == 0)
            return false;
        m_buffer.Resize(format.GetByteCount());
        m_format = format;
        return true;
    }
    bool Delete() override
    {
        m_buffer.Resize(0);
        m_format = CVtImageFormat();
        return true;
    }
    bool IsValid() const override { return m_buffer.Size() > 0; }
    const void* GetDataPtr() const override { return m_buffer.Data(); }
    void* GetDataPtr() override { return m_buffer.Data(); }

private:
    CHugeBuffer m_buffer;
};

// The pixels of a mapped 8-bit PGM or PPM file as an image that cannot be changed.
class CPixelView final : public CFormattedImage
{
public:
    CPixelView(const CVtImageFormat& format, const void* pixels)
        : CFormattedImage(format), m_pPixels(pixels)
    {
    }
    bool Create(const IImage*) override { return false; }
    bool Create(int, int, EPixelType::ID, EDataType::ID, const void*) override { return false; }
    bool Create(int, int, EPixelType::ID, EDataType::ID) override { return false; }
    bool Delete() override { return false; }
    bool IsValid() const override { return true; }
    const void* GetDataPtr() const override { return m_pPixels; }
    void* GetDataPtr() override { return nullptr; }

private:
    const void* m_pPixels;
};

// Encodes a PGM or PPM file: 8-bit samples straight from the mapped file, 16-bit ones through an
// image in the machine's byte order.
void EncodePnm(IImageCodec& codec, const char* name, IMemory& block)
{
    const CMappedFile file(name);
    const auto* bytes = static_cast<const uint8_t*>(file.GetDataPtr());
    const size_t size = file.Length();
    size_t at = 2;
    // One header number: white space and comments before it, one white-space byte after it.
    const auto number = [&] {
        while (at < size && (bytes[at] == '#' || std::isspace(bytes[at]))) {
            if (bytes[at] == '#')
                while (at < size && bytes[at] != '\n')
                    ++at;
            ++at;
        }
        unsigned value = 0;
        for (; at < size && bytes[at] >= '0' && bytes[at] <= '9'; ++at)
            value = value * 10 + static_cast<unsigned>(bytes[at] - '0');
        ++at;
        return value;
    };
    if (size < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        throw std::runtime_error("not a binary PGM or PPM file");
    const unsigned width = number();
    const unsigned height = number();
    const bool wide = number() > 255;
    const CVtImageFormat format(static_cast<int>(width), static_cast<int>(height),
                                bytes[1] == '5' ? EPixelType::Luminance : EPixelType::RGB,
                                wide ? EDataType::UShort : EDataType::UByte);
    if (format.GetByteCount() == 0 || size - std::min(at, size) < format.GetByteCount())
        throw std::runtime_error("file too short");
    if (!wide) {
        codec.Encode(block, CPixelView(format, bytes + at));
        return;
    }
    CHugeImage image;
    if (!image.Create(format.m_iWidth, format.m_iHeight, format.m_ePixelType, format.m_eDataType,
                      bytes + at))
        throw std::runtime_error("cannot create the image");
    SwapBytes16(image.GetDataPtr(), image.GetByteCount());
    codec.Encode(block, image);
}

void WritePnm(const char* name, const IImage& image)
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

void WriteBlock(const char* name, const IMemoryAccess& block)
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
        if (std::strcmp(argv[1], "encode") == 0) {
            CHugeBlock block;
            EncodePnm(*codec, argv[3], block);
            WriteBlock(argv[4], block);
        } else {
            CHugeImage image;
            codec->Decode(image, CMappedFile(argv[3]));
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
