#pragma once

#include "Vt/Codec/ICodec.h"
#include "Vt/Interop/Runtime30/IMemory.h"

namespace Vt::Codec {

using Interop::Runtime30::IMemory;
using Interop::Runtime30::IMemoryAccess;

// A codec from bytes to bytes.
class IDataCodec : public ICodec
{
public:
    virtual void Encode(IMemory* output, const IMemoryAccess* input) = 0;
    virtual void Decode(IMemory* output, const IMemoryAccess* input) = 0;
    // Destroys the object it is called on.
    virtual void Release() = 0;

protected:
    ~IDataCodec() override = default;
};

} // namespace Vt::Codec
