#pragma once

#include "CVtIncident.h"
#include "CVtIncidentReport.h"
#include "Vt/Camera/EProperty.h"
#include "Vt/Core/CVtArrayInt.h"
#include "Vt/Core/CVtString.h"
#include "Vt/Imagora/FrameworkApi.h"
#include "Vt/Nubra/StatusMessage.h"

namespace Vt::Camera {

// A device object as the framework drives it, in the order of its operations. Failures answer
// false and leave incidents that the framework collects (and thereby clears) through
// GetLastIncidentText, GetLastIncidentReport or GetLastIncident.
class VT_FRAMEWORK_API INativeDevice
{
public:
    // Ends the device: closes its camera, hands it back and deletes the object.
    virtual void Destroy() = 0;
    virtual Core::CVtString GetLastIncidentText() = 0;
    virtual Veltano::CVtIncidentReport GetLastIncidentReport() = 0;
    virtual void SetStatusCallback(Nubra::NativeStatusMessageHandler callback, void* userData) = 0;
    virtual bool IsPropertyAvailable(EProperty::ID id) = 0;
    virtual bool GetProperty(EProperty::ID id, Core::CVtString& value) = 0;
    virtual bool GetProperty(EProperty::ID id, int& value) = 0;
    virtual bool GetProperty(EProperty::ID id, float& value) = 0;
    virtual bool SetProperty(EProperty::ID id, int value) = 0;
    virtual bool SetProperty(EProperty::ID id, float value) = 0;
    virtual bool GetPropertyRange(EProperty::ID id, Core::CVtArrayInt& values) = 0;
    virtual bool GetPropertyRange(EProperty::ID id, int& minimum, int& maximum) = 0;
    virtual bool GetPropertyRange(EProperty::ID id, float& minimum, float& maximum) = 0;
    virtual bool GetImageType(int& pixelType, int& dataType, int& bytesPerPixel) = 0;
    virtual bool Initialize(int deviceIndex, bool usesBufferLoops, bool& wrongType) = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool StartCapture() = 0;
    virtual bool SuspendCapture(bool suspend) = 0;
    virtual bool StopCapture() = 0;
    virtual bool DoSDKImageCallbackHandling(unsigned char* data) = 0;
    virtual bool DoCapture(char* destination, double& time, unsigned& frameCounter) = 0;
    virtual bool Trigger() = 0;
    virtual bool WaitForFrame(int timeoutMs) = 0;
    virtual bool GetFrame(char* destination, double& time, unsigned& frameCounter) = 0;
    virtual ~INativeDevice() = default;
    virtual Veltano::CVtIncident GetLastIncident() = 0;
};

} // namespace Vt::Camera
