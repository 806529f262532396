#pragma once

#include "Vt/Codec/IImageCodec.h"
#include "Vt/Codec/IParameterTiff.h"

namespace Vt::Codec {

// Uncompressed TIFF files of every channel type through libtiff's C++ stream interface, written
// and read scanline by scanline. With normalisation on, floating-point luminance is stored in
// 0..1 and the image description records the offset and scale that undo it.
class CTiff_Impl final : public IImageCodec, public IParameterTiff
{
public:
    static constexpr char kName[] = "Tiff";

    CTiff_Impl() = default;
    CTiff_Impl(const CTiff_Impl&) = delete;
    CTiff_Impl& operator=(const CTiff_Impl&) = delete;

    const char* GetName() const override { return kName; }
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override { delete this; }
    void SetNormalize(bool normalize) override { m_bNormalize = normalize; }

private:
    ~CTiff_Impl() override = default;

    bool m_bNormalize = false;
};

} // namespace Vt::Codec
