#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "Vt/CVtException.h"
#include "Vt/CVtImage.h"
#include "Vt/Interop/Runtime30/IMemory.h"

namespace Vt::Codec {

using Interop::Runtime30::IMemory;
using Interop::Runtime30::IMemoryAccess;

// Runs body; a TCaught thrown there is replaced by a CVtException with message and the caught
// one as inner exception. Other exceptions (allocation failures) pass unchanged.
template <class TCaught, class F>
void RunWrapped(const char* file, const char* function, const char* message, F&& body)
{
    try {
        body();
    } catch (TCaught& caught) {
        VT_THROW_INNER(file, function, message, caught);
    }
}

// Throws message; a non-empty libraryText becomes its inner exception, so the library's own
// words stay in the chain.
[[noreturn]] void ThrowWithLibraryText(const char* file, const char* function, const char* message,
                                       const char* libraryText);

// Throws "Image is empty" unless image holds pixels.
void RequirePixels(const IImage& image, const char* file, const char* function);

// Creates destination as source converted into pixel and data; throws "Error converting image"
// when the conversion is not possible.
void ConvertInto(CVtImage& destination, const IImage& source, EPixelType::ID pixel,
                 EDataType::ID data, const char* file, const char* function);

// The largest image a decoder creates, in pixels: the setting VT_MAX_IMAGE_PIXELS when it holds
// a decimal or 0x hexadecimal number above 0, else kDefaultMaxImagePixels.
constexpr uint64_t kDefaultMaxImagePixels = uint64_t{1} << 28;
uint64_t MaxImagePixels();

// Throws "Invalid image size" unless a decoded width and height can make an image, and a text
// naming the limit when the image has more pixels than MaxImagePixels allows. Decoders call it
// with the header's size before they allocate. Fuzzing builds also refuse images above a few
// million pixels, so that each input runs quickly.
void CheckDecodedSize(int64_t width, int64_t height, const char* file, const char* function);

// The bytes of a block of one-byte elements; empty when the block has no data.
std::span<const uint8_t> BytesOf(const IMemoryAccess& block);

// An encoded stream written straight into an output block of one-byte elements: the block is
// the buffer. It grows geometrically while the encoder writes (keeping what it held before, so a
// reused block is neither cleared nor reallocated), and Finish cuts it to the stream's length,
// so the finished stream is never copied. An unfinished stream leaves the block empty. Growing
// answers false instead of throwing: encoders call it from C libraries' callbacks, which turn
// the answer into their own error.
class COutputStream
{
public:
    // expectedBytes: the room to start with, the whole stream at best.
    COutputStream(IMemory& output, size_t expectedBytes);
    ~COutputStream();
    COutputStream(const COutputStream&) = delete;
    COutputStream& operator=(const COutputStream&) = delete;

    // Makes the block hold at least end bytes; false when it cannot grow.
    bool Reserve(uint64_t end) noexcept;
    // Copies count bytes to position (zeros fill a gap between the stream's end and position)
    // and extends the stream to their end; false when the block cannot grow. The bytes may lie in
    // the block itself (made there in place); where they lie already, nothing is copied.
    bool WriteAt(uint64_t position, const void* bytes, size_t count) noexcept;
    // The block's bytes, valid until the next Reserve or WriteAt: Length() of them are the
    // stream, Capacity() of them can be written in place (then call SetLength).
    uint8_t* Data() noexcept;
    size_t Capacity() const noexcept { return m_output.Length(); }
    size_t Length() const noexcept { return m_length; }
    // The stream's length after writing in place; at most Capacity().
    void SetLength(size_t length) noexcept;
    std::span<const uint8_t> Written() const noexcept;
    // Cuts the block to the stream.
    void Finish();

private:
    IMemory& m_output;
    size_t m_length = 0;
    bool m_bFinished = false;
};

// An allocator whose value-less construction leaves the element uninitialised, so that a vector
// grown by resize is not filled with zeros it is about to overwrite.
template <class T> class CDefaultInitAllocator : public std::allocator<T>
{
public:
    template <class U> struct rebind
    {
        using other = CDefaultInitAllocator<U>;
    };

    CDefaultInitAllocator() = default;
    template <class U> CDefaultInitAllocator(const CDefaultInitAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... TArgs> void construct(U* p, TArgs&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
    }
};

} // namespace Vt::Codec
