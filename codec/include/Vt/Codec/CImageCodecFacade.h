#pragma once

#include <memory>

#include "Vt/Codec/IImageCodec.h"

namespace Vt::Codec {

// Gives a codec implementation back through its own Release.
struct SCodecReleaser
{
    void operator()(IImageCodec* codec) const { codec->Release(); }
};

// What every codec facade shares: it owns one implementation and forwards each operation to it.
// After Release the facade is empty: every operation but destruction then throws
// "Nullptr --> Object not initialized".
class CImageCodecFacade : public IImageCodec
{
public:
    ~CImageCodecFacade() override;
    CImageCodecFacade(const CImageCodecFacade&) = delete;
    CImageCodecFacade& operator=(const CImageCodecFacade&) = delete;

    const char* GetName() const override;
    void Encode(IMemory& output, const IImage& input) override;
    void Decode(IImage& output, const IMemoryAccess& input) override;
    void Release() override;

protected:
    // Takes over implementation; facade is the class name that error reports give.
    CImageCodecFacade(IImageCodec* implementation, const char* facade);

    // The implementation, or the exception for an empty facade naming operation.
    IImageCodec& _Implementation(const char* operation) const;

private:
    std::unique_ptr<IImageCodec, SCodecReleaser> m_pImplementation;
    const char* m_szFacade;
};

// A facade whose implementation also has a parameter interface, held as a second pointer to the
// same object.
template <class TParameter>
class CParameterCodecFacade : public CImageCodecFacade, public TParameter
{
public:
    void Release() override
    {
        m_pParameter = nullptr;
        CImageCodecFacade::Release();
    }

protected:
    // TImpl must be complete where the facade is constructed.
    template <class TImpl>
    CParameterCodecFacade(TImpl* implementation, const char* facade)
        : CImageCodecFacade(implementation, facade), m_pParameter(implementation)
    {
    }

    TParameter& _Parameter(const char* operation) const
    {
        _Implementation(operation);
        return *m_pParameter;
    }

private:
    TParameter* m_pParameter;
};

} // namespace Vt::Codec
