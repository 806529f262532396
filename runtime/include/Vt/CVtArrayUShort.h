#pragma once

#include "Vt/CVtArrayFacade.h"

namespace Vt {

struct SArrayUShortNames
{
    static constexpr const char* kClass = "CVtArrayUShort";
    static constexpr const char* kFile = "vtarrayushort";
};

extern template class Detail::CVtArrayFacade<unsigned short, SArrayUShortNames>;

// A one-dimensional block of unsigned 16-bit values (element size 2). Not copyable.
class CVtArrayUShort final : public Detail::CVtArrayFacade<unsigned short, SArrayUShortNames>
{
public:
    CVtArrayUShort() = default;
    ~CVtArrayUShort() override = default;
    CVtArrayUShort(const CVtArrayUShort&) = delete;
    CVtArrayUShort& operator=(const CVtArrayUShort&) = delete;
    // The source is left without implementation.
    CVtArrayUShort(CVtArrayUShort&&) noexcept = default;
    CVtArrayUShort& operator=(CVtArrayUShort&&) noexcept = default;
};

} // namespace Vt
