#pragma once

#include <atomic>

namespace Vt::KelvaneView {

// The live display's view: zoom, pan offset and the aspect ratios and sizes they are measured
// with. The user-interface thread changes it, the display worker reads it while drawing; every
// value is read and written whole.
class CViewState
{
public:
    // Zoom bounds: the floor of a right-button drag, and the range every zoom stays within.
    static constexpr float kDragZoomFloor = 0.75f;
    static constexpr float kMinZoom = 1e-3f;
    static constexpr float kMaxZoom = 1e3f;

    float Zoom() const { return m_dZoomBasis; }
    float TranslateX() const { return m_dTranslateX; }
    float TranslateY() const { return m_dTranslateY; }
    float AspectWindow() const { return m_fAspectWindow; }
    float AspectImage() const { return m_fAspectImage; }

    // The drawing window's size in pixels.
    void SetWindowSize(int width, int height);
    int WindowWidth() const { return m_iWindowWidth; }
    int WindowHeight() const { return m_iWindowHeight; }
    // The picture's size in pixels.
    void SetImageSize(int width, int height);
    int ImageSizeX() const { return m_iImageSizeX; }
    int ImageSizeY() const { return m_iImageSizeY; }

    // Before a draw: resets a NaN offset to 0, recomputes both aspect ratios and answers false
    // when the picture has no size (nothing is drawn then). *unexpected tells whether an offset
    // lies outside [-1, 1] or the zoom is negative.
    bool PrepareDraw(bool* unexpected);

    // Pans by a mouse movement in window pixels (positive when the mouse moved left or up), so
    // the picture follows the mouse; each offset stays within [-1, 1].
    void Move(float dx, float dy);
    // A right-button drag by d = last y - y pixels, about the anchor (normalised, see
    // CoordConverter): larger when the mouse moved down. False when d is 0 (nothing changes).
    bool DragZoom(int d, float anchorX, float anchorY);
    // One wheel step about the anchor: larger for a positive delta, smaller for a negative one.
    void WheelZoom(int delta, float anchorX, float anchorY);
    // The whole picture again: zoom 1, no offset.
    void Reset();

    // Where texture coordinate (u, v) lands in the window, in pixels from its top-left corner.
    void TextureToWindow(float u, float v, float* x, float* y) const;

private:
    void _ZoomAbout(float newZoom, float anchorX, float anchorY, float spanX, float spanY);

    std::atomic<float> m_dZoomBasis{1.0f};
    std::atomic<float> m_dTranslateX{0.0f};
    std::atomic<float> m_dTranslateY{0.0f};
    std::atomic<float> m_fAspectWindow{1.0f};
    std::atomic<float> m_fAspectImage{1.0f};
    std::atomic<int> m_iWindowWidth{1};
    std::atomic<int> m_iWindowHeight{1};
    std::atomic<int> m_iImageSizeX{0};
    std::atomic<int> m_iImageSizeY{0};
};

} // namespace Vt::KelvaneView
