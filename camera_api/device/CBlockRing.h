#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace Vt::Kelvane {

// The buffer between a camera's receive thread and its frame thread: whole USB packets
// ("blocks") of a fixed size in one ring of several frames' worth. The receive thread pushes
// transfers; the frame thread takes blocks and then asks for a frame, which it copies out of the
// ring memory in one piece, or two when the frame wraps past the ring's end. Every operation
// holds the ring's recursive lock; GetFrame returns holding it until ReleaseFrame.
class CBlockRing
{
public:
    // A frame in the ring memory: head from its first block, and for a frame that wraps past
    // the ring's end, tail from the memory's start. No frame: both empty.
    struct SFrame
    {
        std::span<const unsigned char> head;
        std::span<const unsigned char> tail;

        size_t size() const { return head.size() + tail.size(); }
        // Copies destination.size() bytes of the frame from offset on; false (nothing copied)
        // when the frame ends before.
        bool CopyTo(size_t offset, std::span<unsigned char> destination) const;
    };

    CBlockRing() = default;
    CBlockRing(const CBlockRing&) = delete;
    CBlockRing& operator=(const CBlockRing&) = delete;

    // Sizes the ring for framesInRing frames of frameBytes, in blocks of blockSize, with pushes
    // of at most transferSize bytes, and empties it (a new generation). The memory is allocated
    // only when its size changes. Zero sizes are refused: the ring is then without memory, takes
    // no push and gives no block, and Init answers false.
    bool Init(uint32_t frameBytes, uint32_t framesInRing, uint32_t transferSize,
              uint32_t blockSize);
    bool Lock();
    void Unlock();
    // Empties the ring and sets the reset signal (a new generation). The memory keeps its bytes:
    // no block is handed out before a push wrote it again.
    void Clear();
    void ClearResetSignal();
    // Copies byteCount bytes as whole blocks (the last one padded with zeros). False when more
    // blocks than one transfer's or no room for them (an empty ring is then cleared).
    bool Push(const unsigned char* data, uint32_t byteCount);
    // The next unread block's address in the ring memory, or null. Copies the block's first
    // bytes into copy (at most one block), and gives the ring's generation, which every Clear
    // and Init changes: blocks of one generation follow each other in the stream.
    unsigned char* TakeBlock(std::span<unsigned char> copy = {}, uint64_t* generation = nullptr);
    // The frame from start (its header block) to end (just past its last block), both inside
    // the ring memory; no frame for a pending reset, an empty or invalid range, or a wrapped
    // range longer than one frame's blocks. The frame's blocks stay unchanged until
    // ReleaseFrame: GetFrame returns holding the lock, so call ReleaseFrame in every case.
    SFrame GetFrame(const unsigned char* start, const unsigned char* end);
    // Frees the blocks up to the end of the frame that GetFrame handed out, and unlocks.
    void ReleaseFrame();

    uint32_t GetTotalBlocks();
    uint32_t GetBlocksPerFrame();

private:
    void _Clear();
    uint32_t _Used(uint32_t to, uint32_t from) const;

    std::recursive_mutex m_xLock;
    uint32_t m_uiFramesInRing = 0;      // guarded by m_xLock
    uint32_t m_uiBlocksPerFrame = 0;    // guarded by m_xLock
    uint32_t m_uiBlocksPerTransfer = 0; // guarded by m_xLock
    uint32_t m_uiBlockSize = 0;         // guarded by m_xLock
    uint32_t m_uiTotalBlocks = 0;       // guarded by m_xLock
    bool m_bEmpty = true;               // guarded by m_xLock
    bool m_bResetSignal = false;        // guarded by m_xLock
    uint64_t m_ullGeneration = 0;       // guarded by m_xLock
    std::vector<unsigned char> m_ring;  // guarded by m_xLock
    uint32_t m_uiPendingRelease = 0;    // guarded by m_xLock
    uint32_t m_uiRead = 0;              // guarded by m_xLock
    uint32_t m_uiWrite = 0;             // guarded by m_xLock
    uint32_t m_uiRelease = 0;           // guarded by m_xLock
};

} // namespace Vt::Kelvane
