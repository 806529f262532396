/*
 * Holds a TIFF file entirely in memory for libtiff: the default constructor opens an empty
 * little-endian file that grows in a byte vector, and the span constructor opens bytes the caller
 * keeps alive for reading. _Open gives libtiff static callbacks whose handle is this object, so
 * _Read, _Write, _Seek and _Size share one position over either the output vector or the input
 * span. Errors are routed to this object, and Throw adds their text to a report. Finish must come
 * last: it closes the handle and moves the written bytes out.
 */
#include "MemoryTiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "CodecSupport.h"
#include "DngTags.h"

namespace Vt::Codec::Dng {

namespace {

// The file name libtiff gets for this handle.
constexpr const char* kClientName = "MemDNG";

// Deleter for the options, so they are freed on every path out of _Open, including the throw.
struct SOptionsFree
{
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

CMemoryTiff::CMemoryTiff() : m_bWriting(true)
{
    _Open("wl");
}

CMemoryTiff::CMemoryTiff(std::span<const uint8_t> bytes) : m_input(bytes), m_bWriting(false)
{
    _Open("r");
}

CMemoryTiff::~CMemoryTiff() = default;

// When libtiff refuses the file, m_tif is left null rather than throwing.
void CMemoryTiff::_Open(const char* mode)
{
    // Runs before the open, so the DNG tags are known by the time libtiff reads the first
    // directory.
    RegisterDngTags();
    std::unique_ptr<TIFFOpenOptions, SOptionsFree> options(TIFFOpenOptionsAlloc());
    if (options == nullptr)
        throw std::bad_alloc();
    // The handlers get this object as user data, so each file collects its own error text.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &CMemoryTiff::_OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &CMemoryTiff::_OnWarning, this);
    m_tif.reset(TIFFClientOpenExt(kClientName, mode, this, &CMemoryTiff::_Read,
                                  &CMemoryTiff::_Write, &CMemoryTiff::_Seek, &CMemoryTiff::_Close,
                                  &CMemoryTiff::_Size, nullptr, nullptr, options.get()));
}

// Resetting closes the handle first, which lets libtiff write out what is still pending; only then
// is m_output complete enough to move out.
std::vector<uint8_t> CMemoryTiff::Finish()
{
    m_tif.reset();
    return std::move(m_output);
}

// m_error is empty when libtiff reported nothing.
void CMemoryTiff::Throw(const char* file, const char* function, const char* message) const
{
    ThrowWithLibraryText(file, function, message, m_error.c_str());
}

// In writing mode this reads back from m_output. Example: 10 bytes, position 8, size 4 gives count
// 2 and position 10; a later read returns 0 as end of file.
tmsize_t CMemoryTiff::_Read(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* self = static_cast<CMemoryTiff*>(handle);
    const std::span<const uint8_t> bytes =
        self->m_bWriting ? std::span<const uint8_t>(self->m_output) : self->m_input;
    if (size < 0 || self->m_position >= bytes.size())
        return 0;
    const size_t count =
        std::min<uint64_t>(static_cast<uint64_t>(size), bytes.size() - self->m_position);
    std::memcpy(buffer, bytes.data() + self->m_position, count);
    self->m_position += count;
    return static_cast<tmsize_t>(count);
}

// Grows the vector to the write's end; resize zero-fills any gap a seek left. Example: size 100,
// position 120, 8 bytes make it 128 long with bytes 100..119 zero.
tmsize_t CMemoryTiff::_Write(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* self = static_cast<CMemoryTiff*>(handle);
    if (!self->m_bWriting || size < 0)
        return -1;
    const uint64_t end = self->m_position + static_cast<uint64_t>(size);
    if (end > self->m_output.size())
        self->m_output.resize(end);
    if (size > 0)
        std::memcpy(self->m_output.data() + self->m_position, buffer, static_cast<size_t>(size));
    self->m_position = end;
    return size;
}

// SEEK_SET keeps base 0. Because offset is unsigned, a wrapped sum shows up as target below base
// and is refused.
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
    if (target < base || (!self->m_bWriting && target > size))
        return static_cast<toff_t>(-1);
    self->m_position = target;
    return target;
}

// Nothing to release: the bytes belong to this object or to the caller.
int CMemoryTiff::_Close(thandle_t)
{
    return 0;
}

toff_t CMemoryTiff::_Size(thandle_t handle)
{
    const auto* self = static_cast<const CMemoryTiff*>(handle);
    return self->m_bWriting ? self->m_output.size() : self->m_input.size();
}

// Only the first message is kept, cut to 511 characters by vsnprintf. Returning 1 keeps libtiff
// from also calling its global handler.
int CMemoryTiff::_OnError(TIFF*, void* self, const char* module, const char* format,
                          va_list arguments)
{
    auto* tiff = static_cast<CMemoryTiff*>(self);
    if (tiff->m_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, arguments);
        tiff->m_error = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    return 1;
}

// Warnings are dropped; returning 1 keeps them from the global handler too.
int CMemoryTiff::_OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace Vt::Codec::Dng
