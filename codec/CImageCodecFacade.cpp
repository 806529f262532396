/*
 * Forwards each codec call to the implementation object it holds, after checking that one is
 * there. A missing implementation makes the call throw, with the facade's name and the operation
 * in the function text.
 */
#include "Vt/Codec/CImageCodecFacade.h"

#include <string>

#include "Vt/CVtException.h"

namespace Vt::Codec {

namespace {
constexpr const char* kFile = "vt.codec.facade";
}

CImageCodecFacade::CImageCodecFacade(IImageCodec* implementation, const char* facade)
    : m_pImplementation(implementation), m_szFacade(facade)
{
}

CImageCodecFacade::~CImageCodecFacade() = default;

IImageCodec& CImageCodecFacade::_Implementation(const char* operation) const
{
    if (m_pImplementation == nullptr) {
        // For a facade named CBmp and the operation Encode this gives Vt::Codec::CBmp::Encode.
        const std::string function = std::string("Vt::Codec::") + m_szFacade + "::" + operation;
        VT_THROW(kFile, function.c_str(), "Nullptr --> Object not initialized");
    }
    return *m_pImplementation;
}

const char* CImageCodecFacade::GetName() const
{
    return _Implementation("GetName").GetName();
}

void CImageCodecFacade::Encode(IMemory& output, const IImage& input)
{
    _Implementation("Encode").Encode(output, input);
}

void CImageCodecFacade::Decode(IImage& output, const IMemoryAccess& input)
{
    _Implementation("Decode").Decode(output, input);
}

void CImageCodecFacade::Release()
{
    // After the reset the pointer is null, so every later forwarding call throws in
    // _Implementation.
    m_pImplementation.reset();
}

} // namespace Vt::Codec
