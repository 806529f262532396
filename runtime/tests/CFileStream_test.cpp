/*
 * Tests CFileStream on real files in a fresh mkdtemp folder per test, removed again in TearDown.
 * ReadFile reads the bytes back apart from the stream. The tests cover positional writes,
 * truncation by access mode, and the exception chains that failures throw, which CatchChain
 * collects as messages, type name, functions and files.
 */
#include "Vt/FileIO/CFileStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vt/CVtString.h"
#include "Vt/Testing/ExceptionText.h"
#include "Vt/Testing/SkipOrFail.h"

using namespace Vt;
using namespace Vt::FileIO;
using Vt::Testing::CatchChain;

namespace {

namespace fs = std::filesystem;

using CStrings = std::vector<std::string>;

class CFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in XXXXXX in the string's own buffer, so afterwards pattern names the
        // created folder; the ASSERT stops SetUp when it fails.
        std::string pattern = (fs::temp_directory_path() / "vt-filestream-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    // remove_all also removes whatever a failed test left behind.
    void TearDown() override { fs::remove_all(m_folder); }

    std::string PathOf(const char* name) const { return m_folder + "/" + name; }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // Binary mode with rdbuf copies every byte, zero bytes included, which the comparisons
        // depend on.
        text << in.rdbuf();
        return text.str();
    }

    std::string m_folder;
};

TEST_F(CFileStreamTest, WritesAtChosenAndCurrentPositions)
{
    const std::string path = PathOf("out.bin");
    {
        CFileStream stream;
        stream.Open(path.c_str(), EAccessMode::Write);
        stream.Write("abc", 3, 10); // a fresh file gets ten zero bytes first
        EXPECT_EQ(ReadFile(path), std::string(10, '\0') + "abc"); // written at once
        // Position -1 writes at the current position: "de" lands at 13 and 14, right after "abc".
        stream.Write("de", 2, -1);
        stream.Write(nullptr, 0, -1);
        // Position 0 overwrites the first zero byte with "X".
        stream.Write("X", 1, 0);
        const CVtString block("fg");
        stream.Seek(0, ESeekOrigin::End);
        stream.Write(&block);
        stream.Seek(-2, ESeekOrigin::Current);
        // Trace: Seek to End puts "fg" at 15 and 16, Seek -2 returns to 15, and "FG" overwrites
        // it, giving 17 bytes.
        stream.Write("FG", 2, -1);
    }
    EXPECT_EQ(ReadFile(path), "X" + std::string(9, '\0') + "abcdeFG");
}

