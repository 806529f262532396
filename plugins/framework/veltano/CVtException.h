#pragma once

#include <string>

namespace Veltano {

// The older runtime's exception: a code and a message. Base of the incident record.
class CVtException
{
public:
    CVtException() = default;
    CVtException(const CVtException&) = default;
    CVtException& operator=(const CVtException&) = default;
    virtual ~CVtException() = default;

    virtual std::string ToString() const { return m_sMessage; }

    int Code() const { return m_iCode; }
    const std::string& Message() const { return m_sMessage; }

protected:
    int m_iCode = 0;
    std::string m_sMessage;
};

} // namespace Veltano
