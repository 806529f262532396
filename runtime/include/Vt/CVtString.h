#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "Vt/Interop/Runtime30/IMemoryAccess.h"

namespace Vt {

// The runtime's 8-bit string; a read-only byte block of its characters (without the NUL).
class CVtString : public Interop::Runtime30::IMemoryAccess
{
public:
    CVtString(const char* text = nullptr);
    CVtString(const CVtString& other);
    ~CVtString() override;

    // A null text gives the empty string.
    CVtString& operator=(const char* text);
    CVtString& operator=(const CVtString& other);

    CVtString& operator<<(const char* text);
    CVtString& operator<<(const CVtString& other);
    CVtString& operator<<(unsigned int value);
    CVtString& operator<<(unsigned long value);
    // General notation with six significant digits, as "%g".
    CVtString& operator<<(double value);

    const char* ToCString() const;

    // A copy with every occurrence of from replaced by to, left to right, without rescanning
    // inserted text. A null or empty pattern gives an unchanged copy.
    CVtString Replace(const char* from, const char* to) const;

    size_t GetElementSize() const override;
    size_t Length() const override;
    const void* GetDataPtr() const override;
    bool IsValid() const override;

private:
    template <class T> CVtString& _AppendNumber(T value);

    std::unique_ptr<std::string> m_pText;
    std::unique_ptr<std::ostringstream> m_pFormatter;
};

CVtString operator+(const CVtString& a, const char* b);
CVtString operator+(const CVtString& a, const CVtString& b);

} // namespace Vt
