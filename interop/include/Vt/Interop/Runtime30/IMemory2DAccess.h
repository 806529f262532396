#pragma once

#include <cstddef>

#include "Vt/Interop/Runtime30/Export.h"

namespace Vt::Interop::Runtime30 {

// Read access to a two-dimensional block of first x second contiguous elements.
class VT_INTEROP_API IMemory2DAccess
{
public:
    IMemory2DAccess() = default;
    IMemory2DAccess(const IMemory2DAccess&) = default;
    IMemory2DAccess& operator=(const IMemory2DAccess&) { return *this; }

    virtual size_t GetElementSize() const = 0;
    virtual void GetDimensions(size_t& first, size_t& second) const = 0;
    virtual const void* GetDataPtr() const = 0;
    virtual bool IsValid() const = 0;

protected:
    virtual ~IMemory2DAccess() = default;
};

} // namespace Vt::Interop::Runtime30
