/*
 * Formats, time-stamps and writes log lines to the per-user log file, normally through the
 * process-wide writer. Message and LogMessage test the level before any formatting, format
 * printf-style and hand the text to WriteLine. WriteLine tests the level again, because
 * WriteLogLine reaches it directly. It builds the whole line without the lock, then under the
 * mutex gets the stream from _Stream. _Stream reopens the file whenever the settings' path or the
 * file behind it changed, and each line is flushed at once.
 */
#include "CLogWriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include <sys/stat.h>

#include "CSettings.h"

namespace Vt::Kelvane {

namespace {

// printf-style formatting into a buffer of 8 bytes per format byte, doubled until the text fits.
std::string FormatText(const char* format, va_list args)
{
    std::string text(8 * std::strlen(format), '\0');
    for (;;) {
        va_list attempt;
        // Each try uses a fresh copy, since a va_list that vsnprintf has consumed may not be
        // passed again.
        va_copy(attempt, args);
        const int length = std::vsnprintf(text.data(), text.size(), format, attempt);
        va_end(attempt);
        if (length < 0)
            return {};
        // vsnprintf counts the text without its terminating zero, so the text fitted only when
        // that count is below the buffer size.
        if (static_cast<size_t>(length) < text.size())
            break;
        text.resize(text.size() * 2);
    }
    // Cuts the unused tail of the buffer; a zero byte produced by the format itself, such as %c
    // with 0, also ends the text there.
    text.resize(std::strlen(text.c_str())); // up to the first zero byte
    return text;
}

} // namespace

CLogWriter::CLogWriter(Clock clock) : m_clock(std::move(clock)) {}

CLogWriter& CLogWriter::Instance()
{
    static CLogWriter writer;
    return writer;
}

void CLogWriter::SetLevel(int level)
{
    m_iLevel.store(level);
}

int CLogWriter::GetLevel() const
{
    return m_iLevel.load();
}

void CLogWriter::Message(int level, const char* format, ...)
{
    if (format == nullptr || *format == '\0' || level > m_iLevel.load())
        return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    WriteLine(level, text);
}

void CLogWriter::WriteLine(int level, std::string_view text)
{
    if (level > m_iLevel.load())
        return;
    std::string line = FormatTime(m_clock());
    line += ' ';
    line += text;
    if (!text.empty() && text.back() != '\n')
        line += '\n';

    // Only the file access is serialized; the time stamp and text were joined before the lock was
    // taken.
    const std::lock_guard lock(m_xLock);
    std::FILE* stream = _Stream();
    if (stream == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

std::FILE* CLogWriter::_Stream()
{
    const auto file = CSettings::LogFile();
    if (!file) {
        m_pxFile.reset();
        return nullptr;
    }
    // The open file serves while it is still the one at the log's path (not moved, deleted or
    // replaced, and the path not changed by the settings).
    struct stat named = {};
    struct stat opened = {};
    if (m_pxFile != nullptr && *file == m_xFilePath && ::stat(file->c_str(), &named) == 0 &&
        ::fstat(fileno(m_pxFile.get()), &opened) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev)
        return m_pxFile.get();
    m_pxFile.reset();
    std::error_code ignored;
    std::filesystem::create_directories(file->parent_path(), ignored);
    // "w" truncates the file on this writer's first open, and later reopens append; "e" is the
    // glibc flag for close-on-exec.
    m_pxFile.reset(std::fopen(file->c_str(), m_bFirstLineWritten ? "ae" : "we"));
    if (m_pxFile == nullptr)
        return nullptr;
    m_xFilePath = *file;
    m_bFirstLineWritten = true;
    return m_pxFile.get();
}

std::string CLogWriter::FormatTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // Only the milliseconds are padded: 9 h 5 min 3 s 42 ms prints as "9:5:3:042".
    std::snprintf(text, sizeof text, "%d:%d:%d:%03d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

void LogMessage(int level, const char* format, ...)
{
    if (format == nullptr || *format == '\0' || level > CLogWriter::Instance().GetLevel())
        return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    CLogWriter::Instance().WriteLine(level, text);
}

void WriteLogLine(int level, std::string_view text)
{
    CLogWriter::Instance().WriteLine(level, text);
}

std::string FormatLogTime()
{
    return CLogWriter::FormatTime(std::chrono::system_clock::now());
}

} // namespace Vt::Kelvane
