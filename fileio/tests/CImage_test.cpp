/*
 * Tests the image writer against a small RGB image in a temporary folder that is made for each
 * test and removed after it. The tests cover the codec chosen per extension, as seen in the file's
 * leading bytes, and the exception chains for unknown extensions, refusing codecs and failing
 * streams, where no file is created. They also cover a DNG round trip, writing into an open file,
 * and reusing one writer after a larger image.
 */
#include "Vt/FileIO/CImage.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtArrayUChar.h"
#include "Vt/CVtImage.h"
#include "Vt/Codec/CDng.h"
#include "Vt/FileIO/CFileStream.h"
#include "Vt/Testing/ExceptionText.h"

namespace Vt::FileIO {
namespace {

using Vt::Testing::CatchChain;
namespace fs = std::filesystem;

class CImageWriter : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep parallel runs from sharing a folder. The folder is
        // removed first in case an earlier run left it behind.
        m_folder = fs::temp_directory_path() /
                   ("vt_fileio_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        ASSERT_TRUE(m_image.Create(4, 3, EPixelType::RGB, EDataType::UByte));
        auto* p = static_cast<uint8_t*>(m_image.GetDataPtr());
        for (unsigned i = 0; i < m_image.GetByteCount(); ++i)
            p[i] = static_cast<uint8_t>(i * 11);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Path(const std::string& name) const { return (m_folder / name).string(); }

    // Reads the whole file and keeps at most count bytes. A missing file gives an empty vector.
    static std::vector<uint8_t> Head(const std::string& path, size_t count)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        bytes.resize(std::min(bytes.size(), count));
        return bytes;
    }

