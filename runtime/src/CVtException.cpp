/*
 * Implements the runtime's exception base and three subtypes that differ only in type name and
 * type id. The base constructor builds the full text once, from type name, message, function and
 * file with line, and appends the full text of an inner exception when one is given, so wrapping
 * exceptions yields one text holding the whole chain. Subtypes construct the base and then replace
 * type name and id through _SetType. The errno and operating-system variants add the system's
 * description of an error code to the message in their Create factories.
 */
#include "Vt/CVtException.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Vt/CVtErrnoException.h"
#include "Vt/CVtOperatingSystemException.h"
#include "Vt/CVtOutOfMemoryException.h"

namespace Vt {

// CVtException ------------------------------------------------------------------------------

CVtException::CVtException(const CVtString& message, const char* file, const char* function,
                           unsigned line, CIException* inner)
    : m_uiLine(line)
{
    m_typeName = "Vt.Exception";
    m_typeId = GetTypeGUID();
    m_message = message;
    m_file = file;
    m_function = function;
    m_fullText << m_typeName << ": " << m_message << "\n - " << m_function << "\n - " << m_file
               << " [" << m_uiLine << "]";
    if (inner != nullptr) {
        SetInnerException(*inner);
        // Example: a second Open on a CFileStream gives "Vt.Exception: Error opening file", then "
        // - Vt::FileIO::CFileStream::Open" and " - vt.fileio.filestream [n]" on their own lines, a
        // blank line, and the inner "File already opened" text.
        m_fullText << "\n\n" << GetInnerException()->GetFullText();
    }
}

// Copies every field, the already built full text included; it takes a non-const reference, and
// Copy and the subtype copy constructors go through it.
CVtException::CVtException(CVtException& other)
    : CIException(other), m_typeId(other.m_typeId), m_typeName(other.m_typeName),
      m_message(other.m_message), m_file(other.m_file), m_function(other.m_function),
      m_uiLine(other.m_uiLine), m_fullText(other.m_fullText)
{
}

CVtException::~CVtException() = default;

CVtException CVtException::Create(const CVtString& message, const char* file,
                                  const char* function, unsigned line)
{
    return CVtException(message, file, function, line, nullptr);
}

CVtException CVtException::Create(const CVtString& message, const char* file,
                                  const char* function, unsigned line, CIException* inner)
{
    return CVtException(message, file, function, line, inner);
}

CGuid CVtException::GetTypeGUID()
{
    // Built on the first call and returned by value; this id is what IsOfType compares against.
    static const CGuid kType("{491260D2-0D75-4CCD-A2C5-46428B450B66}");
    return kType;
}

const char* CVtException::GetFullText() const
{
    return m_fullText.ToCString();
}

const char* CVtException::GetMessage() const
{
    return m_message.ToCString();
}

const char* CVtException::GetFunction() const
{
    return m_function.ToCString();
}

const char* CVtException::GetFile() const
{
    return m_file.ToCString();
}

uint32_t CVtException::GetLine() const
{
    return m_uiLine;
}

const char* CVtException::GetTypeName() const
{
    return m_typeName.ToCString();
}

const CGuid* CVtException::GetTypeId() const
{
    return &m_typeId;
}

bool CVtException::IsOfType(const CGuid& type) const
{
    // Walks this exception and then each inner one, so a base CVtException that wraps a
    // CVtErrnoException still answers true for the errno type id.
    for (const CIException* e = this; e != nullptr; e = e->GetInnerException())
        if (*e->GetTypeId() == type)
            return true;
    return false;
}

CIException* CVtException::Copy()
{
    return new CVtException(*this); // owned by the caller, as the interface demands
}

// Called by each subtype's constructor after the base constructor has run, to give the object its
// own name and id.
void CVtException::_SetType(const char* typeName, const CGuid& typeId)
{
    m_typeName = typeName;
    m_typeId = typeId;
}

// CVtErrnoException -------------------------------------------------------------------------

CVtErrnoException::CVtErrnoException(const CVtString& message, const char* file,
                                     const char* function, unsigned line)
    : CVtException(message, file, function, line, nullptr)
{
    _SetType("Vt.ErrnoException", GetTypeGUID());
}

CVtErrnoException::CVtErrnoException(CVtErrnoException& other) : CVtException(other) {}

CVtErrnoException::~CVtErrnoException() = default;

CVtErrnoException CVtErrnoException::Create(const CVtString& message, const char* file,
                                            const char* function, unsigned line, int errnoValue)
{
    // The system text follows a colon, e.g. "Error opening file stream: No such file or directory"
    // for ENOENT.
    return CVtErrnoException(message + ": " + _GetErrorString(errnoValue), file, function, line);
}

CVtString CVtErrnoException::_GetErrorString(int errnoValue)
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    return CVtString(strerror_r(errnoValue, buffer, sizeof buffer));
}

