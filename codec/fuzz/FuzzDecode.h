#pragma once

#include <cstddef>
#include <cstdint>

#include "Vt/Codec/IImageCodec.h"

namespace Vt::Codec::Fuzz {

// The body of every decoder fuzz target: decodes size bytes from data; a small decoded image is
// encoded again, and whatever the codec then writes must decode. Refused input is fine; a broken
// rule aborts the process.
void DecodeAndReencode(IImageCodec& codec, const uint8_t* data, size_t size);

} // namespace Vt::Codec::Fuzz
