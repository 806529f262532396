#pragma once

#include <vector>

namespace Vt::Core {

// The core library's integer array: invalid until New gives it its elements.
class CVtArrayInt
{
public:
    CVtArrayInt() = default;

    bool New(int count)
    {
        m_bValid = count >= 0;
        m_vValues.assign(count >= 0 ? size_t(count) : 0, 0);
        return m_bValid;
    }
    int Length() const { return static_cast<int>(m_vValues.size()); }
    bool IsValid() const { return m_bValid; }
    int& operator[](int index) { return m_vValues.at(size_t(index)); }
    int operator[](int index) const { return m_vValues.at(size_t(index)); }

private:
    std::vector<int> m_vValues;
    bool m_bValid = false;
};

} // namespace Vt::Core
