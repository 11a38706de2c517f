#include "ui/hyperlink.h"

namespace varnodel {

bool Hyperlink::Create(HWND parent, const wchar_t* text, int x, int y, int width, int height) {
    hovering_ = false;
    visited_ = false;
    if (!RegisterClassOnce(::LoadCursorW(nullptr, IDC_HAND))) return false;
    return CreateAs(0, text, WS_CHILD | WS_VISIBLE, x, y, width, height, parent, nullptr) !=
           nullptr;
}

void Hyperlink::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(Window(), &paint);
    Draw(dc);
    ::EndPaint(Window(), &paint);
}

void Hyperlink::Draw(HDC dc) {
    DrawTextOnButtonFace(Window(), dc, static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)),
                         hovering_  ? kHoverColour
                         : visited_ ? kVisitedColour
                                    : kNormalColour,
                         DT_CENTER);
}

bool Hyperlink::ContainsPoint(POINT at) const {
    RECT client{};
    ::GetClientRect(Window(), &client);
    return ::PtInRect(&client, at) != FALSE;
}

void Hyperlink::OnMouseMove(POINT at) {
    if (!hovering_) {
        // The capture lets the control see the move that takes the pointer off it.
        hovering_ = true;
        Repaint();
        ::SetCapture(Window());
        return;
    }
    if (!ContainsPoint(at)) {
        hovering_ = false;
        // Give up the capture only if it is still ours, not another window's of this thread.
        if (::GetCapture() == Window()) ::ReleaseCapture();
        Repaint();
    } else if (::GetCapture() != Window()) {
        ::SetCapture(Window());
    }
}

void Hyperlink::OnCaptureChanged() {
    // Without the capture the control may never see the pointer leave: if it already has, the
    // hover colour would stay until the pointer came back.
    if (!hovering_) return;
    POINT at{};
    if (!::GetCursorPos(&at) || !::ScreenToClient(Window(), &at)) return;
    if (!ContainsPoint(at)) {
        hovering_ = false;
        Repaint();
    }
}

void Hyperlink::OnLeftButtonDown() {
    // Blocks until the shell, or the start of the browser, returns. Failures are not reported:
    // they only take the visited colour away.
    visited_ = OpenAddress(SystemAddressOpener(), kHomePageAddress);
    // The shell may pump messages; the window may be gone when it returns.
    if (Window()) Repaint();
}

LRESULT Hyperlink::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_PRINTCLIENT:
            Draw(reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            return 1;  // painted whole in WM_PAINT
        case WM_MOUSEMOVE:
            OnMouseMove(
                POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            return 0;
        case WM_CAPTURECHANGED:
            OnCaptureChanged();
            return 0;
        case WM_LBUTTONDOWN:
            OnLeftButtonDown();
            return 0;
        default:
            return DefaultHandling(message, wParam, lParam);
    }
}

}  // namespace varnodel
