#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vt::Codec::Dng {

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

// Bytes of a stream being written.
using CByteStream = std::vector<uint8_t, CDefaultInitAllocator<uint8_t>>;

} // namespace Vt::Codec::Dng
