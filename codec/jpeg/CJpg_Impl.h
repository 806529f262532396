#pragma once

#include <cstdint>

#include "Vt/Codec/IImageCodec.h"
#include "Vt/Codec/IParameterJpg.h"

namespace Vt::Codec {

// Baseline JPEG streams through the libjpeg API, in memory. Compresses 8-bit RGB and grey
// (other colour layouts and wider integer channels through a converted copy); decompresses
// 8-bit streams of one to four components.
class CJpg_Impl final : public IImageCodec, public IParameterJpg
{
public:
    static constexpr char kName[] = "Jpg";

    CJpg_Impl() = default;
    CJpg_Impl(const CJpg_Impl&) = delete;
    CJpg_Impl& operator=(const CJpg_Impl&) = delete;

    const char* GetName() const override { return kName; }
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override { delete this; }
    void SetQuality(int32_t quality) override { m_iQuality = quality; }

private:
    ~CJpg_Impl() override = default;
    // Compresses an image whose layout and channel type the library takes as they are.
    void _RealEncode(IMemory& output, const IImage& input);

    int32_t m_iQuality = 200;
};

} // namespace Vt::Codec
