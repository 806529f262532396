#pragma once

#include "Vt/Kelvane/EDriverProperty.h"
#include "Vt/Kelvane/Export.h"

namespace Vt::Kelvane {

// Text properties of the driver, on the driver object (a dynamic cast from IDriver*).
class VT_KELVANE_API IDriver2
{
public:
    virtual bool Reserved0() = 0;
    virtual bool Reserved1() = 0;
    // Version: copies the version text with its terminating zero (9 characters) to *buffer,
    // whose capacity is size characters. Fails with DriverBufferTooSmall, leaving the buffer
    // untouched, when size is below 9 or *buffer is null.
    virtual bool GetProperty(EDriverProperty::ID id, wchar_t** buffer, int size) = 0;
    virtual bool GetProperty(EDriverProperty::ID id, char** buffer, int size) = 0;
    virtual bool Reserved4() = 0;
    virtual bool Reserved5() = 0;

protected:
    ~IDriver2() = default;
};

} // namespace Vt::Kelvane
