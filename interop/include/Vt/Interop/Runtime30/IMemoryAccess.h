#pragma once

#include <cstddef>

#include "Vt/Interop/Runtime30/Export.h"

namespace Vt::Interop::Runtime30 {

// Read access to a one-dimensional block of equally sized elements.
class VT_INTEROP_API IMemoryAccess
{
public:
    IMemoryAccess() = default;
    IMemoryAccess(const IMemoryAccess&) = default;
    IMemoryAccess& operator=(const IMemoryAccess&) { return *this; }

    virtual size_t GetElementSize() const = 0;
    virtual size_t Length() const = 0;
    virtual const void* GetDataPtr() const = 0;
    virtual bool IsValid() const = 0;

protected:
    virtual ~IMemoryAccess() = default;
};

} // namespace Vt::Interop::Runtime30
