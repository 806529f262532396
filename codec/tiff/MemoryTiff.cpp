/*
 * Backs a libtiff handle with memory. libtiff calls the static read, write, seek, size and close
 * functions with the object as its handle. They share one position over either the caller's bytes
 * or the growing output block. Errors reported during and after opening are kept in m_error for
 * Throw. A written file must end with Finish, which closes the handle before the output is cut to
 * length.
 */
#include "MemoryTiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace Vt::Codec::Tiff {

namespace {

struct SOptionsFree
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

CMemoryTiff::CMemoryTiff(IMemory& output, size_t expectedBytes, const SOptions& options)
{
    // The output must exist before opening, because libtiff's open already calls the handle
    // functions, and those test m_output to tell writing from reading.
    m_output.emplace(output, expectedBytes);
    _Open(options.writeMode, options);
}

CMemoryTiff::CMemoryTiff(std::span<const uint8_t> bytes, const SOptions& options) : m_input(bytes)
{
    _Open("r", options);
}

CMemoryTiff::~CMemoryTiff() = default;

void CMemoryTiff::_Open(const char* mode, const SOptions& options)
{
    // This runs before the open, so that what it registers is in place when libtiff reads or
    // starts the first directory.
    if (options.prepare != nullptr)
        options.prepare();
    std::unique_ptr<TIFFOpenOptions, SOptionsFree> openOptions(TIFFOpenOptionsAlloc());
    if (openOptions == nullptr)
        throw std::bad_alloc();
    // The handlers are set on the open options, so errors raised while the file is being opened
    // are kept as well. On failure, m_tif stays null.
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions.get(), &CMemoryTiff::_OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions.get(), &CMemoryTiff::_OnWarning, this);
    m_tif.reset(TIFFClientOpenExt(options.name, mode, this, &CMemoryTiff::_Read,
                                  &CMemoryTiff::_Write, &CMemoryTiff::_Seek, &CMemoryTiff::_Close,
                                  &CMemoryTiff::_Size, nullptr, nullptr, openOptions.get()));
}

void CMemoryTiff::Finish()
{
    // Closing writes the last directory through _Write, so it must happen before the output is cut
    // to the file's length.
    m_tif.reset();
    if (m_output)
        m_output->Finish();
}

uint8_t* CMemoryTiff::RoomAtEnd(size_t bytes)
{
    // The sum is formed in 64 bits. Null is returned when reading or when the block cannot grow
    // that far.
    if (!m_output || !m_output->Reserve(uint64_t{m_output->Length()} + bytes))
        return nullptr;
    return m_output->Data() + m_output->Length();
}

void CMemoryTiff::Throw(const char* file, const char* function, const char* message) const
{
    ThrowWithLibraryText(file, function, message, m_error.c_str());
}

std::span<const uint8_t> CMemoryTiff::_Bytes() const
{
    // While writing, reads see the bytes written so far, so libtiff can read back its own data.
    return m_output ? m_output->Written() : m_input;
}

tmsize_t CMemoryTiff::_Read(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* self = static_cast<CMemoryTiff*>(handle);
    const std::span<const uint8_t> bytes = self->_Bytes();
    // A negative size, or a position at or past the end, reads nothing.
    if (size < 0 || self->m_position >= bytes.size())
        return 0;
    // With 100 bytes and position 90, a request for 20 bytes copies 10 and moves to 100.
    const size_t count =
        std::min<uint64_t>(static_cast<uint64_t>(size), bytes.size() - self->m_position);
    std::memcpy(buffer, bytes.data() + self->m_position, count);
    self->m_position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t CMemoryTiff::_Write(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* self = static_cast<CMemoryTiff*>(handle);
    // -1 tells libtiff the write failed. This also happens on a file opened for reading.
    if (!self->m_output || size < 0 ||
        !self->m_output->WriteAt(self->m_position, buffer, static_cast<size_t>(size)))
        return -1;
    self->m_position += static_cast<uint64_t>(size);
    return size;
}

toff_t CMemoryTiff::_Seek(thandle_t handle, toff_t offset, int whence)
{
    auto* self = static_cast<CMemoryTiff*>(handle);
    const uint64_t size = _Size(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = self->m_position;
    else if (whence == SEEK_END)
        base = size;
    // Reading never goes beyond the end; writing may leave a gap that the next write fills.
    const uint64_t target = base + offset;
    // For a 100-byte file, SEEK_END with offset 10 is refused when reading and gives position 110
    // when writing. target < base catches an addition that wraps past 2^64.
    if (target < base || (!self->m_output && target > size))
        return static_cast<toff_t>(-1);
    self->m_position = target;
    return target;
}

int CMemoryTiff::_Close(thandle_t)
{
    // Nothing to release: the bytes belong to the caller or to the output stream.
    return 0;
}

toff_t CMemoryTiff::_Size(thandle_t handle)
{
    return static_cast<const CMemoryTiff*>(handle)->_Bytes().size();
}

int CMemoryTiff::_OnError(TIFF*, void* self, const char* module, const char* format,
                          va_list arguments)
{
    auto* tiff = static_cast<CMemoryTiff*>(self);
    // Only the first error is kept, since later ones often follow from it.
    if (tiff->m_error.empty()) {
        char text[512];
        // Text longer than 511 characters is cut off.
        std::vsnprintf(text, sizeof(text), format, arguments);
        tiff->m_error = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    // Returning 1 keeps libtiff from also passing the error to its global handler. Warnings are
    // handled the same way, so they are dropped.
    return 1;
}

int CMemoryTiff::_OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace Vt::Codec::Tiff
