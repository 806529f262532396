/*
 * Maps error codes to fixed English texts for GetErrorText. The texts sit in one constant table
 * sorted by code. A compile-time check rejects the build if any entry is out of order, and each
 * lookup is a binary search over that table. Codes with no entry, such as DriverNullDevice, all
 * get the same fallback text.
 */
#include <algorithm>
#include <iterator>

#include "Vt/Kelvane/KelvaneApi.h"

namespace Vt::Kelvane {

namespace {

// One row of the table. Text points at a string literal, so the pointer GetErrorText returns stays
// valid for the whole run.
struct SErrorText
{
    EError::ID code;
    const char* text;
};

// Sorted by code. Codes without a text are absent.
constexpr SErrorText kErrorTexts[] = {
    {EError::DriverError, "General driver error."},
    {EError::DriverNoUSBDevice, "No USB device were found."},
    {EError::DriverNoValidHandle, "No camera detected."},
    {EError::DriverNoSuperSpeed, "Driver not running on super speed."},
    {EError::DriverInvalidPropertyValue, "Property value is invalid."},
    {EError::DriverNoSuchProperty, "No such property available."},
    {EError::DriverCameraNotFound, "Unable to find Veltano camera or there might be an issue "
                                   "with the camera or the USB cable."},
    {EError::DriverDiscoveryTimeout, "Unable to find a camera in the given time."},
    {EError::DriverReleaseInCallback, "The driver cannot be released from inside a callback."},
    {EError::CameraError, "General camera error."},
    {EError::CameraControlWriteFail, "Couldn't write to control pipe."},
    {EError::CameraControlReadFail, "Couldn't read from control pipe."},
    {EError::CameraTransferFail, "Couldn't transfer data from camera."},
    {EError::CameraFPGATransferFail, "Couldn't transfer data to FPGA."},
    {EError::CameraNoCallback, "No callback is registered."},
    {EError::CameraNullCallback, "Callback is NULL."},
    {EError::CameraPropertyOutOfRange, "Property value is out of range."},
    {EError::CameraInvalidProperty, "Property enum is invalid."},
    {EError::CameraConfigFPGACRCError, "CRC error while configuring FPGA."},
    {EError::CameraConfigFPGADataFail, "FPGA config data transfer failed."},
    {EError::CameraFPGANotReady, "FPGA is not ready to be written."},
    {EError::CameraConfigFPGANoFile, "No FPGA config file available."},
    {EError::CameraNoFX3Firmware, "No FX3 firmware available."},
    {EError::CameraFirmwareFailed, "FX3 firmware download failed."},
    {EError::CameraNoFX3Device, "Couldn't create FX3 device."},
    {EError::CameraNoUSBDevice, "Couldn't create USB device."},
    {EError::CameraNoValidHandle, "No valid handle to an USB device."},
    {EError::CameraNoSuperSpeed, "Connected device is not running at SuperSpeed."},
    {EError::CameraTimerCreateFail, "Couldn't create timer."},
    {EError::CameraTimerCanceled, "Timer already canceled."},
    {EError::CameraInvalidThreadHandle, "Invalid thread handle created."},
    {EError::CameraNoTriggerMode, "No trigger mode activated, can't stop stream."},
    {EError::CameraEEPROMWriteFail, "Could not write to EEPROM."},
    {EError::CameraEEPROMReadFail, "Could not read from EEPROM."},
    {EError::CameraConfigFPGATransferFail, "FPGA config data transfer failed."},
    {EError::CameraInvalidFirmwareFile, "Invalid firmware file."},
    {EError::CameraInvalidFirmwareSignature, "Invalid firmware signature."},
    {EError::CameraOpenFail, "Can not open device."},
    {EError::CameraFileLengthError, "Incorrect file length."},
    {EError::CameraFirmwareCorrupted, "Firmware is corrupted."},
    {EError::CameraFirmwareUndefinedError, "Undefined firmware error occurred."},
    {EError::CameraResetError, "Can not reset camera."},
    {EError::CameraStopError, "Can not stop camera."},
    {EError::CameraBufferLoopFull, "Buffer loop is full, can not store images."},
    {EError::CameraInvalidTriggerMode, "Invalid trigger mode selected."},
    {EError::CameraVidPidReadFail, "Can not read VID or PID."},
    {EError::CameraVidPidWriteFail, "Can not write VID or PID."},
    {EError::CameraInfoReadFail, "Can not get camera infos."},
    {EError::CameraInfoWriteFail, "Can not set camera infos."},
    {EError::CameraImageFormatError, "Can not change the image format."},
    {EError::CameraFPNSizeFail, "Size of FPN data is wrong."},
    {EError::CameraFPNReadFail, "Can not read FPN data."},
    {EError::CameraBufferLoopNoMemory, "Not enough memory to create buffer loop."},
    {EError::CameraNoGPU, "System is not GPU capable."},
    {EError::CameraStillRunning, "Camera is still running."},
    {EError::CameraInvalidVID, "This is NO Veltano VID!."},
    {EError::CameraNotRunning, "Camera is not running."},
    {EError::CameraExposureDecreasesFPS, "The new exposure would decrease the current FPS."},
};

// Evaluated at compile time, so an entry inserted out of order fails the build instead of making
// later lookups miss. Equal neighbouring codes pass this check, and the search then finds the
// first of them.
static_assert(std::is_sorted(std::begin(kErrorTexts), std::end(kErrorTexts),
                             [](const SErrorText& a, const SErrorText& b) {
                                 return a.code < b.code;
                             }));

} // namespace

// Never returns null, so a caller can print the result directly.
const char* GetErrorText(EError::ID code)
{
    // lower_bound yields the first row whose code is not less than the one asked for. That is the
    // row itself when present, the next larger code when absent, or the end when the code exceeds
    // the last row.
    const auto* it = std::lower_bound(
        std::begin(kErrorTexts), std::end(kErrorTexts), code,
        [](const SErrorText& entry, EError::ID value) { return entry.code < value; });
    // Both the end and a larger code mean there is no text, so both fall back to the common one.
    return it != std::end(kErrorTexts) && it->code == code ? it->text : "Undefined error!";
}

} // namespace Vt::Kelvane
