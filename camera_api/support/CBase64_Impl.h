#pragma once

#include "IDataCodec.h"

namespace Vt::Codec {

// The Base64 coding behind CBase64. Created with new; destroyed by Release.
class CBase64_Impl final : public IDataCodec
{
public:
    CBase64_Impl() = default;
    CBase64_Impl(const CBase64_Impl&) = delete;
    CBase64_Impl& operator=(const CBase64_Impl&) = delete;

    const char* GetName() const override;
    void Encode(IMemory* output, const IMemoryAccess* input) override;
    void Decode(IMemory* output, const IMemoryAccess* input) override;
    void Release() override;

private:
    ~CBase64_Impl() override = default;
};

} // namespace Vt::Codec
