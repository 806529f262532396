#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "Vt/CPopulatingAllocator.h"
#include "Vt/CVtException.h"
#include "Vt/CVtOutOfMemoryException.h"
#include "Vt/Interop/Runtime30/IMemory.h"

namespace Vt {

using Interop::Runtime30::IMemory;
using Interop::Runtime30::IMemoryAccess;

namespace Detail {

// The qualified function names that CVtArrayBase<T> reports, per element type.
template <class T> struct SArrayBaseNames;
template <> struct SArrayBaseNames<double>
{
    static constexpr const char* kNew = "Vt::CVtArrayBase<double>::New";
    static constexpr const char* kResize = "Vt::CVtArrayBase<double>::Resize";
    static constexpr const char* kCopyFrom = "Vt::CVtArrayBase<double>::CopyFrom";
};
template <> struct SArrayBaseNames<unsigned short>
{
    static constexpr const char* kNew = "Vt::CVtArrayBase<unsigned short>::New";
    static constexpr const char* kResize = "Vt::CVtArrayBase<unsigned short>::Resize";
    static constexpr const char* kCopyFrom = "Vt::CVtArrayBase<unsigned short>::CopyFrom";
};
template <> struct SArrayBaseNames<unsigned char>
{
    static constexpr const char* kNew = "Vt::CVtArrayBase<unsigned char>::New";
    static constexpr const char* kResize = "Vt::CVtArrayBase<unsigned char>::Resize";
    static constexpr const char* kCopyFrom = "Vt::CVtArrayBase<unsigned char>::CopyFrom";
};

// True when the byte ranges [a, a + aBytes) and [b, b + bBytes) share at least one byte.
inline bool RangesOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes)
{
    if (a == nullptr || b == nullptr || aBytes == 0 || bBytes == 0)
        return false;
    const auto begin1 = reinterpret_cast<std::uintptr_t>(a);
    const auto begin2 = reinterpret_cast<std::uintptr_t>(b);
    return begin1 < begin2 + bBytes && begin2 < begin1 + aBytes;
}

} // namespace Detail

// A one-dimensional block of T in a growable array: the implementation behind the typed array
// facades. Emptying it keeps the storage, so GetDataPtr stays non-null once storage existed.
// Allocation failures in New and Resize (including counts beyond what the array can hold) throw
// CVtOutOfMemoryException. Large storage comes populated (CPopulatingAllocator); the allocator is
// a parameter so tests can make allocation fail. Storage from an allocator whose fresh storage
// holds zeros (kZeroedStorage) is cleared only where it may have been written: a new block is
// written once, by its user, and not first filled with zeros.
template <class T, class Alloc = CPopulatingAllocator<T>> class CVtArrayBase : public IMemory
{
public:
    using Names = Detail::SArrayBaseNames<T>;
    static constexpr const char* kFile = "vtarraybase";

    CVtArrayBase() = default;
    ~CVtArrayBase() override = default;
    CVtArrayBase(const CVtArrayBase&) = delete;
    CVtArrayBase& operator=(const CVtArrayBase&) = delete;

    size_t GetElementSize() const override { return sizeof(T); }
    size_t Length() const override { return m_elements.size(); }
    const void* GetDataPtr() const override { return m_elements.data(); }
    void* GetDataPtr() override { return m_elements.data(); }
    bool IsValid() const override { return true; }

    // Discards the content and holds count zeros.
    void New(size_t count) override
    {
        m_elements.clear();
        _ResizeTo(count, Names::kNew);
    }

    // Keeps the first min(old, count) elements; added elements are zero. On failure the
    // content is unchanged.
    void Resize(size_t count) override { _ResizeTo(count, Names::kResize); }

    void Delete() override { m_elements.clear(); }

    void Reset() override
    {
        if (!m_elements.empty())
            std::memset(static_cast<void*>(m_elements.data()), 0, m_elements.size() * sizeof(T));
    }

    // Takes the length and the content of source. On failure the content is unchanged. A
    // source may be this array or view part of its storage.
    void CopyFrom(const IMemoryAccess* source) override
    {
        if (source == nullptr)
            VT_THROW(kFile, Names::kCopyFrom, "Invalid memory interface pointer");
        if (source->GetElementSize() != sizeof(T))
            VT_THROW(kFile, Names::kCopyFrom, "Element sizes of memory blocks do not agree");
        const size_t count = source->Length();
        const void* from = source->GetDataPtr();
        if (count == 0) {
            m_elements.clear();
            return;
        }
        // A block that claims elements must give their address.
        if (from == nullptr)
            VT_THROW(kFile, Names::kCopyFrom, "Invalid memory interface pointer");
        if (from == m_elements.data() && count == m_elements.size())
            return; // a copy of itself
        const size_t bytes = count * sizeof(T);
        if (Detail::RangesOverlap(from, bytes, m_elements.data(),
                                  m_elements.capacity() * sizeof(T))) {
            // The source views this array's own storage, which resizing may move or overwrite.
            std::vector<T, Alloc> copy(m_elements.get_allocator());
            _GuardAllocation(Names::kResize, [&] { copy.resize(count); });
            std::memcpy(static_cast<void*>(copy.data()), from, bytes);
            m_elements.swap(copy);
            m_written = count;
            return;
        }
        _ResizeTo(count, Names::kResize);
        std::memcpy(static_cast<void*>(m_elements.data()), from, bytes);
    }

private:
    // Runs f and turns its allocation failures into the runtime's out-of-memory exception.
    template <class F> static void _GuardAllocation(const char* function, F&& f)
    {
        try {
            f();
        } catch (const std::bad_alloc& e) {
            throw CVtOutOfMemoryException(e.what(), kFile, function, __LINE__);
        } catch (const std::length_error& e) {
            // A count beyond what the array can hold is an allocation that cannot succeed.
            throw CVtOutOfMemoryException(e.what(), kFile, function, __LINE__);
        }
    }

    void _ResizeTo(size_t count, const char* function)
    {
        const size_t size = m_elements.size();
        const T* storage = m_elements.data();
        _GuardAllocation(function, [&] { m_elements.resize(count); });
        if constexpr (kZeroedStorage) {
            // Fresh storage holds the elements moved into it and zeros after them.
            if (m_elements.data() != storage)
                m_written = size;
            if (count > size && m_written > size)
                std::memset(static_cast<void*>(m_elements.data() + size), 0,
                            (std::min(count, m_written) - size) * sizeof(T));
            m_written = std::max(m_written, count);
        }
    }

    static constexpr bool kZeroedStorage = requires { requires Alloc::kZeroedStorage; };

    std::vector<T, Alloc> m_elements;
    // Elements of the storage that may differ from zero: every one that the array has held since
    // the storage was allocated. Kept only for allocators with kZeroedStorage.
    size_t m_written = 0;
};

extern template class CVtArrayBase<double>;
extern template class CVtArrayBase<unsigned short>;
extern template class CVtArrayBase<unsigned char>;

} // namespace Vt
