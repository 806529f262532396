#pragma once

#include "Vt/CVtArrayFacade.h"

namespace Vt {

struct SArrayDoubleNames
{
    static constexpr const char* kClass = "CVtArrayDouble";
    static constexpr const char* kFile = "vtarraydouble";
};

extern template class Detail::CVtArrayFacade<double, SArrayDoubleNames>;

// A one-dimensional block of 64-bit floating-point values (element size 8). Not copyable.
class CVtArrayDouble final : public Detail::CVtArrayFacade<double, SArrayDoubleNames>
{
public:
    CVtArrayDouble() = default;
    ~CVtArrayDouble() override = default;
    CVtArrayDouble(const CVtArrayDouble&) = delete;
    CVtArrayDouble& operator=(const CVtArrayDouble&) = delete;
    // The source is left without implementation.
    CVtArrayDouble(CVtArrayDouble&&) noexcept = default;
    CVtArrayDouble& operator=(CVtArrayDouble&&) noexcept = default;
};

} // namespace Vt
