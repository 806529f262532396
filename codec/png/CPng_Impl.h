#pragma once

#include "Vt/Codec/IImageCodec.h"

namespace Vt::Codec {

// PNG streams through libpng, fed from memory by our own read and write callbacks. 8- and
// 16-bit grey, grey with alpha, RGB and RGBA; 16-bit samples are machine order in memory.
class CPng_Impl final : public IImageCodec
{
public:
    static constexpr char kName[] = "Png";

    CPng_Impl() = default;
    CPng_Impl(const CPng_Impl&) = delete;
    CPng_Impl& operator=(const CPng_Impl&) = delete;

    const char* GetName() const override { return kName; }
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override { delete this; }

private:
    ~CPng_Impl() override = default;
};

} // namespace Vt::Codec
