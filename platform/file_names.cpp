#include "platform/file_names.h"

#include <windows.h>

#include <algorithm>

#include "platform/unique_handle.h"

namespace varnodel {

bool SameFileName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FileNameKey(std::wstring_view name) {
    if (name.empty()) return {};
    // The invariant upper case is the table of ordinal comparisons that ignore case; it maps
    // each UTF-16 unit to one, so the length stays.
    const int length = static_cast<int>(name.size());
    std::wstring key(name.size(), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), length, key.data(),
                        length, nullptr, nullptr, 0) != length) {
        return std::wstring(name);
    }
    return key;
}

std::wstring_view FileNameOf(std::wstring_view path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

bool IsFileUnderFolder(std::wstring_view path, std::wstring_view folder) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.remove_suffix(1);
    }
    if (folder.empty() || path.size() <= folder.size() + 1) return false;
    const wchar_t separator = path[folder.size()];
    // "C:\Windows2\x.exe" is not under "C:\Windows".
    return (separator == L'\\' || separator == L'/') &&
           SameFileName(path.substr(0, folder.size()), folder);
}

bool IsFullPath(std::wstring_view path) {
    const bool drive =
        path.size() >= 3 &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool share = path.size() > 2 && path.starts_with(L"\\\\") && path[2] != L'\\';
    return drive || share;
}

std::wstring PlainPath(std::wstring_view path) {
    std::wstring plain;
    if (path.starts_with(L"\\\\?\\UNC\\") || path.starts_with(L"\\??\\UNC\\")) {
        plain = L"\\\\" + std::wstring(path.substr(8));
    } else if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\")) {
        plain = path.substr(4);
    } else {
        plain = path;
    }
    std::replace(plain.begin(), plain.end(), L'/', L'\\');
    return plain;
}

namespace {

// The final name of the open file or folder on its volume's device; empty when the system won't
// tell it.
std::wstring FinalNameOf(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.assign(length + 1, L'\0');  // too short: the answer counts what it needs
    }
    return {};
}

}  // namespace

std::wstring FinalFilePath(std::wstring_view path) {
    std::wstring head = PlainPath(path);
    // A network path is not opened: a server that doesn't answer would hold the caller for long.
    if (head.starts_with(L"\\\\")) return {};
    std::wstring rest;  // what lies below `head`, as written
    // A path has at most so many folders: 32767 characters, two each.
    for (int depth = 0; depth < 16384 && !head.empty(); ++depth) {
        // No access asked: only the name is read. Folders open with backup semantics.
        UniqueFileHandle file(
            ::CreateFileW(head.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file) {
            std::wstring name = FinalNameOf(file.get());
            if (name.empty() || rest.empty()) return name;
            if (name.back() != L'\\') name += L'\\';
            return name + rest;
        }
        // "C:\" is the last to try: "C:" alone would be the drive's current folder.
        if (head.size() <= 3 && head.size() >= 2 && head[1] == L':') return {};
        const size_t separator = head.find_last_of(L'\\');
        if (separator == std::wstring::npos) return {};
        const std::wstring name = head.substr(separator + 1);
        if (!name.empty()) rest = rest.empty() ? name : name + L'\\' + rest;
        head.resize(separator);
        if (head.size() == 2 && head[1] == L':') head += L'\\';
    }
    return {};
}

}  // namespace varnodel
