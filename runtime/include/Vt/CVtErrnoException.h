#pragma once

#include "Vt/CVtException.h"

namespace Vt {

// A CVtException whose message ends in the C library's text for an errno value.
class VT_VISIBLE CVtErrnoException : public CVtException
{
public:
    CVtErrnoException(CVtErrnoException& other);
    ~CVtErrnoException() override;

    static CVtErrnoException Create(const CVtString& message, const char* file,
                                    const char* function, unsigned line, int errnoValue);
    static CVtString _GetErrorString(int errnoValue);
    static CGuid GetTypeGUID();

    CIException* Copy() override;

private:
    CVtErrnoException(const CVtString& message, const char* file, const char* function,
                      unsigned line);
};

} // namespace Vt
