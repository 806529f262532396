// One libFuzzer target per decoder: VT_FUZZ_CODEC names the facade, VT_FUZZ_HEADER its header.
#include <cstddef>
#include <cstdint>

#include <tiffio.h>

#include VT_FUZZ_HEADER

#include "FuzzDecode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fuzzer feeds damaged files by the thousand: keep libtiff's reports off the terminal.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Vt::Codec::VT_FUZZ_CODEC codec;
    Vt::Codec::Fuzz::DecodeAndReencode(codec, data, size);
    return 0;
}
