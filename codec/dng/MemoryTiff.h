#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tiffio.h>

namespace Vt::Codec::Dng {

struct STiffCloser
{
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using CTiffPtr = std::unique_ptr<TIFF, STiffCloser>;

// A TIFF file in memory, opened through libtiff with error handlers of its own: the first error
// libtiff reports on the handle is kept for the exception that follows the failed call, and
// warnings are dropped. Not copyable or movable (libtiff holds its address).
class CMemoryTiff
{
public:
    // An empty little-endian file for writing.
    CMemoryTiff();
    // The file in bytes, which the caller keeps alive, for reading; Get() is null when libtiff
    // does not accept it.
    explicit CMemoryTiff(std::span<const uint8_t> bytes);
    ~CMemoryTiff();
    CMemoryTiff(const CMemoryTiff&) = delete;
    CMemoryTiff& operator=(const CMemoryTiff&) = delete;

    TIFF* Get() const { return m_tif.get(); }
    // The first error libtiff reported, or the empty text.
    const std::string& Error() const { return m_error; }
    // Closes a file being written, which writes its last directory, and hands over its bytes.
    std::vector<uint8_t> Finish();
    // Throws message, with libtiff's first error as inner exception when it reported one.
    [[noreturn]] void Throw(const char* file, const char* function, const char* message) const;

private:
    static tmsize_t _Read(thandle_t handle, void* buffer, tmsize_t size);
    static tmsize_t _Write(thandle_t handle, void* buffer, tmsize_t size);
    static toff_t _Seek(thandle_t handle, toff_t offset, int whence);
    static int _Close(thandle_t handle);
    static toff_t _Size(thandle_t handle);
    static int _OnError(TIFF* tif, void* self, const char* module, const char* format,
                        va_list arguments);
    static int _OnWarning(TIFF* tif, void* self, const char* module, const char* format,
                          va_list arguments);
    void _Open(const char* mode);

    std::span<const uint8_t> m_input;
    std::vector<uint8_t> m_output;
    bool m_bWriting;
    uint64_t m_position = 0;
    std::string m_error;
    CTiffPtr m_tif;
};

} // namespace Vt::Codec::Dng
