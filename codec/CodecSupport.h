#pragma once

#include <cstdint>
#include <span>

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

// Sizes output to bytes.size() and copies bytes into it.
void StoreBytes(IMemory& output, std::span<const uint8_t> bytes);

} // namespace Vt::Codec
