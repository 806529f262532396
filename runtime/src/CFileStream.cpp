/*
 * Wraps a C stdio file opened for binary reading or writing and keeps its size. Open refuses a
 * second call, measures the size by seeking to the end and back, and refuses files larger than a
 * 32-bit count; Write puts bytes at the current or a given position and flushes. Each public
 * method catches any CVtException from its steps and throws a new one holding it as inner
 * exception, so one failure yields a chain of messages from outermost to innermost.
 */
#include "Vt/FileIO/CFileStream.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "Vt/CVtErrnoException.h"
#include "Vt/CVtException.h"

namespace Vt::FileIO {

namespace {
constexpr const char* kFile = "vt.fileio.filestream";
constexpr const char* kOpen = "Vt::FileIO::CFileStream::Open";
constexpr const char* kWrite = "Vt::FileIO::CFileStream::Write";
constexpr const char* kSeek = "Vt::FileIO::CFileStream::Seek";
// The largest value a uint32_t holds, the type the size is kept in.
constexpr int64_t kMaxSize = 4294967295;
} // namespace

CFileStream::CFileStream() : m_uiSize(0) {}

CFileStream::~CFileStream() = default;

void CFileStream::Open(const CVtString& name, EAccessMode::ID mode)
{
    try {
        if (m_pFile)
            throw CVtException::Create("File already opened", kFile, kOpen, __LINE__);
        // Any mode other than Read opens with "wb", which empties an existing file.
        std::FILE* file = std::fopen(name.ToCString(), mode == EAccessMode::Read ? "rb" : "wb");
        if (file == nullptr) {
            // Copied at once, before building the exception can change errno.
            const int error = errno;
            throw CVtErrnoException::Create("Error opening file stream", kFile, kOpen, __LINE__,
                                            error);
        }
        m_pFile.reset(file); // stays open if a later step fails
        Seek(0, ESeekOrigin::End);
        // After seeking to the end, the position is the file size in bytes.
        const off_t size = ::ftello(file);
        if (size < 0)
            throw CVtException::Create("Error seeking", kFile, kOpen, __LINE__);
        Seek(0, ESeekOrigin::Begin);
        if (size > kMaxSize)
            throw CVtException::Create("File too large for 32bit program processing", kFile, kOpen,
                                       __LINE__);
        m_uiSize = static_cast<uint32_t>(size);
    } catch (CVtException& e) {
        throw CVtException::Create("Error opening file", kFile, kOpen, __LINE__, &e);
    }
}

void CFileStream::Write(const void* data, uint32_t size, int64_t position)
{
    try {
        if (!m_pFile)
            throw CVtException::Create("File not opened", kFile, kWrite, __LINE__);
        // A position of -1 writes at the current position.
        if (position != -1)
            Seek(position, ESeekOrigin::Begin);
        // Flushed at once, so that a failing write is seen here and not lost at close.
        const bool written = size == 0 || std::fwrite(data, 1, size, m_pFile.get()) == size;
        if (!written || std::fflush(m_pFile.get()) != 0)
            throw CVtException::Create("Not all bytes have been written", kFile, kWrite, __LINE__);
    } catch (CVtException& e) {
        throw CVtException::Create("Error writing to file", kFile, kWrite, __LINE__, &e);
    }
}

void CFileStream::Write(const Interop::Runtime30::IMemoryAccess* block)
{
    try {
        if (!m_pFile)
            throw CVtException::Create("File is not opened", kFile, kWrite, __LINE__);
        // The inner Write wraps its own errors too, so a failure here carries two "Error writing
        // to file" layers.
        Write(block->GetDataPtr(), static_cast<uint32_t>(block->Length()), -1);
    } catch (CVtException& e) {
        throw CVtException::Create("Error writing to file", kFile, kWrite, __LINE__, &e);
    }
}

void CFileStream::Seek(int64_t offset, ESeekOrigin::ID origin)
{
    if (!m_pFile)
        throw CVtException::Create("File not opened", kFile, kSeek, __LINE__);
    // The origin's numeric value is passed straight as the whence argument of fseeko.
    if (::fseeko(m_pFile.get(), static_cast<off_t>(offset), static_cast<int>(origin)) != 0)
        throw CVtException::Create("Error seeking", kFile, kSeek, __LINE__);
}

} // namespace Vt::FileIO
