#include "ui/hyperlink.h"

#include <shellapi.h>

#include <string>

#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// A size query followed by a read can race with a writer; a few rounds settle it.
constexpr int kReadAttempts = 4;

std::optional<std::wstring> ExpandEnvironment(const std::wstring& text) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (needed == 0) return std::nullopt;
        std::wstring expanded(needed, L'\0');
        const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
        if (written == 0) return std::nullopt;
        if (written <= needed) {
            expanded.resize(written - 1);  // the count includes the terminating null
            return expanded;
        }
    }
    return std::nullopt;
}

// The default value of HKEY_CLASSES_ROOT\`subKey` when it is text, expanded if stored as
// REG_EXPAND_SZ; none when the key or the value is missing or of another type.
std::optional<std::wstring> ReadClassesDefaultValue(const std::wstring& subKey) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    UniqueRegistryKey key(opened);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
        // One spare character, so that a value stored without its null still ends in one.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegQueryValueExW(key.get(), nullptr, nullptr, &type,
                                                  reinterpret_cast<BYTE*>(value.data()), &bytes);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        value.resize(value.find(L'\0'));
        if (type == REG_EXPAND_SZ) return ExpandEnvironment(value);
        return value;
    }
    return std::nullopt;
}

}  // namespace

bool ShellOpenAddress(const std::wstring& target) {
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool StartCommandLine(const std::wstring& commandLine) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return false;
    }
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    return true;
}

LinkOpener SystemLinkOpener() {
    return LinkOpener{&ShellOpenAddress, &StartCommandLine};
}

std::optional<std::wstring> BrowserCommandFor(const std::wstring& target) {
    const std::optional<std::wstring> className = ReadClassesDefaultValue(L".htm");
    // An empty name would read the open command of the classes root itself.
    if (!className || className->empty()) return std::nullopt;
    const std::optional<std::wstring> registered =
        ReadClassesDefaultValue(*className + L"\\shell\\open\\command");
    if (!registered) return std::nullopt;
    return CommandLineForTarget(*registered, target);
}

std::wstring CommandLineForTarget(std::wstring registered, const std::wstring& target) {
    size_t cut = registered.find(L"\"%1\"");
    if (cut == std::wstring::npos) cut = registered.find(L"%1");
    if (cut != std::wstring::npos) registered.resize(cut);
    registered += L' ';
    registered += target;
    return registered;
}

bool OpenTarget(const LinkOpener& opener, const std::wstring& target) {
    if (opener.shellOpen && opener.shellOpen(target)) return true;
    const std::optional<std::wstring> command = BrowserCommandFor(target);
    return command && opener.startCommand && opener.startCommand(*command);
}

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
    visited_ = OpenTarget(opener_, kHomePageAddress);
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
