#include "Vt/CPopulatingAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace Vt {

void PopulatePages(void* data, size_t bytes) noexcept
{
    if (data == nullptr || bytes < kPopulateMinBytes)
        return;
    static const auto kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kPage - 1) / kPage * kPage;
    const uintptr_t end = (begin + bytes) / kPage * kPage;
    if (end <= first)
        return;
    // Kernels without transparent huge pages, or before 5.14 for populating, refuse the advice;
    // the pages then fault in as they are written.
    void* pages = reinterpret_cast<void*>(first);
    ::madvise(pages, end - first, MADV_HUGEPAGE);
    ::madvise(pages, end - first, MADV_POPULATE_WRITE);
}

} // namespace Vt
