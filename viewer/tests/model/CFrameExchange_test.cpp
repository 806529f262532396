/*
 * Drives CFrameExchange the way a camera thread and a drawing thread would use it. copyPicture
 * stores a frame, TakeNew hands the newest stored frame to a callback once and returns whether
 * there was one, and HasNewPicture tells whether a frame is waiting. The tests check that older
 * frames are overwritten and their buffer reused, that frames the exchange cannot hold are
 * dropped, that a frame arriving during a take stays pending, and that cbImageCallback only feeds
 * the exchange set by SetImageCallbackTarget.
 */
#include "CFrameExchange.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using Vt::CVtImage;
using Vt::EDataType;
using Vt::EPixelType;
using Vt::KelvaneView::CFrameExchange;

namespace {

// What one take saw: the image's data pointer, its size and a copy of its bytes.
struct STaken
{
    const void* buffer = nullptr;
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Copies everything inside the callback, since the image is only reachable as its argument. When
// TakeNew finds nothing new, the callback does not run and the result keeps its null buffer, zero
// size and empty bytes.
STaken Take(CFrameExchange& exchange)
{
    STaken taken;
    exchange.TakeNew([&](const CVtImage& image) {
        taken.buffer = image.GetDataPtr();
        image.GetSize(&taken.width, &taken.height);
        const auto* data = static_cast<const uint8_t*>(image.GetDataPtr());
        taken.bytes.assign(data, data + image.GetByteCount());
    });
    return taken;
}

TEST(CFrameExchange, KeepsTheNewestFrameAndReusesItsBuffer)
{
    CFrameExchange exchange;
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6}, second = {9, 8, 7, 6, 5, 4};
    exchange.copyPicture(3, 2, EPixelType::Luminance, EDataType::UByte, first.data());
    const STaken a = Take(exchange);
    EXPECT_EQ(a.bytes, first);
    // After a take nothing is pending, so TakeNew returns false and the callback, which would fail
    // the test, is never entered.
    EXPECT_FALSE(exchange.TakeNew([](const CVtImage&) { FAIL(); }));

    exchange.copyPicture(3, 2, EPixelType::Luminance, EDataType::UByte, first.data());
    exchange.copyPicture(3, 2, EPixelType::Luminance, EDataType::UByte, second.data());
    const STaken b = Take(exchange);
    EXPECT_EQ(b.bytes, second); // only the newest is drawn
    // The pointer is the same as in the first take, so a frame of the same size is copied into the
    // storage that already exists.
    EXPECT_EQ(b.buffer, a.buffer);

    // Six bytes, as many as the 3 x 2 grey frames, but with a new size and pixel type.
    const std::vector<uint8_t> rgb(2 * 1 * 3, 77);
    exchange.copyPicture(2, 1, EPixelType::RGB, EDataType::UByte, rgb.data());
    const STaken c = Take(exchange);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.bytes, rgb);
}

TEST(CFrameExchange, DropsFramesItCannotHold)
{
    CFrameExchange exchange;
    const uint8_t byte = 1;
    // Each copy is refused: null data, a width of zero, an unnamed pixel type value, and a width
    // of 0x80000000, one past the largest 32-bit signed int.
    exchange.copyPicture(1, 1, EPixelType::Luminance, EDataType::UByte, nullptr);
    exchange.copyPicture(0, 5, EPixelType::Luminance, EDataType::UByte, &byte);
    exchange.copyPicture(1, 1, 0x1234, EDataType::UByte, &byte);
    exchange.copyPicture(0x80000000u, 1, EPixelType::Luminance, EDataType::UByte, &byte);
    EXPECT_FALSE(exchange.HasNewPicture());
}

TEST(CFrameExchange, AFrameCopiedInDuringAnUploadIsNotLost)
{
    CFrameExchange exchange;
    const std::vector<uint8_t> frame(16, 3);
    exchange.copyPicture(4, 4, EPixelType::Luminance, EDataType::UByte, frame.data());
    std::thread callback;
    exchange.TakeNew([&](const CVtImage&) {
        // The camera thread hands over the next frame while the worker uploads this one.
        callback = std::thread([&] {
            exchange.copyPicture(4, 4, EPixelType::Luminance, EDataType::UByte, frame.data());
        });
    });
    // Joined only after TakeNew returns, so the test holds whether copyPicture runs inside the
    // callback or waits until the take ends.
    callback.join();
    EXPECT_TRUE(exchange.HasNewPicture());
}

TEST(CFrameExchange, TheCallbackFeedsItsTarget)
{
    CFrameExchange exchange;
    uint8_t byte = 5;
    // Without a target, the callback still reports the frame as processed and stores nothing.
    EXPECT_EQ(Vt::KelvaneView::cbImageCallback(nullptr, 1, 1, EPixelType::Luminance,
                                               EDataType::UByte, &byte),
              Vt::Kelvane::EImageStatus::Processed);
    EXPECT_FALSE(exchange.HasNewPicture());
    Vt::KelvaneView::SetImageCallbackTarget(&exchange);
    Vt::KelvaneView::cbImageCallback(nullptr, 1, 1, EPixelType::Luminance, EDataType::UByte,
                                     &byte);
    // The target is cleared before the local exchange is destroyed, so the callback no longer
    // points at it.
    Vt::KelvaneView::SetImageCallbackTarget(nullptr);
    EXPECT_TRUE(exchange.HasNewPicture());
}

} // namespace
