/*
 * Shared helpers for the codec tests. They build deterministic images, copy bytes between
 * std::vector and the library's memory blocks, and run a codec's Encode or Decode, optionally
 * collecting the messages thrown. They also compare formats and pixels, read and write files
 * including binary PGM/PPM, and run installed command-line tools in a per-test scratch folder.
 * Problems are reported through gtest expectations, so a failing helper marks the test failed and
 * carries on or returns early.
 */
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtImage.h"
#include "Vt/Codec/IImageCodec.h"
#include "Vt/Testing/ExceptionText.h"

namespace Vt::Codec::Testing {

using Bytes = std::vector<uint8_t>;

// An image whose channel value k (in memory order) is value(k), stored as T.
using ImagePtr = std::unique_ptr<CVtImage>;

// T need not match data: with T = uint8_t each byte is set on its own whatever the channel width,
// while a T of the channel's size sets whole values. count is the byte count over sizeof(T).
template <class T>
ImagePtr MakeImage(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                   const std::function<double(size_t)>& value)
{
    auto image = std::make_unique<CVtImage>();
    EXPECT_TRUE(image->Create(width, height, pixel, data));
    T* p = static_cast<T*>(image->GetDataPtr());
    const size_t count = image->GetByteCount() / sizeof(T);
    for (size_t k = 0; k < count; ++k)
        p[k] = static_cast<T>(value(k));
    return image;
}

// A smooth 8-bit picture: what lossy codecs are measured on.
inline ImagePtr MakeSmooth8(int width, int height, EPixelType::ID pixel)
{
    auto image = std::make_unique<CVtImage>();
    EXPECT_TRUE(image->Create(width, height, pixel, EDataType::UByte));
    const unsigned channels = image->GetBytesPerPixel();
    auto* p = static_cast<uint8_t*>(image->GetDataPtr());
    // Values rise by up to 150 across the width and 60 down the height, with each channel offset
    // by 20 more; e.g. x = width / 2 at y = 0 gives 75 in channel 0 and 95 in channel 1 for even
    // widths.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                *p++ = static_cast<uint8_t>(x * 150 / width + y * 60 / height + c * 20);
    return image;
}

// Bytes of a pseudo-random sequence, the same on every run.
inline uint32_t Noise(size_t k)
{
    // Multiplies, shifts and XORs the index so neighbouring k give unrelated values; being a pure
    // function of k, it yields the same sequence every run.
    uint32_t x = static_cast<uint32_t>(k) * 2654435761u + 12345u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return x;
}

inline Bytes ToBytes(const IMemoryAccess& block)
{
    // Copies Length() bytes, so the vector holds exactly what the block reports as its content.
    const auto* p = static_cast<const uint8_t*>(block.GetDataPtr());
    return Bytes(p, p + block.Length());
}

inline CVtArrayUChar ToBlock(std::span<const uint8_t> bytes)
{
    CVtArrayUChar block;
    block.New(bytes.size());
    // An empty span may have a null data pointer, so the copy is skipped and the block keeps size
    // 0.
    if (!bytes.empty())
        std::memcpy(block.GetDataPtr(), bytes.data(), bytes.size());
    return block;
}

inline Bytes Encode(IImageCodec& codec, const IImage& image)
{
    // A fresh block for each call, so the bytes reflect only this encode.
    CVtArrayUChar block;
    codec.Encode(block, image);
    return ToBytes(block);
}

inline void Decode(IImageCodec& codec, std::span<const uint8_t> bytes, CVtImage& image)
{
    // Decode takes a block rather than a span, so the bytes are first copied into a CVtArrayUChar.
    CVtArrayUChar block = ToBlock(bytes);
    codec.Decode(image, block);
}

inline std::vector<std::string> DecodeMessages(IImageCodec& codec, std::span<const uint8_t> bytes)
{
    CVtImage image;
    return Vt::Testing::ThrownMessages([&] { Decode(codec, bytes, image); });
}

inline std::vector<std::string> EncodeMessages(IImageCodec& codec, const IImage& image)
{
    CVtArrayUChar block;
    return Vt::Testing::ThrownMessages([&] { codec.Encode(block, image); });
}

inline bool SameFormat(const IImage& image, int width, int height, EPixelType::ID pixel,
                       EDataType::ID data)
{
    return *image.GetFormat() == CVtImageFormat(width, height, pixel, data);
}

inline bool SamePixels(const IImage& a, const IImage& b)
{
    // Formats are compared first, so both buffers hold a.GetByteCount() bytes before memcmp reads
    // them.
    return *a.GetFormat() == *b.GetFormat() &&
           std::memcmp(a.GetDataPtr(), b.GetDataPtr(), a.GetByteCount()) == 0;
}

// The largest difference between two 8-bit images of one format.
inline int MaxDifference8(const IImage& a, const IImage& b)
{
    EXPECT_EQ(a.GetByteCount(), b.GetByteCount());
    const auto* p = static_cast<const uint8_t*>(a.GetDataPtr());
    const auto* q = static_cast<const uint8_t*>(b.GetDataPtr());
    int most = 0;
    // Works byte by byte, so it measures channel differences only for 8-bit data.
    for (unsigned i = 0; i < a.GetByteCount(); ++i)
        most = std::max(most, std::abs(int{p[i]} - int{q[i]}));
    return most;
}

inline std::string DataFile(const char* name)
{
    // VT_CODEC_TEST_DATA is a string macro giving the fixture folder, joined here with the file
    // name.
    return std::string(VT_CODEC_TEST_DATA) + "/" + name;
}

inline Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // An EXPECT rather than an ASSERT, so a missing file fails the test but still returns an empty
    // vector.
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own for one test, removed afterwards.
class CScratchFolder
{
public:
    CScratchFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite name, test name and process id make the folder distinct for each test and run;
        // anything already there under that name is removed before the folder is created.
        m_path = std::filesystem::temp_directory_path() /
                 ("vt_codec_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                  std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    // Removes the folder and everything written into it when the test's scope ends.
    ~CScratchFolder() { std::filesystem::remove_all(m_path); }
    // Tests pass fixed names, so using a name twice reuses the same file.
    std::filesystem::path operator/(const char* name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Runs a command of an independent tool through the shell; the tool must be installed (the
// set-up script installs it), so a missing one fails the test.
inline std::string RunTool(const std::string& command)
{
    // The tool's name is the command's first word; command -v checks that the shell can find it
    // before the command runs.
    const std::string tool = command.substr(0, command.find(' '));
    const std::string probe = "command -v " + tool + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(probe.c_str()), 0) << tool << " is not installed";
    // Standard error is merged into the captured output, so tool warnings can be searched for in
    // it.
    const std::string full = command + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(full.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    // pclose returns the command's exit status; anything other than 0 fails the test, showing the
    // command and its output.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// Reads a binary PGM or PPM (maxval up to 65535, big-endian when wide) as an image of
// Luminance or RGB with UByte or UShort channels.
inline void ReadPnm(const std::filesystem::path& path, CVtImage& image)
{
    const Bytes bytes = ReadFile(path);
    // Header: four words separated by white space, comments running from '#' to the line end.
    std::vector<std::string> words;
    size_t at = 0;
    // Stops after four words (magic, width, height, maxval) or at the end of the bytes, leaving at
    // on the single white-space byte that follows maxval.
    while (words.size() < 4 && at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n')
                ++at;
        } else if (std::isspace(bytes[at])) {
            ++at;
        } else {
            std::string word;
            while (at < bytes.size() && !std::isspace(bytes[at]))
                word += static_cast<char>(bytes[at++]);
            words.push_back(word);
        }
    }
    ASSERT_EQ(words.size(), 4u) << path;
    const std::string magic = words[0];
    ASSERT_TRUE(magic == "P5" || magic == "P6") << magic;
    const int width = std::stoi(words[1]);
    const int height = std::stoi(words[2]);
    const bool wide = std::stoi(words[3]) > 255;
    // Pixel data begins right after that one separator byte.
    const size_t start = at + 1;
    ASSERT_TRUE(image.Create(width, height, magic == "P5" ? EPixelType::Luminance : EPixelType::RGB,
                             wide ? EDataType::UShort : EDataType::UByte));
    // The file must hold exactly the header plus the image's bytes, e.g. 144 bytes of pixels for
    // an 8 x 6 P6 at maxval 255.
    ASSERT_EQ(bytes.size(), start + image.GetByteCount()) << path;
    if (!wide) {
        std::memcpy(image.GetDataPtr(), bytes.data() + start, image.GetByteCount());
        return;
    }
    auto* p = static_cast<uint16_t*>(image.GetDataPtr());
    // Each 16-bit sample is stored high byte first, so bytes 0x12, 0x34 become 0x1234.
    for (size_t i = 0; i < image.GetByteCount() / 2; ++i)
        p[i] = static_cast<uint16_t>(bytes[start + 2 * i] << 8 | bytes[start + 2 * i + 1]);
}

// Writes a Luminance or RGB image of UByte or UShort channels as a binary PGM or PPM.
inline void WritePnm(const std::filesystem::path& path, const IImage& image)
{
    EPixelType::ID pixel{};
    EDataType::ID data{};
    image.GetType(&pixel, &data);
    int width = 0;
    int height = 0;
    image.GetSize(&width, &height);
    const bool wide = data == EDataType::UShort;
    std::ostringstream header;
    header << (pixel == EPixelType::Luminance ? "P5" : "P6") << "\n"
           << width << " " << height << "\n"
           << (wide ? 65535 : 255) << "\n";
    const std::string text = header.str();
    Bytes bytes(text.begin(), text.end());
    const auto* p = static_cast<const uint8_t*>(image.GetDataPtr());
    // Wide samples are written high byte first by emitting p[i + 1] before p[i], which takes the
    // image's memory as holding the low byte first.
    for (unsigned i = 0; i < image.GetByteCount(); i += wide ? 2 : 1) {
        if (wide) {
            bytes.push_back(p[i + 1]);
            bytes.push_back(p[i]);
        } else {
            bytes.push_back(p[i]);
        }
    }
    WriteFile(path, bytes);
}

} // namespace Vt::Codec::Testing

namespace Vt::Codec::Testing {

// The picture that the committed fixtures were made from (see data/README.md).
inline ImagePtr SeedImage(EPixelType::ID pixel)
{
    auto image = std::make_unique<CVtImage>();
    EXPECT_TRUE(image->Create(8, 6, pixel, EDataType::UByte));
    auto* p = static_cast<uint8_t*>(image->GetDataPtr());
    // Luminance gets only the first formula, while RGB adds two more channels a pixel; e.g. x = 1,
    // y = 2 gives 32 + 10 = 42, 80 + 3 = 83 and 18 + 50 = 68.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            *p++ = static_cast<uint8_t>((x * 32 + y * 5) % 256);
            if (pixel == EPixelType::RGB) {
                *p++ = static_cast<uint8_t>((y * 40 + x * 3) % 256);
                *p++ = static_cast<uint8_t>((x * y * 9 + 50) % 256);
            }
        }
    return image;
}

inline ImagePtr Seed16Image()
{
    // k % 8 is the column and k / 8 the row of the 8 x 6 image; k = 9 gives 8191 + 1237 = 9428,
    // wrapped into 0..65535.
    return MakeImage<uint16_t>(8, 6, EPixelType::Luminance, EDataType::UShort, [](size_t k) {
        return double((k % 8 * 8191 + k / 8 * 1237) % 65536);
    });
}

} // namespace Vt::Codec::Testing
