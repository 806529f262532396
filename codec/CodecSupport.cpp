/*
 * Helpers shared by the codecs. They raise errors that keep a library's own text as the inner
 * exception, check images and decoded sizes against a pixel limit read from the environment, and
 * provide COutputStream, which writes an encoded stream directly into an output block.
 * COutputStream grows the block with Reserve and places bytes with WriteAt, or in place through
 * Data and SetLength. Finish cuts the block to the stream's length; a stream destroyed without
 * Finish empties the block.
 */
#include "CodecSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vt::Codec {

namespace {

// A decimal or 0x hexadecimal number and nothing else; empty on any other text or on overflow.
std::optional<uint64_t> ParseUnsigned(const char* text)
{
    unsigned base = 10;
    // A 0x or 0X prefix switches to base 16. A prefix with nothing after it leaves an empty text,
    // which the next test refuses.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0')
        return std::nullopt;
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        // A character that is not a digit keeps digit at base, which the test below refuses.
        unsigned digit = base;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        // Refuses before multiplying whenever value * base + digit would pass UINT64_MAX. In base
        // 10 with digit 5, the largest value still allowed is (UINT64_MAX - 5) / 10.
        if (digit >= base || value > (UINT64_MAX - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

} // namespace

void ThrowWithLibraryText(const char* file, const char* function, const char* message,
                          const char* libraryText)
{
    // Without library text, the message is thrown on its own.
    if (libraryText == nullptr || libraryText[0] == '\0')
        VT_THROW(file, function, message);
    // The library text becomes an exception of its own, so that it can sit inside the thrown one.
    CVtException inner = CVtException::Create(libraryText, file, function, __LINE__);
    VT_THROW_INNER(file, function, message, inner);
}

void RequirePixels(const IImage& image, const char* file, const char* function)
{
    // An image counts as empty when it is invalid, has no data pointer or has zero bytes.
    if (!image.IsValid() || image.GetDataPtr() == nullptr || image.GetByteCount() == 0)
        VT_THROW(file, function, "Image is empty");
}

void ConvertInto(CVtImage& destination, const IImage& source, EPixelType::ID pixel,
                 EDataType::ID data, const char* file, const char* function)
{
    // ConvertType only reads the source when it differs from the destination.
    if (!CVtImage::ConvertType(&destination, const_cast<IImage*>(&source), pixel, data, true))
        VT_THROW(file, function, "Error converting image");
}

uint64_t MaxImagePixels()
{
    const char* value = std::getenv("VT_MAX_IMAGE_PIXELS");
    const std::optional<uint64_t> limit = value != nullptr ? ParseUnsigned(value) : std::nullopt;
    // An unset, unreadable, zero or overflowing setting falls back to the default. For example
    // "0x100000" gives a limit of 1048576 pixels.
    return limit && *limit > 0 ? *limit : kDefaultMaxImagePixels;
}

void CheckDecodedSize(int64_t width, int64_t height, const char* file, const char* function)
{
    // The range test comes first, so the casts below are of positive values. Two values of at most
    // INT32_MAX multiply to less than 2^62 and fit in 64 bits.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX)
        VT_THROW(file, function, "Invalid image size");
    uint64_t limit = MaxImagePixels();
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // 1 << 22 is 4194304 pixels, for example 2048 x 2048.
    limit = std::min<uint64_t>(limit, uint64_t{1} << 22);
#endif
    const auto pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // With the default limit of 268435456 pixels, 5000 x 5000 (25000000 pixels) passes and 20000 x
    // 20000 (400000000 pixels) throws.
    if (pixels > limit) {
        const std::string text = "Image of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels is above the limit of " +
                                 std::to_string(limit) + " pixels (VT_MAX_IMAGE_PIXELS)";
        VT_THROW(file, function, text.c_str());
    }
}

std::span<const uint8_t> BytesOf(const IMemoryAccess& block)
{
    const auto* data = static_cast<const uint8_t*>(block.GetDataPtr());
    // A block without data gives an empty span even if its Length is not zero.
    if (data == nullptr)
        return {};
    return {data, block.Length()};
}

COutputStream::COutputStream(IMemory& output, size_t expectedBytes) : m_output(output)
{
    // Only grows the block: a reused block longer than expectedBytes keeps its length and
    // contents.
    if (m_output.Length() < expectedBytes)
        m_output.Resize(expectedBytes);
}

COutputStream::~COutputStream()
{
    // Shrinking a block never allocates.
    if (!m_bFinished)
        m_output.Resize(0);
}

bool COutputStream::Reserve(uint64_t end) noexcept
{
    const size_t capacity = m_output.Length();
    // Capacity here is the block's current length, not the stream's.
    if (end <= capacity)
        return true;
    if (end > SIZE_MAX)
        return false;
    // Doubling keeps the bytes copied by growing below the stream's final length.
    const size_t grown =
        std::max(static_cast<size_t>(end), capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2);
    // Any exception type other than these three would leave this noexcept function and end the
    // program.
    try {
        m_output.Resize(grown);
    } catch (const CIException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool COutputStream::WriteAt(uint64_t position, const void* bytes, size_t count) noexcept
{
    const uint64_t end = position + count;
    // Bytes in the block keep their offset when it grows.
    const auto address = reinterpret_cast<uintptr_t>(bytes);
    const auto block = reinterpret_cast<uintptr_t>(Data());
    // inBlock is decided before Reserve, while Data() is still the block that bytes may point
    // into. Afterwards the source is found again at the same offset in the block, which may have
    // moved.
    const bool inBlock = count > 0 && address >= block && address - block < Capacity();
    // end < position catches position + count wrapping past UINT64_MAX.
    if (end < position || !Reserve(end))
        return false;
    const uint8_t* source =
        inBlock ? Data() + (address - block) : static_cast<const uint8_t*>(bytes);
    // memmove rather than memcpy, because source and destination may overlap inside the block.
    if (count > 0 && source != Data() + position)
        std::memmove(Data() + position, source, count);
    // Writing past the stream's end zero-fills the gap: with length 10 and position 16, bytes 10
    // to 15 become 0.
    if (position > m_length)
        std::memset(Data() + m_length, 0, static_cast<size_t>(position) - m_length);
    // A write inside the stream never shortens it.
    m_length = std::max(m_length, static_cast<size_t>(end));
    return true;
}

uint8_t* COutputStream::Data() noexcept
{
    return static_cast<uint8_t*>(m_output.GetDataPtr());
}

void COutputStream::SetLength(size_t length) noexcept
{
    // Clamped so that Written and Finish never reach past the block.
    m_length = std::min(length, Capacity());
}

std::span<const uint8_t> COutputStream::Written() const noexcept
{
    // Uses the block's const accessor, since this method is const.
    const auto* data = static_cast<const uint8_t*>(std::as_const(m_output).GetDataPtr());
    return data == nullptr ? std::span<const uint8_t>() : std::span(data, m_length);
}

void COutputStream::Finish()
{
    // The flag is set only after Resize, so a throwing Resize leaves the destructor to empty the
    // block.
    m_output.Resize(m_length);
    m_bFinished = true;
}

} // namespace Vt::Codec
