#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <tiffio.h>

#include "CodecSupport.h"

namespace Vt::Codec::Tiff {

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
    // How a file is opened: libtiff's name for it, the mode for writing ("w" in the machine's
    // byte order, "wl" little-endian), and what runs first (registering a tag extender, say).
    struct SOptions
    {
        const char* name = "MemTIFF";
        const char* writeMode = "w";
        void (*prepare)() = nullptr;
    };

    // An empty file written straight into output, which starts with expectedBytes of room.
    CMemoryTiff(IMemory& output, size_t expectedBytes, const SOptions& options);
    // The file in bytes, which the caller keeps alive, for reading.
    CMemoryTiff(std::span<const uint8_t> bytes, const SOptions& options);
    ~CMemoryTiff();
    CMemoryTiff(const CMemoryTiff&) = delete;
    CMemoryTiff& operator=(const CMemoryTiff&) = delete;

    // Null when libtiff does not accept the file or cannot start one.
    TIFF* Get() const { return m_tif.get(); }
    // The first error libtiff reported, or the empty text.
    const std::string& Error() const { return m_error; }
    // Room for bytes at the end of a file being written, where the data libtiff appends next
    // goes; null when the block cannot grow. Valid until the next write: data made there and then
    // appended (TIFFWriteRawTile, say) is not copied.
    uint8_t* RoomAtEnd(size_t bytes);
    // Closes a file being written, which writes its last directory, and cuts the output block
    // to the file's length. A file closed without it leaves the block empty.
    void Finish();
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
    void _Open(const char* mode, const SOptions& options);
    std::span<const uint8_t> _Bytes() const;

    std::span<const uint8_t> m_input;
    std::optional<COutputStream> m_output; // while writing
    uint64_t m_position = 0;
    std::string m_error;
    CTiffPtr m_tif;
};

} // namespace Vt::Codec::Tiff
