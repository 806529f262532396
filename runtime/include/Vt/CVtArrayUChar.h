#pragma once

#include "Vt/CVtArrayFacade.h"

namespace Vt {

struct SArrayUCharNames
{
    static constexpr const char* kClass = "CVtArrayUChar";
    static constexpr const char* kFile = "vtarrayuchar";
};

extern template class Detail::CVtArrayFacade<unsigned char, SArrayUCharNames>;

// A one-dimensional block of bytes (element size 1). It can be copy-constructed (a deep copy)
// but not copy-assigned.
class CVtArrayUChar final : public Detail::CVtArrayFacade<unsigned char, SArrayUCharNames>
{
public:
    CVtArrayUChar() = default;
    ~CVtArrayUChar() override = default;
    // A new implementation holding a copy of other's elements; an other without implementation
    // throws "Nullptr --> Object not initialized".
    CVtArrayUChar(const CVtArrayUChar& other) : CVtArrayFacade(other, "CVtArrayUChar") {}
    CVtArrayUChar& operator=(const CVtArrayUChar&) = delete;
    // The source is left without implementation.
    CVtArrayUChar(CVtArrayUChar&&) noexcept = default;
    CVtArrayUChar& operator=(CVtArrayUChar&&) noexcept = default;
};

} // namespace Vt
