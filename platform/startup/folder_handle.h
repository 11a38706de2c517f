#pragma once

#include <windows.h>
#include <shtypes.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_handle.h"

// Folders held open by handle, and files opened, made and moved through them, for the kinds that
// keep files of their own: nothing is reached through a junction or a symbolic link, and every
// file is checked where its handle says it is.
namespace varnodel {

// Folders are opened for a look and held so: nobody renames or deletes one while it is used.
inline constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The path of a known folder as the shell gives it, not checked to exist; empty when unknown.
std::wstring KnownFolder(REFKNOWNFOLDERID id);

// The path without separators at its end; a drive's root ("C:\") keeps its own.
std::wstring WithoutTrailingSeparators(std::wstring path);

// The folder part of the path, before its last separator; empty when it has none.
std::wstring FolderOf(const std::wstring& path);

// Whether anything, file or folder, is at the path.
bool Exists(const std::wstring& path);

// One name within a folder: not "." or "..", no separator, no stream (':'), no wildcard and no
// control character, so that it names a file directly inside that folder and nothing else.
bool IsPlainName(std::wstring_view name);

// A new folder name, one for each use: a GUID without its braces.
std::wstring UniqueFolderName();

// The owner and DACL of the folder open at the handle.
DWORD SystemFolderSecurity(HANDLE folder, UniqueLocalMemory& security);

// A folder held open, and the path the system resolved it to.
struct OpenFolder {
    UniqueFileHandle handle;
    std::wstring finalPath;
};

// Opens the folder at `path` for listing, without following a reparse point at its end.
DWORD OpenFolderAt(const std::wstring& path, OpenFolder& folder);

// A file opened where it must be: directly inside `folder`, under the name `name`, reached
// without a link (kReparsePointRefused otherwise).
DWORD OpenInFolder(const OpenFolder& folder, std::wstring_view name, DWORD access, DWORD share,
                   UniqueFileHandle& opened);

// Makes the folder with `security` (null for the default); one that is there already counts as
// made.
DWORD CreateOneFolder(const std::wstring& path, PSECURITY_DESCRIPTOR security);

// Creates the folder and any missing folders above it, each new one with `security` (null for
// the default).
DWORD CreateFolderChain(const std::wstring& path, PSECURITY_DESCRIPTOR security);

// Renames the open file into `folder` as `name` through its handle, so that the file checked is
// the file moved; never over a file that is there.
DWORD RenameOpenFile(HANDLE file, const OpenFolder& folder, const std::wstring& name);

// Moves the open file, whose content is `bytes`, into `folder` under `name`: renamed through its
// handle, so that the file checked is the file moved; copied and deleted when the folder is on
// another volume (the file must be open with DELETE).
DWORD MoveOpenFile(HANDLE file, const std::vector<uint8_t>& bytes, const OpenFolder& folder,
                   const std::wstring& name);

}  // namespace varnodel