    fs::path m_folder;
    CVtImage m_image;
    CImage m_writer;
};

TEST_F(CImageWriter, PicksTheCodecByTheLowerCasedLastExtension)
{
    // These are the leading bytes each codec is expected to write first.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8};
    const std::vector<uint8_t> jp2 = {0x00, 0x00, 0x00, 0x0C};
    const std::vector<uint8_t> png = {0x89, 'P'};
    const std::vector<uint8_t> tiff = {'I', 'I'};
    const std::vector<uint8_t> bmp = {'B', 'M'};
    const struct
    {
        const char* name;
        std::vector<uint8_t> head;
    } cases[] = {
        {"a.JPG", jpeg},    {"b.Jpeg", jpeg}, {"c.jpg", jpeg}, {"d.j2k", jp2},
        {"e.tar.png", png}, {"f.TIFF", tiff}, {"g.tif", tiff}, {"h.bmp", bmp},
    };
    for (const auto& c : cases) {
        m_writer.Write(m_image, Path(c.name).c_str());
        EXPECT_EQ(Head(Path(c.name), c.head.size()), c.head) << c.name;
    }
}

TEST_F(CImageWriter, UnknownExtensionsFailWithAChainAndWriteNothing)
{
    const struct
    {
        std::string name;
        std::string extension;
    } cases[] = {
        {Path("picture.gif"), ".gif"},
        {Path("folder.d/picture"), ".d/picture"},
        {Path("picture"), ""},
    };
    // The folder exists, so the failure can come only from the extension.
    fs::create_directories(m_folder / "folder.d");
    for (const auto& c : cases) {
        const auto chain = CatchChain([&] { m_writer.Write(m_image, c.name.c_str()); });
        EXPECT_EQ(chain.messages, (std::vector<std::string>{
                                      "Error writing image file '" + c.name + "'",
                                      "Error getting codec from extension '" + c.extension + "'",
                                      "Unsupported file extension"}));
        EXPECT_EQ(chain.functions[0], "Vt::FileIO::CImage::Write");
        EXPECT_EQ(chain.functions[1], "Vt::FileIO::CImage::_GetCodecFromFilename");
        EXPECT_EQ(chain.files[0], "vt.fileio.image");
        EXPECT_FALSE(fs::exists(c.name));
    }
}

TEST_F(CImageWriter, EncodingFailureWritesNothing)
{
    CVtImage alpha;
    ASSERT_TRUE(alpha.Create(2, 2, EPixelType::LuminanceAlpha, EDataType::UByte));
    const std::string name = Path("alpha.jpg");
    const auto chain = CatchChain([&] { m_writer.Write(alpha, name.c_str()); });
    // The codec adds its own nested levels below the writer's message, and the JPEG file is never
    // created.
    EXPECT_EQ(chain.messages, (std::vector<std::string>{
                                  "Error writing image file '" + name + "'", "Error encoding image",
                                  "Error encoding image", "Unsupported pixel type"}));
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(CImageWriter, DngNamesWriteRawFrames)
{
    CVtImage raw;
    ASSERT_TRUE(raw.Create(4, 2, EPixelType::BayerGB, EDataType::UShort));
    auto* p = static_cast<uint16_t*>(raw.GetDataPtr());
    // The largest value, 7 x 9000 = 63000, still fits in 16 bits.
    for (unsigned i = 0; i < 8; ++i)
        p[i] = static_cast<uint16_t>(i * 9000);
    const std::string name = Path("raw.DNG");
    m_writer.Write(raw, name.c_str());
    // Asking for the file's size reads the whole file.
    const std::vector<uint8_t> bytes = Head(name, fs::file_size(name));
    CVtArrayUChar block;
    block.New(bytes.size());
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(block.GetDataPtr()));
    CVtImage decoded;
    // Decoding must give back the same format and all eight values.
    Codec::CDng().Decode(decoded, block);
    ASSERT_EQ(*decoded.GetFormat(), *raw.GetFormat());
    EXPECT_TRUE(std::equal(p, p + 8, static_cast<const uint16_t*>(decoded.GetDataPtr())));

    // Colour images are no raw frames.
    const std::string colour = Path("colour.dng");
    // An RGB image is refused by the DNG codec, and no file appears.
    const auto chain = CatchChain([&] { m_writer.Write(m_image, colour.c_str()); });
    EXPECT_EQ(chain.messages.back(), "Saving RBG Images is not implemented yet!");
    EXPECT_FALSE(fs::exists(colour));
}

TEST_F(CImageWriter, ReportsTheStreamsFailure)
{
    // The folder does not exist, so opening the stream fails after encoding succeeded.
    const std::string name = Path("missing/picture.png");
    const auto chain = CatchChain([&] { m_writer.Write(m_image, name.c_str()); });
    // The stream's own chain follows the write message.
    ASSERT_GE(chain.messages.size(), 3u);
    EXPECT_EQ(chain.messages[0], "Error writing image file '" + name + "'");
    EXPECT_EQ(chain.messages[1], "Error opening file");
    // rfind from position 0 tests that the message begins with this text.
    EXPECT_EQ(chain.messages[2].rfind("Error opening file stream", 0), 0u) << chain.messages[2];
    EXPECT_FALSE(fs::exists(name));
}

// An open file takes the bytes: the name only picks the codec and names the file in errors.
TEST_F(CImageWriter, WritesIntoAnOpenFileAndNothingUnderTheName)
{
    const std::string name = Path("named.png");
    const std::string opened = Path("opened");
    CFilePtr file(std::fopen(opened.c_str(), "wb"));
    ASSERT_NE(file, nullptr);
    m_writer.Write(m_image, name.c_str(), file.get());
    EXPECT_FALSE(fs::exists(name));
    // All bytes are in the file before it is closed, the same ones as written by name.
    const std::vector<uint8_t> written = Head(opened, fs::file_size(opened));
    m_writer.Write(m_image, name.c_str());
    EXPECT_EQ(written, Head(name, fs::file_size(name)));

    CFilePtr readOnly(std::fopen(opened.c_str(), "rb"));
    ASSERT_NE(readOnly, nullptr);
    // A file opened for reading and a null file both fail with the same message, thrown from the
    // storing function inside Write.
    for (std::FILE* refusing : {readOnly.get(), static_cast<std::FILE*>(nullptr)}) {
        const auto chain = CatchChain([&] { m_writer.Write(m_image, name.c_str(), refusing); });
        EXPECT_EQ(chain.messages,
                  (std::vector<std::string>{"Error writing image file '" + name + "'",
                                            "Not all bytes have been written"}));
        EXPECT_EQ(chain.functions[1], "Vt::FileIO::CImage::Write");
    }
}

TEST_F(CImageWriter, WritingTwiceReplacesTheFile)
{
    const std::string name = Path("twice.bmp");
    CVtImage large;
    ASSERT_TRUE(large.Create(40, 30, EPixelType::RGB, EDataType::UByte));
    m_writer.Write(large, name.c_str());
    m_writer.Write(m_image, name.c_str());
    // 54 header bytes plus three rows of 12 bytes (four RGB pixels, already a multiple of 4). No
    // tail of the larger first file remains.
    EXPECT_EQ(fs::file_size(name), 54u + 12u * 3u);
}

// One writer keeps its encoded bytes between files: a file written after a larger one holds
// exactly what a fresh writer writes.
TEST_F(CImageWriter, AFileAfterALargerOneIsWhatAFreshWriterWrites)
{
    CVtImage large;
    ASSERT_TRUE(large.Create(64, 48, EPixelType::RGB, EDataType::UByte));
    auto* p = static_cast<uint8_t*>(large.GetDataPtr());
    // Adding i / 97 keeps the pattern from repeating every 256 bytes.
    for (unsigned i = 0; i < large.GetByteCount(); ++i)
        p[i] = static_cast<uint8_t>(i * 7 + i / 97);
    // DNG is left out because it refuses RGB images.
    for (const char* extension : {".bmp", ".j2k", ".jpg", ".png", ".tif"}) {
        SCOPED_TRACE(extension);
        const std::string name = Path(std::string("series") + extension);
        const std::string fresh = Path(std::string("fresh") + extension);
        m_writer.Write(large, name.c_str());
        m_writer.Write(m_image, name.c_str());
        // A fresh writer has no earlier, larger block, so any bytes left over from the large image
        // would show up as a difference.
        CImage().Write(m_image, fresh.c_str());
        EXPECT_EQ(Head(name, fs::file_size(name)), Head(fresh, fs::file_size(fresh)));
    }
}

} // namespace
} // namespace Vt::FileIO
