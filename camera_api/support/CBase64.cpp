/*
 * Forwards GetName, Encode and Decode to a separate implementation object. Release hands that
 * object back and nulls the pointer, so a second Release does nothing and any later call throws
 * from _Impl. The destructor calls Release.
 */
#include "CBase64.h"

#include "CBase64_Impl.h"
#include "Vt/CVtException.h"

namespace Vt::Codec {

// A naked new: the implementation is given back through its own Release.
CBase64::CBase64() : m_pImpl(new CBase64_Impl) {}

CBase64::~CBase64()
{
    Release();
}

const char* CBase64::GetName() const
{
    return _Impl().GetName();
}

void CBase64::Encode(IMemory* output, const IMemoryAccess* input)
{
    _Impl().Encode(output, input);
}

void CBase64::Decode(IMemory* output, const IMemoryAccess* input)
{
    _Impl().Decode(output, input);
}

void CBase64::Release()
{
    if (m_pImpl != nullptr)
        m_pImpl->Release();
    m_pImpl = nullptr;
}

IDataCodec& CBase64::_Impl() const
{
    if (m_pImpl == nullptr)
        VT_THROW("base64", "Vt::Codec::CBase64::_Impl", "Nullptr --> Object not initialized");
    return *m_pImpl;
}

} // namespace Vt::Codec
