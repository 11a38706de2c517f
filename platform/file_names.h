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

// The last part of a path: what follows its last backslash or slash; the whole text when it has
// neither. A view into `path`.
std::wstring_view FileNameOf(std::wstring_view path);

// True when `path` lies in `folder` or in a folder below it. An empty folder holds nothing.
bool IsFileUnderFolder(std::wstring_view path, std::wstring_view folder);

// A path the system finds without a current folder: a drive's ("C:\..." or "C:/...", the letter
// A to Z) or a share's or a device's ("\\server\share\...", "\\?\C:\..."). "C:x.exe" is relative
// to the drive's current folder, and "\\\x" names no server.
bool IsFullPath(std::wstring_view path);

// The path as it reads without a "\\?\" prefix ("\\?\UNC\" becomes "\\") and with every slash a
// backslash: the same path, written the plain way.
std::wstring PlainPath(std::wstring_view path);

// How the system names the file at `path` whatever path leads there: the long path on its
// volume's own device name ("\Device\HarddiskVolume3\Windows\notepad.exe"), so that another
// drive letter for the volume, a short name, a link or a "\\?\" prefix give the same name. A file
// that isn't there is named by the nearest folder above it that is, followed by the rest of the
// path as written. Empty when not even the volume can be opened, and for a network path.
std::wstring FinalFilePath(std::wstring_view path);

}  // namespace varnodel
