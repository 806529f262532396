/*
 * Checks that assigning one CKelvaneImage to another copies the pixels into a separate buffer when
 * the source has pixels, and that a source without pixels passes on only its frame info.
 */
#include "core/CKelvaneImage.h"

#include <gtest/gtest.h>

namespace Vt::Kelvane {
namespace {

TEST(CKelvaneImage, AssignmentCopiesPixelsOnlyFromAnImageWithPixels)
{
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6};
    CKelvaneImage source, target;
    ASSERT_TRUE(source.Create(3, 2, EPixelType::Luminance, EDataType::UByte, pixels));
    source.m_xFrameInfo.width = 3;
    source.m_xFrameInfo.hdr = 1;
    target = source;
    ASSERT_TRUE(target.IsValid());
    EXPECT_NE(target.GetDataPtr(), source.GetDataPtr());
    EXPECT_EQ(static_cast<const unsigned char*>(target.GetDataPtr())[5], 6);
    EXPECT_EQ(target.m_xFrameInfo.width, 3u);

    CKelvaneImage empty;
    empty.m_xFrameInfo.width = 9;
    target = empty;
    EXPECT_TRUE(target.IsValid()); // keeps its pixels
    EXPECT_EQ(static_cast<const unsigned char*>(target.GetDataPtr())[0], 1);
    EXPECT_EQ(target.m_xFrameInfo.width, 9u);
    // The frame info comes whole from empty, so the hdr of 1 copied earlier from source does not
    // survive.
    EXPECT_EQ(target.m_xFrameInfo.hdr, 0);
}

} // namespace
} // namespace Vt::Kelvane
