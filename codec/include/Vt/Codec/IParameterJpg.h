#pragma once

#include <cstdint>

namespace Vt::Codec {

// Options of the JPEG codec: the quality handed to the library (which limits it to 1..100).
// The option is used by every later Encode; setting it never fails.
class IParameterJpg
{
public:
    virtual void SetQuality(int32_t quality) = 0;
    virtual ~IParameterJpg() = default;
};

} // namespace Vt::Codec
