// One libFuzzer target per frame-header format: VT_FUZZ_Q40 or VT_FUZZ_Q7Q14. The input is the
// start of a frame, as the frame thread hands it to the model's header decoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "FrameHeaders.h"

namespace {

void Require(bool rule, const char* text)
{
    if (!rule) {
        std::fprintf(stderr, "%s\n", text);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Vt::Kelvane;
    const std::span<const unsigned char> frame(data, size);
    SFrameHeader header;
#if defined(VT_FUZZ_Q40)
    if (!DecodeQ40FrameHeader(frame, &header))
        return 0;
    Require(size >= kQ40FrameHeaderBytes, "a header decoded from too few bytes");
    Require(header.width <= 0xFFFF && header.height <= 0xFFFF, "sizes beyond 16 bits");
    Require(!ReadQ40HdrFlag(frame, header.width) || 38 + size_t{header.width} < size,
            "an HDR flag read beyond the frame");
#elif defined(VT_FUZZ_Q7Q14)
    const bool q7 = DecodeQ7Q14FrameHeader(frame, false, &header);
    Require(!q7 || header.timeStamp == 0, "a Q7 header with a time stamp");
    const bool q14 = DecodeQ7Q14FrameHeader(frame, true, &header);
    Require(!(q7 && q14), "a header of both models");
    Require(!(q7 || q14) || size >= kQ7Q14FrameHeaderBytes, "a header decoded from too few bytes");
    Require(header.width <= 0xFFFF && header.height <= 0xFFFF, "sizes beyond 16 bits");
#else
#error "VT_FUZZ_Q40 or VT_FUZZ_Q7Q14"
#endif
    return 0;
}
