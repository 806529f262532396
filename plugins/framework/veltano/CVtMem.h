#pragma once

#include <atomic>
#include <new>

namespace Veltano {

// A growable array of fixed-size elements on the C heap, allocated in whole blocks. With direct
// allocation the storage follows the count both ways; without it, it only grows.
class CVtMemBase
{
public:
    CVtMemBase(unsigned elementSize, unsigned count);
    CVtMemBase(const CVtMemBase& other);
    CVtMemBase& operator=(const CVtMemBase& other);
    virtual ~CVtMemBase();

    void EnableDirectAlloc(bool enable) { m_bDirectAlloc = enable; }
    unsigned Count() const { return m_uiCount; }
    unsigned Capacity() const { return m_uiCapacity; }
    bool Reserve(unsigned count);
    bool Prune();
    bool Set(unsigned count);
    bool Add(unsigned count) { return Set(m_uiCount + count); }
    bool Sub(unsigned count) { return Set(count < m_uiCount ? m_uiCount - count : 0); }
    // Moves count elements (the ranges may overlap); false when a range reaches past the count.
    bool Move(unsigned to, unsigned from, unsigned count);
    bool Insert(unsigned position, unsigned count);
    bool Del(unsigned position, unsigned count);

    // Storage allocations of all arrays so far.
    static unsigned TotalAllocCount() { return sm_uTotalAllocCount.load(); }

protected:
    bool Alloc(unsigned count);
    unsigned MapToBlockSize(unsigned count) const;
    void* RawData() const { return m_pData; }

private:
    static inline std::atomic<unsigned> sm_uTotalAllocCount{0}; // arrays of every thread count

    bool m_bDirectAlloc = true;
    unsigned m_uiElementSize;
    unsigned m_uiCount = 0;
    unsigned m_uiCapacity = 0;
    unsigned m_uiBlockSize = 32;
    void* m_pData = nullptr;
};

template <class T>
class CVtMem : public CVtMemBase
{
public:
    explicit CVtMem(unsigned count = 0) : CVtMemBase(sizeof(T), count) {}

    // The element at index; the first one when index is not below the count.
    T& operator[](unsigned index) { return Data()[index < Count() ? index : 0]; }
    const T& operator[](unsigned index) const { return Data()[index < Count() ? index : 0]; }
    T* Data() const { return static_cast<T*>(RawData()); }
};

// An array of owned objects, each allocated on its own.
template <class T>
class CVtMemObj
{
public:
    CVtMemObj() { m_xPointers.EnableDirectAlloc(false); }
    CVtMemObj(const CVtMemObj&) = delete;
    CVtMemObj& operator=(const CVtMemObj&) = delete;
    ~CVtMemObj() { Set(0); }

    unsigned Count() const { return m_uiConstructed; }
    // New slots get default objects; objects beyond count are deleted.
    bool Set(unsigned count)
    {
        if (count > m_uiConstructed) {
            if (!m_xPointers.Set(count))
                return false;
            for (; m_uiConstructed < count; ++m_uiConstructed) {
                T* object = new (std::nothrow) T();
                if (!object) {
                    m_xPointers.Set(m_uiConstructed);
                    return false;
                }
                m_xPointers.Data()[m_uiConstructed] = object;
            }
            return true;
        }
        for (; m_uiConstructed > count; --m_uiConstructed)
            delete m_xPointers.Data()[m_uiConstructed - 1];
        return m_xPointers.Set(count);
    }
    bool Add(unsigned count) { return Set(m_uiConstructed + count); }
    // Appends a heap copy; false (nothing appended) when the copy or the array cannot grow.
    bool PushBack(const T& object)
    {
        T* copy = new (std::nothrow) T(object);
        if (!copy)
            return false;
        if (!m_xPointers.Set(m_uiConstructed + 1)) {
            delete copy;
            return false;
        }
        m_xPointers.Data()[m_uiConstructed++] = copy;
        return true;
    }
    T& operator[](unsigned index) { return *m_xPointers.Data()[index < Count() ? index : 0]; }
    const T& operator[](unsigned index) const
    {
        return *m_xPointers.Data()[index < Count() ? index : 0];
    }
    bool Reserve(unsigned count) { return m_xPointers.Reserve(count); }
    bool Prune() { return m_xPointers.Prune(); }

private:
    unsigned m_uiConstructed = 0;
    CVtMem<T*> m_xPointers;
};

} // namespace Veltano
