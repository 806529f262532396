#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace Vt {

// Makes the pages of a fresh block of at least kPopulateMinBytes present and writable at once:
// the block is advised onto huge pages where the system has them, and populated in one system
// call, instead of taking one page fault per 4 KiB page while it is first written. On some
// virtual machines those faults cost more than a codec's work on the pixels. The content is
// unchanged; a system that cannot do either leaves the pages to be faulted in as usual.
constexpr size_t kPopulateMinBytes = size_t{1} << 20;
void PopulatePages(void* data, size_t bytes) noexcept;

// An allocator whose blocks come zeroed (calloc, which does not clear again what the system hands
// out cleared) and whose large blocks come populated (PopulatePages): for whole images and
// streams, which are written through right after they are allocated. Constructing an element
// without a value leaves it as it is, so a container on this allocator gets no second pass of
// zeros over fresh storage; kZeroedStorage tells containers that fresh storage holds zeros.
template <class T> class CPopulatingAllocator
{
public:
    using value_type = T;
    static constexpr bool kZeroedStorage = true;

    CPopulatingAllocator() = default;
    template <class U> CPopulatingAllocator(const CPopulatingAllocator<U>&) noexcept {}

    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        void* data = std::calloc(count, sizeof(T));
        if (data == nullptr)
            throw std::bad_alloc();
        PopulatePages(data, count * sizeof(T));
        return static_cast<T*>(data);
    }
    void deallocate(T* data, size_t) noexcept { std::free(data); }

    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... TArgs> void construct(U* p, TArgs&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
    }

    template <class U> bool operator==(const CPopulatingAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace Vt
