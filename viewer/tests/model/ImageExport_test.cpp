/*
 * Tests the screenshot export. ExportExtension and ExportFileName build names, NextExportNumber
 * scans the capture folder for the largest number of a prefix and extension, and SaveBmp writes
 * 24-bit BMP files. RunExport ties these together: it fetches a picture, numbers it, writes it and
 * reports through console lines and message boxes. The fixture gives each test its own folder and
 * records console text and boxes. Several tests step in mid-export, through the console sink, the
 * first pixel read, a killed child process or a renameat2 that fails on demand, to check what the
 * export does with its name and files.
 */
#include "ImageExport.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ViewerConsole.h"

using Vt::CVtImage;
using Vt::EDataType;
using Vt::EPixelType;
using namespace Vt::KelvaneView;

namespace fs = std::filesystem;

namespace {

// The errno this process's renameat2 fails with, as an older kernel or another file system
// would; 0 renames.
std::atomic<int> g_iRenameFailure{0};

} // namespace

// Takes the C library's place in this test program.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) noexcept
{
    // When a failure errno is set, fails the way renameat2 does, with -1 and errno. Otherwise it
    // passes the call straight to the kernel through syscall.
    if (const int failure = g_iRenameFailure.load()) {
        errno = failure;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace {

using Bytes = std::vector<unsigned char>;

// Reads the whole file; a missing file gives no bytes.
Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders, then truncates the file and writes the text.
void WriteFile(const fs::path& path, const std::string& text = "x")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads a little-endian unsigned field of up to four bytes, as BMP headers store them. at() throws
// when the field runs past the end.
uint32_t Field(const Bytes& bytes, size_t offset, size_t size)
{
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= uint32_t(bytes.at(offset + i)) << (8 * i);
    return value;
}

std::unique_ptr<CVtImage> MakeImage(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                                    const void* pixels)
{
    // A failed Create is reported as a test failure, but the image is still returned.
    auto image = std::make_unique<CVtImage>();
    EXPECT_TRUE(image->Create(width, height, pixel, data, pixels));
    return image;
}

// A smooth RGB picture of odd width (BMP rows need padding): red grows to the right, green
// downwards.
constexpr int kWidth = 15, kHeight = 10;
Bytes Gradient()
{
    // The largest values are red 20 + 14 x 14 = 216, green 30 + 20 x 9 = 210 and blue 90 + 4 x 23
    // = 182, so no channel wraps past 255. Rows are 45 bytes, padded to 48 in a BMP.
    Bytes rgb;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            rgb.insert(rgb.end(), {static_cast<unsigned char>(20 + 14 * x),
                                   static_cast<unsigned char>(30 + 20 * y),
                                   static_cast<unsigned char>(90 + 4 * (x + y))});
    return rgb;
}

// The pixels of an image file as ImageMagick (Debian's package) reads them: 8-bit RGB rows.
Bytes ReadBackRgb(const fs::path& file)
{
    // Converts any format the reader knows into raw 8-bit RGB on standard output. A missing
    // program or a pipe that cannot be opened fails the test and yields no bytes.
    const char* kConvert = "/usr/bin/convert";
    if (::access(kConvert, X_OK) != 0) {
        ADD_FAILURE() << kConvert << " is missing: install the Debian package imagemagick";
        return {};
    }
    const std::string command = std::string(kConvert) + " '" + file.string() + "' -depth 8 rgb:-";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    Bytes rgb;
    unsigned char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        rgb.insert(rgb.end(), buffer, buffer + n);
    // A non-zero exit status means the converter could not read the file.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return rgb;
}

// A picture that, when the export first reads its pixels, has someone replace the file the
// export made by a symbolic link.
class CSwappingPicture final : public CVtImage
{
public:
    // The hook runs on the first pixel read only. Both GetDataPtr overloads call it, so either
    // path triggers it.
    void SetSwap(std::function<void()> swap) { m_fnSwap = std::move(swap); }
    const void* GetDataPtr() const override
    {
        Swap();
        return CVtImage::GetDataPtr();
    }
    void* GetDataPtr() override
    {
        Swap();
        return CVtImage::GetDataPtr();
    }

private:
    void Swap() const
    {
        // std::exchange empties the hook before it runs, so a read inside the hook, or any later
        // read, does not run it again.
        if (std::function<void()> swap = std::exchange(m_fnSwap, nullptr))
            swap();
    }
    // Mutable because the const overload must clear it too.
    mutable std::function<void()> m_fnSwap;
};

// A private folder, console lines and boxes recorded.
struct ImageExportTest : ::testing::Test
{
    ImageExportTest()
    {
        // The folder is named after the process id, so separate test processes do not share it.
        // Anything left from an earlier run is removed.
        folder = fs::temp_directory_path() / ("vt_export_test_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Each console write is appended to the record, then handed to onConsole, which lets a
        // test act at a chosen step of the export.
        Console::SetSink([this](std::string_view text) {
            console.append(text);
            if (onConsole)
                onConsole(text);
        });
    }
    ~ImageExportTest() override
    {
        // The sink is removed before the fixture goes away, so console output no longer reaches
        // its members.
        Console::SetSink({});
        fs::remove_all(folder);
    }
    // The capture folder as the control window keeps it: with a closing separator.
    std::string Folder() const { return folder.string() + "/"; }

    std::optional<std::string> Export(EExportFileType::ID type, const std::string& prefix,
                                      std::unique_ptr<CVtImage> image)
    {
        // The picture is held in a shared_ptr so that the provider lambda stays copyable; its
        // first call moves the picture out.
        auto screenshot = std::make_shared<std::unique_ptr<CVtImage>>(std::move(image));
        return RunExport(
            SExportJob{Folder(), SExportSettings{type, prefix}},
            [screenshot] { return std::move(*screenshot); },
            [this](const std::string& text) { boxes.push_back(text); });
    }
    std::unique_ptr<CVtImage> Picture()
    {
        const Bytes rgb = Gradient();
        return MakeImage(kWidth, kHeight, EPixelType::RGB, EDataType::UByte, rgb.data());
    }
    std::vector<std::string> Names() const
    {
        // Lists nested entries and hidden files too, so a leftover temporary shows up.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            names.push_back(entry.path().lexically_relative(folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
    std::string console;
    std::function<void(std::string_view text)> onConsole; // runs after each console write
    std::vector<std::string> boxes;
};

TEST_F(ImageExportTest, ExtensionsFollowTheTypeAndFallBackToBmp)
{
    EXPECT_EQ(ExportExtension(EExportFileType::Bmp), ".bmp");
    EXPECT_EQ(ExportExtension(EExportFileType::Jpg), ".jpg");
    EXPECT_EQ(ExportExtension(EExportFileType::Png), ".png");
    EXPECT_EQ(ExportExtension(EExportFileType::J2k), ".j2k");
    EXPECT_EQ(console, "");
    // An unknown type falls back to .bmp and says so on the console.
    EXPECT_EQ(ExportExtension(static_cast<EExportFileType::ID>(7)), ".bmp");
    EXPECT_EQ(console, "unknown file extension, falling back to .bmp\n");
}

TEST(ExportFileName, HasAtLeastFiveDigitsAndAllOfThem)
{
    // Numbers are zero-padded to five digits and written in full when they are longer.
    EXPECT_EQ(ExportFileName("/c/", "VtImg_", 1, ".png"), "/c/VtImg_00001.png");
    EXPECT_EQ(ExportFileName("/c/", "VtImg_", 99999, ".bmp"), "/c/VtImg_99999.bmp");
    EXPECT_EQ(ExportFileName("/c/", "VtImg_", 100000, ".bmp"), "/c/VtImg_100000.bmp");
    EXPECT_EQ(ExportFileName("/c/", "VtImg_", 4294967295u, ".j2k"), "/c/VtImg_4294967295.j2k");
}

TEST_F(ImageExportTest, NextNumberCountsTheNamesOfOnePrefixAndExtension)
{
    struct SCase
    {
        const char* what;
        std::vector<std::string> files;
        std::string prefix;
        std::string extension;
        uint64_t next;
        int unconvertible; // "unable to convert file name" lines
    };
    // Worked cases: "VtImg_00007" and "VtImg_00012" give 13. A name with no digits after the
    // prefix, or a number beyond 32 bits, is logged as unconvertible and skipped. Prefix and
    // extension must match exactly, including case. With prefix "1", "100012.bmp" holds 12 and
    // "1100011.bmp" holds 100011, so the next number is 100012. "*" and "?" are plain characters,
    // and a folder named like an export counts like a file.
    const SCase cases[] = {
        {"empty folder", {}, "VtImg_", ".bmp", 1, 0},
        {"largest plus one", {"VtImg_00007.bmp", "VtImg_00012.bmp"}, "VtImg_", ".bmp", 13, 0},
        {"no number", {"VtImg_abc.bmp", "VtImg_.bmp", "VtImg_00003.bmp"}, "VtImg_", ".bmp", 4, 2},
        {"beyond 32 bits", {"VtImg_4294967296.bmp", "VtImg_00002.bmp"}, "VtImg_", ".bmp", 3, 1},
        {"per extension", {"VtImg_00009.png", "VtImg_00002.bmp"}, "VtImg_", ".bmp", 3, 0},
        {"all digits", {"VtImg_100000.bmp", "VtImg_99999.bmp"}, "VtImg_", ".bmp", 100001, 0},
        {"largest 32-bit", {"VtImg_4294967295.bmp"}, "VtImg_", ".bmp", 4294967296u, 0},
        {"case-sensitive",
         {"vtimg_00009.bmp", "VtImg_00009.BMP", "VtImg_00001.bmp"},
         "VtImg_",
         ".bmp",
         2,
         0},
        {"prefix inside the digits",
         {"100012.bmp", "1100011.bmp", "2100099.bmp"},
         "1",
         ".bmp",
         100012,
         0},
        {"prefix * is literal", {"*00004.bmp", "X00009.bmp"}, "*", ".bmp", 5, 0},
        {"prefix ? is literal", {"?00002.bmp", "a00008.bmp"}, "?", ".bmp", 3, 0},
        {"dots in the prefix", {"a.bmp.00005.bmp", "a.bmp00007.bmp"}, "a.bmp.", ".bmp", 6, 0},
        {"folder entries count", {"VtImg_00006.png/inner"}, "VtImg_", ".png", 7, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& file : c.files)
            WriteFile(folder / file);
        console.clear();
        std::error_code error;
        EXPECT_EQ(NextExportNumber(Folder(), c.prefix, c.extension, error), c.next);
        EXPECT_FALSE(error);
        std::string expected;
        for (int i = 0; i < c.unconvertible; ++i)
            expected += "unable to convert file name\n";
        // The console ends with the largest number found, which is 0 for an empty folder.
        EXPECT_EQ(console, expected + "largest file number = " + std::to_string(c.next - 1) + "\n");
    }
}

TEST_F(ImageExportTest, NextNumberLooksAtTheNameOnlyNotTheFolderPath)
{
    // The folder path holds the prefix and the extension as well.
    const fs::path inner = folder / "VtImg_.bmp" / "VtImg_00002.bmp_VtImg_";
    WriteFile(inner / "VtImg_00003.bmp");
    WriteFile(inner / "VtImg_00011.bmp");
    std::error_code error;
    // Only the file names inside the folder are matched, so 3 and 11 give 12.
    EXPECT_EQ(NextExportNumber(inner.string() + "/", "VtImg_", ".bmp", error), 12u);
    EXPECT_EQ(console, "largest file number = 11\n");
}

TEST_F(ImageExportTest, NextNumberOfAMissingFolderIsNothingWithTheReason)
{
    std::error_code error;
    // A folder that cannot be opened gives no number, only the system error, and nothing on the
    // console.
    EXPECT_EQ(NextExportNumber(Folder() + "missing/", "VtImg_", ".bmp", error), std::nullopt);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(console, "");
}

TEST_F(ImageExportTest, SaveBmpWritesTheHeaderTableAndBottomUpPaddedRows)
{
    // 3 x 2 RGB: rows of 9 bytes padded to 12.
    const unsigned char rgb[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   // top row
                                 11, 12, 13, 14, 15, 16, 17, 18, 19}; // bottom row
    const auto image = MakeImage(3, 2, EPixelType::RGB, EDataType::UByte, rgb);
    const fs::path file = folder / "a.bmp";
    WriteFile(file, std::string(500, 'o')); // replaced
    // The 500-byte file already there is truncated, so the result is 78 bytes.
    ASSERT_EQ(SaveBmp(*image, file.c_str()), 0);
    const Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 78u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    struct SField
    {
        size_t offset, size;
        uint32_t value;
    };
    // A 14-byte file header plus a 40-byte info header make 54 bytes, and 2 rows of 12 bytes bring
    // the total to 78. The positive height 2 means rows are stored bottom up. The header also
    // gives 24 bits per pixel, no compression, and 3780 pixels per metre, about 96 dots per inch.
    const SField fields[] = {{2, 4, 78}, {6, 2, 0},     {8, 2, 0},     {10, 4, 54}, {14, 4, 40},
                             {18, 4, 3}, {22, 4, 2},    {26, 2, 1},    {28, 2, 24}, {30, 4, 0},
                             {34, 4, 0}, {38, 4, 3780}, {42, 4, 3780}, {46, 4, 0},  {50, 4, 0}};
    for (const SField& f : fields)
        EXPECT_EQ(Field(bytes, f.offset, f.size), f.value) << "offset " << f.offset;
    const Bytes pixels(bytes.begin() + 54, bytes.end());
    // Bottom row first, each pixel stored as blue, green, red, and each row ends with three
    // padding bytes.
    EXPECT_EQ(pixels, (Bytes{13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0, //
                             3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0}));
}

TEST_F(ImageExportTest, SaveBmpStoresEightBitBgr)
{
    struct SCase
    {
        const char* what;
        EPixelType::ID pixel;
        EDataType::ID data;
        std::vector<uint16_t> values; // two pixels
        Bytes bgr;
    };
    // 16-bit values keep their high byte, so 0x8080 becomes 128 and 0xFFFF becomes 255. Grey is
    // repeated into all three channels, and RGBA loses its alpha.
    const SCase cases[] = {
        {"16-bit grey",
         EPixelType::Luminance,
         EDataType::UShort,
         {0x8080, 0xFFFF},
         {128, 128, 128, 255, 255, 255}},
        {"8-bit grey", EPixelType::Luminance, EDataType::UByte, {7, 200}, {7, 7, 7, 200, 200, 200}},
        {"RGBA without alpha",
         EPixelType::RGBA,
         EDataType::UByte,
         {1, 2, 3, 0, 4, 5, 6, 99},
         {3, 2, 1, 6, 5, 4}},
        {"16-bit RGB",
         EPixelType::RGB,
         EDataType::UShort,
         {0x0101, 0x0202, 0x0303, 0xFFFF, 0, 0x8080},
         {3, 2, 1, 128, 0, 255}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes raw;
        for (uint16_t v : c.values) {
            if (c.data == EDataType::UByte) {
                raw.push_back(static_cast<unsigned char>(v));
            } else {
                // 16-bit samples are stored in the machine's own byte order.
                const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
                raw.insert(raw.end(), p, p + 2);
            }
        }
        const auto image = MakeImage(2, 1, c.pixel, c.data, raw.data());
        const fs::path file = folder / "c.bmp";
        ASSERT_EQ(SaveBmp(*image, file.c_str()), 0);
        const Bytes bytes = ReadFile(file);
        // Two pixels of 3 bytes make 6, padded to 8, after the 54-byte header: 62 bytes.
        ASSERT_EQ(bytes.size(), 62u);
        EXPECT_EQ(Field(bytes, 28, 2), 24u);
        EXPECT_EQ(Bytes(bytes.begin() + 54, bytes.begin() + 60), c.bgr);
        EXPECT_EQ(Bytes(bytes.begin() + 60, bytes.end()), Bytes(2, 0));
    }
}

TEST_F(ImageExportTest, SaveBmpFailsWithoutWritingForAnEmptyImageOrAnUnwritablePlace)
{
    const CVtImage empty;
    EXPECT_EQ(SaveBmp(empty, (folder / "e.bmp").c_str()), 1);
    EXPECT_FALSE(fs::exists(folder / "e.bmp"));

    const unsigned char grey = 9;
    const auto image = MakeImage(1, 1, EPixelType::Luminance, EDataType::UByte, &grey);
    WriteFile(folder / "plain");
    // Fails because "plain" is a file, not a folder.
    EXPECT_EQ(SaveBmp(*image, (folder / "plain" / "x.bmp").c_str()), 1); // not a folder
    EXPECT_EQ(SaveBmp(*image, (folder / "missing" / "x.bmp").c_str()), 1);
    EXPECT_EQ(SaveBmp(*image, nullptr), 1);
}

TEST_F(ImageExportTest, ExportWithoutAPictureWritesNothing)
{
    // A null picture and an empty one each give their own console message, and neither a file nor
    // a box.
    EXPECT_EQ(Export(EExportFileType::Png, "VtImg_", nullptr), std::nullopt);
    EXPECT_EQ(console, "Request Screenshot\nError getting Screenshot Image: timeout\n");

    console.clear();
    EXPECT_EQ(Export(EExportFileType::Png, "VtImg_", std::make_unique<CVtImage>()), std::nullopt);
    EXPECT_EQ(console, "Request Screenshot\nError getting Screenshot image, null data received\n");

    EXPECT_TRUE(Names().empty());
    EXPECT_TRUE(boxes.empty());
}

// A capture folder that cannot be listed (deleted while the viewer runs, a file in its place)
// is reported with the system's reason, and nothing is written.
TEST_F(ImageExportTest, ExportIntoAFolderThatCannotBeListedSaysWhy)
{
    struct SCase
    {
        const char* what;
        std::function<void()> spoil;
        const char* reason;
    };
    // Each case spoils the folder the fixture made, and the box carries the system's error text.
    const SCase cases[] = {
        {"deleted", [&] { fs::remove_all(folder); }, "No such file or directory"},
        {"a file in its place",
         [&] {
             fs::remove_all(folder);
             WriteFile(folder, "kept");
         },
         "Not a directory"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        console.clear();
        boxes.clear();
        EXPECT_EQ(Export(EExportFileType::Bmp, "VtImg_", Picture()), std::nullopt);
        EXPECT_EQ(console, "Request Screenshot\nScreenshot received\n");
        EXPECT_EQ(boxes, std::vector<std::string>{"Unable to save screenshot at " + Folder() +
                                                  "\n" + c.reason});
        // The export does not re-create the folder.
        EXPECT_FALSE(fs::is_directory(folder));
    }
    // Removes the file the second case left at the folder's path.
    fs::remove_all(folder);
}

// Each type is written under the next number, and an independent reader sees the picture.
TEST_F(ImageExportTest, ExportWritesEachTypeUnderTheNextNumber)
{
    struct SCase
    {
        EExportFileType::ID type;
        const char* name;
        int tolerance; // per channel
    };
    // JPEG is lossy, so its pixels may differ by up to 24 per channel; the other three types must
    // read back exactly.
    const SCase cases[] = {{EExportFileType::Bmp, "VtImg_00005.bmp", 0},
                           {EExportFileType::Jpg, "VtImg_00005.jpg", 24},
                           {EExportFileType::Png, "VtImg_00005.png", 0},
                           {EExportFileType::J2k, "VtImg_00005.j2k", 0}};
    const Bytes expected = Gradient();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A file numbered 4 with the same extension makes each type's next number 5, since numbers
        // are counted per extension.
        WriteFile(folder / ("VtImg_00004" + ExportExtension(c.type)));
        console.clear();
        const std::string written = Folder() + c.name;
        EXPECT_EQ(Export(c.type, "VtImg_", Picture()), written);
        EXPECT_EQ(console, "Request Screenshot\nScreenshot received\nlargest file number = 4\n"
                           "Start writing Image\ndone!\n");
        const Bytes read = ReadBackRgb(written);
        ASSERT_EQ(read.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < read.size(); ++i)
            worst = std::max(worst, std::abs(int(read[i]) - int(expected[i])));
        EXPECT_LE(worst, c.tolerance);
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Names().size(), 8u) << "a temporary is left"; // four of number 4, four of 5
}

// A viewer killed while it writes leaves no partial file under an export name, only its hidden
// temporary, which the next export neither counts nor collides with: that one takes the same
// number and is whole.
TEST_F(ImageExportTest, AnExportKilledWhileWritingLeavesNoPartialFile)
{
    // Noise compresses badly: the PNG takes a while to write.
    constexpr int kNoiseWidth = 2400, kNoiseHeight = 1600;
    Bytes noise(size_t(kNoiseWidth) * kNoiseHeight * 3);
    uint32_t state = 1;
    // A linear congruential sequence from a fixed seed, keeping the top byte of each state, gives
    // the same noise in both processes and for both exports.
    for (unsigned char& value : noise) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<unsigned char>(state >> 24);
    }
    const auto picture = [&] {
        return MakeImage(kNoiseWidth, kNoiseHeight, EPixelType::RGB, EDataType::UByte,
                         noise.data());
    };
    // The child exports and leaves with _exit, skipping the test framework's exit work. The parent
    // kills it as soon as the folder shows any entry.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        Export(EExportFileType::Png, "VtImg_", picture());
        ::_exit(0);
    }
    // Killed as soon as anything shows in the folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Names().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_FALSE(Names().empty()) << "the export made nothing";

    std::vector<std::string> visible;
    // Names starting with "." are the hidden temporaries.
    for (const std::string& name : Names())
        if (!name.starts_with('.'))
            visible.push_back(name);
    // The killed one finished after all, at the latest: then its file is whole.
    const std::string next = visible.empty() ? "VtImg_00001.png" : "VtImg_00002.png";
    // The new export takes the number after any visible file, and the hidden temporary neither
    // raises the count nor blocks the name.
    EXPECT_EQ(Export(EExportFileType::Png, "VtImg_", picture()), Folder() + next);
    EXPECT_TRUE(boxes.empty());
    for (const std::string& name : visible)
        EXPECT_EQ(ReadFile(folder / name), ReadFile(folder / next)) << name << " is not whole";
}

// The file is written through what created it: a symbolic link put in its place meanwhile
// is not followed out of the capture folder.
TEST_F(ImageExportTest, ExportWritesTheFileItMadeNotALinkSwappedIn)
{
    // A file beside the capture folder, not inside it.
    const fs::path outside = folder.string() + "_outside";
    for (const EExportFileType::ID type :
         {EExportFileType::Bmp, EExportFileType::Jpg, EExportFileType::Png, EExportFileType::J2k}) {
        const std::string name = Folder() + "VtImg_00001" + ExportExtension(type);
        SCOPED_TRACE(name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFile(outside, "kept");
        auto picture = std::make_unique<CSwappingPicture>();
        const Bytes rgb = Gradient();
        ASSERT_TRUE(
            picture->Create(kWidth, kHeight, EPixelType::RGB, EDataType::UByte, rgb.data()));
        bool made = false;
        // Runs on the first pixel read. By then exactly one entry exists: a regular file named "."
        // plus the final file name plus ".". The hook replaces it with a link to the outside file.
        picture->SetSwap([&] {
            // The one file there: the hidden temporary.
            const std::vector<std::string> names = Names();
            ASSERT_EQ(names.size(), 1u);
            const fs::path temporary = folder / names[0];
            // symlink_status does not follow links, so this checks the entry itself.
            made = fs::is_regular_file(fs::symlink_status(temporary)) &&
                   names[0].starts_with("." + fs::path(name).filename().string() + ".");
            fs::remove(temporary);
            fs::create_symlink(outside, temporary);
        });
        Export(type, "VtImg_", std::move(picture));
        EXPECT_TRUE(made) << "the file is made before the picture is read";
        // The outside file is untouched, so nothing was written through the link.
        EXPECT_EQ(ReadFile(outside), (Bytes{'k', 'e', 'p', 't'}));
    }
    fs::remove(outside);
}

// Whatever takes the file's name between numbering and writing stays as it is, and a link
// there is not followed.
TEST_F(ImageExportTest, ExportLeavesWhatTakesTheNameMeanwhile)
{
    const fs::path outside = folder.string() + "_outside";
    const std::string name = Folder() + "VtImg_00001.png";
    struct SCase
    {
        const char* what;
        std::function<void()> take;
        fs::path kept; // the file that still holds "kept"; none: nothing is made outside
    };
    const SCase cases[] = {
        {"a file", [&] { WriteFile(name, "kept"); }, name},
        {"a link to a file outside",
         [&] {
             WriteFile(outside, "kept");
             fs::create_symlink(outside, name);
         },
         outside},
        {"a link to nothing yet", [&] { fs::create_symlink(outside, name); }, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::remove(outside);
        boxes.clear();
        // Runs the case's action when the export announces that it starts writing, after the
        // number has been chosen.
        onConsole = [&](std::string_view text) {
            if (text == "Start writing Image\n")
                c.take();
        };
        // The export gives up with "File exists" instead of replacing the name, and its temporary
        // is gone.
        EXPECT_EQ(Export(EExportFileType::Png, "VtImg_", Picture()), std::nullopt);
        onConsole = nullptr;
        EXPECT_EQ(boxes, std::vector<std::string>{"Unable to save screenshot at " + Folder() +
                                                  "\nFile exists"});
        EXPECT_EQ(Names(), std::vector<std::string>{"VtImg_00001.png"}) << "a temporary is left";
        // A dangling link is not followed, so nothing appears at its target.
        if (c.kept.empty()) {
            EXPECT_FALSE(fs::exists(outside));
        } else {
            EXPECT_EQ(ReadFile(c.kept), (Bytes{'k', 'e', 'p', 't'}));
        }
    }
    fs::remove(outside);
}

// The box says why: the prefix's problem, or the system's reason.
TEST_F(ImageExportTest, ExportRefusesWhatItCannotWriteAsNewFile)
{
    const std::string longPrefix(250, 'p');
    struct SCase
    {
        const char* what;
        std::string existing; // a file that must stay as it is
        std::string prefix;
        EExportFileType::ID type;
        std::string refused;
        std::string reason;
    };
    // "VtImg_4294967295" makes the next number 4294967296, which does not fit in 32 bits. Prefixes
    // with "/" or a leading "." are refused with their own text. A 250-character prefix plus 5
    // digits plus 4 makes a 259-byte name, and the system refuses it with "File name too long".
    const SCase cases[] = {
        // The next number would not fit in 32 bits, so the next export could not see it.
        {"number beyond 32 bits", "VtImg_4294967295.png", "VtImg_", EExportFileType::Png,
         "VtImg_4294967296.png", "The file numbers of this prefix are used up."},
        // A prefix names visible files in the capture folder only: no folder part, no leading
        // ".".
        {"prefix with a folder part", "sub/VtImg_00001.bmp", "sub/VtImg_", EExportFileType::Bmp,
         "sub/VtImg_00001.bmp",
         "The file prefix must not contain \"/\": images are saved in the capture folder."},
        {"prefix into a missing folder", "", "missing/VtImg_", EExportFileType::J2k,
         "missing/VtImg_00001.j2k",
         "The file prefix must not contain \"/\": images are saved in the capture folder."},
        {"prefix with ..", "", "..", EExportFileType::Png, "..00001.png",
         "The file prefix must not start with \".\": the images would be hidden files."},
        {"prefix .", "", ".", EExportFileType::Jpg, ".00001.jpg",
         "The file prefix must not start with \".\": the images would be hidden files."},
        {"name too long", "", longPrefix, EExportFileType::Bmp, longPrefix + "00001.bmp",
         "File name too long"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (!c.existing.empty())
            WriteFile(folder / c.existing, "kept");
        const std::vector<std::string> before = Names();
        console.clear();
        boxes.clear();
        EXPECT_EQ(Export(c.type, c.prefix, Picture()), std::nullopt);
        // Each refusal comes after writing has started, and the console names the refused file.
        EXPECT_TRUE(console.ends_with("Start writing Image\nfailed!\nUnable to write " + Folder() +
                                      c.refused + "\n"))
            << console;
        EXPECT_EQ(boxes, std::vector<std::string>{"Unable to save screenshot at " + Folder() +
                                                  "\n" + c.reason});
        // Nothing is added to the folder or changed in it.
        EXPECT_EQ(Names(), before);
        if (!c.existing.empty()) {
            EXPECT_EQ(ReadFile(folder / c.existing), (Bytes{'k', 'e', 'p', 't'}));
        }
    }
}

// Where the kernel or the file system has no rename that refuses to replace, the export still
// names its file, and only the one it wrote.
TEST_F(ImageExportTest, ExportNamesItsFileWithoutARenameThatRefusesToReplace)
{
    // The errors with which renameat2 reports that the no-replace rename cannot be done there.
    for (const int failure : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(failure);
        fs::remove_all(folder);
        fs::create_directories(folder);
        WriteFile(folder / "VtImg_00001.png", "kept");
        g_iRenameFailure = failure;
        const std::optional<std::string> written =
            Export(EExportFileType::Png, "VtImg_", Picture());
        g_iRenameFailure = 0;
        // Without that rename, the export still takes the next free number, 2, and leaves file 1
        // as it was.
        EXPECT_EQ(written, Folder() + "VtImg_00002.png");
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Names(), (std::vector<std::string>{"VtImg_00001.png", "VtImg_00002.png"}));
        EXPECT_EQ(ReadBackRgb(folder / "VtImg_00002.png"), Gradient());
        EXPECT_EQ(ReadFile(folder / "VtImg_00001.png"), (Bytes{'k', 'e', 'p', 't'}));
    }
}

// Two dots inside a prefix name no parent folder: such a prefix is taken.
TEST_F(ImageExportTest, ExportTakesDotsInsideThePrefix)
{
    // Dots that neither lead the prefix nor come with a "/": ExportPrefixProblem returns null, and
    // the export writes run..1_00001.png.
    EXPECT_EQ(ExportPrefixProblem("run..1_"), nullptr);
    EXPECT_EQ(Export(EExportFileType::Png, "run..1_", Picture()), Folder() + "run..1_00001.png");
    EXPECT_TRUE(boxes.empty());
}

} // namespace
