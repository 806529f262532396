#pragma once

#include <cstdint>

#include "Vt/CVtString.h"
#include "Vt/Interop/Runtime30/CGuid.h"
#include "Vt/Interop/Runtime30/CIException.h"
#include "Vt/Visibility.h"

namespace Vt {

using Interop::Runtime30::CGuid;
using Interop::Runtime30::CIException;

// The runtime's exception: message, throw site, type name and GUID, an optional owned chain of
// inner exceptions, and a full report text composed once at construction:
//   Vt.Exception: <message>
//    - <function>
//    - <file> [<line>]
// followed, for an inner exception, by an empty line and the inner exception's full text.
class VT_VISIBLE CVtException : public CIException
{
public:
    CVtException(const CVtString& message, const char* file, const char* function, unsigned line,
                 CIException* inner);
    // Takes over other's inner chain and copies everything else.
    CVtException(CVtException& other);
    ~CVtException() override;

    static CVtException Create(const CVtString& message, const char* file, const char* function,
                               unsigned line);
    static CVtException Create(const CVtString& message, const char* file, const char* function,
                               unsigned line, CIException* inner);
    static CGuid GetTypeGUID();

    const char* GetFullText() const override;
    const char* GetMessage() const override;
    const char* GetFunction() const override;
    const char* GetFile() const override;
    uint32_t GetLine() const override;
    const char* GetTypeName() const override;
    const CGuid* GetTypeId() const override;
    bool IsOfType(const CGuid& type) const override;
    CIException* Copy() override;

protected:
    // Subclasses report their own type; the full text keeps "Vt.Exception".
    void _SetType(const char* typeName, const CGuid& typeId);

private:
    CGuid m_typeId;
    CVtString m_typeName;
    CVtString m_message;
    CVtString m_file;
    CVtString m_function;
    uint32_t m_uiLine;
    CVtString m_fullText;
};

// Throws a CVtException for the given source file base name and qualified function name.
#define VT_THROW(file, function, message)                                                          \
    throw ::Vt::CVtException::Create((message), (file), (function), __LINE__)
// The same with the caught exception as inner exception.
#define VT_THROW_INNER(file, function, message, inner)                                             \
    throw ::Vt::CVtException::Create((message), (file), (function), __LINE__, &(inner))

} // namespace Vt
