/*
 * Holds the zoom, the pan offset and the sizes they are measured with, and turns mouse input into
 * changes of them. PrepareDraw stores both aspect ratios, which Move, the zooms and
 * TextureToWindow read, so it must run first after a size changes. Every zoom goes through
 * _ZoomAbout, which stores the new zoom and then pans through Move by an amount that is zero for
 * an anchor at the window's centre.
 */
#include "CViewState.h"

#include <algorithm>
#include <cmath>

namespace Vt::KelvaneView {

namespace {

float Clamp1(float value)
{
    return std::clamp(value, -1.0f, 1.0f);
}

float BoundZoom(float zoom)
{
    return std::clamp(zoom, CViewState::kMinZoom, CViewState::kMaxZoom);
}

} // namespace

void CViewState::SetWindowSize(int width, int height)
{
    // At least one pixel on each side, because PrepareDraw and Move divide by these sizes.
    m_iWindowWidth = std::max(width, 1);
    m_iWindowHeight = std::max(height, 1);
}

void CViewState::SetImageSize(int width, int height)
{
    m_iImageSizeX = width;
    m_iImageSizeY = height;
}

bool CViewState::PrepareDraw(bool* unexpected)
{
    if (std::isnan(m_dTranslateX.load()))
        m_dTranslateX = 0.0f;
    if (std::isnan(m_dTranslateY.load()))
        m_dTranslateY = 0.0f;
    const float x = m_dTranslateX, y = m_dTranslateY;
    *unexpected = x < -1.0f || x > 1.0f || y < -1.0f || y > 1.0f || m_dZoomBasis < 0.0f;
    m_fAspectWindow = float(m_iWindowWidth) / float(m_iWindowHeight);
    // With no picture size, the image's aspect ratio keeps its last value and nothing divides by
    // zero.
    if (m_iImageSizeX == 0 || m_iImageSizeY == 0)
        return false;
    m_fAspectImage = float(m_iImageSizeX) / float(m_iImageSizeY);
    return true;
}

void CViewState::Move(float dx, float dy)
{
    const float zoom = m_dZoomBasis;
    // Pixels become a fraction of the window, and x is scaled by the inverse of the aspect factor
    // that TextureToWindow applies. The fraction is doubled for the -1 to 1 drawing range and
    // divided by the zoom. For example, in an 800-pixel window with equal aspects, zoom 1 and dx =
    // 400, the offset falls by 1.
    const float dxNorm = (m_fAspectWindow / m_fAspectImage) * dx / float(m_iWindowWidth);
    const float dyNorm = dy / float(m_iWindowHeight);
    m_dTranslateX = Clamp1(m_dTranslateX - dxNorm * 2.0f / zoom);
    m_dTranslateY = Clamp1(m_dTranslateY + dyNorm * 2.0f / zoom);
}

bool CViewState::DragZoom(int d, float anchorX, float anchorY)
{
    if (d == 0)
        return false;
    const float old = m_dZoomBasis;
    // The zoom changes by a factor of 1.01 per pixel: d = -10 multiplies it by 1.01^10, about
    // 1.105. The floor is applied before the bounds, so a drag also raises a zoom below 0.75 up to
    // 0.75.
    float zoom = d < 0 ? old * std::pow(1.01f, float(-d)) : old / std::pow(1.01f, float(d));
    zoom = BoundZoom(std::max(zoom, kDragZoomFloor));
    _ZoomAbout(zoom, anchorX, anchorY, float(m_iWindowWidth), float(m_iWindowHeight));
    return true;
}

void CViewState::WheelZoom(int delta, float anchorX, float anchorY)
{
    if (delta == 0)
        return;
    const float old = m_dZoomBasis;
    const float zoom = BoundZoom(delta > 0 ? old * 1.1f : old / 1.1f);
    // The picture's width serves both axes here.
    const float span = float(m_iImageSizeX) * 0.5f + 0.5f;
    _ZoomAbout(zoom, anchorX, anchorY, span, span);
}

void CViewState::_ZoomAbout(float newZoom, float anchorX, float anchorY, float spanX, float spanY)
{
    // The ratio uses the old zoom, and the new zoom is stored before Move runs, so Move divides by
    // the new one.
    const float ratio = newZoom / m_dZoomBasis;
    m_dZoomBasis = newZoom;
    Move((anchorX - 0.5f) * spanX * (1.0f - ratio), (anchorY - 0.5f) * spanY * (1.0f - ratio));
}

void CViewState::Reset()
{
    m_dZoomBasis = 1.0f;
    m_dTranslateX = 0.0f;
    m_dTranslateY = 0.0f;
}

void CViewState::TextureToWindow(float u, float v, float* x, float* y) const
{
    // The drawing transform: scale by the aspect ratios and the zoom, translate, and turn the
    // quad over so that the picture's first row is at the top.
    const float zoom = m_dZoomBasis;
    const float ndcX = (m_fAspectImage / m_fAspectWindow) * zoom * (2.0f * u - 1.0f + m_dTranslateX);
    const float ndcY = zoom * (m_dTranslateY - (2.0f * v - 1.0f));
    *x = (ndcX + 1.0f) * 0.5f * float(m_iWindowWidth);
    *y = (1.0f - ndcY) * 0.5f * float(m_iWindowHeight);
}

} // namespace Vt::KelvaneView
