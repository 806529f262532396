// The frame callback, waiting for frames and grabbing them into host images.
#include <cstdio>
#include <cstring>
#include <utility>

#include "AcqInterface.h"
#include "Vt/Interop/Runtime28/EDataType.h"
#include "Vt/Interop/Runtime28/EPixelType.h"

namespace Vt::Halcon::Acq {
namespace {

using Interop::Runtime28::EDataType;
using Interop::Runtime28::EPixelType;

// Holds a frame mutex for a scope; a failing lock throws.
class CFrameLock
{
public:
    explicit CFrameLock(CVtMutex& mutex) : m_xMutex(mutex)
    {
        if (!m_xMutex.Lock(-1))
            throw std::runtime_error("Error locking mutex");
    }
    ~CFrameLock()
    {
        try {
            m_xMutex.Unlock();
        } catch (...) {
        }
    }
    CFrameLock(const CFrameLock&) = delete;
    CFrameLock& operator=(const CFrameLock&) = delete;

private:
    CVtMutex& m_xMutex;
};

int ChannelsOf(unsigned pixelType)
{
    switch (pixelType) {
    case EPixelType::Luminance: return 1;
    case EPixelType::RGB: return 3;
    case EPixelType::RGBA: return 4;
    default: return 0;
    }
}

// Whether frames of this layout fit the instance's buffers.
bool LayoutFits(const SInstance& inst, unsigned pixelType, unsigned dataType, const void* data)
{
    const int frameChannels = ChannelsOf(pixelType);
    const bool fits = inst.channels == 1 ? frameChannels == 1 : frameChannels >= 3;
    return fits && dataType == EDataType::UByte && inst.bitsPerChannel == 8 && data;
}

// Copies the image part out of a frame of the instance's layout and frame size into buffer, row
// by row with the frame's width as pitch, dropping a fourth channel.
void CopyImagePart(const SInstance& inst, uint8_t* buffer, unsigned pixelType, const uint8_t* data)
{
    const size_t frameChannels = size_t(ChannelsOf(pixelType));
    const size_t channels = size_t(inst.channels);
    const size_t columns = size_t(inst.width);
    for (size_t y = 0; y < size_t(inst.height); ++y) {
        const uint8_t* source = data + ((size_t(inst.startRow) + y) * size_t(inst.frameWidth) +
                                        size_t(inst.startColumn)) *
                                           frameChannels;
        uint8_t* target = buffer + y * columns * channels;
        if (frameChannels == channels) {
            std::memcpy(target, source, columns * channels);
            continue;
        }
        for (size_t x = 0; x < columns; ++x, source += frameChannels, target += channels)
            std::memcpy(target, source, channels);
    }
}

// Why the newest frame was not taken: its layout when it was refused, else its size; empty
// once a frame was taken. Called with the frame mutex held.
void NotTakenText(const SInstance& inst, char (&text)[160])
{
    text[0] = '\0';
    if (!inst.notTaken)
        return;
    const SInstance::SFrame& frame = *inst.notTaken;
    if (frame.refused)
        std::snprintf(text, sizeof(text),
                      "Frame not taken: %u x %u pixels of pixel type 0x%X, data type 0x%X",
                      frame.width, frame.height, frame.pixelType, frame.dataType);
    else
        std::snprintf(text, sizeof(text),
                      "Frame not taken: %u x %u pixels, the image was opened on frames of %d x %d",
                      frame.width, frame.height, inst.frameWidth, inst.frameHeight);
}

// Prints why a grab timed out when the camera's newest frame was not taken.
void ReportNotTaken(SInstance& inst)
{
    char text[160];
    {
        CFrameLock lock(*inst.frameMutex);
        NotTakenText(inst, text);
    }
    if (text[0])
        PrintError(text);
}

int64_t AgeMs(SInstance& inst)
{
    Clock::time_point frameTime;
    {
        CFrameLock lock(*inst.frameMutex);
        frameTime = inst.frameTime;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - frameTime).count();
}

// Waits for the event up to timeoutMs; Ok, Timeout, or WaitFailed when the wait failed or
// close woke it.
Herror WaitEvent(SInstance& inst, int32_t timeoutMs)
{
    bool signalled = false;
    try {
        signalled = inst.event->Wait(timeoutMs);
    } catch (...) {
        return EHError::WaitFailed;
    }
    if (Closing(inst))
        return EHError::WaitFailed;
    return signalled ? EHError::Ok : EHError::Timeout;
}

// Clears the event to wait for a newer frame; false once close has begun, whose wake-up must
// stay set.
bool ResetUnlessClosing(SInstance& inst)
{
    CFrameLock lock(*inst.frameMutex);
    if (Closing(inst))
        return false;
    inst.event->Reset();
    return true;
}

// The index of the buffer that holds the frame to grab.
Herror WaitForFrame(SInstance& inst, FGInstance& fginst, int32_t* index)
{
    bool checkAge = false;
    bool take = false;
    if (inst.pending) {
        inst.pending = false;
        if (fginst.async_grab) {
            const Herror arrived = WaitEvent(inst, 0);
            if (arrived == EHError::Ok) {
                take = AgeMs(inst) <= inst.maxDelayMs;
                if (!take && !ResetUnlessClosing(inst))  // too old: wait for the next frame
                    return EHError::WaitFailed;
            } else if (arrived == EHError::Timeout) {
                checkAge = true;
            } else {
                return arrived;
            }
        }
    }
    if (!take) {
        if (const Herror error = WaitEvent(inst, inst.waitTimeoutMs); error != EHError::Ok)
            return error;
        if (checkAge && AgeMs(inst) > inst.maxDelayMs) {
            if (!ResetUnlessClosing(inst))
                return EHError::WaitFailed;
            if (const Herror error = WaitEvent(inst, inst.waitTimeoutMs); error != EHError::Ok)
                return error;
        }
    }
    char rejected[160] = "";
    bool refused = false;
    {
        CFrameLock lock(*inst.frameMutex);
        inst.event->Reset();
        refused = std::exchange(inst.frameRejected, false);
        if (refused) {
            NotTakenText(inst, rejected);
        } else {
            *index = inst.bufferIndex;
            inst.bufferIndex = (inst.bufferIndex + 1) % inst.bufferCount;
        }
    }
    if (refused) {
        PrintError(rejected);
        return EHError::Camera;
    }
    if (fginst.async_grab && inst.startAsyncAfterGrabAsync)
        inst.pending = true;
    return EHError::Ok;
}

int32_t KindFor(int32_t bits)
{
    return bits <= 8 ? EImageKind::Byte : bits <= 16 ? EImageKind::UInt2 : EImageKind::Int4;
}

// Creates the images and fills them from buffer.
Herror MakeImages(Hproc_handle proc, const SInstance& inst, const uint8_t* buffer,
                  Himage* images, int32_t* numImages)
{
    const int32_t count = inst.channels == 1 ? 1 : 3;
    const int32_t kind = KindFor(inst.bitsPerChannel);
    for (int32_t i = 0; i < count; ++i) {
        const Herror error =
            VT_HCALL(proc, HNewImage(proc, &images[i], kind, inst.width, inst.height));
        if (error != EHError::Ok) {
            for (int32_t j = 0; j < i; ++j)
                Free(proc, images[j].pixels);
            return error;
        }
        if (kind == EImageKind::UInt2)
            images[i].numBits = 16;
    }
    const size_t pixels = size_t(inst.width) * size_t(inst.height);
    if (count == 1) {
        std::memcpy(images[0].pixels, buffer, pixels * ((inst.bitsPerChannel + 7) / 8));
    } else {
        uint8_t* planes[3] = {static_cast<uint8_t*>(images[0].pixels),
                              static_cast<uint8_t*>(images[1].pixels),
                              static_cast<uint8_t*>(images[2].pixels)};
        if (inst.channels == 4)
            ExtractChannelsFromRGB32(pixels, buffer, planes);
        else if (inst.bitsPerChannel == 5)
            ExtractChannelsFromRGB16(pixels, reinterpret_cast<const uint16_t*>(buffer), planes);
        else
            ExtractChannelsFromRGB24(pixels, buffer, planes);
    }
    *numImages = count;
    return EHError::Ok;
}

// Fills the three planes plane by plane for a small first-level cache, else pixel by pixel.
template <class Pixel, class Channel>
void Extract(size_t count, const Pixel* source, size_t stride, uint8_t* planes[3],
             Channel channel)
{
    if (HGVGet_CPUCache(1) < 9) {
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < count; ++i)
                planes[c][i] = channel(source + i * stride, c);
    } else {
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                planes[c][i] = channel(source + i * stride, c);
    }
}

// A grab of an open instance: one frame's images, the grabs of the instance one at a time.
Herror GrabOpen(Hproc_handle proc, SInstance& inst, FGInstance& fginst, Himage* images,
                int32_t* numImages)
{
    if (const Herror error = VT_HCALL(proc, HpThreadMutexLock(&inst.cancelMutex));
        error != EHError::Ok)
        return error;
    Herror result = EHError::Ok;
    try {
        int32_t index = 0;
        result = WaitForFrame(inst, fginst, &index);
        if (result == EHError::Timeout)
            ReportNotTaken(inst);
        if (result == EHError::Ok) {
            Hlong mode = 0;
            result = VT_HCALL(proc, HAccessGlVar(proc, kGlVarImageMode, EGlVarMode::Read, &mode));
            if (result == EHError::Ok) {
                Hlong off = 0;
                VT_HCALL(proc, HAccessGlVar(proc, kGlVarImageMode, EGlVarMode::Write, &off));
                result = MakeImages(proc, inst, inst.frameBuffer[index], images, numImages);
                VT_HCALL(proc, HAccessGlVar(proc, kGlVarImageMode, EGlVarMode::Write, &mode));
            }
        }
    } catch (...) {
        result = EHError::WaitFailed;
    }
    VT_HCALL(proc, HpThreadMutexUnlock(&inst.cancelMutex));
    fginst.async_grab = false;
    return result;
}

} // namespace

