#pragma once

namespace Vt::Interop::Runtime28 {

// Channel types; the values are OpenGL's.
struct EDataType
{
    enum ID : unsigned {
        Byte = 0x1400,
        UByte = 0x1401,
        Short = 0x1402,
        UShort = 0x1403,
        Int = 0x1404,
        UInt = 0x1405,
        Float = 0x1406,
        Double = 0x140A,
    };
};

} // namespace Vt::Interop::Runtime28
