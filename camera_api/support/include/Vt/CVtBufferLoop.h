#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Vt/CVtException.h"
#include "Vt/CVtMutex.h"
#include "Vt/CVtOutOfMemoryException.h"

namespace Vt {

namespace Detail {

// The qualified name of T as the compiler spells it, e.g. "Vt::Kelvane::CKelvaneImage".
template <class T> std::string_view TypeName()
{
    const std::string_view text = __PRETTY_FUNCTION__; // "... [with T = <name>; ...]"
    const size_t begin = text.find("T = ") + 4;
    return text.substr(begin, text.find_first_of(";]", begin) - begin);
}

} // namespace Detail

// A fixed-size ring of preallocated elements for one producer and one consumer thread.
// The producer fills FirstFree() outside the lock and then calls LockFirstFree(); the consumer
// reads FirstUsed() and then calls UnlockFirstUsed(). The mutex guards the indices and the
// table only. A loop without elements (new, or created with a size below 1) is both full and
// empty, and hands out nothing. Failures of the lock are thrown as CVtException chains.
template <class T> class CVtBufferLoop
{
public:
    CVtBufferLoop() = default;
    CVtBufferLoop(const CVtBufferLoop&) = delete;
    CVtBufferLoop& operator=(const CVtBufferLoop&) = delete;
    virtual ~CVtBufferLoop() { _Destroy(); }

    // Makes size new default-constructed elements, all free; a size below 1 destroys the loop.
    // An allocation failure leaves a loop without elements.
    void Create(int size)
    {
        _Locked("Create", "Error creating buffer loop", [&] {
            if (size < 1) {
                _Destroy();
                return;
            }
            try {
                m_elements.clear(); // elements of an earlier Create are not kept
                m_elements.reserve(static_cast<size_t>(size));
                for (int i = 0; i < size; ++i)
                    m_elements.push_back(std::make_unique<T>());
            } catch (const std::bad_alloc& e) {
                _Destroy();
                m_xMutex.Unlock();
                throw CVtOutOfMemoryException(e.what(), kFile, _Function("Create").c_str(),
                                              __LINE__);
            } catch (...) {
                _Destroy();
                m_xMutex.Unlock();
                throw;
            }
            m_iSize = size;
            m_iFirstFree = 0;
            m_iFirstUsed = -1;
        });
    }

    // Marks every element free; the elements keep their content.
    void Clear()
    {
        _Locked("Clear", "Error clearing buffer loop", [&] {
            if (m_iSize > 0) {
                m_iFirstFree = 0;
                m_iFirstUsed = -1;
            }
        });
    }

    int UsedCount()
    {
        return _Locked("UsedCount", "Error calculating used loop elements ", [&] {
            if (m_iFirstFree == -1)
                return m_iSize;
            if (m_iFirstUsed == -1)
                return 0;
            if (m_iFirstFree > m_iFirstUsed)
                return m_iFirstFree - m_iFirstUsed;
            return m_iFirstFree + m_iSize - m_iFirstUsed;
        });
    }

    // The oldest used element, or null when the loop is empty.
    T* FirstUsed()
    {
        return _Locked("FirstUsed", "Error getting first used element", [&]() -> T* {
            return m_iFirstUsed == -1 ? nullptr : m_elements[m_iFirstUsed].get();
        });
    }

    // Marks the oldest used element free; false when the loop is empty.
    bool UnlockFirstUsed()
    {
        return _Locked("UnlockFirstUsed", "Error unlocking first used element", [&] {
            if (m_iFirstUsed == -1)
                return false;
            if (m_iFirstFree == -1)
                m_iFirstFree = m_iFirstUsed;
            const int next = (m_iFirstUsed + 1) % m_iSize;
            m_iFirstUsed = next == m_iFirstFree ? -1 : next;
            return true;
        });
    }

    // The next free element, or null when the loop is full.
    T* FirstFree()
    {
        return _Locked("FirstFree", "Error getting first free element", [&]() -> T* {
            return m_iFirstFree == -1 ? nullptr : m_elements[m_iFirstFree].get();
        });
    }

    // Marks the element that FirstFree returned as used; a full loop (or one without elements)
    // does not change.
    void LockFirstFree()
    {
        _Locked("LockFirstFree", "Error locking first free element", [&] {
            if (m_iFirstFree == -1)
                return;
            if (m_iFirstUsed == -1)
                m_iFirstUsed = m_iFirstFree;
            const int next = (m_iFirstFree + 1) % m_iSize;
            m_iFirstFree = next == m_iFirstUsed ? -1 : next;
        });
    }

    // Deletes every element; the loop is then without elements.
    void Destroy()
    {
        _Locked("Destroy", "Error destroying buffer loop", [&] { _Destroy(); });
    }

    bool IsFull()
    {
        return _Locked("IsFull", "Error determining if loop is full",
                       [&] { return m_iFirstFree == -1; });
    }

    bool IsEmpty()
    {
        return _Locked("IsEmpty", "Error determining if loop is empty",
                       [&] { return m_iFirstUsed == -1; });
    }

private:
    static constexpr const char* kFile = "VtBufferLoop";

    static std::string _Function(const char* operation)
    {
        return "Vt::CVtBufferLoop<" + std::string(Detail::TypeName<T>()) + ">::" + operation;
    }

    // Runs body under the mutex. Failures of the lock come out wrapped in message; body unlocks
    // itself before it throws.
    template <class F> auto _Locked(const char* operation, const char* message, F&& body)
    {
        try {
            m_xMutex.Lock(-1);
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                m_xMutex.Unlock();
            } else {
                auto result = body();
                m_xMutex.Unlock();
                return result;
            }
        } catch (CIException& e) {
            VT_THROW_INNER(kFile, _Function(operation).c_str(), message, e);
        }
    }

    void _Destroy()
    {
        m_elements.clear();
        m_iSize = 0;
        m_iFirstUsed = -1;
        m_iFirstFree = -1;
    }

    std::vector<std::unique_ptr<T>> m_elements; // guarded by m_xMutex
    int m_iFirstUsed = -1;                      // guarded by m_xMutex
    int m_iFirstFree = -1;                      // guarded by m_xMutex
    int m_iSize = 0;                            // guarded by m_xMutex
    CVtMutex m_xMutex;
};

} // namespace Vt
