#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace Vt::Testing {

// An allocator that refuses every block above a limit (1 MiB unless a test lowers it), so an
// allocation failure needs no memory.
template <class T> struct CLimitedAllocator
{
    using value_type = T;
    static constexpr size_t kLimitBytes = size_t(1) << 20;
    static inline size_t s_limitBytes = kLimitBytes;

    CLimitedAllocator() = default;
    template <class U> CLimitedAllocator(const CLimitedAllocator<U>&) {}

    T* allocate(size_t n)
    {
        if (n > s_limitBytes / sizeof(T))
            throw std::bad_alloc();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }

    friend bool operator==(const CLimitedAllocator&, const CLimitedAllocator&) { return true; }
};

} // namespace Vt::Testing
