#include "CBlockRing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/CLogWriter.h"

namespace Vt::Kelvane {

bool CBlockRing::Init(uint32_t frameBytes, uint32_t framesInRing, uint32_t transferSize,
                      uint32_t blockSize)
{
    const std::lock_guard lock(m_xLock);
    const uint64_t blocksPerFrame =
        blockSize == 0 ? 0 : frameBytes / blockSize + (frameBytes % blockSize != 0 ? 1 : 0);
    const uint64_t totalBlocks = blocksPerFrame * framesInRing;
    const bool valid =
        totalBlocks > 0 && totalBlocks * blockSize <= std::numeric_limits<uint32_t>::max();
    m_uiBlockSize = valid ? blockSize : 0;
    m_uiBlocksPerFrame = valid ? static_cast<uint32_t>(blocksPerFrame) : 0;
    m_uiFramesInRing = valid ? framesInRing : 0;
    m_uiBlocksPerTransfer = valid ? transferSize / blockSize : 0;
    m_uiTotalBlocks = valid ? static_cast<uint32_t>(totalBlocks) : 0;
    // A stream of the same geometry keeps the memory; a new size frees the old one first.
    const size_t ringBytes = size_t{m_uiTotalBlocks} * m_uiBlockSize;
    if (m_ring.size() != ringBytes) {
        m_ring.clear();
        m_ring.shrink_to_fit();
        m_ring.resize(ringBytes);
    }
    m_uiRead = m_uiWrite = m_uiRelease = m_uiPendingRelease = 0;
    m_bEmpty = true;
    ++m_ullGeneration;
    if (!valid)
        LogMessage(2, "CBlockRing::Init refused: frame %u bytes, %u frames, block %u bytes\n",
                   frameBytes, framesInRing, blockSize);
    return valid;
}

bool CBlockRing::Lock()
{
    m_xLock.lock();
    return true;
}

void CBlockRing::Unlock()
{
    m_xLock.unlock();
}

void CBlockRing::Clear()
{
    const std::lock_guard lock(m_xLock);
    _Clear();
}

void CBlockRing::ClearResetSignal()
{
    const std::lock_guard lock(m_xLock);
    m_bResetSignal = false;
}

void CBlockRing::_Clear()
{
    m_uiRead = m_uiWrite = m_uiRelease = 0;
    m_bEmpty = true;
    m_bResetSignal = true;
    ++m_ullGeneration;
}

// Blocks from index from up to index to, with equal indices meaning none when the ring is
// empty and all otherwise.
uint32_t CBlockRing::_Used(uint32_t to, uint32_t from) const
{
    if (to == from)
        return m_bEmpty ? 0 : m_uiTotalBlocks;
    return to > from ? to - from : m_uiTotalBlocks - from + to;
}

bool CBlockRing::Push(const unsigned char* data, uint32_t byteCount)
{
    const std::lock_guard lock(m_xLock);
    if (m_uiTotalBlocks == 0 || (data == nullptr && byteCount > 0))
        return false;
    if (byteCount == 0)
        return true;
    const uint32_t blocks = byteCount / m_uiBlockSize + (byteCount % m_uiBlockSize != 0 ? 1 : 0);
    if (blocks > m_uiBlocksPerTransfer)
        return false;
    if (m_uiTotalBlocks - _Used(m_uiWrite, m_uiRelease) <= blocks) {
        if (m_bEmpty)
            _Clear();
        return false;
    }
    // Whole blocks, split at the end of the ring memory; never read past byteCount.
    const size_t offset = size_t{m_uiWrite} * m_uiBlockSize;
    const size_t bytes = size_t{blocks} * m_uiBlockSize;
    const size_t first = std::min<size_t>(bytes, m_ring.size() - offset);
    const size_t firstCopied = std::min<size_t>(first, byteCount);
    std::memcpy(m_ring.data() + offset, data, firstCopied);
    std::memset(m_ring.data() + offset + firstCopied, 0, first - firstCopied);
    if (first < bytes) {
        const size_t rest = bytes - first;
        const size_t restCopied = byteCount - firstCopied;
        std::memcpy(m_ring.data(), data + first, restCopied);
        std::memset(m_ring.data() + restCopied, 0, rest - restCopied);
    }
    m_bEmpty = false;
    m_uiWrite = (m_uiWrite + blocks) % m_uiTotalBlocks;
    return true;
}

unsigned char* CBlockRing::TakeBlock(std::span<unsigned char> copy, uint64_t* generation)
{
    const std::lock_guard lock(m_xLock);
    if (generation != nullptr)
        *generation = m_ullGeneration;
    if (m_uiTotalBlocks == 0 || _Used(m_uiWrite, m_uiRead) == 0)
        return nullptr;
    unsigned char* block = m_ring.data() + size_t{m_uiRead} * m_uiBlockSize;
    if (!copy.empty())
        std::memcpy(copy.data(), block, std::min<size_t>(copy.size(), m_uiBlockSize));
    m_uiRead = (m_uiRead + 1) % m_uiTotalBlocks;
    if (m_uiRead == m_uiWrite)
        m_bEmpty = true;
    return block;
}

CBlockRing::SFrame CBlockRing::GetFrame(const unsigned char* start, const unsigned char* end)
{
    m_xLock.lock(); // held until ReleaseFrame
    // A frame that is not handed out releases nothing.
    m_uiPendingRelease = m_uiRelease;
    if (m_bResetSignal) {
        LogMessage(1, "Reset signal is set, return 0");
        m_bResetSignal = false;
        return {};
    }
    if (start == end) {
        LogMessage(2, "start address equals end address");
        return {};
    }
    const unsigned char* memory = m_ring.data();
    const size_t ringBytes = m_ring.size();
    if (m_uiTotalBlocks == 0 || start < memory || start >= memory + ringBytes || end <= memory ||
        end > memory + ringBytes)
        return {};
    const auto startOffset = static_cast<size_t>(start - memory);
    const auto endOffset = static_cast<size_t>(end - memory);
    m_uiPendingRelease = static_cast<uint32_t>(endOffset / m_uiBlockSize % m_uiTotalBlocks);
    if (startOffset < endOffset)
        return {{start, end}, {}};
    const size_t frameBytes = size_t{m_uiBlocksPerFrame} * m_uiBlockSize;
    const size_t length = ringBytes - startOffset + endOffset;
    if (length > frameBytes) {
        LogMessage(2,
                   "adresses do not match BufferSize: BlockLenOut: %zu \t default Blocksize: %zu\n",
                   length, frameBytes);
        return {};
    }
    return {{start, memory + ringBytes}, {memory, end}};
}

bool CBlockRing::SFrame::CopyTo(size_t offset, std::span<unsigned char> destination) const
{
    if (offset > size() || destination.size() > size() - offset)
        return false;
    const size_t fromHead =
        offset < head.size() ? std::min(destination.size(), head.size() - offset) : 0;
    if (fromHead > 0)
        std::memcpy(destination.data(), head.data() + offset, fromHead);
    const size_t fromTail = destination.size() - fromHead;
    if (fromTail > 0)
        std::memcpy(destination.data() + fromHead, tail.data() + (offset + fromHead - head.size()),
                    fromTail);
    return true;
}

void CBlockRing::ReleaseFrame()
{
    m_uiRelease = m_uiPendingRelease;
    m_xLock.unlock();
}

uint32_t CBlockRing::GetTotalBlocks()
{
    const std::lock_guard lock(m_xLock);
    return m_uiTotalBlocks;
}

uint32_t CBlockRing::GetBlocksPerFrame()
{
    const std::lock_guard lock(m_xLock);
    return m_uiBlocksPerFrame;
}

} // namespace Vt::Kelvane
