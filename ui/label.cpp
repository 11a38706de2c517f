#include "ui/label.h"

#include "platform/unique_handle.h"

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
    RECT client{};
    ::GetClientRect(Window(), &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    const int length = ::GetWindowTextLengthW(Window());
    if (length > 0) {
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        text.resize(static_cast<size_t>(::GetWindowTextW(Window(), text.data(), length + 1)));
        ScopedSelectObject selectFont(dc, font_);
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkMode(dc, TRANSPARENT);
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
                    DT_SINGLELINE | DT_LEFT | DT_VCENTER | DT_NOPREFIX);
    }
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
