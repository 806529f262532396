// The Q40's sensor window: image size, ROI offset and binning, and the 24-byte window record.

#include <mutex>
#include <thread>

#include "CKelvaneDevice_Q40.h"
#include "CLogWriter.h"
#include "STimingPolicy.h"

namespace Vt::Kelvane {

namespace {

constexpr uint8_t kRequestWindow = 0x74;
constexpr uint16_t kWindowStart = 4; // the first active pixel, in both directions

bool IsBinningFactor(int factor)
{
    return factor == 0 || factor == 2 || factor == 4 || factor == 8;
}

} // namespace

void CKelvaneDevice_Q40::_SetFullSensorGeometry()
{
    SGeometry geometry;
    geometry.requestedWidth = kSensorWidth;
    geometry.requestedHeight = kSensorHeight;
    geometry.record = m_xGeometry.record;
    _ApplyGeometry(geometry);
}

// Takes geometry as the device's: the frame size follows the window and binning, the record
// the window.
void CKelvaneDevice_Q40::_ApplyGeometry(const SGeometry& geometry)
{
    m_xGeometry = geometry;
    SGeometry& g = m_xGeometry;
    m_uiFrameWidth = g.binningX != 0 ? g.windowWidth / static_cast<uint32_t>(g.binningX)
                                     : g.windowWidth;
    m_uiFrameHeight = g.binningY != 0 ? g.windowHeight / static_cast<uint32_t>(g.binningY)
                                      : g.windowHeight;
    if (_IsMlaGeometry())
        return; // the camera's own record stays as read
    SSensorWindow& record = g.record;
    record.xStart = static_cast<uint16_t>(g.roiX + kWindowStart);
    record.yStart = static_cast<uint16_t>(g.roiY + kWindowStart);
    record.xEnd = static_cast<uint16_t>(record.xStart + g.windowWidth - 1);
    record.yEnd = static_cast<uint16_t>(record.yStart + g.windowHeight - 1);
    record.outputWidth = record.outputWidth2 = static_cast<uint16_t>(m_uiFrameWidth);
    record.outputHeight = record.outputHeight2 = static_cast<uint16_t>(m_uiFrameHeight);
    record.binningX = static_cast<uint8_t>(g.binningX);
    record.binningY = static_cast<uint8_t>(g.binningY);
}

bool CKelvaneDevice_Q40::ReadWindowRecord()
{
    uint8_t bytes[SSensorWindow::kBytes] = {};
    if (!_VendorIn(kRequestWindow, 0, 0, SSensorWindow::kBytes, bytes,
                   GetTimingPolicy().controlTransferSlow)) {
        _PushError(EError::CameraError);
        return false;
    }
    const SSensorWindow record = SSensorWindow::Decode(bytes);
    // The camera's sizes become buffer sizes: a window of no pixels or beyond the sensor is
    // refused and the stored record stays.
    if (record.outputWidth == 0 || record.outputHeight == 0 ||
        record.outputWidth > kSensorLimitX || record.outputHeight > kSensorLimitY) {
        LogMessage(2, "invalid window record: %ux%u\n", unsigned{record.outputWidth},
                   unsigned{record.outputHeight});
        _PushError(EError::CameraError);
        return false;
    }
    m_xGeometry.record = record;
    return true;
}

bool CKelvaneDevice_Q40::WriteWindowRecord()
{
    uint8_t bytes[SSensorWindow::kBytes];
    m_xGeometry.record.Encode(bytes);
    const bool done = ControlTransfer(
        0x40, kRequestWindow, 0, 0, SSensorWindow::kBytes, bytes,
        static_cast<uint32_t>(GetTimingPolicy().controlTransferSlow.count()));
    ReadExposureTiming();
    ReadFrameRateLimits();
    if (!done)
        _PushError(EError::CameraError);
    return done;
}

bool CKelvaneDevice_Q40::SetImageSize(unsigned width, unsigned height)
{
    const std::lock_guard streamLock(m_xStreamLock); // another change writes the geometry
    if (_IsMlaGeometry()) {
        _PushError(EError::CameraMLAModeConflict);
        return false;
    }
    if (width == 0 || height == 0 || width > m_xGeometry.limitX ||
        height > m_xGeometry.limitY || width % 12 != 0 || height % 4 != 0) {
        _PushError(EError::CameraImageSizeFail);
        return false;
    }
    SGeometry geometry = m_xGeometry;
    geometry.requestedWidth = width;
    geometry.requestedHeight = height;
    return ProgramWindow(geometry, true);
}

bool CKelvaneDevice_Q40::SetROIOffset(unsigned x, unsigned y)
{
    const std::lock_guard streamLock(m_xStreamLock); // another change writes the geometry
    if (_IsMlaGeometry()) {
        _PushError(EError::CameraMLAModeConflict);
        return false;
    }
    const SGeometry& g = m_xGeometry;
    if (x > g.limitX - g.minWidth || y > g.limitY - g.minHeight || x % 4 != 0 || y % 4 != 0) {
        _PushError(EError::CameraROIOffsetFail);
        return false;
    }
    SGeometry geometry = m_xGeometry;
    geometry.roiX = x;
    geometry.roiY = y;
    return ProgramWindow(geometry, false);
}

bool CKelvaneDevice_Q40::SetBinning(int x, int y)
{
    const std::lock_guard streamLock(m_xStreamLock); // another change writes the geometry
    if (_IsMlaGeometry()) {
        _PushError(EError::CameraMLAModeConflict);
        return false;
    }
    // Both factors must be valid (0 keeps that direction unbinned).
    if (!IsBinningFactor(x) || !IsBinningFactor(y)) {
        _PushError(EError::CameraBinningFail);
        return false;
    }
    SGeometry geometry = m_xGeometry;
    geometry.binningX = x;
    geometry.binningY = y;
    return ProgramWindow(geometry, false);
}

// Reprograms the camera with geometry, around a stop of the stream. A change that fails leaves
// the previous geometry, buffers and window in force; a stream that ran is started again in the
// trigger mode it had. The stop does not wait for a callback that runs: it may be the caller,
// and the frame buffers it changes are not the callback's.
bool CKelvaneDevice_Q40::ProgramWindow(SGeometry geometry, bool sizeReset)
{
    const std::lock_guard streamLock(m_xStreamLock);
    const ECamTriggerMode::ID mode = m_uiTriggerMode;
    const bool wasRunning = m_bRunning && _StopStream();
    const auto settle = GetTimingPolicy().windowSettle;
    std::this_thread::sleep_for(settle);

    if (sizeReset) {
        geometry.windowWidth = geometry.requestedWidth;
        geometry.windowHeight = geometry.requestedHeight;
    }
    const SGeometry previous = m_xGeometry;
    const uint64_t xEnd = uint64_t{geometry.roiX} + kWindowStart + geometry.windowWidth - 1;
    const uint64_t yEnd = uint64_t{geometry.roiY} + kWindowStart + geometry.windowHeight - 1;
    bool done = xEnd <= geometry.limitX && yEnd <= geometry.limitY;
    if (done) {
        _ApplyGeometry(geometry);
        done = CreateStreamBuffers();
        if (!done)
            _PushError(EError::CameraImageSizeFail);
        else if (!WriteWindowRecord())
            done = false;
        if (!done) {
            _ApplyGeometry(previous);
            CreateStreamBuffers();
        }
    } else {
        _PushError(EError::CameraImageSizeFail);
    }
    if (done) { // clients are told the size the frames now have
        m_uiImageWidth = m_uiFrameWidth;
        m_uiImageHeight = m_uiFrameHeight;
    }
    std::this_thread::sleep_for(settle);
    if (wasRunning && !StartStream(mode))
        LogMessage(2, "stream restart after a window change failed\n");
    return done;
}

} // namespace Vt::Kelvane
