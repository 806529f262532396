/*
 * Adds allocation, resizing, release and copying to the read-only two-dimensional access
 * interface, with a writable data pointer beside the inherited const one.
 */
#pragma once

#include "Vt/Interop/Runtime30/IMemory2DAccess.h"

namespace Vt::Interop::Runtime30 {

// A resizable two-dimensional block.
class VT_INTEROP_API IMemory2D : public IMemory2DAccess
{
public:
    IMemory2D() = default;
    IMemory2D(const IMemory2D&) = default;
    IMemory2D& operator=(const IMemory2D&) { return *this; }

    using IMemory2DAccess::GetDataPtr;

    virtual void New(size_t first, size_t second) = 0;
    virtual void Resize(size_t first, size_t second) = 0;
    virtual void Delete() = 0;
    virtual void Reset() = 0;
    virtual void CopyFrom(const IMemory2DAccess* source) = 0;
    virtual void* GetDataPtr() = 0;

protected:
    // Protected, so code holding only this interface cannot delete the block through it.
    ~IMemory2D() override = default;
};

} // namespace Vt::Interop::Runtime30
