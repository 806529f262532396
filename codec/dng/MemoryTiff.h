#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "DngTags.h"
#include "tiff/MemoryTiff.h"

namespace Vt::Codec::Dng {

// A DNG file in memory: the shared memory TIFF, little-endian, whose handles know the DNG tags.
class CMemoryTiff : public Tiff::CMemoryTiff
{
public:
    static constexpr SOptions kOptions{"MemDNG", "wl", &RegisterDngTags};

    // An empty file written straight into output, which starts with expectedBytes of room.
    CMemoryTiff(IMemory& output, size_t expectedBytes)
        : Tiff::CMemoryTiff(output, expectedBytes, kOptions)
    {
    }
    // The file in bytes, which the caller keeps alive, for reading; Get() is null when libtiff
    // does not accept it.
    explicit CMemoryTiff(std::span<const uint8_t> bytes) : Tiff::CMemoryTiff(bytes, kOptions) {}
};

} // namespace Vt::Codec::Dng
