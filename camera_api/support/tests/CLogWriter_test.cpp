/*
 * Tests CLogWriter's time stamps and log file. The fixture points XDG_DATA_HOME at a temporary
 * folder and gives the writer a fixed clock, so every line starts with the same stamp and the file
 * can be compared byte for byte. Cases cover the line format, level filtering, long formatted
 * results, replacing an earlier file, folders that cannot be used, and lines from eight threads at
 * once.
 */
#include "CLogWriter.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"

namespace Vt::Kelvane {
namespace {

using namespace std::chrono;
using Testing::CScopedEnvironment;
using Testing::CTemporaryFolder;

// Whole days added to the clock's epoch leave the UTC time of day exactly as given.
system_clock::time_point At(int hour, int minute, int second, int millisecond)
{
    return system_clock::time_point(days(16000) + hours(hour) + minutes(minute) + seconds(second) +
                                    milliseconds(millisecond));
}

TEST(CLogWriter, TimeStampIsUtcWithoutLeadingZerosButThreeDigitMilliseconds)
{
    // Hour, minute and second have no leading zeros while milliseconds are padded to three digits,
    // e.g. 7 ms gives "007" and 99 ms "099".
    const struct
    {
        system_clock::time_point time;
        const char* text;
    } cases[] = {
        {At(9, 5, 3, 7), "9:5:3:007"},   {At(0, 0, 0, 0), "0:0:0:000"},
        {At(12, 0, 0, 9), "12:0:0:009"}, {At(1, 2, 3, 99), "1:2:3:099"},
        {At(1, 2, 3, 100), "1:2:3:100"}, {At(23, 59, 59, 999), "23:59:59:999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLogWriter::FormatTime(c.time), c.text);
}

// A writer with a fixed clock and its log under a temporary data folder.
class CLogWriterFile : public testing::Test
{
protected:
    // m_data reads m_folder.Path(), which works because m_folder is declared first and so built
    // first; members are destroyed in reverse, so the writer goes before the variable and the
    // folder.
    CLogWriterFile() : m_data("XDG_DATA_HOME", m_folder.Path().string()) {}

    static system_clock::time_point Fixed() { return At(9, 5, 3, 7); }

    std::filesystem::path LogPath() const
    {
        return m_folder.Path() / "Veltano GmbH" / "KelvaneApi.1.0" / "KelvaneAPI.1.0.log";
    }

    std::string Log() const
    {
        std::ifstream file(LogPath());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    CTemporaryFolder m_folder;
    CScopedEnvironment m_data;
    // With Fixed as its clock the writer stamps every line "9:5:3:007".
    CLogWriter m_writer{&Fixed};
};

TEST_F(CLogWriterFile, LinesHaveTheExactFormat)
{
    m_writer.WriteLine(0, "KelvaneDriver: InitDriver");
    m_writer.WriteLine(0, "ends with a line feed\n");
    m_writer.WriteLine(0, "100% done \\ %s");
    m_writer.Message(0, "%s", "");
    m_writer.Message(0, "value %d, text %s, hex %06X\n", -4, "abc", 0xBEEFu);
    // Each line is the stamp and a space; a text that already ends in a line feed gets no second
    // one, WriteLine writes '%' and '\' as they are, and Message formats printf-style, e.g. %06X
    // of 0xBEEF gives "00BEEF".
    EXPECT_EQ(Log(), "9:5:3:007 KelvaneDriver: InitDriver\n"
                     "9:5:3:007 ends with a line feed\n"
                     "9:5:3:007 100% done \\ %s\n"
                     "9:5:3:007 " // an empty text gets no line feed
                     "9:5:3:007 value -4, text abc, hex 00BEEF\n");
}

TEST_F(CLogWriterFile, LevelDecidesWhatIsWritten)
{
    const std::string emptyFormat;
    // At the default level 0 a level-1 line and a Message with an empty format write nothing, so
    // no file is made.
    m_writer.WriteLine(1, "above level 0");
    m_writer.Message(0, emptyFormat.c_str());
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    m_writer.SetLevel(2);
    m_writer.WriteLine(2, "two");
    // Level 4 is above the set level 2 and is dropped.
    m_writer.Message(4, "four %d", 4);
    // At level -1 even the level-0 line is dropped, so only "two" remains.
    m_writer.SetLevel(-1);
    m_writer.WriteLine(0, "client line");
    EXPECT_EQ(Log(), "9:5:3:007 two\n");
}

TEST_F(CLogWriterFile, LongResultsAreWrittenWhole)
{
    // "%0196d" pads 42 to 196 digits: 3 + 196 + 1 = 200 bytes from a 10-byte format.
    m_writer.Message(0, "abc%0196dZ", 42); // 10 format bytes, 200 result bytes
    const std::string expected = "abc" + std::string(194, '0') + "42Z";
    EXPECT_EQ(Log(), "9:5:3:007 " + expected + "\n");
}

TEST_F(CLogWriterFile, FirstLineOfEachWriterReplacesTheFile)
{
    std::filesystem::create_directories(LogPath().parent_path());
    std::ofstream(LogPath()) << "previous run\n";
    m_writer.WriteLine(0, "first");
    m_writer.WriteLine(0, "second");
    EXPECT_EQ(Log(), "9:5:3:007 first\n9:5:3:007 second\n");

    // A second writer stands for a new process: its first line truncates the file, and after the
    // file is deleted its next line creates it anew.
    CLogWriter nextProcess(&Fixed);
    nextProcess.WriteLine(0, "next");
    EXPECT_EQ(Log(), "9:5:3:007 next\n");
    std::filesystem::remove(LogPath());
    nextProcess.WriteLine(0, "after delete");
    EXPECT_EQ(Log(), "9:5:3:007 after delete\n");
}

TEST_F(CLogWriterFile, UnusableFolderDropsLinesQuietly)
{
    // A plain file where the first folder of the log path belongs blocks the folder, so the line
    // is dropped without an exception.
    std::ofstream(m_folder.Path() / "Veltano GmbH") << "a file where the folder belongs";
    m_writer.WriteLine(0, "dropped");
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    // A relative XDG_DATA_HOME and an empty HOME leave no data folder; the write must still return
    // normally.
    const CScopedEnvironment noData("XDG_DATA_HOME", "relative/folder");
    const CScopedEnvironment noHome("HOME", "");
    m_writer.WriteLine(0, "dropped too");
}

TEST_F(CLogWriterFile, ConcurrentWritersNeverInterleaveLines)
{
    constexpr int kThreads = 8, kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                m_writer.Message(0, "thread %d line %d of a longer text\n", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream log(Log());
    // Every line must match whole, so text from two threads in one line fails, and the count of
    // 800 shows no line was lost or split.
    const std::regex line(R"(9:5:3:007 thread \d line \d+ of a longer text)");
    int count = 0;
    for (std::string text; std::getline(log, text); ++count)
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
} // namespace Vt::Kelvane
