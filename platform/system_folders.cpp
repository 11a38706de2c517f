#include "platform/system_folders.h"

#include <windows.h>

namespace varnodel {

namespace {

// A size query followed by a read can race with a writer; a few rounds settle it.
constexpr int kReadAttempts = 4;

}  // namespace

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

std::wstring SystemWindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length);
}

}  // namespace varnodel