void ExtractChannelsFromRGB32(size_t count, const uint8_t* source, uint8_t* planes[3])
{
    Extract(count, source, 4, planes, [](const uint8_t* p, int c) { return p[c]; });
}

void ExtractChannelsFromRGB24(size_t count, const uint8_t* source, uint8_t* planes[3])
{
    Extract(count, source, 3, planes, [](const uint8_t* p, int c) { return p[c]; });
}

void ExtractChannelsFromRGB16(size_t count, const uint16_t* source, uint8_t* planes[3])
{
    Extract(count, source, 1, planes, [](const uint16_t* p, int c) {
        const unsigned v = *p;
        switch (c) {
        case 0: return uint8_t((v & 0x1F) << 3);
        case 1: return uint8_t(((v >> 5) & 0x3F) << 2);
        default: return uint8_t((v >> 11) << 3);
        }
    });
}

Kelvane::EImageStatus::ID OnFrame(void* context, unsigned width, unsigned height,
                                  unsigned pixelType, unsigned dataType, void* data)
{
    try {
        auto& inst = *static_cast<SInstance*>(context);
        {
            CFrameLock lock(*inst.frameMutex);
            if (!LayoutFits(inst, pixelType, dataType, data)) {
                inst.frameRejected = true;
                inst.notTaken = SInstance::SFrame{width, height, pixelType, dataType, true};
            } else if (width != unsigned(inst.frameWidth) || height != unsigned(inst.frameHeight)) {
                // Part of it would mix with the frame before: it is not taken, and no grab
                // wakes for it.
                inst.notTaken = SInstance::SFrame{width, height, pixelType, dataType, false};
                return Kelvane::EImageStatus::Processed;
            } else {
                CopyImagePart(inst, inst.frameBuffer[inst.bufferIndex], pixelType,
                              static_cast<const uint8_t*>(data));
                inst.frameTime = Clock::now();
                inst.frameRejected = false;
                inst.notTaken.reset();
            }
        }
        // Either way a waiting grab wakes: to take the frame, or to report the one it cannot.
        inst.event->Set();
    } catch (...) {
        // The frame is dropped; the grab times out if no further frame comes.
    }
    return Kelvane::EImageStatus::Processed;
}

Herror Grab(Hproc_handle proc, FGInstance* fginst, Himage* images, int32_t* numImages)
{
    try {
        auto* inst = fginst ? static_cast<SInstance*>(fginst->gen_pointer) : nullptr;
        const CInstanceUse use(inst);
        if (!use || !inst->device || !inst->cancelMutexInitialised || !images || !numImages)
            return EHError::Camera;
        return GrabOpen(proc, *inst, *fginst, images, numImages);
    } catch (...) {
        return EHError::Camera;
    }
}

Herror GrabAsync(Hproc_handle proc, FGInstance* fginst, double maxDelay, Himage* images,
                 int32_t* numImages)
{
    try {
        auto* inst = fginst ? static_cast<SInstance*>(fginst->gen_pointer) : nullptr;
        const CInstanceUse use(inst);
        if (!use)
            return EHError::Camera;
        inst->maxDelayMs = static_cast<int64_t>(maxDelay + 0.5);
        fginst->async_grab = true;
        return Traced(proc, "FGGrab(proc_id, fginst, image, num_image)", __LINE__,
                      Grab(proc, fginst, images, numImages));
    } catch (...) {
        return EHError::Camera;
    }
}

} // namespace Vt::Halcon::Acq
