#pragma once

#include "Vt/Codec/ICodec.h"
#include "Vt/Interop/Runtime28/IImage.h"
#include "Vt/Interop/Runtime30/IMemory.h"

namespace Vt::Codec {

using Interop::Runtime28::IImage;
using Interop::Runtime30::IMemory;
using Interop::Runtime30::IMemoryAccess;

// An image codec, memory to memory. Failures are thrown as CVtException chains.
class IImageCodec : public ICodec
{
public:
    // Encodes input into output (one-byte elements), which is sized to the stream's length.
    virtual void Encode(IMemory& output, const IImage& input) = 0;
    // Decodes the complete stream in input (one-byte elements) into output, which is re-created
    // with the decoded size and types.
    virtual void Decode(IImage& output, const IMemoryAccess& input) = 0;
    // An implementation deletes itself; a facade releases its implementation and stays.
    virtual void Release() = 0;
};

} // namespace Vt::Codec
