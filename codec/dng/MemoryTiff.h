#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "DngTags.h"
#include "Vt/CVtArrayUChar.h"
#include "tiff/MemoryTiff.h"

namespace Vt::Codec::Dng {

namespace Detail {
// The block a file being written grows in; a base, so it outlives the file's handle.
struct SFileBlock
{
    CVtArrayUChar block;
};
} // namespace Detail

// A DNG file in memory: the shared memory TIFF, little-endian, whose handles know the DNG tags.
class CMemoryTiff : private Detail::SFileBlock, public Tiff::CMemoryTiff
{
public:
    static constexpr SOptions kOptions{"MemDNG", "wl", &RegisterDngTags};

    // An empty file for writing.
    CMemoryTiff() : Tiff::CMemoryTiff(block, 0, kOptions) {}
    // The file in bytes, which the caller keeps alive, for reading; Get() is null when libtiff
    // does not accept it.
    explicit CMemoryTiff(std::span<const uint8_t> bytes) : Tiff::CMemoryTiff(bytes, kOptions) {}

    // Closes a file being written, which writes its last directory, and hands over its bytes.
    std::vector<uint8_t> Finish()
    {
        Tiff::CMemoryTiff::Finish();
        const auto* data = static_cast<const uint8_t*>(std::as_const(block).GetDataPtr());
        return data == nullptr ? std::vector<uint8_t>()
                               : std::vector<uint8_t>(data, data + block.Length());
    }
};

} // namespace Vt::Codec::Dng
