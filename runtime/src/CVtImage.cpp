#include "Vt/CVtImage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Vt/CPopulatingAllocator.h"

namespace Vt {

CVtImage::CVtImage() : m_pData(nullptr) {}

CVtImage::~CVtImage()
{
    std::free(m_pData);
}

bool CVtImage::Create(const IImage* source)
{
    if (source == nullptr || !source->IsValid())
        return false;
    if (source == this)
        return true;
    int width = 0;
    int height = 0;
    EPixelType::ID pixel{};
    EDataType::ID data{};
    source->GetSize(&width, &height);
    source->GetType(&pixel, &data);
    return Create(width, height, pixel, data, source->GetDataPtr());
}

bool CVtImage::Create(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                      const void* pixels)
{
    return _CreateFrom(width, height, pixel, data, pixels);
}

bool CVtImage::_CreateFrom(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                           const void* pixels)
{
    if (pixels == nullptr) {
        Delete();
        return false;
    }
    if (!_IsInBuffer(pixels)) {
        // Through the table, so a subclass's allocation is used.
        if (!this->Create(width, height, pixel, data))
            return false;
        std::memcpy(m_pData, pixels, GetByteCount());
        return true;
    }
    // The pixels lie in this image's own buffer, which creating would free first: detach the
    // old buffer, create, copy, and only then free it.
    void* old = m_pData;
    const size_t available = m_format.GetByteCount() - (static_cast<const unsigned char*>(pixels) -
                                                        static_cast<const unsigned char*>(old));
    m_pData = nullptr;
    m_format = CVtImageFormat();
    bool created = this->Create(width, height, pixel, data);
    if (created && GetByteCount() > available) {
        // The old buffer holds fewer bytes from pixels on than the new format needs.
        Delete();
        created = false;
    }
    if (created)
        std::memcpy(m_pData, pixels, GetByteCount());
    std::free(old);
    return created;
}

void CVtImage::_SwapStorage(CVtImage& other) noexcept
{
    std::swap(m_format, other.m_format);
    std::swap(m_pData, other.m_pData);
}

bool CVtImage::_IsInBuffer(const void* pixels) const
{
    if (m_pData == nullptr || pixels == nullptr)
        return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(m_pData);
    const auto address = reinterpret_cast<std::uintptr_t>(pixels);
    return address >= begin && address - begin < m_format.GetByteCount();
}

bool CVtImage::Create(int width, int height, EPixelType::ID pixel, EDataType::ID data)
{
    const CVtImageFormat format(width, height, pixel, data);
    // The same size and types again keep the buffer: a frame loop allocates nothing per frame.
    if (IsValid() && !(format != m_format))
        return true;
    Delete();
    if (width < 1 || height < 1)
        return false;
    // A byte count of 0 here means an unsupported type or one that does not fit in 32 bits.
    const uint32_t bytes = format.GetByteCount();
    if (bytes == 0)
        return false;
    m_pData = std::malloc(bytes);
    if (m_pData == nullptr)
        return false;
    // Every pixel is written next (decoders, copies, conversions).
    PopulatePages(m_pData, bytes);
    m_format = format;
    return true;
}

bool CVtImage::Delete()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_format = CVtImageFormat();
    return true;
}

bool CVtImage::IsValid() const
{
    return m_pData != nullptr;
}

int CVtImage::GetBytesPerPixel() const
{
    return static_cast<int>(m_format.GetBytesPerPixel());
}

unsigned CVtImage::GetPixelCount() const
{
    return static_cast<unsigned>(m_format.m_iWidth) * static_cast<unsigned>(m_format.m_iHeight);
}

unsigned CVtImage::GetByteCount() const
{
    return m_format.GetByteCount();
}

void CVtImage::GetSize(int* width, int* height) const
{
    *width = m_format.m_iWidth;
    *height = m_format.m_iHeight;
}

void CVtImage::GetType(EPixelType::ID* pixel, EDataType::ID* data) const
{
    *pixel = m_format.m_ePixelType;
    *data = m_format.m_eDataType;
}

const void* CVtImage::GetDataPtr() const
{
    return m_pData;
}

void* CVtImage::GetDataPtr()
{
    return m_pData;
}

const CVtImageFormat* CVtImage::GetFormat() const
{
    return &m_format;
}

bool CVtImage::Set(const void* pixels)
{
    if (!IsValid() || pixels == nullptr)
        return false;
    std::memmove(m_pData, pixels, GetByteCount());
    return true;
}

bool CVtImage::CopyFrom(const IImage& source)
{
    if (!source.IsValid())
        return false;
    if (&source == this)
        return true;
    const CVtImageFormat format = *source.GetFormat();
    return _CreateFrom(format.m_iWidth, format.m_iHeight, format.m_ePixelType, format.m_eDataType,
                       source.GetDataPtr());
}

} // namespace Vt
