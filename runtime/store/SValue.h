#pragma once

#include <cstdint>
#include <string>

namespace Vt::Store {

// Value types, numbered as the registry numbers them.
struct EValueType
{
    enum ID : uint32_t { Text = 1, Binary = 3, Int32 = 4, Int64 = 11 };
};

// A typed value: integers as 4 or 8 bytes in host order, text as its characters (no NUL added),
// binary as is.
struct SValue
{
    EValueType::ID type = EValueType::Binary;
    std::string data;

    static SValue Int32(int32_t value);
    static SValue Int64(int64_t value);
    static SValue Text(std::string text);
    static SValue Binary(std::string bytes);

    bool operator==(const SValue&) const = default;
};

} // namespace Vt::Store
