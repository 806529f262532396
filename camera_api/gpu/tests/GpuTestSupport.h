/*
 * Shared helpers for the GPU tests. They provide a macro that gates a test on an EGL display,
 * holders for the library's context and for a client context sharing its objects, and conversions
 * between SPlane and camera frames. The functions chain: RandomPlane makes codes, and MakeFrame
 * stores them in a CKelvaneImage. ToPlane and Window turn a delivered image back into a plane.
 * Near compares that plane with a CGpuReference model in code steps of a given bit depth.
 */
#pragma once

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include "CGpuReference.h"
#include "Vt/Testing/SkipOrFail.h"
#include "core/CKelvaneImage.h"
#include "gpu/CEglContext.h"
#include "gpu/GLUtil.h"

namespace Vt::Kelvane::Testing {

// Skips the test (fails it under CI), saying why, when this machine has no usable EGL display.
#define VT_REQUIRE_EGL()                                                                           \
    do {                                                                                           \
        std::string why;                                                                           \
        if (::Vt::Kelvane::CEglContext::GetDisplay(&why) == EGL_NO_DISPLAY)                        \
            VT_SKIP_OR_FAIL("EGL is unavailable: " << why);                                        \
    } while (false)

// A context of the library's kind, current on the test's thread, with the entry points loaded
// and tightly packed pixel transfers.
class CGlTestContext
{
public:
    CGlTestContext()
    {
        std::string why;
        m_pxContext = CEglContext::Create(&why);
        // On any failure the test is marked failed and construction stops early, so the pixel
        // store is left unset. The context lives as long as this object.
        if (!m_pxContext || !m_pxContext->MakeCurrent() || !GLUtil::initExtensions()) {
            ADD_FAILURE() << "no OpenGL context: " << why;
            return;
        }
        // Alignment 1 keeps rows whose byte width is not a multiple of 4, such as 6-texel GL_R8
        // rows, free of padding on upload and read-back.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }

private:
    std::unique_ptr<CEglContext> m_pxContext;
};

// A client's own context on the library's display, sharing objects with share.
class CClientContext
{
public:
    CClientContext(EGLDisplay display, EGLContext share) : m_hDisplay(display)
    {
        // Selects desktop OpenGL for this thread, so the context created next is an OpenGL
        // context, not an OpenGL ES one.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        // EGL_NO_CONFIG_KHR makes a context without a config. A failure leaves EGL_NO_CONTEXT,
        // which MakeCurrent then refuses.
        m_hContext = eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
    }
    ~CClientContext()
    {
        // A context current on this thread is released before it is destroyed.
        if (eglGetCurrentContext() == m_hContext)
            eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_hDisplay, m_hContext);
    }
    // Copies are deleted because each destructor destroys the handle it holds.
    CClientContext(const CClientContext&) = delete;
    CClientContext& operator=(const CClientContext&) = delete;

