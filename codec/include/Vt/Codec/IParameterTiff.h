#pragma once

namespace Vt::Codec {

// Options of the TIFF codec: whether floating-point luminance is stored normalised to 0..1.
// The option is used by every later Encode; setting it never fails.
class IParameterTiff
{
public:
    virtual void SetNormalize(bool normalize) = 0;
    virtual ~IParameterTiff() = default;
};

} // namespace Vt::Codec
