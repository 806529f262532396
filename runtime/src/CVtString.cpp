/*
 * Implements a string that owns its text in a heap std::string and appends text and numbers with
 * <<, numbers going through a private ostringstream that is emptied after each use. Replace
 * returns a new string and leaves the original unchanged; the text is also exposed as bytes
 * through Length and GetDataPtr.
 */
#include "Vt/CVtString.h"

#include <exception>
#include <locale>

#include "Vt/CVtException.h"

namespace Vt {

namespace {
constexpr const char* kFile = "vtstring";
} // namespace

CVtString::CVtString(const char* text)
    : m_pText(std::make_unique<std::string>(text != nullptr ? text : "")),
      m_pFormatter(std::make_unique<std::ostringstream>())
{
    // Numbers are formatted the same whatever global locale the program sets.
    m_pFormatter->imbue(std::locale::classic());
}

// Only the text is copied; the copy gets its own formatter.
CVtString::CVtString(const CVtString& other) : CVtString(other.ToCString()) {}

CVtString::~CVtString() = default;

CVtString& CVtString::operator=(const char* text)
{
    if (text == nullptr)
        m_pText->clear();
    else if (text != m_pText->c_str())
        *m_pText = text;
    return *this;
}

CVtString& CVtString::operator=(const CVtString& other)
{
    if (&other != this)
        *this = other.ToCString();
    return *this;
}

CVtString& CVtString::operator<<(const char* text)
{
    if (text != nullptr)
        m_pText->append(text);
    return *this;
}

CVtString& CVtString::operator<<(const CVtString& other)
{
    return *this << other.ToCString();
}

template <class T> CVtString& CVtString::_AppendNumber(T value)
{
    *m_pFormatter << value;
    m_pText->append(m_pFormatter->str());
    // Emptied so the next number does not repeat the digits of this one.
    m_pFormatter->str(std::string());
    return *this;
}

CVtString& CVtString::operator<<(unsigned int value)
{
    return _AppendNumber(value);
}

CVtString& CVtString::operator<<(unsigned long value)
{
    return _AppendNumber(value);
}

CVtString& CVtString::operator<<(double value)
{
    return _AppendNumber(value);
}

const char* CVtString::ToCString() const
{
    return m_pText->c_str();
}

CVtString CVtString::Replace(const char* from, const char* to) const
{
    // An empty pattern would match at every position, so it and null arguments return an unchanged
    // copy.
    if (from == nullptr || to == nullptr || *from == '\0')
        return *this;
    try {
        std::string work(*m_pText);
        const std::string pattern(from);
        const std::string replacement(to);
        // The search resumes after the inserted text, so replacing "a" by "aa" in "aa" gives
        // "aaaa" instead of looping forever.
        for (size_t pos = work.find(pattern); pos != std::string::npos;
             pos = work.find(pattern, pos + replacement.size()))
            work.replace(pos, pattern.size(), replacement);
        return CVtString(work.c_str());
    } catch (const std::exception& e) {
        // Standard exceptions such as a failed allocation become a CVtException carrying their
        // what() text.
        throw CVtException::Create(e.what(), kFile, "Vt::CVtString::Replace", __LINE__);
    }
}

size_t CVtString::GetElementSize() const
{
    return 1;
}

size_t CVtString::Length() const
{
    return m_pText->size();
}

const void* CVtString::GetDataPtr() const
{
    return m_pText->c_str();
}

bool CVtString::IsValid() const
{
    return m_pText != nullptr;
}

CVtString operator+(const CVtString& a, const char* b)
{
    CVtString result(a);
    result << b;
    return result;
}

CVtString operator+(const CVtString& a, const CVtString& b)
{
    CVtString result(a);
    result << b;
    return result;
}

} // namespace Vt
