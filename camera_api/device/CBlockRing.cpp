#include "CBlockRing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/CLogWriter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vt::Kelvane {

namespace {

// Copies into ring memory that is read next by another thread, long after: the stores bypass
// the cache where the processor can (no read of the lines they overwrite, no eviction of the
// caller's data). Ordered before the lock that publishes them (StoreFence).
void StreamCopy(unsigned char* destination, const unsigned char* source, size_t bytes)
{
#if defined(__SSE2__)
    const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(destination) % 16) % 16);
    std::memcpy(destination, source, head);
    destination += head;
    source += head;
    bytes -= head;
    for (; bytes >= 64; bytes -= 64, destination += 64, source += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + 48), d);
    }
#endif
    std::memcpy(destination, source, bytes);
}

void StoreFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace

bool CBlockRing::Init(uint32_t frameBytes, uint32_t framesInRing, uint32_t transferSize,
                      uint32_t blockSize)
{
    std::unique_lock lock(m_xLock);
    m_xIdle.wait(lock, [this] { return !m_bPushing && !m_bTaking && !m_bFrameOut; });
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
    m_ullRelease = m_ullRead = m_ullWrite = 0;
    m_vFrameEnds.clear();
    m_vFrameEnds.reserve(m_uiFramesInRing);
    ++m_ullGeneration;
    if (!valid)
        LogMessage(2, "CBlockRing::Init refused: frame %u bytes, %u frames, block %u bytes\n",
                   frameBytes, framesInRing, blockSize);
    return valid;
}

uint32_t CBlockRing::Clear()
{
    const std::lock_guard lock(m_xLock);
    return _Clear();
}

uint32_t CBlockRing::_Clear()
{
    const auto discarded = static_cast<uint32_t>(std::count_if(
        m_vFrameEnds.begin(), m_vFrameEnds.end(), [&](uint64_t end) { return end > m_ullRead; }));
    m_vFrameEnds.clear();
    if (m_bFrameOut || m_bTaking) {
        // The frame handed out and the blocks whose first bytes are being copied keep their
        // blocks; the ring goes on behind them.
        m_ullRelease = m_bFrameOut ? m_ullFrameStart : m_ullTakeStart;
        m_ullRead = m_ullWrite = m_bTaking ? m_ullTakeEnd : m_ullFrameEnd;
    } else {
        m_ullRelease = m_ullRead = m_ullWrite = 0;
    }
    ++m_ullGeneration;
    return discarded;
}

bool CBlockRing::Push(const unsigned char* data, uint32_t byteCount, bool frameEnd)
{
    std::unique_lock lock(m_xLock);
    if (m_uiTotalBlocks == 0 || (data == nullptr && byteCount > 0))
        return false;
    if (byteCount == 0)
        return true;
    const uint32_t blocks = byteCount / m_uiBlockSize + (byteCount % m_uiBlockSize != 0 ? 1 : 0);
    if (blocks > m_uiBlocksPerTransfer)
        return false;
    if (m_uiTotalBlocks - (m_ullWrite - m_ullRelease) <= blocks) {
        if (m_ullRead == m_ullWrite)
            _Clear();
        return false;
    }
    // The blocks from write on are no one else's until the push publishes them: copied
    // without the lock.
    unsigned char* memory = m_ring.data();
    const size_t ringBytes = m_ring.size();
    const size_t offset = _Offset(m_ullWrite);
    const size_t bytes = size_t{blocks} * m_uiBlockSize;
    const uint64_t generation = m_ullGeneration;
    m_bPushing = true;
    lock.unlock();

    // Whole blocks, split at the end of the ring memory; never read past byteCount.
    const size_t first = std::min(bytes, ringBytes - offset);
    const size_t firstCopied = std::min<size_t>(first, byteCount);
    StreamCopy(memory + offset, data, firstCopied);
    std::memset(memory + offset + firstCopied, 0, first - firstCopied);
    if (first < bytes) {
        const size_t rest = bytes - first;
        const size_t restCopied = byteCount - firstCopied;
        StreamCopy(memory, data + first, restCopied);
        std::memset(memory + restCopied, 0, rest - restCopied);
    }
    StoreFence();

    lock.lock();
    m_bPushing = false;
    if (generation == m_ullGeneration) { // else a reset came first and the bytes are dropped
        m_ullWrite += blocks;
        if (frameEnd) {
            std::erase_if(m_vFrameEnds, [&](uint64_t end) { return end <= m_ullRead; });
            m_vFrameEnds.push_back(m_ullWrite);
        }
    }
    lock.unlock();
    m_xIdle.notify_all();
    return true;
}

