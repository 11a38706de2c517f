#include "platform/file_names.h"

#include <windows.h>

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

}  // namespace varnodel