    bool MakeCurrent()
    {
        // No surfaces are bound, so drawing can only target frame buffer objects.
        return m_hContext != EGL_NO_CONTEXT &&
               eglMakeCurrent(m_hDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_hContext);
    }
    EGLContext Get() const { return m_hContext; }

private:
    EGLDisplay m_hDisplay;
    EGLContext m_hContext;
};

// A frame of random codes of the given bit depth (8 or 16) as a CPU plane.
inline SPlane RandomPlane(int width, int height, int bits, uint32_t seed)
{
    // A fixed seed gives the same plane on every run.
    std::mt19937 random(seed);
    const uint32_t maximum = (1u << bits) - 1;
    std::uniform_int_distribution<uint32_t> code(0, maximum);
    SPlane plane(width, height, 1);
    for (double& v : plane.values)
        v = double(code(random)) / maximum;
    return plane;
}

// The camera frame holding plane's codes (one channel, 8 or 16 bits), with the given window.
inline void MakeFrame(const SPlane& plane, int bits, CKelvaneImage& frame, int left, int top,
                      int right, int bottom)
{
    // Any depth other than 8 is stored as 16-bit.
    const EDataType::ID type = bits == 8 ? EDataType::UByte : EDataType::UShort;
    frame.Create(plane.width, plane.height, EPixelType::BayerBG, type);
    const double maximum = bits == 8 ? 255.0 : 65535.0;
    // plane must have one channel: its values are written one per pixel, in order, into the data
    // buffer.
    for (size_t i = 0; i < plane.values.size(); ++i) {
        // lround turns a value back into its code, so a RandomPlane value at the same depth
        // round-trips exactly.
        const auto code = static_cast<uint32_t>(std::lround(plane.values[i] * maximum));
        if (bits == 8)
            static_cast<uint8_t*>(frame.GetDataPtr())[i] = static_cast<uint8_t>(code);
        else
            static_cast<uint16_t*>(frame.GetDataPtr())[i] = static_cast<uint16_t>(code);
    }
    frame.m_xFrameInfo.width = static_cast<uint32_t>(plane.width);
    frame.m_xFrameInfo.height = static_cast<uint32_t>(plane.height);
    // Without a window, the two-argument overload passes the whole plane, with right and bottom
    // equal to width and height.
    frame.m_xFrameInfo.windowLeft = static_cast<uint32_t>(left);
    frame.m_xFrameInfo.windowTop = static_cast<uint32_t>(top);
    frame.m_xFrameInfo.windowRight = static_cast<uint32_t>(right);
    frame.m_xFrameInfo.windowBottom = static_cast<uint32_t>(bottom);
}

inline void MakeFrame(const SPlane& plane, int bits, CKelvaneImage& frame)
{
    MakeFrame(plane, bits, frame, 0, 0, plane.width, plane.height);
}

// The delivered image (8- or 16-bit channels) as a CPU plane.
inline SPlane ToPlane(const IImage& image)
{
    int width = 0, height = 0;
    image.GetSize(&width, &height);
    EPixelType::ID pixel{};
    EDataType::ID type{};
    image.GetType(&pixel, &type);
    // The channel count comes from the pixel type; any data type other than UByte is read as
    // 16-bit.
    SPlane plane(width, height, static_cast<int>(GetChannelCount(pixel)));
    for (size_t i = 0; i < plane.values.size(); ++i) {
        plane.values[i] = type == EDataType::UByte
                              ? static_cast<const uint8_t*>(image.GetDataPtr())[i] / 255.0
                              : static_cast<const uint16_t*>(image.GetDataPtr())[i] / 65535.0;
    }
    return plane;
}

// The part of plane inside the window.
inline SPlane Window(const SPlane& plane, int left, int top, int right, int bottom)
{
    // right and bottom are exclusive, so the part is (right - left) by (bottom - top); the window
    // must lie inside plane.
    SPlane part(right - left, bottom - top, plane.channels);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            for (int c = 0; c < plane.channels; ++c)
                part.At(x - left, y - top, c) = plane.At(x, y, c);
    return part;
}

// Every value of actual lies within tolerance (in units of the last place of bits) of expected,
// stored at that depth first unless actual comes from a floating-point texture.
inline ::testing::AssertionResult Near(const SPlane& expected, const SPlane& actual, int bits,
                                       double tolerance, bool quantise = true)
{
    // Sizes are compared first, because the loops below index actual with expected's dimensions.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.channels != actual.channels)
        return ::testing::AssertionFailure()
               << "size " << actual.width << " x " << actual.height << " x " << actual.channels
               << ", expected " << expected.width << " x " << expected.height << " x "
               << expected.channels;
    // One code step: 1 / 255 for 8 bits, 1 / 65535 for 16.
    const double unit = 1.0 / (std::ldexp(1.0, bits) - 1.0);
    int failures = 0;
    std::ostringstream text;
    double worst = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            for (int c = 0; c < expected.channels; ++c) {
                const double e = quantise ? CGpuReference::Quantise(expected.At(x, y, c), bits)
                                          : expected.At(x, y, c);
                // Measured in code steps: an actual value of 0.5 against the 8-bit 128 / 255 is
                // 0.5 units off.
                const double difference = std::abs(actual.At(x, y, c) - e) / unit;
                worst = std::max(worst, difference);
                // A slack of 1e-3 units absorbs float rounding. Only the first five failures are
                // listed, but all of them are counted.
                if (difference > tolerance + 1e-3 && ++failures <= 5)
                    text << "(" << x << ", " << y << ", " << c << "): " << actual.At(x, y, c) / unit
                         << " against " << e / unit << "\n";
            }
        }
    }
    if (failures == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << text.str() << failures << " values off, the worst by " << worst << " units";
}

} // namespace Vt::Kelvane::Testing
