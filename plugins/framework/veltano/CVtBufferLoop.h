#pragma once

#include <mutex>
#include <new>
#include <vector>

#include "CVtMutex.h"

namespace Veltano {

// A ring of preallocated element arrays, one per slot. The used slots run from the read index
// up to the write index (cyclically); -1 as read index means empty, as write index full. Every
// operation holds the ring's recursive mutex.
template <class T>
class CVtBufferLoop
{
public:
    CVtBufferLoop() = default;
    CVtBufferLoop(const CVtBufferLoop&) = delete;
    CVtBufferLoop& operator=(const CVtBufferLoop&) = delete;
    virtual ~CVtBufferLoop() { Destroy(); }

    // count slots of length elements each; count <= 0 destroys. False, ring destroyed, when an
    // allocation fails.
    bool Create(int count, size_t length)
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        Destroy();
        if (count <= 0)
            return true;
        m_vElements.assign(size_t(count), nullptr);
        for (T*& element : m_vElements) {
            element = new (std::nothrow) T[length];
            if (!element) {
                Destroy();
                return false;
            }
        }
        m_iCount = count;
        m_iWrite = 0;
        m_iRead = -1;
        return true;
    }
    bool Destroy()
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        for (T* element : m_vElements)
            delete[] element;
        m_vElements.clear();
        m_iCount = 0;
        m_iRead = m_iWrite = -1;
        return true;
    }
    bool Clear()
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        m_iWrite = 0;
        m_iRead = -1;
        return true;
    }
    int Count() const
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        return m_iCount;
    }
    int UsedCount() const
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        if (m_iWrite < 0)
            return m_iCount;
        if (m_iRead < 0)
            return 0;
        return m_iWrite - m_iRead + (m_iRead >= m_iWrite ? m_iCount : 0);
    }
    bool IsFull() const
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        return m_iWrite < 0;
    }
    bool IsEmpty() const
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        return m_iRead < 0;
    }
    T* FirstUsed()
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        return IsEmpty() ? nullptr : m_vElements[size_t(m_iRead)];
    }
    // The free slot's elements, or null when full; lock marks the slot used at once.
    T* FirstFree(bool lock)
    {
        std::lock_guard guard(m_xMutex.GetHandle());
        if (IsFull())
            return nullptr;
        T* element = m_vElements[size_t(m_iWrite)];
        if (lock)
            LockFirstFree();
        return element;
    }
    void LockFirstFree()
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        if (m_iWrite < 0)
            return;
        if (m_iRead < 0)
            m_iRead = m_iWrite;
        m_iWrite = (m_iWrite + 1) % m_iCount;
        if (m_iWrite == m_iRead)
            m_iWrite = -1;
    }
    bool UnlockFirstUsed()
    {
        std::lock_guard lock(m_xMutex.GetHandle());
        if (m_iRead < 0)
            return true;
        if (m_iWrite < 0)
            m_iWrite = m_iRead;
        m_iRead = (m_iRead + 1) % m_iCount;
        if (m_iRead == m_iWrite)
            m_iRead = -1;
        return true;
    }

private:
    mutable CVtMutex m_xMutex;
    std::vector<T*> m_vElements; // guarded by m_xMutex
    int m_iRead = -1;            // guarded by m_xMutex
    int m_iWrite = -1;           // guarded by m_xMutex
    int m_iCount = 0;            // guarded by m_xMutex
};

} // namespace Veltano
