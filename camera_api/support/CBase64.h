#pragma once

#include "IDataCodec.h"

namespace Vt::Codec {

// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks) on an owned
// implementation. After Release the facade may only be destroyed; its other operations throw.
class CBase64 final : public IDataCodec
{
public:
    CBase64();
    ~CBase64() override;
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;

    const char* GetName() const override;
    void Encode(IMemory* output, const IMemoryAccess* input) override;
    // Decodes up to the first "=" or the first character outside the alphabet; what follows is
    // ignored. A last group of 2 or 3 characters gives 1 or 2 bytes, a single one nothing.
    void Decode(IMemory* output, const IMemoryAccess* input) override;
    // Releases the implementation; the facade itself stays.
    void Release() override;

private:
    IDataCodec& _Impl() const;

    IDataCodec* m_pImpl; // owned; given back through its Release
};

} // namespace Vt::Codec
