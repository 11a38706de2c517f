/*
 * Helps tests that drive windows on the current thread: pumping its messages for a time or until a
 * condition holds, and reading the clipboard's Unicode text.
 */
#include "tests/support/window_test_support.h"

namespace varnodel::testing {

void PumpMessages(DWORD ms) {
    const DWORD start = ::GetTickCount();
    do {
        MSG message{};
        // Drains every message queued for this thread, then sleeps 1 ms; the do loop pumps at
        // least once even for 0 ms.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(1);
    } while (::GetTickCount() - start < ms);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        // On timeout `done` is asked once more, so a condition met by the last pump still counts.
        if (::GetTickCount() - start >= timeoutMs) return done();
        PumpMessages(10);
    }
    return true;
}

std::optional<std::wstring> ClipboardText() {
    // None when the clipboard can't be opened or holds no Unicode text.
    if (!::OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = chars;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

}  // namespace varnodel::testing
