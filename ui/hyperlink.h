#pragma once

#include <windows.h>

#include "platform/shell_services.h"
#include "platform/window_toolkit.h"

namespace varnodel {

// The web site the caption names.
inline constexpr const wchar_t* kHomePageAddress = L"https://fennowick.com/";

// The hyperlink `超级链接框1`: its text on the button-face colour, centred on one line, coloured
// by whether the pointer is over it and whether the last attempt to open the target succeeded.
// A press of the left button opens the target. It takes no focus and tells the program nothing.
class Hyperlink : public WindowBase<Hyperlink> {
  public:
    static constexpr const wchar_t* kClassName = L"VarnodelHyperlink";
    static constexpr COLORREF kNormalColour = RGB(0, 0, 255);
    static constexpr COLORREF kVisitedColour = RGB(128, 0, 0);
    static constexpr COLORREF kHoverColour = RGB(0, 120, 215);

    bool Create(HWND parent, const wchar_t* text, int x, int y, int width, int height);

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void OnPaint();
    void Draw(HDC dc);
    void OnMouseMove(POINT at);
    void OnCaptureChanged();
    void OnLeftButtonDown();
    bool ContainsPoint(POINT at) const;
    void Repaint() { ::InvalidateRect(Window(), nullptr, FALSE); }

    bool hovering_ = false;
    bool visited_ = false;
};

}  // namespace varnodel
