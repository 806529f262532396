#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "Vt/CVtString.h"
#include "Vt/Interop/Runtime30/IMemoryAccess.h"

namespace Vt::FileIO {

struct EAccessMode
{
    // Read opens with "rb"; every other value writes ("wb", truncating).
    enum ID : unsigned { Read = 0, Write = 1 };
};

struct ESeekOrigin
{
    // Passed unchanged as the C library's seek origin.
    enum ID : unsigned { Begin = 0, Current = 1, End = 2 };
};

struct CFileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

// A file opened once for reading or writing, written in byte blocks at chosen positions. Every
// write reaches the system before Write returns, so a failed write throws there. Failures throw
// CVtException.
class CFileStream
{
public:
    CFileStream();
    ~CFileStream();
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    void Open(const CVtString& name, EAccessMode::ID mode);
    // Writes size bytes at position, or at the current position when position is -1.
    void Write(const void* data, uint32_t size, int64_t position);
    // Writes the block's Length() bytes at the current position; the block holds bytes.
    void Write(const Interop::Runtime30::IMemoryAccess* block);
    void Seek(int64_t offset, ESeekOrigin::ID origin);

private:
    CFilePtr m_pFile;
    uint32_t m_uiSize; // measured at Open
};

} // namespace Vt::FileIO
