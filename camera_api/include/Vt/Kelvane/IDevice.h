#pragma once

#include "Vt/Kelvane/ECamProperty.h"
#include "Vt/Kelvane/ECamTriggerMode.h"
#include "Vt/Kelvane/EError.h"
#include "Vt/Kelvane/EWhiteImageStatus.h"
#include "Vt/Kelvane/Export.h"
#include "Vt/Kelvane/ImageCallback.h"

namespace Vt::Kelvane {

// A camera as a client holds it. Every operation but GetLastError and CaptureWhiteImage answers
// true when done and false when it failed, as a rule with a code pushed on the camera's error
// stack. A camera goes back to the library through IDriver::ReleaseDevice, never by delete.
class VT_KELVANE_API IDevice
{
public:
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool RegisterCallback(void* context, ImageCallback callback) = 0;
    virtual bool StartStream(ECamTriggerMode::ID mode) = 0;
    virtual bool StopStream() = 0;
    virtual bool SoftwareTrigger() = 0;
    virtual bool ResetCamera() = 0;
    virtual bool SetProperty(ECamProperty::ID id, double value) = 0;
    virtual bool SetProperty(ECamProperty::ID id, int first, int second) = 0;
    virtual bool SetProperty(ECamProperty::ID id, int value) = 0;
    virtual bool GetProperty(ECamProperty::ID id, void** value) = 0;
    virtual bool GetProperty(ECamProperty::ID id, double* value) = 0;
    virtual bool GetProperty(ECamProperty::ID id, char** buffer, int size) = 0;
    virtual bool GetProperty(ECamProperty::ID id, long long* value) = 0;
    virtual bool GetProperty(ECamProperty::ID id, int* value) = 0;
    virtual bool GetPropertyRange(ECamProperty::ID id, double* minimum, double* maximum) = 0;
    virtual bool GetPropertyRange(ECamProperty::ID id, int* minimum, int* maximum) = 0;
    virtual EError::ID GetLastError() = 0;
    virtual bool DoWhiteBalance() = 0;
    virtual EWhiteImageStatus::ID CaptureWhiteImage() = 0;
    virtual bool PauseStream(bool pause) = 0;

protected:
    ~IDevice() = default;
};

} // namespace Vt::Kelvane
