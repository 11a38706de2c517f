/*
 * Reads and changes the running process's own access token: which privileges it holds, enabling
 * one for good or only for a scope, and whether it runs elevated. Each method opens the token
 * afresh through OpenOwnToken, asks only the rights it needs, and closes it on return.
 * EnableDebugPrivilegeIfHeld checks that the privilege is held before enabling it, so a token
 * without it is left untouched. OwnProgramPath grows its buffer until the module path fits.
 */
#include "platform/process_rights.h"

#include <vector>

#include "platform/unique_handle.h"

namespace varnodel {

namespace {

UniqueKernelHandle OpenOwnToken(DWORD access) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), access, &token)) return UniqueKernelHandle();
    return UniqueKernelHandle(token);
}

}  // namespace

bool SystemProcessToken::HoldsPrivilege(const wchar_t* name) {
    LUID luid{};
    if (!::LookupPrivilegeValueW(nullptr, name, &luid)) return false;
    const UniqueKernelHandle token = OpenOwnToken(TOKEN_QUERY);
    if (!token) return false;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size)) {
        return false;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID& held = privileges->Privileges[i].Luid;
        // The list holds enabled and disabled privileges alike, so a match means held, not
        // necessarily enabled.
        if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart) return true;
    }
    return false;
}

bool SystemProcessToken::EnablePrivilege(const wchar_t* name) {
    TOKEN_PRIVILEGES change{};
    change.PrivilegeCount = 1;
    change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid)) return false;
    const UniqueKernelHandle token = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    if (!token) return false;
    // Succeeds also when the token lacks the privilege; only the last error tells.
    if (!::AdjustTokenPrivileges(token.get(), FALSE, &change, 0, nullptr, nullptr)) return false;
    return ::GetLastError() == ERROR_SUCCESS;
}

std::optional<bool> SystemProcessToken::IsElevated() {
    const UniqueKernelHandle token = OpenOwnToken(TOKEN_QUERY);
    if (!token) return std::nullopt;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
        return std::nullopt;
    }
    return elevation.TokenIsElevated != 0;
}

bool EnableDebugPrivilegeIfHeld(ProcessToken& token) {
    if (!token.HoldsPrivilege(SE_DEBUG_NAME)) return false;
    return token.EnablePrivilege(SE_DEBUG_NAME);
}

ScopedPrivilege::ScopedPrivilege(const wchar_t* name) {
    if (!::LookupPrivilegeValueW(nullptr, name, &luid_)) return;
    const UniqueKernelHandle token = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    if (!token) return;
    TOKEN_PRIVILEGES change{};
    change.PrivilegeCount = 1;
    change.Privileges[0] = {luid_, SE_PRIVILEGE_ENABLED};
    TOKEN_PRIVILEGES previous{};
    DWORD size = sizeof(previous);
    // Succeeds also when the token lacks the privilege; only the last error tells.
    if (!::AdjustTokenPrivileges(token.get(), FALSE, &change, sizeof(previous), &previous, &size) ||
        ::GetLastError() != ERROR_SUCCESS) {
        return;
    }
    enabled_ = true;
    // The previous state names the privilege only when the call changed it.
    wasEnabled_ = previous.PrivilegeCount == 0;
}

// Only a privilege this object itself turned on is turned off again; one that was enabled before,
// or that could not be enabled, is left as it is. Attributes of 0 disable it.
ScopedPrivilege::~ScopedPrivilege() {
    if (!enabled_ || wasEnabled_) return;
    const UniqueKernelHandle token = OpenOwnToken(TOKEN_ADJUST_PRIVILEGES);
    if (!token) return;
    TOKEN_PRIVILEGES change{};
    change.PrivilegeCount = 1;
    change.Privileges[0] = {luid_, 0};
    ::AdjustTokenPrivileges(token.get(), FALSE, &change, 0, nullptr, nullptr);
}

std::wstring OwnProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A truncated name comes back with the buffer's full length, so only a shorter length
        // proves the whole path fit: a 300-character path in 260 characters returns 260, the
        // buffer doubles to 520, and the next call returns 300.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // Paths end at 32767 characters, so a buffer this large that still falls short gives up
        // with no path.
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace varnodel
