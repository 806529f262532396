/*
 * Wraps a std::string as the framework's text type and treats a null char pointer as empty text in
 * construction, concatenation and comparison.
 */
#pragma once

#include <cstring>
#include <string>

namespace Vt::Core {

// The core library's 8-bit string, as the framework and its plug-ins pass it.
class CVtString
{
public:
    CVtString() = default;
    CVtString(const char* text) : m_sText(text ? text : "") {}
    CVtString(std::string text) : m_sText(std::move(text)) {}

    size_t Size() const { return m_sText.size(); }
    const char* ToCString() const { return m_sText.c_str(); }
    operator const char*() const { return m_sText.c_str(); }
    const std::string& Str() const { return m_sText; }

    CVtString SubStr(size_t position, size_t count = std::string::npos) const
    {
        // A start past the end gives an empty string instead of the out_of_range that
        // std::string::substr would throw.
        return position <= m_sText.size() ? CVtString(m_sText.substr(position, count))
                                          : CVtString();
    }
    // Replaces every occurrence of what; answers the number replaced.
    int Replace(const char* what, const char* with)
    {
        const size_t length = std::strlen(what);
        if (length == 0)
            return 0;
        int replaced = 0;
        // The search resumes past the inserted text, so text inside with is never rescanned.
        // Example: "a.b.c" with "." to "::" replaces at 1, resumes at 3, replaces at 4, resumes at
        // 6, answers 2 and leaves "a::b::c".
        for (size_t at = m_sText.find(what); at != std::string::npos;
             at = m_sText.find(what, at + std::strlen(with)), ++replaced)
            m_sText.replace(at, length, with);
        return replaced;
    }
    // Null searches for empty text, which find locates at 0 in any string, so the answer is true.
    bool Contains(const char* text) const { return m_sText.find(text ? text : "") != std::string::npos; }

    CVtString& operator+=(const CVtString& other)
    {
        m_sText += other.m_sText;
        return *this;
    }
    friend CVtString operator+(const CVtString& a, const CVtString& b)
    {
        return CVtString(a.m_sText + b.m_sText);
    }
    friend CVtString operator+(const CVtString& a, const char* b)
    {
        return CVtString(a.m_sText + (b ? b : ""));
    }
    friend CVtString operator+(const char* a, const CVtString& b)
    {
        return CVtString((a ? a : "") + b.m_sText);
    }
    friend bool operator==(const CVtString& a, const char* b) { return a.m_sText == (b ? b : ""); }
    friend bool operator==(const CVtString& a, const CVtString& b) { return a.m_sText == b.m_sText; }

private:
    std::string m_sText;
};

} // namespace Vt::Core
