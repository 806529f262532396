/*
 * Builds typed values: integers are stored as their raw in-memory bytes, so Int32(1) on a
 * little-endian host holds "\x01\0\0\0", while Text and Binary move their string in unchanged.
 */
#include "store/SValue.h"

#include <cstring>
#include <utility>

namespace Vt::Store {

namespace {
template <class T> std::string HostBytes(T value)
{
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
} // namespace

SValue SValue::Int32(int32_t value)
{
    return {EValueType::Int32, HostBytes(value)};
}

SValue SValue::Int64(int64_t value)
{
    return {EValueType::Int64, HostBytes(value)};
}

SValue SValue::Text(std::string text)
{
    return {EValueType::Text, std::move(text)};
}

SValue SValue::Binary(std::string bytes)
{
    return {EValueType::Binary, std::move(bytes)};
}

} // namespace Vt::Store
