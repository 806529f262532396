/*
 * Tests the firmware file helpers with a fixture that points VT_COMMON_FILES_DIR at a temporary
 * common folder, creates the firmware folder inside it and a work folder beside it, and makes the
 * work folder the current directory for the test. FindFirmwareFile looks in the current directory
 * before the firmware folder, ReadWholeFile and FileDateText read files by path, FormatPath fills
 * a fixed-size buffer, and LastFirmwareFileName picks one firmware name by extension.
 */
#include "FirmwareFiles.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "TestFolders.h"

namespace Vt::Kelvane {
namespace {

namespace fs = std::filesystem;
using Testing::CScopedEnvironment;
using Testing::CTemporaryFolder;

// A working directory and a common files folder with its firmware folder, both temporary.
class FirmwareFilesTest : public testing::Test
{
protected:
    // m_folder is declared first, so it is built first and its path is ready for the environment
    // setting and the two folder paths.
    FirmwareFilesTest()
        : m_common("VT_COMMON_FILES_DIR", (m_folder.Path() / "common").string()),
          m_firmware(m_folder.Path() / "common" / "Veltano Shared" / "Bin" / "Firmwares"),
          m_work(m_folder.Path() / "work")
    {
        fs::create_directories(m_firmware);
        fs::create_directories(m_work);
        m_previous = fs::current_path();
        fs::current_path(m_work);
    }
    // The destructor body runs before the members are destroyed, so the old directory is restored
    // before the temporary folder is removed.
    ~FirmwareFilesTest() override { fs::current_path(m_previous); }

    static void Write(const fs::path& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }

    CTemporaryFolder m_folder;
    CScopedEnvironment m_common;
    fs::path m_firmware;
    fs::path m_work;
    fs::path m_previous;
};

TEST_F(FirmwareFilesTest, FindsTheWorkingDirectoryFirstThenTheFirmwareFolder)
{
    uint32_t size = 0;
    // When no file is found, the result is null and size is set to kPathBufferSize.
    EXPECT_EQ(FindFirmwareFile("KELVANE_PID_00F1.img", &size), nullptr);
    EXPECT_EQ(size, kPathBufferSize);

    Write(m_firmware / "KELVANE_PID_00F1.img", "shared");
    auto path = FindFirmwareFile("KELVANE_PID_00F1.img", &size);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(fs::path(path.get()), m_firmware / "KELVANE_PID_00F1.img");

    // A file in the working directory wins over the one in the firmware folder.
    Write(m_work / "KELVANE_PID_00F1.img", "local");
    path = FindFirmwareFile("KELVANE_PID_00F1.img", &size);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(fs::path(path.get()), m_work / "KELVANE_PID_00F1.img");

    // A directory with the wanted name does not count as a firmware file.
    fs::create_directory(m_firmware / "folder.img");
    EXPECT_EQ(FindFirmwareFile("folder.img", &size), nullptr);
}

TEST_F(FirmwareFilesTest, PathsThatDoNotFitAreNotFound)
{
    const std::string name(250, 'n'); // with either folder beyond the path buffer
    Write(m_firmware / name, "x");
    uint32_t size = 0;
    // The file exists, but its full path does not fit the buffer, so it is reported as not found.
    EXPECT_EQ(FindFirmwareFile(name.c_str(), &size), nullptr);

    char buffer[kPathBufferSize];
    // %04X pads 0x3F to 003F.
    EXPECT_TRUE(FormatPath(buffer, "%s/%s/KELVANE_PID_%04X.bin", "/common", "Firmwares", 0x3Fu));
    EXPECT_STREQ(buffer, "/common/Firmwares/KELVANE_PID_003F.bin");
    // On overflow FormatPath returns false and leaves the text cut to kPathBufferSize - 1
    // characters plus the terminator.
    EXPECT_FALSE(FormatPath(buffer, "%s/%s", "/common", std::string(300, 'x').c_str()));
    EXPECT_EQ(std::strlen(buffer), kPathBufferSize - 1);
}

TEST_F(FirmwareFilesTest, ReadsWholeFiles)
{
    // The explicit length keeps the embedded NUL byte in the content.
    const std::string content("\x00\x01\xFFrest", 7);
    Write(m_work / "data.bin", content);
    Write(m_work / "empty.bin", "");
    uint32_t length = 99;
    auto data = ReadWholeFile((m_work / "data.bin").c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.get()), length), content);

    // An empty file gives a non-null buffer with length 0.
    data = ReadWholeFile((m_work / "empty.bin").c_str(), &length);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);

    length = 99;
    // A missing file or a directory gives null and leaves length at its earlier value, 99.
    EXPECT_EQ(ReadWholeFile((m_work / "missing.bin").c_str(), &length), nullptr);
    EXPECT_EQ(ReadWholeFile(m_work.c_str(), &length), nullptr);
    EXPECT_EQ(length, 99u);
}

TEST_F(FirmwareFilesTest, DateTextIsTheLocalModificationTime)
{
    // Setting TZ to UTC and calling tzset makes local time equal the UTC time set through timegm
    // below.
    const CScopedEnvironment zone("TZ", "UTC");
    tzset();
    Write(m_work / "dated.bin", "x");
    std::tm when{};
    when.tm_year = 2014 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 30;
    const auto time = std::chrono::system_clock::from_time_t(timegm(&when));
    fs::last_write_time(m_work / "dated.bin", fs::file_time_type::clock::from_sys(time));
    // Minutes are the finest unit shown, so the 30 seconds are dropped; a missing file gives the
    // text for time zero.
    EXPECT_STREQ(FileDateText((m_work / "dated.bin").c_str()).get(), "2014-03-07 09:05");
    EXPECT_STREQ(FileDateText((m_work / "missing").c_str()).get(), "1970-01-01 00:00");
}

TEST_F(FirmwareFilesTest, LastFirmwareFileNameDoesNotDependOnListingOrder)
{
    // Before any files are written, no name is found.
    EXPECT_FALSE(LastFirmwareFileName(".q40").has_value());
    for (const char* name : {"FWIMAGE_1.2.3.5.q40", "eFWIMAGE_1.2.3.9.Q40", "FWIMAGE_1.2.3.4.q40",
                             "readme.txt", "KELVANE_PID_00F1.img"})
        Write(m_firmware / name, "x");
    fs::create_directory(m_firmware / "zz.q40");
    EXPECT_EQ(LastFirmwareFileName(".q40"), "FWIMAGE_1.2.3.5.q40");
    Write(m_firmware / "GWIMAGE_0.0.0.1.q40", "x");
    // The extension is matched without regard to case, and the GWIMAGE name now comes out on top.
    EXPECT_EQ(LastFirmwareFileName(".Q40"), "GWIMAGE_0.0.0.1.q40");

    // With the common folder missing, there is nothing to list and so no name.
    const CScopedEnvironment missing("VT_COMMON_FILES_DIR", (m_folder.Path() / "none").string());
    EXPECT_FALSE(LastFirmwareFileName(".q40").has_value());
}

} // namespace
} // namespace Vt::Kelvane
