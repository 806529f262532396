#pragma once

namespace Vt::Codec {

// Options of the JPEG 2000 codec: the target size of the stream as a fraction of the raw size.
// The option is used by every later Encode; setting it never fails.
class IParameterJ2k
{
public:
    virtual void SetRate(double rate) = 0;
    virtual ~IParameterJ2k() = default;
};

} // namespace Vt::Codec
