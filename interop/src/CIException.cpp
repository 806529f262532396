#include "Vt/Interop/Runtime30/CIException.h"

namespace Vt::Interop::Runtime30 {

CIException::CIException() : m_pInnerException(nullptr) {}

CIException::CIException(CIException& other) : m_pInnerException(other.m_pInnerException)
{
    other.m_pInnerException = nullptr;
}

CIException::~CIException()
{
    delete m_pInnerException;
}

CIException& CIException::operator=(const CIException&)
{
    return *this;
}

CIException* CIException::GetInnerException() const
{
    return m_pInnerException;
}

// Copy before delete: a failing Copy leaves the old inner exception in place, and an inner
// exception passed to itself is copied before it goes away.
void CIException::SetInnerException(CIException& inner)
{
    CIException* copy = inner.Copy();
    delete m_pInnerException;
    m_pInnerException = copy;
}

CIException* CIException::YieldInnerException()
{
    CIException* inner = m_pInnerException;
    m_pInnerException = nullptr;
    return inner;
}

void CIException::CopyToHeap(CIException** target)
{
    if (target == nullptr)
        return;
    CIException* copy = Copy();
    delete *target;
    *target = copy;
}

} // namespace Vt::Interop::Runtime30
