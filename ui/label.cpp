/*
 * Paints its text itself with the borrowed font on the button face, and reports a left-button
 * release inside its client area through onLeftButtonUp.
 */
#include "ui/label.h"

namespace varnodel {

bool Label::Create(HWND parent, const wchar_t* text, HFONT font, int x, int y, int width,
                   int height) {
    font_ = font;
    if (!RegisterClassOnce(::LoadCursorW(nullptr, IDC_ARROW))) return false;
    return CreateAs(0, text, WS_CHILD | WS_VISIBLE, x, y, width, height, parent, nullptr) !=
           nullptr;
}

void Label::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(Window(), &paint);
    DrawTextOnButtonFace(Window(), dc, font_, RGB(0, 0, 0), DT_LEFT);
    ::EndPaint(Window(), &paint);
}

LRESULT Label::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // painted whole in WM_PAINT
        case WM_LBUTTONUP: {
            // Only a release over the label counts; with the mouse captured elsewhere it isn't
            // ours.
            RECT client{};
            ::GetClientRect(Window(), &client);
            // The casts through short keep coordinates left of or above the label negative during
            // a capture, so PtInRect rejects them instead of seeing huge values.
            const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (::PtInRect(&client, at) && onLeftButtonUp) onLeftButtonUp();
            break;
        }
        default:
            break;
    }
    return DefaultHandling(message, wParam, lParam);
}

}  // namespace varnodel
