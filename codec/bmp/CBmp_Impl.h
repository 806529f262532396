#pragma once

#include "Vt/Codec/IImageCodec.h"

namespace Vt::Codec {

// Windows bitmap streams of our own code: writes uncompressed 24-bit colour and 8-bit grey with a
// 40-byte information header; reads the uncompressed 8-, 24- and 32-bit variants.
class CBmp_Impl final : public IImageCodec
{
public:
    static constexpr char kName[] = "Bmp";

    CBmp_Impl() = default;
    CBmp_Impl(const CBmp_Impl&) = delete;
    CBmp_Impl& operator=(const CBmp_Impl&) = delete;

    const char* GetName() const override { return kName; }
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override { delete this; }

private:
    ~CBmp_Impl() override = default;
};

} // namespace Vt::Codec
