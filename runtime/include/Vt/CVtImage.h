#pragma once

#include "Vt/Interop/Runtime28/IImage.h"

namespace Vt {

using Interop::Runtime28::IImage;

// An image that owns its pixel buffer (malloc). Empty: no buffer and a zero format. Valid: a
// buffer of exactly GetByteCount() bytes. Operations report failure with false and never throw.
class CVtImage : public IImage
{
public:
    CVtImage();
    ~CVtImage() override;
    CVtImage(const CVtImage&) = delete;
    CVtImage& operator=(const CVtImage&) = delete;

    bool Create(const IImage* source) override;
    bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                const void* pixels) override;
    bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data) override;
    bool Delete() override;
    bool IsValid() const override;
    int GetBytesPerPixel() const override;
    unsigned GetPixelCount() const override;
    unsigned GetByteCount() const override;
    void GetSize(int* width, int* height) const override;
    void GetType(EPixelType::ID* pixel, EDataType::ID* data) const override;
    const void* GetDataPtr() const override;
    void* GetDataPtr() override;
    const CVtImageFormat* GetFormat() const override;

    // Copies GetByteCount() bytes into a valid image; false for an empty image.
    bool Set(const void* pixels);
    // Recreates this image as a copy of a valid source.
    bool CopyFrom(const IImage& source);

    // Converts source into destination with the given pixel and data type; with create set the
    // destination is first created with the source's size and those types.
    static bool ConvertType(IImage* destination, IImage* source, EPixelType::ID pixel,
                            EDataType::ID data, bool create);

protected:
    // Exchanges pixel buffers and formats with other, for subclasses whose images all allocate
    // through this class.
    void _SwapStorage(CVtImage& other) noexcept;

private:
    // Creates through the four-argument Create and copies the pixels, which may lie in this
    // image's own buffer.
    bool _CreateFrom(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                     const void* pixels);
    // True when pixels points into this image's buffer.
    bool _IsInBuffer(const void* pixels) const;

    CVtImageFormat m_format;
    void* m_pData;
};

} // namespace Vt
