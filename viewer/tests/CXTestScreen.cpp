/*
 * Drives the X server's pointer and keyboard through XTest, and reads the root window's pixels
 * back. The constructor opens the display named by $DISPLAY and checks for XTest once. Each method
 * first checks IsOpen(); without both it does nothing, or Read returns an empty vector. Each input
 * call ends with XSync, so it returns after the server has handled the request.
 */
#include "CXTestScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace Vt::KelvaneView::Testing {

// Keeps the Xlib types out of the header; XCloseDisplay runs when the object is destroyed.
struct CXTestScreen::SDisplay
{
    struct SCloser
    {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    struct SImageDestroyer
    {
        void operator()(XImage* image) const { XDestroyImage(image); }
    };
    std::unique_ptr<Display, SCloser> display;
    bool hasXTest = false;
};

CXTestScreen::CXTestScreen() : m_pDisplay(std::make_unique<SDisplay>())
{
    m_pDisplay->display.reset(XOpenDisplay(nullptr));
    int event = 0, error = 0, major = 0, minor = 0;
    // XTest is only queried when the display opened; the event, error and version numbers it gives
    // are not kept.
    m_pDisplay->hasXTest =
        m_pDisplay->display &&
        XTestQueryExtension(m_pDisplay->display.get(), &event, &error, &major, &minor);
}

CXTestScreen::~CXTestScreen() = default;

bool CXTestScreen::IsOpen() const
{
    return m_pDisplay->hasXTest;
}

void CXTestScreen::MovePointer(int x, int y)
{
    if (!IsOpen())
        return;
    Display* display = m_pDisplay->display.get();
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    // XSync waits until the server has processed the request; False leaves queued events in place.
    XSync(display, False);
}

void CXTestScreen::PressButton(unsigned button)
{
    if (!IsOpen())
        return;
    XTestFakeButtonEvent(m_pDisplay->display.get(), button, True, CurrentTime);
    XSync(m_pDisplay->display.get(), False);
}

void CXTestScreen::ReleaseButton(unsigned button)
{
    if (!IsOpen())
        return;
    XTestFakeButtonEvent(m_pDisplay->display.get(), button, False, CurrentTime);
    XSync(m_pDisplay->display.get(), False);
}

void CXTestScreen::PressKey(unsigned long keySymbol)
{
    if (!IsOpen())
        return;
    Display* display = m_pDisplay->display.get();
    // The key symbol is mapped to this server's keycode on each call.
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keySymbol), True, CurrentTime);
    XSync(display, False);
}

void CXTestScreen::ReleaseKey(unsigned long keySymbol)
{
    if (!IsOpen())
        return;
    Display* display = m_pDisplay->display.get();
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keySymbol), False, CurrentTime);
    XSync(display, False);
}

std::vector<uint32_t> CXTestScreen::Read(int x, int y, int width, int height)
{
    // A closed display, an empty rectangle or a failed XGetImage each give an empty vector.
    if (!IsOpen() || width <= 0 || height <= 0)
        return {};
    Display* display = m_pDisplay->display.get();
    // XDestroyImage frees the image on every return path.
    const std::unique_ptr<XImage, SDisplay::SImageDestroyer> image(
        XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height),
                  AllPlanes, ZPixmap));
    if (!image)
        return {};
    // The masks place each channel; a 24-bit TrueColor screen has 8 bits for each.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        // The lowest set bit of the mask gives the shift, and the shifted mask gives the channel's
        // maximum, which is scaled to 0..255. For example, mask 0xf800 and pixel 0x7800 give shift
        // 11, bits 31 and value 15, and 15*255/31 is 123.
        if (mask == 0)
            return 0u;
        unsigned shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const unsigned long bits = mask >> shift;
        return unsigned(((pixel >> shift) & bits) * 255 / bits);
    };
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(width) * size_t(height));
    // Rows go first, so pixel (column, row) lands at index row*width + column.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image.get(), column, row);
            // Alpha is always 0xff, and each channel stays at or below 255, so the shifted
            // channels never overlap.
            pixels.push_back(0xff000000u | channel(pixel, image->red_mask) << 16 |
                             channel(pixel, image->green_mask) << 8 |
                             channel(pixel, image->blue_mask));
        }
    }
    return pixels;
}

} // namespace Vt::KelvaneView::Testing
