#pragma once

#include "Vt/Codec/IImageCodec.h"
#include "Vt/Codec/IParameterJ2k.h"

namespace Vt::Codec {

// JPEG 2000 through OpenJPEG on memory streams of our own: writes JP2 files of grey or RGB with
// whole 8- or 16-bit samples; reads JP2 files and J2K code streams of one to three components.
class CJ2k_Impl final : public IImageCodec, public IParameterJ2k
{
public:
    static constexpr char kName[] = "J2k";

    CJ2k_Impl() = default;
    CJ2k_Impl(const CJ2k_Impl&) = delete;
    CJ2k_Impl& operator=(const CJ2k_Impl&) = delete;

    const char* GetName() const override { return kName; }
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override { delete this; }
    void SetRate(double rate) override { m_dRate = rate; }

private:
    ~CJ2k_Impl() override = default;

    double m_dRate = 1.0;
};

} // namespace Vt::Codec