CBlockRing::SBlocks CBlockRing::TakeBlocks(uint32_t maxBlocks, std::span<unsigned char> prefixes)
{
    std::unique_lock lock(m_xLock);
    SBlocks run;
    run.generation = m_ullGeneration;
    if (m_uiTotalBlocks == 0 || maxBlocks == 0)
        return run;
    const uint64_t toMemoryEnd = m_uiTotalBlocks - m_ullRead % m_uiTotalBlocks;
    run.count = static_cast<uint32_t>(
        std::min<uint64_t>({m_ullWrite - m_ullRead, toMemoryEnd, uint64_t{maxBlocks}}));
    if (run.count == 0)
        return run;
    run.first = m_ring.data() + _Offset(m_ullRead);
    m_ullRead += run.count;
    const size_t slot = prefixes.size() / maxBlocks;
    const size_t copied = std::min<size_t>(slot, m_uiBlockSize);
    if (copied == 0)
        return run;
    // The first bytes are copied without the lock: the run's blocks stay reserved meanwhile, as
    // a handed-out frame's do (a Clear keeps them, and no push writes them).
    m_bTaking = true;
    m_ullTakeStart = m_ullRead - run.count;
    m_ullTakeEnd = m_ullRead;
    const size_t blockSize = m_uiBlockSize;
    lock.unlock();
    for (uint32_t i = 0; i < run.count; ++i)
        std::memcpy(prefixes.data() + i * slot, run.first + i * blockSize, copied);
    lock.lock();
    m_bTaking = false;
    // A Clear meanwhile left them reserved: they belong to no frame of the new generation.
    if (m_ullGeneration != run.generation)
        m_ullRelease = std::max(m_ullRelease, m_bFrameOut ? m_ullFrameStart : m_ullTakeEnd);
    lock.unlock();
    m_xIdle.notify_all();
    return run;
}

CBlockRing::SFrame CBlockRing::GetFrame(const unsigned char* start, const unsigned char* end,
                                        uint64_t generation)
{
    const std::lock_guard lock(m_xLock);
    // A reset freed the blocks of every run taken before it, and pushes may write them; runs
    // taken after it hold whole frames.
    if (generation != m_ullGeneration) {
        LogMessage(1, "frame blocks taken before a reset");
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
    const bool wraps = endOffset <= startOffset;
    const size_t frameBytes = size_t{m_uiBlocksPerFrame} * m_uiBlockSize;
    const size_t length = wraps ? ringBytes - startOffset + endOffset : endOffset - startOffset;
    if (wraps && length > frameBytes) {
        LogMessage(2,
                   "adresses do not match BufferSize: BlockLenOut: %zu \t default Blocksize: %zu\n",
                   length, frameBytes);
        return {};
    }
    // The frame's blocks as counts: it ends at the latest block taken with its end's position,
    // and all of its blocks lie between the release and the read count.
    const uint64_t total = m_uiTotalBlocks;
    const uint64_t firstBlock = startOffset / m_uiBlockSize;
    const uint64_t endBlock = (endOffset + m_uiBlockSize - 1) / m_uiBlockSize;
    const uint64_t blocks = wraps ? total - firstBlock + endBlock : endBlock - firstBlock;
    const uint64_t sinceEnd = (m_ullRead % total + total - endBlock % total) % total;
    if (sinceEnd + blocks > m_ullRead - m_ullRelease) {
        LogMessage(2, "frame blocks not taken or already released");
        return {};
    }
    m_bFrameOut = true;
    m_ullFrameEnd = m_ullRead - sinceEnd;
    m_ullFrameStart = m_ullFrameEnd - blocks;
    if (!wraps)
        return {{start, end}, {}};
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
    {
        const std::lock_guard lock(m_xLock);
        if (!m_bFrameOut)
            return;
        m_bFrameOut = false;
        m_ullRelease = m_ullFrameEnd;
    }
    m_xIdle.notify_all();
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
