/*
 * Thin wrappers over Win32 calls used across the program: moving focus and enabling dialog
 * controls, reading window text, painting text on the button face, message boxes, a popup menu
 * built as a copy, the message loop and ending the process. The functions keep no state of their
 * own; each works only on the handles it is given.
 */
#include "platform/window_toolkit.h"

#include "platform/unique_handle.h"

namespace varnodel {

// Focus moves on before the control is disabled. With TRUE in lParam, WM_NEXTDLGCTL takes wParam
// as the window to focus.
void EnableDialogControl(HWND dialog, HWND control, bool enable, HWND next) {
    if (!enable && ::GetFocus() == control) {
        ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
    }
    ::EnableWindow(control, enable);
}

std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    // One extra slot for the terminator: a length of 5 gives a buffer of 6.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // Cut to the count actually copied, which can be below the reported length; a window with no
    // text ends as an empty string.
    text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

void DrawTextOnButtonFace(HWND window, HDC dc, HFONT font, COLORREF colour, UINT alignment) {
    RECT client{};
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    const std::wstring text = WindowText(window);
    // The face is filled before this check, so a window without text is still cleared.
    if (text.empty()) return;
    ScopedSelectObject selectFont(dc, font);
    ::SetTextColor(dc, colour);
    ::SetBkMode(dc, TRANSPARENT);
    // An ampersand is shown as itself, never as a mnemonic underline.
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | alignment);
}

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& title, UINT flags) {
    // MB_OK alone becomes MB_OK | MB_TASKMODAL; a system-modal request is passed through
    // unchanged.
    if (!(flags & MB_SYSTEMMODAL)) flags |= MB_TASKMODAL;
    return ::MessageBoxW(owner, text.c_str(), title.c_str(), flags);
}

namespace {

UniqueMenu CopyAsPopup(HMENU menu) {
    UniqueMenu popup(::CreatePopupMenu());
    if (!popup) return popup;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
        item.dwTypeData = text;
        // Item text longer than the buffer holds is cut to fit.
        item.cch = static_cast<UINT>(std::size(text));
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) continue;
        // Points back at the local buffer, whatever the query left in this field, so the new item
        // takes its text from there.
        item.dwTypeData = text;
        ::InsertMenuItemW(popup.get(), static_cast<UINT>(i), TRUE, &item);
    }
    return popup;
}

}  // namespace

void PopupMenu(HWND owner, HMENU menu, std::optional<POINT> position) {
    UniqueMenu popup = CopyAsPopup(menu);
    if (!popup) return;
    POINT at{};
    if (position) {
        at = *position;
    } else {
        ::GetCursorPos(&at);
        at.x += 3;
        at.y += 3;
    }
    ::TrackPopupMenu(popup.get(), TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr);
}

void RefreshDisplay(HWND window) {
    ::UpdateWindow(window);
}

int RunMessageLoop(const std::function<bool(MSG&)>& preTranslate) {
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 on failure, and either one ends the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (preTranslate && preTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void EndProgram(int exitCode) {
    ::ExitProcess(static_cast<UINT>(exitCode));
}

void FatalError(const std::wstring& text) {
    ::MessageBoxW(nullptr, text.c_str(), L"Varnodel", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    // The code -1 reaches ExitProcess as 0xFFFFFFFF.
    EndProgram(-1);
}

}  // namespace varnodel
