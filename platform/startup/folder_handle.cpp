/*
 * Opens folders and files without following a reparse point at the final name, and checks each
 * opened file's resolved path against the folder it must be in. OpenFolderAt holds a folder and
 * its resolved path in an OpenFolder. OpenInFolder, RenameOpenFile and MoveOpenFile then build
 * their targets from that resolved path rather than from the caller's text. Folder creation walks
 * up to the first existing ancestor and then creates downward with the given security.
 */
#include "platform/startup/folder_handle.h"

#include <aclapi.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/file_names.h"
#include "platform/startup/held_file.h"

namespace varnodel {

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    // Freed whether or not the call succeeded: on failure it sets the path to null.
    const UniqueCoTaskMemory owned(path);
    return SUCCEEDED(found) && path ? std::wstring(path) : std::wstring();
}

// The size > 3 bound keeps a drive root's separator: "C:\" stays as it is, while "C:\Temp\\"
// becomes "C:\Temp".
std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsPlainName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (const wchar_t c : name) {
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' ||
            c == L'"' || c == L'<' || c == L'>' || c == L'|') {
            return false;
        }
    }
    return true;
}

std::wstring UniqueFolderName() {
    GUID guid{};
    wchar_t text[64] = {};
    // StringFromGUID2 counts the terminating null, so fewer than 3 characters leaves no braces to
    // strip. On that failure, or if no GUID is made, the name is built from the tick count and the
    // process ID instead.
    if (FAILED(::CoCreateGuid(&guid)) || ::StringFromGUID2(guid, text, 64) < 3) {
        return L"t" + std::to_wstring(::GetTickCount64()) + L"-" +
               std::to_wstring(::GetCurrentProcessId());
    }
    std::wstring name(text);
    return name.substr(1, name.size() - 2);  // without the braces
}

// On success, the descriptor from GetSecurityInfo is handed to `security` to own; on failure
// `security` is left as it was.
DWORD SystemFolderSecurity(HANDLE folder, UniqueLocalMemory& security) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(folder, SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return error;
    security.reset(descriptor);
    return ERROR_SUCCESS;
}

DWORD OpenFolderAt(const std::wstring& path, OpenFolder& folder) {
    if (const DWORD error =
            OpenWithoutFollowing(path, FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE,
                                 kFolderShare, true, folder.handle)) {
        return error;
    }
    folder.finalPath = FinalPathOf(folder.handle.get());
    // A handle whose final path can't be read counts as not found, since every later name inside
    // the folder is built from finalPath.
    return folder.finalPath.empty() ? ERROR_PATH_NOT_FOUND : ERROR_SUCCESS;
}

DWORD OpenInFolder(const OpenFolder& folder, std::wstring_view name, DWORD access, DWORD share,
                   UniqueFileHandle& opened) {
    UniqueFileHandle file;
    if (const DWORD error = OpenWithoutFollowing(folder.finalPath + L"\\" + std::wstring(name),
                                                 access, share, false, file)) {
        return error;
    }
    const std::wstring finalPath = FinalPathOf(file.get());
    // The resolved folder of the file must match the held folder's resolved path. A name that
    // leads anywhere else, whether through separators or a link on the way, is refused.
    if (finalPath.empty() || !SameFileName(FolderOf(finalPath), folder.finalPath)) {
        return kReparsePointRefused;
    }
    opened = std::move(file);
    return ERROR_SUCCESS;
}

DWORD CreateOneFolder(const std::wstring& path, PSECURITY_DESCRIPTOR security) {
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), security, FALSE};
    if (::CreateDirectoryW(path.c_str(), &attributes)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

// Recursion example: for "C:\a\b\c" where only "C:\a" exists, the parent "C:\a\b" is missing, so
// it is created first, and then "c" is made inside it.
DWORD CreateFolderChain(const std::wstring& path, PSECURITY_DESCRIPTOR security) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Something already at the path counts as made only if it is a folder; a file there gives
        // ERROR_DIRECTORY.
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_DIRECTORY;
    }
    const std::wstring parent = FolderOf(path);
    // Stops the recursion when the path has no folder part left to climb to.
    if (parent.empty() || parent.size() >= path.size()) return ERROR_PATH_NOT_FOUND;
    // Parents of two characters or fewer, such as a bare "C:", are never created or climbed past.
    if (parent.size() > 2 && !Exists(parent)) {
        if (const DWORD error = CreateFolderChain(parent, security)) return error;
    }
    return CreateOneFolder(path, security);
}

DWORD RenameOpenFile(HANDLE file, const OpenFolder& folder, const std::wstring& name) {
    const std::wstring target = folder.finalPath + L"\\" + name;
    // FILE_RENAME_INFO already holds one wchar_t of FileName, so this buffer fits the whole target
    // with one character to spare. FileNameLength gives the name's byte count, and no null is
    // written.
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    return ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                        static_cast<DWORD>(buffer.size()))
               ? ERROR_SUCCESS
               : ::GetLastError();
}

DWORD MoveOpenFile(HANDLE file, const std::vector<uint8_t>& bytes, const OpenFolder& folder,
                   const std::wstring& name) {
    const DWORD error = RenameOpenFile(file, folder, name);
    // Only a rename across volumes falls back to copying; success and every other error are
    // returned as they are.
    if (error != ERROR_NOT_SAME_DEVICE) return error;
    const std::wstring target = folder.finalPath + L"\\" + name;
    UniqueFileHandle copy;
    if (const DWORD created = CreateNewFile(target, copy)) return created;
    // The new copy's resolved folder is checked, as in OpenInFolder, before any bytes are written
    // into it.
    DWORD written = SameFileName(FolderOf(FinalPathOf(copy.get())), folder.finalPath)
                        ? WriteWholeFile(copy.get(), bytes)
                        : kReparsePointRefused;
    if (written == ERROR_SUCCESS && !::FlushFileBuffers(copy.get())) written = ::GetLastError();
    // The source is marked for deletion only after the copy is written and flushed. On any failure
    // the copy is marked instead, so the original stays and the partial copy goes.
    if (written == ERROR_SUCCESS && !DeleteOnClose(file)) written = ::GetLastError();
    if (written != ERROR_SUCCESS) DeleteOnClose(copy.get());
    return written;
}

}  // namespace varnodel
