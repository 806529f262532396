/*
 * Checks how CViewState maps texture coordinates to window positions, and how panning, wheel zoom
 * and right-drag zoom change that mapping. It also checks CoordConverter's mirrored
 * window-to-texture conversion. Each fixture test starts from a prepared draw of a 400 x 400
 * picture in an 800 x 400 window. Move, WheelZoom and DragZoom change the zoom and translation,
 * and PrepareDraw validates that state before a draw.
 */
#include "CViewState.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "CoordConverter.h"

using Vt::KelvaneView::CoordConverter;
using Vt::KelvaneView::CViewState;

namespace {

// An 800 x 400 window showing a 400 x 400 picture, prepared as for a draw.
struct CViewStateTest : ::testing::Test
{
    // PrepareDraw runs once so that the mappings below are those of a real draw; its flag is not
    // checked here.
    CViewStateTest()
    {
        view.SetWindowSize(800, 400);
        view.SetImageSize(400, 400);
        bool unexpected = false;
        view.PrepareDraw(&unexpected);
    }
    CViewState view;
};

TEST_F(CViewStateTest, ZoomOneFillsTheHeightCentredWithTheFirstRowOnTop)
{
    float x = 0, y = 0;
    view.TextureToWindow(0.0f, 0.0f, &x, &y);
    // The picture fills the window's 400-pixel height, so it is 400 wide and centred with (800 -
    // 400) / 2 = 200 pixels on the left.
    EXPECT_FLOAT_EQ(x, 200.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    view.TextureToWindow(1.0f, 1.0f, &x, &y);
    EXPECT_FLOAT_EQ(x, 600.0f);
    EXPECT_FLOAT_EQ(y, 400.0f);
}

TEST_F(CViewStateTest, PanFollowsTheMouseOneToOneAndStopsAtTheEdge)
{
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    view.TextureToWindow(0.5f, 0.5f, &x0, &y0);
    view.Move(-30.0f, 20.0f); // the mouse moved 30 right and 20 up
    view.TextureToWindow(0.5f, 0.5f, &x1, &y1);
    EXPECT_NEAR(x1 - x0, 30.0f, 1e-3f);
    EXPECT_NEAR(y1 - y0, -20.0f, 1e-3f);

    // A very large move saturates: the translation stops at 1 in x and -1 in y.
    view.Move(-1e6f, -1e6f);
    EXPECT_EQ(view.TranslateX(), 1.0f);
    EXPECT_EQ(view.TranslateY(), -1.0f);
}

TEST_F(CViewStateTest, WheelZoomStepsByATenthAndStaysBounded)
{
    // Twenty steps of -120 divide the zoom by 1.1 twenty times.
    for (int i = 0; i < 20; ++i)
        view.WheelZoom(-120, 0.5f, 0.5f);
    EXPECT_NEAR(view.Zoom(), std::pow(1.1f, -20.0f), 1e-5f);
    EXPECT_EQ(view.TranslateX(), 0.0f); // anchored at the centre: no pan

    // Thousands of tiny steps, anchored off centre, pin the zoom at each bound and leave the
    // translation finite.
    for (int i = 0; i < 10000; ++i)
        view.WheelZoom(-1, 0.3f, 0.7f);
    EXPECT_EQ(view.Zoom(), CViewState::kMinZoom);
    for (int i = 0; i < 10000; ++i)
        view.WheelZoom(1, 0.3f, 0.7f);
    EXPECT_EQ(view.Zoom(), CViewState::kMaxZoom);
    EXPECT_TRUE(std::isfinite(view.TranslateX()) && std::isfinite(view.TranslateY()));
}

TEST_F(CViewStateTest, RightDragZoomKeepsTheAnchorAndHasAFloor)
{
    // Anchor a quarter in from the window's right and top edges (the coordinates are mirrored).
    float ax = 0, ay = 0;
    // The mirrored conversion turns window position (600, 100) into texture (0.25, 0.75), and
    // texture point (1, 0.25) is drawn at that window position.
    CoordConverter(800, 400).Window2Tex(600, 100, &ax, &ay);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    view.TextureToWindow(1.0f, 0.25f, &x0, &y0);
    ASSERT_NEAR(x0, 600.0f, 1e-3f);
    ASSERT_NEAR(y0, 100.0f, 1e-3f);
    EXPECT_FALSE(view.DragZoom(0, ax, ay));
    EXPECT_TRUE(view.DragZoom(-20, ax, ay)); // mouse moved down 20 pixels: larger
    // Twenty pixels down give 1.01 to the power 20, about 1.22.
    EXPECT_NEAR(view.Zoom(), std::pow(1.01f, 20.0f), 1e-5f);
    view.TextureToWindow(1.0f, 0.25f, &x1, &y1);
    EXPECT_NEAR(x1, x0, 0.01f); // the point under the mouse stays there
    EXPECT_NEAR(y1, y0, 0.01f);

    // A long upward drag shrinks the zoom until the floor stops it.
    view.DragZoom(500, ax, ay);
    EXPECT_EQ(view.Zoom(), CViewState::kDragZoomFloor);
    for (int i = 0; i < 5; ++i)
        view.WheelZoom(-1, 0.5f, 0.5f); // below the floor by wheel
    view.DragZoom(-1, 0.5f, 0.5f);      // a drag snaps back to the floor
    EXPECT_EQ(view.Zoom(), CViewState::kDragZoomFloor);
}

TEST_F(CViewStateTest, ResetAndNaNRecovery)
{
    view.WheelZoom(1, 0.1f, 0.9f);
    view.Move(40.0f, 40.0f);
    view.Reset();
    EXPECT_EQ(view.Zoom(), 1.0f);
    EXPECT_EQ(view.TranslateX(), 0.0f);
    EXPECT_EQ(view.TranslateY(), 0.0f);

    // PrepareDraw repairs a NaN translation: it returns true, clears the flag and sets the
    // translation back to 0.
    view.Move(std::numeric_limits<float>::quiet_NaN(), 0.0f);
    bool unexpected = true;
    EXPECT_TRUE(view.PrepareDraw(&unexpected));
    EXPECT_FALSE(unexpected);
    EXPECT_EQ(view.TranslateX(), 0.0f);

    // With no picture size there is nothing to draw, so PrepareDraw returns false.
    view.SetImageSize(0, 0);
    EXPECT_FALSE(view.PrepareDraw(&unexpected));
}

TEST(CoordConverter, MirrorsWindowPositions)
{
    CoordConverter converter(200, 100);
    float tx = 0, ty = 0;
    // Positions are mirrored: the window origin maps to texture (1, 1), and in a 400 x 50 window x
    // = 400 maps to 0 and y = 25 maps to 0.5.
    converter.Window2Tex(0, 0, &tx, &ty);
    EXPECT_EQ(tx, 1.0f);
    EXPECT_EQ(ty, 1.0f);
    converter.ChangeMax(400, 50);
    converter.Window2Tex(400, 25, &tx, &ty);
    EXPECT_EQ(tx, 0.0f);
    EXPECT_EQ(ty, 0.5f);
    converter.ChangeMax(0, 0); // never divides by zero
    converter.Window2Tex(1, 1, &tx, &ty);
    EXPECT_EQ(tx, 0.0f);
}

} // namespace
