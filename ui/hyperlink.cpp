#include "ui/hyperlink.h"

#include <string>

#include "platform/unique_handle.h"

namespace varnodel {

bool Hyperlink::Create(HWND parent, const wchar_t* text, int x, int y, int width, int height) {
    if (!RegisterClassOnce(::LoadCursorW(nullptr, IDC_HAND))) return false;
    return CreateAs(0, text, WS_CHILD | WS_VISIBLE, x, y, width, height, parent, nullptr) != nullptr;
}

void Hyperlink::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(Window(), &paint);
    RECT client{};
    ::GetClientRect(Window(), &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    const int length = ::GetWindowTextLengthW(Window());
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(Window(), text.data(), length + 1)));
    ScopedSelectObject selectFont(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetTextColor(dc, kNormalColour);
    ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
                DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    ::EndPaint(Window(), &paint);
}

LRESULT Hyperlink::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        default:
            return DefaultHandling(message, wParam, lParam);
    }
}

}  // namespace varnodel
