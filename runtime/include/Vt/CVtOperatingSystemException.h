#pragma once

#include "Vt/CVtException.h"

namespace Vt {

// A CVtException whose message ends in the system's text and number for the calling thread's
// last error (errno): "<message>: <text> [<code>]".
class VT_VISIBLE CVtOperatingSystemException : public CVtException
{
public:
    CVtOperatingSystemException(CVtOperatingSystemException& other);
    ~CVtOperatingSystemException() override;

    static CVtOperatingSystemException Create(const CVtString& message, const char* file,
                                              const char* function, unsigned line);
    static CVtString _GetErrorString();
    static CGuid GetTypeGUID();

    CIException* Copy() override;

private:
    CVtOperatingSystemException(const CVtString& message, const char* file, const char* function,
                                unsigned line);
};

} // namespace Vt
