#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceModel.h"
#include "Vt/PixelConversion.h"

namespace Vt::Model {

// A destination buffer followed by canary bytes; everything starts as the fill byte.
class CGuardedBuffer
{
public:
    static constexpr std::size_t kCanaryBytes = 32;

    explicit CGuardedBuffer(std::size_t bytes, unsigned char fill = 0xA5)
        : m_bytes(bytes), m_fill(fill), m_data(bytes + kCanaryBytes, fill)
    {
    }

    unsigned char* Data() { return m_data.data(); }
    std::vector<unsigned char> Content() const
    {
        return {m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(m_bytes)};
    }
    bool CanaryIntact() const { return Untouched(m_bytes); }
    bool Untouched() const { return Untouched(0); }

private:
    bool Untouched(std::size_t from) const
    {
        for (std::size_t i = from; i < m_data.size(); ++i)
            if (m_data[i] != m_fill)
                return false;
        return true;
    }

    std::size_t m_bytes;
    unsigned char m_fill;
    std::vector<unsigned char> m_data;
};

// The bytes of one pixel of a layout and type.
inline std::size_t PixelBytes(EPixelType::ID pixel, EDataType::ID type)
{
    return FindLayout(pixel)->channels.size() * FindType(type)->bytes;
}

// Converts count pixels through ConvertPixels; fails the test when the pair is refused or the
// destination's canaries change.
inline Bytes ConvertThroughDispatch(EPixelType::ID dstPixel, EDataType::ID dstType,
                                    EPixelType::ID srcPixel, EDataType::ID srcType,
                                    const Bytes& src, std::size_t count)
{
    CGuardedBuffer dst(count * PixelBytes(dstPixel, dstType));
    const CVtImageFormat dstFormat(static_cast<int>(count), 1, dstPixel, dstType);
    const CVtImageFormat srcFormat(static_cast<int>(count), 1, srcPixel, srcType);
    EXPECT_TRUE(ConvertPixels(dst.Data(), src.data(), &dstFormat, &srcFormat));
    EXPECT_TRUE(dst.CanaryIntact());
    return dst.Content();
}

} // namespace Vt::Model
