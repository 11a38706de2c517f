#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/window_toolkit.h"

namespace varnodel {

// The web site the caption names.
inline constexpr const wchar_t* kHomePageAddress = L"https://fennowick.com/";

// The two ways the hyperlink tries to open its target, in order; each answers whether it worked.
struct LinkOpener {
    // Hands the address to the shell.
    std::function<bool(const std::wstring& target)> shellOpen;
    // Starts a browser command line built by BrowserCommandFor.
    std::function<bool(const std::wstring& commandLine)> startCommand;
};

// ShellExecuteW "open" on the address; true when the shell reports success (a result above 32).
bool ShellOpenAddress(const std::wstring& target);
// Starts the command line as a new process, shown; true when the process started.
bool StartCommandLine(const std::wstring& commandLine);
// The real shell and process start.
LinkOpener SystemLinkOpener();

// The browser registered for ".htm" under HKEY_CLASSES_ROOT, as a command line that opens
// `target`; none when the class or its open command cannot be read.
std::optional<std::wstring> BrowserCommandFor(const std::wstring& target);
// Cuts `registered` at its `"%1"` (or else at its `%1`) and appends a blank and `target`.
std::wstring CommandLineForTarget(std::wstring registered, const std::wstring& target);
// Tries the shell, then the registered browser; true when either started.
bool OpenTarget(const LinkOpener& opener, const std::wstring& target);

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

    // Replaces how the target is opened; the tests use it to make one way fail.
    void SetOpener(LinkOpener opener) { opener_ = std::move(opener); }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void OnPaint();
    void Draw(HDC dc);
    void OnMouseMove(POINT at);
    void OnCaptureChanged();
    void OnLeftButtonDown();
    bool ContainsPoint(POINT at) const;
    void Repaint() { ::InvalidateRect(Window(), nullptr, FALSE); }

    LinkOpener opener_ = SystemLinkOpener();
    bool hovering_ = false;
    bool visited_ = false;
};

}  // namespace varnodel
