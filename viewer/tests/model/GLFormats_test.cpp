/*
 * Checks how the viewer's pixel and data types map to OpenGL formats. GetUploadFormat gives the
 * format, type and channel count for a texture upload, and throws a CVtException naming the reason
 * for anything else. GetReadBackFormat maps internal texture formats back. Also covered are 1 x 1
 * frames that carry a texture name, and FormatFps's one-decimal text.
 */
#include "GLFormats.h"

#include <cstdint>

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "FpsText.h"
#include "Vt/CVtException.h"

using namespace Vt;
using namespace Vt::KelvaneView;

namespace {

TEST(GLFormats, UploadFormats)
{
    struct SCase { EPixelType::ID pixel; EDataType::ID data; uint32_t format, type; unsigned channels; };
    // Grey and Bayer frames go up as one GL_RED channel, and 8- and 16-bit unsigned data map to
    // GL_UNSIGNED_BYTE and GL_UNSIGNED_SHORT.
    const SCase cases[] = {
        {EPixelType::Luminance, EDataType::UByte, GL_RED, GL_UNSIGNED_BYTE, 1},
        {EPixelType::BayerGB, EDataType::UShort, GL_RED, GL_UNSIGNED_SHORT, 1},
        {EPixelType::BayerRG, EDataType::UByte, GL_RED, GL_UNSIGNED_BYTE, 1},
        {EPixelType::RGB, EDataType::UByte, GL_RGB, GL_UNSIGNED_BYTE, 3},
        {EPixelType::RGBA, EDataType::UShort, GL_RGBA, GL_UNSIGNED_SHORT, 4},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pixel);
        const SUploadFormat format = GetUploadFormat(c.pixel, c.data);
        EXPECT_EQ(format.format, c.format);
        EXPECT_EQ(format.type, c.type);
        EXPECT_EQ(format.channels, c.channels);
    }
}

TEST(GLFormats, RefusedUploadsNameTheirReason)
{
    struct SCase { EPixelType::ID pixel; EDataType::ID data; const char* message; };
    const SCase cases[] = {
        {EPixelType::BGR, EDataType::UByte, "invalid pixel type"},
        {EPixelType::BGRA, EDataType::UByte, "invalid pixel type"},
        {EPixelType::LuminanceAlpha, EDataType::UByte, "invalid pixel type"},
        {EPixelType::Luminance, EDataType::Float, "invalid data type"},
        {EPixelType::RGB, EDataType::Int, "invalid data type"},
        {EPixelType::RGB, EDataType::Short, "invalid data type"},
    };
    for (const SCase& c : cases) {
        try {
            GetUploadFormat(c.pixel, c.data);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << c.message;
        } catch (const CVtException& e) {
            EXPECT_STREQ(e.GetMessage(), c.message);
        }
    }
}

TEST(GLFormats, ReadBackFormats)
{
    EXPECT_EQ(GetReadBackFormat(GL_RGB8).pixel, EPixelType::RGB);
    EXPECT_EQ(GetReadBackFormat(GL_RGB16).data, EDataType::UShort);
    EXPECT_EQ(GetReadBackFormat(GL_RGBA).format, uint32_t(GL_RGBA));
    EXPECT_EQ(GetReadBackFormat(GL_LUMINANCE).pixel, EPixelType::Luminance);
    EXPECT_EQ(GetReadBackFormat(GL_R16).type, uint32_t(GL_UNSIGNED_SHORT));
    try {
        GetReadBackFormat(GL_RGBA32F);
        ADD_FAILURE();
    } catch (const CVtException& e) {
        EXPECT_STREQ(e.GetMessage(), "unknown internal texture Format");
    }
    EXPECT_TRUE(IsSingleChannelFormat(GL_R16));
    EXPECT_FALSE(IsSingleChannelFormat(GL_RGB));
}

TEST(GLFormats, AOneByOneFrameCarriesATextureName)
{
    CVtImage named, small, picture;
    const int32_t name = 0x01020304;
    // The four bytes of a 1 x 1 Int frame hold the name, which comes back unchanged.
    ASSERT_TRUE(named.Create(1, 1, EPixelType::Luminance, EDataType::Int, &name));
    EXPECT_TRUE(IsTextureFrame(named));
    EXPECT_EQ(ReadTextureName(named), 0x01020304u);
    const uint8_t byte = 7;
    ASSERT_TRUE(small.Create(1, 1, EPixelType::Luminance, EDataType::UByte, &byte));
    EXPECT_EQ(ReadTextureName(small), 7u); // fewer than four bytes: nothing read beyond them
    ASSERT_TRUE(picture.Create(2, 1, EPixelType::Luminance, EDataType::UByte));
    EXPECT_FALSE(IsTextureFrame(picture));
}

TEST(FpsText, OneDecimalPlace)
{
    // 29.96 rounds to 30.0 and keeps its decimal place.
    EXPECT_EQ(FormatFps(kFpsLabels[0], 29.96), "FPS Cam: 30.0");
    EXPECT_EQ(FormatFps(kFpsLabels[3], 0.0), "FPS Call: 0.0");
    EXPECT_EQ(FormatFps(kFpsLabels[1], 12.34), "FPS Recv: 12.3");
}

} // namespace
