#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace Vt::Kelvane {

// The buffer between a camera's receive thread and its frame thread: whole USB packets
// ("blocks") of a fixed size in one ring of several frames' worth. One thread pushes transfers;
// one other thread takes blocks in runs, asks for a frame and copies it out of the ring memory
// in one piece, or two when the frame wraps past the ring's end. The lock guards positions only:
// a push copies its data and a frame is copied out without it, so neither waits for the other's
// copy. A frame's blocks stay reserved from GetFrame to ReleaseFrame, across a Clear too.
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

    // Blocks taken in one step: count blocks from first on, one after another in the ring
    // memory, all of one generation. None: count 0.
    struct SBlocks
    {
        unsigned char* first = nullptr;
        uint32_t count = 0;
        uint64_t generation = 0;
    };

    CBlockRing() = default;
    CBlockRing(const CBlockRing&) = delete;
    CBlockRing& operator=(const CBlockRing&) = delete;

    // Sizes the ring for framesInRing frames of frameBytes, in blocks of blockSize, with pushes
    // of at most transferSize bytes, and empties it (a new generation). Waits for a push or a
    // handed-out frame to finish. The memory is allocated only when its size changes. Zero
    // sizes are refused: the ring is then without memory, takes no push and gives no block, and
    // Init answers false.
    bool Init(uint32_t frameBytes, uint32_t framesInRing, uint32_t transferSize,
              uint32_t blockSize);
    // Empties the ring and starts a new generation. The memory keeps its bytes:
    // no block is handed out before a push wrote it again, and a handed-out frame keeps its
    // blocks until ReleaseFrame. Answers the whole frames it discarded: those pushed up to
    // their end whose last block was not taken yet.
    uint32_t Clear();
    // Copies byteCount bytes as whole blocks (the last one padded with zeros); frameEnd: they
    // end a frame. False when more blocks than one transfer's or no room for them (an empty
    // ring is then cleared). A Clear while the bytes are copied discards them.
    bool Push(const unsigned char* data, uint32_t byteCount, bool frameEnd = false);
    // Takes up to maxBlocks unread blocks that follow each other in the ring memory (a run ends
    // at the memory's end). prefixes holds maxBlocks equal slots: each taken block's first bytes
    // are copied into its slot (at most one block), so that they stay as taken whatever a reset
    // lets pushes write later.
    SBlocks TakeBlocks(uint32_t maxBlocks, std::span<unsigned char> prefixes = {});
    // The frame from start (its header block) to end (just past its last block), both inside
    // the ring memory and taken and not yet released, by runs of the given generation; no frame
    // for blocks taken before a reset, an empty or invalid range, or a wrapped range longer than
    // one frame's blocks. A frame handed out stays unchanged until ReleaseFrame; call
    // ReleaseFrame in every case.
    SFrame GetFrame(const unsigned char* start, const unsigned char* end, uint64_t generation);
    // Frees the blocks up to the end of the frame that GetFrame handed out.
    void ReleaseFrame();

    uint32_t GetTotalBlocks();
    uint32_t GetBlocksPerFrame();

private:
    uint32_t _Clear();
    size_t _Offset(uint64_t block) const { return block % m_uiTotalBlocks * m_uiBlockSize; }

    std::mutex m_xLock;
    std::condition_variable m_xIdle;    // a push or a handed-out frame finished
    uint32_t m_uiFramesInRing = 0;      // guarded by m_xLock
    uint32_t m_uiBlocksPerFrame = 0;    // guarded by m_xLock
    uint32_t m_uiBlocksPerTransfer = 0; // guarded by m_xLock
    uint32_t m_uiBlockSize = 0;         // guarded by m_xLock
    uint32_t m_uiTotalBlocks = 0;       // guarded by m_xLock
    uint64_t m_ullGeneration = 0;       // guarded by m_xLock
    // Sized by Init only, which waits until no push copies into it and no frame is out.
    std::vector<unsigned char> m_ring; // guarded by m_xLock
    // Blocks counted since the last Init or Clear of an idle ring; a block lies at its count
    // modulo the total. Released <= read <= write: pushes fill from write, takes read up to
    // it, and only blocks before release may be written again.
    uint64_t m_ullRelease = 0; // guarded by m_xLock
    uint64_t m_ullRead = 0;    // guarded by m_xLock
    uint64_t m_ullWrite = 0;   // guarded by m_xLock
    // The block counts just past the frames pushed up to their end (Push's frameEnd), oldest
    // first; those up to read are taken.
    std::vector<uint64_t> m_vFrameEnds; // guarded by m_xLock
    bool m_bPushing = false;   // a push copies outside the lock; guarded by m_xLock
    // TakeBlocks copies the first bytes of the blocks [m_ullTakeStart, m_ullTakeEnd) outside
    // the lock.
    bool m_bTaking = false;      // guarded by m_xLock
    uint64_t m_ullTakeStart = 0; // guarded by m_xLock
    uint64_t m_ullTakeEnd = 0;   // guarded by m_xLock
    // GetFrame handed out the blocks [m_ullFrameStart, m_ullFrameEnd).
    bool m_bFrameOut = false;     // guarded by m_xLock
    uint64_t m_ullFrameStart = 0; // guarded by m_xLock
    uint64_t m_ullFrameEnd = 0;   // guarded by m_xLock
};

} // namespace Vt::Kelvane