CGuid CVtErrnoException::GetTypeGUID()
{
    static const CGuid kType("{2EB75515-D753-4C4E-B8F1-8442A2638600}");
    return kType;
}

CIException* CVtErrnoException::Copy()
{
    return new CVtErrnoException(*this); // owned by the caller
}

// CVtOperatingSystemException ---------------------------------------------------------------

CVtOperatingSystemException::CVtOperatingSystemException(const CVtString& message,
                                                         const char* file, const char* function,
                                                         unsigned line)
    : CVtException(message, file, function, line, nullptr)
{
    _SetType("Vt.OperatingSystemException", GetTypeGUID());
}

CVtOperatingSystemException::CVtOperatingSystemException(CVtOperatingSystemException& other)
    : CVtException(other)
{
}

CVtOperatingSystemException::~CVtOperatingSystemException() = default;

CVtOperatingSystemException CVtOperatingSystemException::Create(const CVtString& message,
                                                                const char* file,
                                                                const char* function,
                                                                unsigned line)
{
    return CVtOperatingSystemException(message + ": " + _GetErrorString(), file, function, line);
}

// The thread's last error is errno; a code the system has no description for gives no text.
CVtString CVtOperatingSystemException::_GetErrorString()
{
    // errno is read before anything else, since building strings can call functions that change
    // it.
    const int code = errno;
    // strerrordesc_np returns null for an unknown code, which the CVtString constructor turns into
    // an empty text.
    const char* description = strerrordesc_np(code);
    CVtString text(description);
    try {
        // Line breaks are removed so the description stays on one line of the full text; if
        // Replace throws, the bare description is returned without the code.
        CVtString result = text.Replace("\n", "");
        // For code 2 this gives "No such file or directory [2]".
        result << " [" << static_cast<unsigned>(code) << "]";
        return result;
    } catch (CVtException&) {
        return text;
    }
}

CGuid CVtOperatingSystemException::GetTypeGUID()
{
    static const CGuid kType("{75E1B479-D654-4295-9632-9AF2B8227646}");
    return kType;
}

CIException* CVtOperatingSystemException::Copy()
{
    return new CVtOperatingSystemException(*this); // owned by the caller
}

// CVtOutOfMemoryException -------------------------------------------------------------------

CVtOutOfMemoryException::CVtOutOfMemoryException(const CVtString& message, const char* file,
                                                 const char* function, unsigned line)
    : CVtException(message, file, function, line, nullptr)
{
    _SetType("Vt.OutOfMemoryException", GetTypeGUID());
}

CVtOutOfMemoryException::CVtOutOfMemoryException(CVtOutOfMemoryException& other)
    : CVtException(other)
{
}

CVtOutOfMemoryException::~CVtOutOfMemoryException() = default;

CGuid CVtOutOfMemoryException::GetTypeGUID()
{
    static const CGuid kType("{5ED51757-2D30-4B8D-BE92-731EC81023EE}");
    return kType;
}

CIException* CVtOutOfMemoryException::Copy()
{
    return new CVtOutOfMemoryException(*this); // owned by the caller
}

} // namespace Vt
