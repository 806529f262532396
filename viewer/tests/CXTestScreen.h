#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Vt::KelvaneView::Testing {

// The X server's own screen, pointer and keyboard, for tests under Xvfb: the pointer and the keys
// act through the XTest extension, so the events reach the program the way a real mouse's and
// keyboard's do, and
// the screen is read back from the root window.
class CXTestScreen
{
public:
    // Opens the display of $DISPLAY; IsOpen() tells whether it and XTest are there.
    CXTestScreen();
    ~CXTestScreen();
    CXTestScreen(const CXTestScreen&) = delete;
    CXTestScreen& operator=(const CXTestScreen&) = delete;

    bool IsOpen() const;
    // Each call returns once the server has carried it out.
    void MovePointer(int x, int y);
    // Buttons as X numbers them: 1 left, 2 middle, 3 right, 4 wheel up, 5 wheel down.
    void PressButton(unsigned button);
    void ReleaseButton(unsigned button);
    // Keys by their X key symbol (XK_Return, XK_Escape, XK_a, ...).
    void PressKey(unsigned long keySymbol);
    void ReleaseKey(unsigned long keySymbol);
    // The screen's pixels in a rectangle that lies on the screen, row by row, as 0xffRRGGBB.
    std::vector<uint32_t> Read(int x, int y, int width, int height);

private:
    struct SDisplay;
    std::unique_ptr<SDisplay> m_pDisplay;
};

} // namespace Vt::KelvaneView::Testing
