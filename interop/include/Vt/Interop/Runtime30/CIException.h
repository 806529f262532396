#pragma once

#include <cstdint>

#include "Vt/Interop/Runtime30/CGuid.h"
#include "Vt/Interop/Runtime30/Export.h"

namespace Vt::Interop::Runtime30 {

// Base of every exception of the system. Owns an optional inner exception, which may own one of
// its own; destroying the head destroys the chain. Copying moves the chain to the copy.
class VT_INTEROP_API CIException
{
public:
    CIException();
    // Takes over other's inner exception; other keeps none.
    CIException(CIException& other);
    virtual ~CIException();

    // Leaves both inner chains where they are, so every inner exception keeps one owner.
    CIException& operator=(const CIException& other);

    virtual const char* GetFullText() const = 0;
    virtual const char* GetMessage() const = 0;
    virtual const char* GetFunction() const = 0;
    virtual const char* GetFile() const = 0;
    virtual uint32_t GetLine() const = 0;
    virtual const char* GetTypeName() const = 0;
    virtual const CGuid* GetTypeId() const = 0;
    virtual bool IsOfType(const CGuid& type) const = 0;
    // A new heap object of the most-derived class that takes over this one's inner chain.
    virtual CIException* Copy() = 0;

    // The inner exception, still owned by this one; null when there is none.
    CIException* GetInnerException() const;

    // Replaces *target (when target is not null) with a copy of this exception.
    void CopyToHeap(CIException** target);

protected:
    // Stores inner.Copy(), which takes over inner's chain, in place of the current inner one.
    void SetInnerException(CIException& inner);
    // Hands the inner exception to the caller and forgets it.
    CIException* YieldInnerException();

private:
    CIException* m_pInnerException;
};

} // namespace Vt::Interop::Runtime30
