/*
 * Declares the exception that CVtMatrix::Resize throws when storage allocation fails, with a
 * message of "Error resizing matrix:" followed by the failure's text.
 */
#pragma once

#include "Vt/CVtException.h"

namespace Vt {

// A CVtException for a failed allocation.
class VT_VISIBLE CVtOutOfMemoryException : public CVtException
{
public:
    // Public and with no inner exception, unlike the errno and operating-system exceptions, which
    // are built through Create.
    CVtOutOfMemoryException(const CVtString& message, const char* file, const char* function,
                            unsigned line);
    CVtOutOfMemoryException(CVtOutOfMemoryException& other);
    ~CVtOutOfMemoryException() override;

    static CGuid GetTypeGUID();

    CIException* Copy() override;
};

} // namespace Vt
