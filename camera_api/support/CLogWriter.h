#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Vt::Kelvane {

// The library's diagnostic log: one text file per user (CSettings::LogFile), one line per
// message, "H:M:S:mmm text" with the UTC time. A message is written when its level is at most
// the log level (0 at start); one above it costs no formatting. The first line a writer writes
// creates the file anew; later lines are appended through the file kept open, which is opened
// again when the file at the log's path is another one. Failures drop the line silently.
class CLogWriter
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit CLogWriter(Clock clock = &std::chrono::system_clock::now);
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // The process-wide writer behind LogMessage and the exported log functions.
    static CLogWriter& Instance();

    void SetLevel(int level);
    int GetLevel() const;

    // Formats printf-style and writes the result; an empty format writes nothing.
    void Message(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes text as data: the time stamp, a blank, text and a line feed unless text is empty
    // or already ends with one.
    void WriteLine(int level, std::string_view text);

    // "H:M:S:mmm": hours, minutes and seconds without leading zeros, three-digit milliseconds.
    static std::string FormatTime(std::chrono::system_clock::time_point time);

private:
    struct SFileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // The open log file, opened (again) when needed; null when there is none to write.
    std::FILE* _Stream();

    std::atomic<int> m_iLevel{0};
    Clock m_clock;
    std::mutex m_xLock;
    bool m_bFirstLineWritten = false;                 // guarded by m_xLock
    std::unique_ptr<std::FILE, SFileCloser> m_pxFile; // guarded by m_xLock
    std::filesystem::path m_xFilePath;                // of m_pxFile; guarded by m_xLock
};

// The library's own log entry, on the process-wide writer.
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLogLine(int level, std::string_view text);
std::string FormatLogTime();

} // namespace Vt::Kelvane
