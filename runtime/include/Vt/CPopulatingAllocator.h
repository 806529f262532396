#pragma once

#include <cstddef>
#include <memory>

namespace Vt {

// Makes the pages of a fresh block of at least kPopulateMinBytes present and writable at once:
// the block is advised onto huge pages where the system has them, and populated in one system
// call, instead of taking one page fault per 4 KiB page while it is first written. On some
// virtual machines those faults cost more than a codec's work on the pixels. The content is
// unchanged; a system that cannot do either leaves the pages to be faulted in as usual.
constexpr size_t kPopulateMinBytes = size_t{1} << 20;
void PopulatePages(void* data, size_t bytes) noexcept;

// std::allocator whose large blocks come populated (PopulatePages): for whole images and
// streams, which are written through right after they are allocated.
template <class T> class CPopulatingAllocator : public std::allocator<T>
{
public:
    template <class U> struct rebind
    {
        using other = CPopulatingAllocator<U>;
    };

    CPopulatingAllocator() = default;
    template <class U> CPopulatingAllocator(const CPopulatingAllocator<U>&) noexcept {}

    T* allocate(size_t count)
    {
        T* data = std::allocator<T>::allocate(count);
        PopulatePages(data, count * sizeof(T));
        return data;
    }
};

} // namespace Vt
