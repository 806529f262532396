#pragma once

#include <cstdint>
#include <string>

#include "Vt/Interop/Runtime30/Export.h"

namespace Vt::Interop::Runtime30 {

// A 16-byte GUID in the layout of the Windows GUID structure, parsed from and printed to its
// braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
class VT_INTEROP_API CGuid
{
public:
    CGuid();
    // Throws std::exception ("Error creating GUID") when neither text form matches.
    CGuid(const char* text);
    CGuid(const CGuid& other) = default;

    CGuid& operator=(const char* text);
    CGuid& operator=(const CGuid& other);

    bool operator==(const CGuid& other) const;
    bool operator!=(const CGuid& other) const;

    // Writes the 38-character text and a NUL; the buffer holds at least 40 characters.
    void ToString(char* buffer) const;
    std::string ToString() const;

private:
    uint32_t m_uiData1;
    uint16_t m_usData2;
    uint16_t m_usData3;
    uint8_t m_aucData4[8];
};

static_assert(sizeof(CGuid) == 16);

} // namespace Vt::Interop::Runtime30
