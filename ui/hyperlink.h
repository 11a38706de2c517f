#pragma once

#include <windows.h>

#include "platform/window_toolkit.h"

namespace varnodel {

// The web site the caption names.
inline constexpr const wchar_t* kHomePageAddress = L"https://fennowick.com/";

// The hyperlink `超级链接框1`: its text on the button-face colour, centred on one line.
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
};

}  // namespace varnodel
