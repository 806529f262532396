/*
 * Declares the pure abstract interface that a camera implementation fills in: setup by device
 * index, opening and closing, capture control, trigger, an image format query, and property access
 * by EProperty id with typed getters, setters and ranges. The destructor is virtual, so deleting
 * an implementation through this interface runs the implementation's own destructor.
 */
#pragma once

#include "Vt/Camera/EProperty.h"
#include "Vt/Core/CVtArrayInt.h"
#include "Vt/Core/CVtString.h"

namespace Vt::Camera {

// The camera-specific half of a device object. Each operation but DoIsPropertyAvailable reports
// failure by throwing a Veltano::CVtIncident.
class INativeDeviceDo
{
public:
    virtual ~INativeDeviceDo() = default;

    virtual void DoInitialize(int deviceIndex) = 0;
    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;
    virtual void DoStopCapture() = 0;
    virtual void DoStartCapture() = 0;
    virtual void DoSuspendCapture(bool suspend) = 0;
    virtual void DoGetImageType(int& pixelType, int& dataType, int& bytesPerPixel) = 0;
    virtual void DoTrigger() = 0;
    virtual bool DoIsPropertyAvailable(EProperty::ID id) = 0;
    // The caller's variable type picks the overload, so reading a property as int and reading it
    // as float reach different implementations.
    virtual void DoGetProperty(EProperty::ID id, Core::CVtString& value) = 0;
    virtual void DoGetProperty(EProperty::ID id, float& value) = 0;
    virtual void DoGetProperty(EProperty::ID id, int& value) = 0;
    virtual void DoSetProperty(EProperty::ID id, float value) = 0;
    virtual void DoSetProperty(EProperty::ID id, int value) = 0;
    virtual void DoGetPropertyRange(EProperty::ID id, Core::CVtArrayInt& values) = 0;
    virtual void DoGetPropertyRange(EProperty::ID id, int& minimum, int& maximum) = 0;
    virtual void DoGetPropertyRange(EProperty::ID id, float& minimum, float& maximum) = 0;
};

} // namespace Vt::Camera
