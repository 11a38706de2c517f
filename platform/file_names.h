#pragma once

#include <string>
#include <string_view>

namespace varnodel {

// Two file names or paths compared as Windows compares them: case-insensitively, by the system's
// own upper-case table, whatever the user's locale.
bool SameFileName(std::wstring_view a, std::wstring_view b);

// The name upper-cased by the invariant table, for sets of file names: names that differ only in
// case have the same key, as they are the same name to SameFileName.
std::wstring FileNameKey(std::wstring_view name);

// True when `path` lies in `folder` or in a folder below it. An empty folder holds nothing.
bool IsFileUnderFolder(std::wstring_view path, std::wstring_view folder);

}  // namespace varnodel
