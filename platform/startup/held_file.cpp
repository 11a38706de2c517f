/*
 * Gives the folder code its handle-level steps. Files are opened without following a final reparse
 * point and checked by their attribute tag, and new files are made with CREATE_NEW so nothing
 * existing is reused. Contents are read and written whole through the handle, and resolved paths
 * come back without the "\\?\" prefix so they can be compared with plain paths. A fingerprint
 * pairs a byte count with a lowercase hex SHA-256 made through CryptoAPI with a verify-only
 * context.
 */
#include "platform/startup/held_file.h"

#include <wincrypt.h>

#include "platform/startup/saved_fields.h"

namespace varnodel {

namespace {

// Shortcuts are small; anything past this is no shortcut worth holding in memory.
constexpr uint64_t kLargestShortcut = 64 * 1024 * 1024;

std::optional<std::wstring> Sha256Of(const std::vector<uint8_t>& bytes) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        return std::nullopt;
    }
    std::optional<std::wstring> hex;
    HCRYPTHASH hash = 0;
    if (::CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) {
        static const uint8_t kNoBytes = 0;
        uint8_t digest[32] = {};
        DWORD digestSize = sizeof(digest);
        // For an empty vector, data() may be null, so a pointer to a static byte is passed
        // instead; the length passed is still 0.
        if (::CryptHashData(hash, bytes.empty() ? &kNoBytes : bytes.data(),
                            static_cast<DWORD>(bytes.size()), 0) &&
            ::CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0) &&
            digestSize == sizeof(digest)) {
            // The 32-byte digest becomes 64 lowercase hex characters.
            hex = HexOfBytes(digest, sizeof(digest));
        }
        ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(provider, 0);
    return hex;
}

}  // namespace

DWORD OpenWithoutFollowing(const std::wstring& path, DWORD access, DWORD share, bool folder,
                           UniqueFileHandle& opened) {
    UniqueFileHandle file(::CreateFileW(
        path.c_str(), access, share, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr));
    if (!file) return ::GetLastError();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        return ::GetLastError();
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePointRefused;
    // Asking for a folder but finding a file gives ERROR_DIRECTORY; asking for a file but finding
    // a folder gives ERROR_ACCESS_DENIED.
    if (static_cast<bool>(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != folder) {
        return folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
    }
    opened = std::move(file);
    return ERROR_SUCCESS;
}

DWORD CreateNewFile(const std::wstring& path, UniqueFileHandle& created) {
    // With CREATE_NEW the call fails if anything, a link included, is already at the path. Share
    // mode 0 keeps other opens out while this handle is held, and DELETE access lets DeleteOnClose
    // work on it later.
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return ::GetLastError();
    created = std::move(file);
    return ERROR_SUCCESS;
}

std::wstring FinalPathOf(HANDLE file) {
    std::vector<wchar_t> text(MAX_PATH);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, text.data(), static_cast<DWORD>(text.size()), FILE_NAME_NORMALIZED);
        // On success the returned length excludes the null and is below the buffer size. Otherwise
        // it is the size needed, and the buffer grows to it, with up to four tries in case the
        // path changes between calls.
        if (length == 0) return {};
        if (length < text.size()) {
            std::wstring path(text.data(), length);
            // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\x" becomes "C:\x".
            if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
            if (path.starts_with(L"\\\\?\\")) return path.substr(4);
            return path;
        }
        text.resize(length + 1);
    }
    return {};
}

bool SameFile(HANDLE file, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return ::GetFileInformationByHandle(file, &a) && ::GetFileInformationByHandle(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

DWORD ReadWholeFile(HANDLE file, std::vector<uint8_t>& bytes) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return ::GetLastError();
    // The size is checked before anything is allocated, so an oversized or negative size never
    // reaches resize.
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > kLargestShortcut) {
        return ERROR_FILE_TOO_LARGE;
    }
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                        nullptr)) {
            return ::GetLastError();
        }
        // A zero-byte read means the end of the file came before the size read earlier was
        // reached.
        if (read == 0) break;
        done += read;
    }
    // A file that shrank as it was read: what was read is what it holds.
    bytes.resize(done);
    return ERROR_SUCCESS;
}

DWORD WriteWholeFile(HANDLE file, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &written, nullptr) ||
            written == 0) {
            const DWORD error = ::GetLastError();
            // A WriteFile that reports success yet writes nothing leaves no error code, so it is
            // reported as ERROR_WRITE_FAULT rather than letting the loop spin.
            return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
        }
        done += written;
    }
    return ERROR_SUCCESS;
}

bool DeleteOnClose(HANDLE file) {
    // TRUE sets the DeleteFile member, marking the file for removal once its last handle closes.
    FILE_DISPOSITION_INFO remove{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof(remove)) !=
           FALSE;
}

DWORD FingerprintOf(const std::vector<uint8_t>& bytes, Fingerprint& fingerprint) {
    const std::optional<std::wstring> sha256 = Sha256Of(bytes);
    if (!sha256) return ERROR_GEN_FAILURE;
    fingerprint = Fingerprint{bytes.size(), *sha256};
    return ERROR_SUCCESS;
}

}  // namespace varnodel
