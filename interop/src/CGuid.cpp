/*
 * Parses a GUID from its braced hexadecimal text with sscanf and prints it back with snprintf in
 * the compact upper-case form. The compact format is tried first and the blank-tolerant one
 * second. Every constructor ends in the text assignment, so construction and assignment share one
 * parser and one failure path.
 */
#include "Vt/Interop/Runtime30/CGuid.h"

#include <cstdio>
#include <stdexcept>

namespace Vt::Interop::Runtime30 {

namespace {

constexpr const char* kZeroText = "{00000000-0000-0000-0000-000000000000}";
constexpr const char* kFormat = "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}";
// A blank matches any run of white space, so blanks around the hyphens are accepted.
constexpr const char* kSpacedFormat = "{%08X - %04X - %04X - %02X%02X - %02X%02X%02X%02X%02X%02X}";
constexpr int kNumbers = 11;

// Scans into full-width temporaries: %X stores an unsigned int whatever the field width.
int Scan(const char* text, const char* format, unsigned (&n)[kNumbers])
{
    // Returns how many numbers were converted; literals after the last conversion, such as the
    // closing brace, do not change the count, so a text without the brace still gives 11.
    return std::sscanf(text, format, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7],
                       &n[8], &n[9], &n[10]);
}

} // namespace

CGuid::CGuid() : m_uiData1(0), m_usData2(0), m_usData3(0), m_aucData4{}
{
    *this = kZeroText;
}

CGuid::CGuid(const char* text) : CGuid()
{
    *this = text;
}

CGuid& CGuid::operator=(const char* text)
{
    unsigned n[kNumbers] = {};
    // Both scans write only the temporaries, so a refused text throws before any member changes.
    if (text == nullptr ||
        (Scan(text, kFormat, n) != kNumbers && Scan(text, kSpacedFormat, n) != kNumbers))
        throw std::runtime_error("Error creating GUID");
    m_uiData1 = n[0];
    m_usData2 = static_cast<uint16_t>(n[1]);
    m_usData3 = static_cast<uint16_t>(n[2]);
    for (int i = 0; i < 8; ++i)
        m_aucData4[i] = static_cast<uint8_t>(n[3 + i]);
    return *this;
}

CGuid& CGuid::operator=(const CGuid& other) = default;

bool CGuid::operator==(const CGuid& other) const
{
    if (m_uiData1 != other.m_uiData1 || m_usData2 != other.m_usData2 ||
        m_usData3 != other.m_usData3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (m_aucData4[i] != other.m_aucData4[i])
            return false;
    return true;
}

bool CGuid::operator!=(const CGuid& other) const
{
    return !(*this == other);
}

void CGuid::ToString(char* buffer) const
{
    // The 38 characters and the NUL fit in 40; each narrow field is widened to unsigned to match
    // its %X conversion.
    std::snprintf(buffer, 40, kFormat, m_uiData1, unsigned{m_usData2}, unsigned{m_usData3},
                  unsigned{m_aucData4[0]}, unsigned{m_aucData4[1]}, unsigned{m_aucData4[2]},
                  unsigned{m_aucData4[3]}, unsigned{m_aucData4[4]}, unsigned{m_aucData4[5]},
                  unsigned{m_aucData4[6]}, unsigned{m_aucData4[7]});
}

std::string CGuid::ToString() const
{
    char buffer[40];
    ToString(buffer);
    return buffer;
}

} // namespace Vt::Interop::Runtime30
