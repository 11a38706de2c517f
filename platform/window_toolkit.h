#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnodel {

// A window class per C++ class: the static thunk finds the object from the window's user data,
// stored when the window is first created, and hands every message to HandleMessage.
template <typename Derived>
class WindowBase {
  public:
    HWND Window() const { return window_; }

  protected:
    WindowBase() = default;
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;
    ~WindowBase() = default;

    static bool RegisterClassOnce(HCURSOR cursor, HICON icon = nullptr, HICON smallIcon = nullptr) {
        WNDCLASSEXW wc{};
        if (::GetClassInfoExW(::GetModuleHandleW(nullptr), Derived::kClassName, &wc)) return true;
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &WindowBase::Thunk;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = cursor;
        wc.hIcon = icon;
        wc.hIconSm = smallIcon;
        wc.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = Derived::kClassName;
        return ::RegisterClassExW(&wc) != 0;
    }

    HWND CreateAs(DWORD exStyle, const wchar_t* text, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menuOrId) {
        return ::CreateWindowExW(exStyle, Derived::kClassName, text, style, x, y, width, height,
                                 parent, menuOrId, ::GetModuleHandleW(nullptr), this);
    }

    LRESULT DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
        return ::DefWindowProcW(window_, message, wParam, lParam);
    }

  private:
    static LRESULT CALLBACK Thunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        Derived* self = nullptr;
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            self = static_cast<Derived*>(static_cast<WindowBase*>(create->lpCreateParams));
            self->window_ = window;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        } else {
            self = reinterpret_cast<Derived*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        }
        if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
        const LRESULT result = self->HandleMessage(message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            // The object may outlive its window; it must not reach a destroyed one.
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->window_ = nullptr;
        }
        return result;
    }

    HWND window_ = nullptr;
};

// A modal dialog per C++ class, made from a dialog template in the program's resources. The
// thunk finds the object from the dialog's user data, stored at WM_INITDIALOG, and hands every
// message to HandleMessage, which returns true for the messages it has handled; for
// WM_INITDIALOG, true asks the dialog manager to set the focus and false says it is set.
template <typename Derived>
class DialogBase {
  public:
    HWND Window() const { return window_; }

  protected:
    DialogBase() = default;
    DialogBase(const DialogBase&) = delete;
    DialogBase& operator=(const DialogBase&) = delete;
    ~DialogBase() = default;

    // Runs the dialog until it ends; gives the code it ended with, or -1 when it couldn't be
    // made.
    INT_PTR RunModal(HWND owner, int templateId) {
        return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner,
                                 &DialogBase::Thunk, reinterpret_cast<LPARAM>(this));
    }

  private:
    static INT_PTR CALLBACK Thunk(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        Derived* self = nullptr;
        if (message == WM_INITDIALOG) {
            self = static_cast<Derived*>(reinterpret_cast<DialogBase*>(lParam));
            self->window_ = dialog;
            ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        } else {
            self = reinterpret_cast<Derived*>(::GetWindowLongPtrW(dialog, DWLP_USER));
        }
        if (!self) return FALSE;
        const bool handled = self->HandleMessage(message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
            self->window_ = nullptr;
        }
        return handled ? TRUE : FALSE;
    }

    HWND window_ = nullptr;
};

// Enables or disables a dialog's control. A control disabled while it has the focus hands it to
// `next` first: otherwise the keys, Esc among them, would have nowhere to go.
void EnableDialogControl(HWND dialog, HWND control, bool enable, HWND next);

// The whole text of a window.
std::wstring WindowText(HWND window);

// Fills the window's client area with the button-face colour and draws its text on one line,
// centred vertically, in `font` and `colour`; `alignment` is DT_LEFT or DT_CENTER.
void DrawTextOnButtonFace(HWND window, HDC dc, HFONT font, COLORREF colour, UINT alignment);

// Shows a message box; task-modal unless the flags ask for system-modal.
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& title, UINT flags);

// Pops up a copy of the items under `menu` at `position` (screen coordinates), or just right of
// and below the mouse pointer, and waits until it closes. The chosen item reaches `owner` as a
// WM_COMMAND. The copy is destroyed afterwards.
void PopupMenu(HWND owner, HMENU menu, std::optional<POINT> position = std::nullopt);

// Paints at once what is already marked invalid.
void RefreshDisplay(HWND window);

// Dispatches messages until WM_QUIT; `preTranslate` sees each message first and returns true
// when it has handled it. Returns the exit code that WM_QUIT carries.
int RunMessageLoop(const std::function<bool(MSG&)>& preTranslate);

// Ends the process with the code, at once.
[[noreturn]] void EndProgram(int exitCode);

// Tells the user and ends the process with exit code -1.
[[noreturn]] void FatalError(const std::wstring& text);

}  // namespace varnodel
