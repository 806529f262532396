/*
 * Declares the abstract image interface: an image is created from another image, from raw pixels
 * or as a sized buffer of given types, then queried for size, types, byte counts, format and pixel
 * buffer, and emptied by Delete.
 */
#pragma once

#include "Vt/CVtImageFormat.h"

namespace Vt::Interop::Runtime28 {

// An image: one tightly packed pixel buffer (rows without gaps) and its format.
class IImage
{
public:
    virtual bool Create(const IImage* source) = 0;
    virtual bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data,
                        const void* pixels) = 0;
    virtual bool Create(int width, int height, EPixelType::ID pixel, EDataType::ID data) = 0;
    virtual bool Delete() = 0;
    virtual bool IsValid() const = 0;
    virtual int GetBytesPerPixel() const = 0;
    virtual unsigned GetPixelCount() const = 0;
    virtual unsigned GetByteCount() const = 0;
    virtual void GetSize(int* width, int* height) const = 0;
    virtual void GetType(EPixelType::ID* pixel, EDataType::ID* data) const = 0;
    virtual const void* GetDataPtr() const = 0;
    virtual void* GetDataPtr() = 0;
    // Virtual, so deleting through an IImage pointer runs the implementing class's destructor.
    virtual ~IImage() = default;
    virtual const CVtImageFormat* GetFormat() const = 0;
};

} // namespace Vt::Interop::Runtime28
