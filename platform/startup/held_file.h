#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace varnodel {

// ERROR_REPARSE_POINT_ENCOUNTERED: the name leads to a junction or a symbolic link, which is
// never followed.
inline constexpr DWORD kReparsePointRefused = 4395;

// Opens the existing file or folder at `path` without following a reparse point at its end: one
// that is a junction or a symbolic link is refused (kReparsePointRefused). Links earlier in the
// path are followed by the system; callers compare FinalPathOf the handle with where it must be.
DWORD OpenWithoutFollowing(const std::wstring& path, DWORD access, DWORD share, bool folder,
                           UniqueFileHandle& opened);

// Makes a new file at `path` (never one that is there, a link included) for writing.
DWORD CreateNewFile(const std::wstring& path, UniqueFileHandle& created);

// The path the system resolved the open file or folder to, every link on the way followed,
// without the "\\?\" prefix; empty when it can't be read.
std::wstring FinalPathOf(HANDLE file);

// Whether the file or folder open at `file` is the one open at `other`: the same volume and the
// same file ID, whatever the texts that named them.
bool SameFile(HANDLE file, HANDLE other);

// Reads the open file from where it stands to its end; ERROR_FILE_TOO_LARGE past what a
// shortcut can be.
DWORD ReadWholeFile(HANDLE file, std::vector<uint8_t>& bytes);

// Writes all of `bytes`, or gives the system's error.
DWORD WriteWholeFile(HANDLE file, const std::vector<uint8_t>& bytes);

// Has the open file deleted once its last handle closes (it must be open with DELETE).
bool DeleteOnClose(HANDLE file);

// What tells one held file from another.
struct Fingerprint {
    uint64_t size = 0;
    std::wstring sha256;
    bool operator==(const Fingerprint&) const = default;
};

// The size and SHA-256 of the bytes; ERROR_GEN_FAILURE when no hash could be made.
DWORD FingerprintOf(const std::vector<uint8_t>& bytes, Fingerprint& fingerprint);

}  // namespace varnodel