TEST_F(CFileStreamTest, ReadModeKeepsTheFileAndOtherModesTruncate)
{
    const std::string path = PathOf("existing.bin");
    std::ofstream(path, std::ios::binary) << "content";
    {
        CFileStream reader;
        reader.Open(path.c_str(), EAccessMode::Read);
        // Writing to a stream opened for reading fails, and the shortfall is wrapped by Write's
        // outer error.
        EXPECT_EQ(CatchChain([&] { reader.Write("x", 1, -1); }).messages,
                  (CStrings{"Error writing to file", "Not all bytes have been written"}));
    }
    EXPECT_EQ(ReadFile(path), "content");

    CFileStream writer;
    // An access mode given as a raw number, not Read, still truncates the existing file.
    writer.Open(path.c_str(), EAccessMode::ID(7));
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(CFileStreamTest, FailuresReportTheirChain)
{
    const std::string kFileName = "vt.fileio.filestream";
    CFileStream closed;
    CFileStream full;
    // /dev/full opens for writing, but every write to it fails with ENOSPC.
    full.Open("/dev/full", EAccessMode::Write);
    CFileStream open;
    open.Open(PathOf("open.bin").c_str(), EAccessMode::Write);
    const CVtString block("data");

    const struct
    {
        const char* name;
        std::function<void()> action;
        CStrings messages;
        const char* function;
    } cases[] = {
        {"seek closed",
         [&] { closed.Seek(0, ESeekOrigin::Begin); },
         {"File not opened"},
         "Vt::FileIO::CFileStream::Seek"},
        {"seek origin",
         [&] { open.Seek(0, ESeekOrigin::ID(5)); },
         {"Error seeking"},
         "Vt::FileIO::CFileStream::Seek"},
        {"write closed",
         [&] { closed.Write("x", 1, -1); },
         {"Error writing to file", "File not opened"},
         "Vt::FileIO::CFileStream::Write"},
        {"write block closed",
         [&] { closed.Write(&block); },
         {"Error writing to file", "File is not opened"},
         "Vt::FileIO::CFileStream::Write"},
        {"write before start",
         [&] { open.Write("x", 1, -5); },
         {"Error writing to file", "Error seeking"},
         "Vt::FileIO::CFileStream::Write"},
        {"write full",
         [&] { full.Write("x", 1, -1); },
         {"Error writing to file", "Not all bytes have been written"},
         "Vt::FileIO::CFileStream::Write"},
        {"write block full",
         [&] { full.Write(&block); },
         {"Error writing to file", "Error writing to file", "Not all bytes have been written"},
         "Vt::FileIO::CFileStream::Write"},
        {"open twice",
         [&] { open.Open(PathOf("other.bin").c_str(), EAccessMode::Write); },
         {"Error opening file", "File already opened"},
         "Vt::FileIO::CFileStream::Open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto thrown = CatchChain(c.action);
        // ASSERT ends the test at the first case whose chain differs, since the checks that follow
        // rely on its length.
        ASSERT_EQ(thrown.messages, c.messages);
        EXPECT_EQ(thrown.typeName, "Vt.Exception");
        EXPECT_EQ(thrown.functions.front(), c.function);
        // Every level of the chain names the same source file.
        EXPECT_EQ(thrown.files, CStrings(c.messages.size(), kFileName));
    }
    // The second Open left the first file open and usable.
    open.Write("ok", 2, -1);
    EXPECT_EQ(ReadFile(PathOf("open.bin")), "ok");
    // The rejected second Open created no file.
    EXPECT_FALSE(fs::exists(PathOf("other.bin")));
}

TEST_F(CFileStreamTest, OpenFailuresAreWrapped)
{
    CFileStream missing;
    const auto noFolder =
        CatchChain([&] { missing.Open(PathOf("missing/file.bin").c_str(), EAccessMode::Write); });
    // Checks the size before the elements are indexed.
    ASSERT_EQ(noFolder.messages.size(), 2u);
    EXPECT_EQ(noFolder.messages[0], "Error opening file");
    EXPECT_EQ(noFolder.messages[1],
              std::string("Error opening file stream: ") + std::strerror(ENOENT));
    EXPECT_EQ(noFolder.functions, CStrings(2, "Vt::FileIO::CFileStream::Open"));
    // Opening again succeeds, showing the failed Open left the stream closed.
    missing.Open(PathOf("file.bin").c_str(), EAccessMode::Write); // nothing was left open

    // A file of 2^32 - 1 bytes opens; one byte more is too large (sparse files).
    const std::string big = PathOf("big.bin");
    std::ofstream(big, std::ios::binary).close();
    // truncate makes a sparse file without writing data; file systems that refuse skip or fail the
    // test through VT_SKIP_OR_FAIL.
    if (::truncate(big.c_str(), 4294967295) != 0)
        VT_SKIP_OR_FAIL("no sparse files here: " << std::strerror(errno));
    CFileStream largest;
    largest.Open(big.c_str(), EAccessMode::Read);
    // Grows the same file by one byte while largest keeps it open.
    ASSERT_EQ(::truncate(big.c_str(), 4294967296), 0);
    CFileStream tooLarge;
    EXPECT_EQ(CatchChain([&] { tooLarge.Open(big.c_str(), EAccessMode::Read); }).messages,
              (CStrings{"Error opening file", "File too large for 32bit program processing"}));
    // The file stays open after the size check failed.
    EXPECT_EQ(CatchChain([&] { tooLarge.Open(big.c_str(), EAccessMode::Read); }).messages,
              (CStrings{"Error opening file", "File already opened"}));
}

} // namespace
