#pragma once

namespace Vt::Codec {

// A codec: something with a short static name that turns one kind of data into bytes and back.
class ICodec
{
public:
    // A pointer to the codec's static name, never a copy.
    virtual const char* GetName() const = 0;
    virtual ~ICodec() = default;
};

} // namespace Vt::Codec
