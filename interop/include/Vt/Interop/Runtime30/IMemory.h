#pragma once

#include "Vt/Interop/Runtime30/IMemoryAccess.h"

namespace Vt::Interop::Runtime30 {

// A resizable one-dimensional block. Data pointers stay valid until the next New, Resize,
// Delete, CopyFrom or the destruction of the block.
class VT_INTEROP_API IMemory : public IMemoryAccess
{
public:
    IMemory() = default;
    IMemory(const IMemory&) = default;
    IMemory& operator=(const IMemory&) { return *this; }

    using IMemoryAccess::GetDataPtr;

    virtual void New(size_t count) = 0;
    virtual void Resize(size_t count) = 0;
    virtual void Delete() = 0;
    virtual void Reset() = 0;
    virtual void CopyFrom(const IMemoryAccess* source) = 0;
    virtual void* GetDataPtr() = 0;

protected:
    ~IMemory() override = default;
};

} // namespace Vt::Interop::Runtime30
