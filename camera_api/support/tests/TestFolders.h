#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <gtest/gtest.h>

#include "CSettings.h"

namespace Vt::Kelvane::Testing {

// Sets an environment variable for the life of the object, then restores it.
class CScopedEnvironment
{
public:
    CScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;
    ~CScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A new empty folder for the running test, removed afterwards.
class CTemporaryFolder
{
public:
    CTemporaryFolder()
    {
        static std::atomic<unsigned> made{0};
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::temp_directory_path() /
                 ("vt_camera_" + std::to_string(::getpid()) + "_" + test->test_suite_name() + "_" +
                  test->name() + "_" + std::to_string(made++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    CTemporaryFolder(const CTemporaryFolder&) = delete;
    CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;
    ~CTemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The camera API's log in a new folder (XDG_DATA_HOME) for the life of the object.
class CScopedLog
{
public:
    CScopedLog() : m_xData("XDG_DATA_HOME", m_xFolder.Path().string()) {}

    // The log as written so far; empty when nothing was.
    std::string Text() const
    {
        std::ifstream file(*CSettings::LogFile());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // How many times text occurs in the log.
    size_t Count(std::string_view text) const
    {
        const std::string log = Text();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

private:
    CTemporaryFolder m_xFolder;
    CScopedEnvironment m_xData;
};

} // namespace Vt::Kelvane::Testing
