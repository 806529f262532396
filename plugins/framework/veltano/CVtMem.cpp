/*
 * Implements the block-sized array as one C-heap buffer grown with realloc and sized through
 * MapToBlockSize to whole blocks. The block size is 32 elements unless it is copied from another
 * array. Count changes go through Set, which Add, Sub, Insert and Del all use. Move shifts
 * elements with memmove, so elements are handled as raw bytes and are never constructed or
 * destroyed.
 */
#include "CVtMem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Veltano {

CVtMemBase::CVtMemBase(unsigned elementSize, unsigned count) : m_uiElementSize(elementSize)
{
    Set(count);
}

CVtMemBase::CVtMemBase(const CVtMemBase& other) : m_uiElementSize(other.m_uiElementSize)
{
    *this = other;
}

CVtMemBase& CVtMemBase::operator=(const CVtMemBase& other)
{
    if (this == &other)
        return *this;
    m_uiElementSize = other.m_uiElementSize;
    m_uiBlockSize = other.m_uiBlockSize;
    m_bDirectAlloc = other.m_bDirectAlloc;
    if (!m_bDirectAlloc) {
        const unsigned mapped = MapToBlockSize(other.m_uiCapacity);
        if (mapped > m_uiCapacity && Alloc(mapped))
            m_uiCapacity = mapped;
    }
    if (Set(other.m_uiCount) && other.m_uiCount > 0)
        std::memcpy(m_pData, other.m_pData, size_t(other.m_uiCount) * m_uiElementSize);
    return *this;
}

CVtMemBase::~CVtMemBase()
{
    std::free(m_pData);
}

bool CVtMemBase::Alloc(unsigned count)
{
    ++sm_uTotalAllocCount;
    // A count of zero still asks for one element's worth of bytes.
    const size_t bytes = size_t(m_uiElementSize) * (count == 0 ? 1 : count);
    void* data = m_pData ? std::realloc(m_pData, bytes) : std::malloc(bytes);
    if (!data)
        return false;
    m_pData = data;
    return true;
}

unsigned CVtMemBase::MapToBlockSize(unsigned count) const
{
    const unsigned block = m_uiBlockSize;
    if (block <= 1)
        return count;
    // Rounds up to whole blocks; with a block of 32, a count of 40 needs 2 blocks, which is 64
    // elements.
    const unsigned needed = (count + block - 1) / block;
    const unsigned held = m_uiCapacity / block;
    if (needed == 0)
        return block;
    // When shrinking, the held blocks are kept unless more than one and a half blocks would be
    // released. E.g. with capacity 128 and count 100, going to 40 frees 60, which is more than 48,
    // so 64 is returned; going to 70 keeps 128.
    if (needed < held)
        return m_uiCount > count && m_uiCount - count > block + block / 2 ? needed * block
                                                                          : held * block;
    return needed * block;
}

bool CVtMemBase::Reserve(unsigned count)
{
    const unsigned mapped = MapToBlockSize(std::max(count, m_uiCount));
    if (!Alloc(mapped))
        return false;
    m_uiCapacity = mapped;
    m_bDirectAlloc = false;
    return true;
}

bool CVtMemBase::Prune()
{
    if (m_bDirectAlloc || m_uiCapacity == m_uiCount)
        return true;
    const unsigned mapped = MapToBlockSize(m_uiCount);
    if (!Alloc(mapped))
        return false;
    m_uiCapacity = mapped;
    return true;
}

bool CVtMemBase::Set(unsigned count)
{
    // An unchanged nonzero count does nothing. A count of zero still runs on, so an array
    // constructed with count 0 gets its first block of 32.
    if (count == m_uiCount && m_uiCount > 0)
        return true;
    const unsigned mapped = MapToBlockSize(count);
    if (m_bDirectAlloc) {
        if (mapped != m_uiCapacity) {
            if (!Alloc(mapped))
                return false;
            m_uiCapacity = mapped;
        }
        m_uiCount = count;
        return true;
    }
    if (mapped <= m_uiCapacity) {
        m_uiCount = count;
        return true;
    }
    if (!Alloc(mapped))
        return false;
    m_uiCount = count;
    m_uiCapacity = mapped;
    return true;
}

bool CVtMemBase::Move(unsigned to, unsigned from, unsigned count)
{
    if (size_t(to) + count > m_uiCount || size_t(from) + count > m_uiCount)
        return false;
    if (count > 0)
        std::memmove(static_cast<char*>(m_pData) + size_t(to) * m_uiElementSize,
                     static_cast<char*>(m_pData) + size_t(from) * m_uiElementSize,
                     size_t(count) * m_uiElementSize);
    return true;
}

bool CVtMemBase::Insert(unsigned position, unsigned count)
{
    const unsigned old = m_uiCount;
    if (!Set(old + count))
        return false;
    // Grows first, then rejects a position past the old end and shrinks back to the old count.
    if (position > old) {
        Set(old);
        return false;
    }
    return Move(position + count, position, old - position);
}

bool CVtMemBase::Del(unsigned position, unsigned count)
{
    // Deleting at or after the last element shifts nothing and only lowers the count.
    if (m_uiCount > 0 && position < m_uiCount - 1) {
        if (size_t(position) + count > m_uiCount)
            return false;
        Move(position, position + count, m_uiCount - position - count);
    }
    return Set(count < m_uiCount ? m_uiCount - count : 0);
}

} // namespace Veltano
