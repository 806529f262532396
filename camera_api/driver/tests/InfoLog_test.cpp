/*
 * Tests the exported info-log functions. Each test points XDG_DATA_HOME at a fresh temporary
 * folder named after the process and the test, so the file that Log() reads holds only that test's
 * messages. The level is reset to 0 before and after every test.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::Kelvane {
namespace {

namespace fs = std::filesystem;

// The exported log functions write the library's log under a temporary per-user data folder.
class InfoLog : public testing::Test
{
protected:
    void SetUp() override
    {
        m_data = fs::temp_directory_path() /
                 ("vt_info_log_" + std::to_string(::getpid()) + "_" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id would otherwise leave old lines
        // in the log.
        fs::remove_all(m_data);
        ::setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        SetInfoLogLevel(0);
    }
    void TearDown() override
    {
        SetInfoLogLevel(0);
        fs::remove_all(m_data);
    }

    std::string Log() const
    {
        std::ifstream file(m_data / "Veltano GmbH" / "KelvaneApi.1.0" / "KelvaneAPI.1.0.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path m_data;
};

TEST_F(InfoLog, WritesClientTextUnchangedWithTimeStamp)
{
    AddInfoLogMessage(0, "100% done %s %n");
    AddInfoLogMessage(1, "above the level");
    AddInfoLogMessage(0, "");
    // Only the first message is written: level 1 lies above level 0 and the empty message adds no
    // line. The percent signs come back as written, after an hours:minutes:seconds:milliseconds
    // stamp.
    EXPECT_TRUE(
        std::regex_match(Log(), std::regex(R"(\d{1,2}:\d{1,2}:\d{1,2}:\d{3} 100% done %s %n\n)")))
        << Log();
}

TEST_F(InfoLog, LevelControlsWhatIsWritten)
{
    SetInfoLogLevel(-1);
    AddInfoLogMessage(0, "suppressed");
    EXPECT_EQ(Log(), "");
    SetInfoLogLevel(2);
    AddInfoLogMessage(2, "two\n");
    AddInfoLogMessage(3, "three");
    const std::string log = Log();
    EXPECT_NE(log.find(" two\n"), std::string::npos);
    EXPECT_EQ(log.find("three"), std::string::npos);
    // A message that already ends in a newline gets no second one.
    EXPECT_EQ(log.find("\n\n"), std::string::npos);
}

} // namespace
} // namespace Vt::Kelvane
