/*
 * Treats each .lnk file directly in the user's or the common Startup folder as a start-up entry,
 * addressed by its scope and full path. Capture fingerprints the file by size and SHA-256 and
 * fixes a hold path in a new subfolder of that scope's hold folder, saving both as a record.
 * TurnOff, IsOff and Restore take that record back and check it against the address before
 * touching any file. Turning off moves the shortcut to its hold path. Putting back copies the held
 * bytes to the original place only if they still match, then deletes the held copy and its
 * subfolder.
 */
#include "platform/startup_shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/admin_only_security.h"
#include "platform/com_call.h"
#include "platform/saved_fields.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// Shortcuts are small; anything past this is no shortcut worth holding in memory.
constexpr uint64_t kLargestShortcut = 64 * 1024 * 1024;
// Appended to ProgramData (common) or LocalAppData (user) when the places give no hold folder of
// their own.
constexpr const wchar_t* kHoldSubfolder = L"\\Varnodel\\StartupShortcuts";

// Gives empty when the folder can't be looked up; with KF_FLAG_DONT_VERIFY a path comes back even
// if the folder doesn't exist yet.
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) {
        folder = path;
    }
    ::CoTaskMemFree(path);
    return folder;
}

// Ordinal and case-insensitive, with no normalising: "C:\A\" and "c:\a" differ, so folders lose
// trailing separators before they are compared.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Keeps at least three characters so a root such as "C:\" keeps its separator; "C:\Users\\"
// becomes "C:\Users".
std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// Everything before the last separator, so "C:\x.lnk" gives "C:"; a bare name gives empty.
std::wstring FolderOf(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Needs a name before the extension, so a file called just ".lnk" is no shortcut; the extension's
// case doesn't matter.
bool HasLinkExtension(const std::wstring& name) {
    return name.size() > 4 && SamePath(name.substr(name.size() - 4), L".lnk");
}

// Creates the folder and any missing folders above it, each new one with `security` (null for
// the default).
DWORD CreateFolderChain(const std::wstring& path, PSECURITY_DESCRIPTOR security) {
    // An existing file where the folder should be fails with ERROR_DIRECTORY rather than counting
    // as done.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_DIRECTORY;
    }
    const std::wstring parent = FolderOf(path);
    // Stops the recursion when no shorter parent is left.
    if (parent.empty() || parent.size() >= path.size()) return ERROR_PATH_NOT_FOUND;
    // A parent of two characters or fewer, such as a drive "C:", is neither checked nor created.
    if (parent.size() > 2 && !Exists(parent)) {
        if (const DWORD error = CreateFolderChain(parent, security)) return error;
    }
    SECURITY_ATTRIBUTES attributesOfNew{sizeof(attributesOfNew), security, FALSE};
    // The security goes only to folders created here; folders that already exist keep theirs.
    if (::CreateDirectoryW(path.c_str(), security ? &attributesOfNew : nullptr)) {
        return ERROR_SUCCESS;
    }
    const DWORD error = ::GetLastError();
    // A folder made by someone else between the check and the create counts as success.
    return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

DWORD ReadWholeFile(HANDLE file, std::vector<uint8_t>& bytes) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return ::GetLastError();
    // A size over 64 MiB is refused before any memory is reserved.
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
        // Zero bytes read means the end came early; the loop stops instead of spinning.
        if (read == 0) break;
        done += read;
    }
    // A file that shrank as it was read: what was read is what it holds.
    bytes.resize(done);
    return ERROR_SUCCESS;
}

// Gives 64 lower-case hex characters, or none if any crypto call fails; the verify-only context
// needs no key container.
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
        // An empty buffer's data() may be null, so a one-byte static is passed with length zero.
        if (::CryptHashData(hash, bytes.empty() ? &kNoBytes : bytes.data(),
                            static_cast<DWORD>(bytes.size()), 0) &&
            ::CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0) &&
            digestSize == sizeof(digest)) {
            hex = HexOfBytes(digest, sizeof(digest));
        }
        ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(provider, 0);
    return hex;
}

// What tells one shortcut file from another.
struct Fingerprint {
    uint64_t size = 0;
    std::wstring sha256;
    // Two fingerprints match only when both size and hash are equal.
    bool operator==(const Fingerprint&) const = default;
};

DWORD FingerprintOf(const std::vector<uint8_t>& bytes, Fingerprint& fingerprint) {
    const std::optional<std::wstring> sha256 = Sha256Of(bytes);
    if (!sha256) return ERROR_GEN_FAILURE;
    fingerprint = Fingerprint{bytes.size(), *sha256};
    return ERROR_SUCCESS;
}

DWORD FingerprintFile(const std::wstring& path, Fingerprint& fingerprint) {
    // The sharing lets other programs keep reading, writing or deleting the file while it is
    // hashed.
    const UniqueFileHandle file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr));
    if (!file) return ::GetLastError();
    std::vector<uint8_t> bytes;
    if (const DWORD error = ReadWholeFile(file.get(), bytes)) return error;
    return FingerprintOf(bytes, fingerprint);
}

// A new folder name under the hold folder, one for each shortcut turned off.
std::wstring UniqueFolderName() {
    GUID guid{};
    wchar_t text[64] = {};
    // StringFromGUID2 returns the characters written including the null, so under 3 means no
    // usable text; the fallback name is then built from the tick count and the process id.
    if (FAILED(::CoCreateGuid(&guid)) || ::StringFromGUID2(guid, text, 64) < 3) {
        return L"t" + std::to_wstring(::GetTickCount64()) + L"-" +
               std::to_wstring(::GetCurrentProcessId());
    }
    std::wstring name(text);
    return name.substr(1, name.size() - 2);  // without the braces
}

struct ShortcutTarget {
    std::wstring path;
    std::wstring arguments;
};

// The target text with environment strings that the shortcut file keeps, read from the file as
// [MS-SHLLINK] lays it out, for a shell that doesn't give it (Wine's gives no path at all for a
// shortcut that has nothing else); empty when it has none.
std::wstring EnvironmentTargetOf(const std::vector<uint8_t>& file) {
    // Reads a little-endian value of `size` bytes at `at`, or none when that would run past the
    // end, so no offset below ever reads outside the file.
    const auto read = [&](size_t at, size_t size) -> std::optional<uint32_t> {
        if (at > file.size() || file.size() - at < size) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(file[at + i]) << (8 * i);
        return value;
    };
    constexpr uint32_t kHasTargetIdList = 0x1, kHasLinkInfo = 0x2, kIsUnicode = 0x80,
                       kHasExpString = 0x200;
    const std::optional<uint32_t> headerSize = read(0, 4), flags = read(0x14, 4);
    // Only a file whose header size is 0x4c and whose flags say an environment block is present is
    // searched.
    if (headerSize != 0x4cu || !flags || !(*flags & kHasExpString)) return {};
    size_t at = 0x4c;
    if (*flags & kHasTargetIdList) {
        const std::optional<uint32_t> size = read(at, 2);
        if (!size) return {};
        // The ID list is preceded by its 2-byte size, which doesn't count itself.
        at += 2 + *size;
    }
    if (*flags & kHasLinkInfo) {
        const std::optional<uint32_t> size = read(at, 4);
        // LinkInfo's size counts its own 4-byte field; smaller values are rejected.
        if (!size || *size < 4) return {};
        at += *size;
    }
    // Name, relative path, working folder, arguments, icon: a count, then that many characters.
    for (const uint32_t present : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (!(*flags & present)) continue;
        const std::optional<uint32_t> count = read(at, 2);
        if (!count) return {};
        // The count is in characters, two bytes each when the Unicode flag is set.
        at += 2 + *count * ((*flags & kIsUnicode) ? 2 : 1);
    }
    for (;;) {
        const std::optional<uint32_t> size = read(at, 4), signature = read(at + 4, 4);
        // Blocks under 8 bytes, the zero terminal block among them, end the search, so each pass
        // moves at least 8 bytes and the loop reaches the end of the file.
        if (!size || *size < 8 || !signature) return {};
        // EnvironmentVariableDataBlock: 260 ANSI characters, then 260 UTF-16 ones.
        if (*signature == 0xA0000001u && *size >= 0x314) {
            std::wstring text;
            for (size_t i = 0; i < 260; ++i) {
                // The UTF-16 part starts after the 8-byte block header and the 260 ANSI bytes; a
                // zero unit or the end of the file stops it.
                const std::optional<uint32_t> c = read(at + 8 + 260 + 2 * i, 2);
                if (!c || *c == 0) break;
                text += static_cast<wchar_t>(*c);
            }
            return text;
        }
        at += *size;
    }
}

// Loads the file through the shell's link object; a path or argument text it can't give stays
// empty, and S_OK comes back whenever the load worked.
HRESULT ReadShortcut(const std::wstring& file, ShortcutTarget& target) {
    ComPointer<IShellLinkW> link;
    HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(link.put()));
    if (FAILED(result)) return result;
    ComPointer<IPersistFile> persist;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.put()));
    if (FAILED(result)) return result;
    result = persist->Load(file.c_str(), STGM_READ);
    if (FAILED(result)) return result;
    std::vector<wchar_t> text(32768);
    // The raw path keeps environment strings as the shortcut stores them.
    if (link->GetPath(text.data(), static_cast<int>(text.size()), nullptr, SLGP_RAWPATH) == S_OK) {
        target.path = text.data();
    }
    // With no raw path from the shell, the target is read from the file's own environment block.
    if (target.path.empty()) {
        const UniqueFileHandle opened(::CreateFileW(
            file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr));
        std::vector<uint8_t> bytes;
        if (opened && ReadWholeFile(opened.get(), bytes) == ERROR_SUCCESS) {
            target.path = EnvironmentTargetOf(bytes);
        }
    }
    // Cleared so a call that writes nothing can't leave the path behind as arguments.
    text[0] = L'\0';
    if (SUCCEEDED(link->GetArguments(text.data(), static_cast<int>(text.size())))) {
        target.arguments = text.data();
    }
    return S_OK;
}

// Where one shortcut lives: the user's Startup folder or the common one, and its full path.
struct ShortcutPlace {
    bool common = false;
    std::wstring path;
};

// For example "user|C:\S\App.lnk"; a '|', '=' or '%' in the path would be escaped.
std::wstring AddressOf(const ShortcutPlace& place) {
    return JoinAddressFields({place.common ? L"common" : L"user", place.path});
}

// Exactly two fields, a scope of "common" or "user" and a non-empty path; anything else gives
// none.
std::optional<ShortcutPlace> PlaceOfAddress(const std::wstring& address) {
    const std::optional<std::vector<std::wstring>> fields = SplitAddressFields(address);
    if (!fields || fields->size() != 2 || (*fields)[1].empty()) return std::nullopt;
    if ((*fields)[0] != L"common" && (*fields)[0] != L"user") return std::nullopt;
    return ShortcutPlace{(*fields)[0] == L"common", (*fields)[1]};
}

struct ShortcutRecord {
    ShortcutPlace place;
    std::wstring hold;
    Fingerprint fingerprint;
};

// The saved record that Capture hands out and the other methods read back through ParseRecord.
std::wstring RecordText(const ShortcutRecord& record) {
    return SavedFields()
        .Add(L"record", L"startup-shortcut")
        .Add(L"scope", record.place.common ? L"common" : L"user")
        .Add(L"original", record.place.path)
        .Add(L"hold", record.hold)
        .AddNumber(L"size", record.fingerprint.size)
        .Add(L"sha256", record.fingerprint.sha256)
        .Encode();
}

std::optional<ShortcutRecord> ParseRecord(const std::wstring& saved) {
    const std::optional<SavedFields> fields = SavedFields::Decode(saved);
    if (!fields || fields->Text(L"record") != L"startup-shortcut") return std::nullopt;
    const auto scope = fields->Text(L"scope"), original = fields->Text(L"original"),
               hold = fields->Text(L"hold"), sha256 = fields->Text(L"sha256");
    const std::optional<uint64_t> size = fields->Number64(L"size");
    // Every field must be present, the paths non-empty and the hash 64 characters long; otherwise
    // the record is none.
    if (!scope || (*scope != L"common" && *scope != L"user") || !original || original->empty() ||
        !hold || hold->empty() || !size || !sha256 || sha256->size() != 64) {
        return std::nullopt;
    }
    return ShortcutRecord{ShortcutPlace{*scope == L"common", *original}, *hold,
                          Fingerprint{*size, *sha256}};
}

// Keeps only the two configured hold folders; every other answer is looked up in the file system
// on each call.
class StartupShortcutKind final : public StartupKindAccess {
  public:
    explicit StartupShortcutKind(const StartupPlaces& places)
        : userHold_(places.userShortcutHold), commonHold_(places.commonShortcutHold) {}

    StartupKind Kind() const override { return StartupKind::StartupShortcut; }

    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = Kind();
        // Shell links live in single-threaded apartments; a thread already in the other kind
        // keeps it and loads them all the same.
        const ComForTheCall com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // Without COM the reading carries the error and no entries.
        if (!com.Usable()) {
            reading.error = ErrorCode(com.Error());
            return reading;
        }
        bool read = false;
        DWORD firstError = ERROR_SUCCESS;
        // The user's folder is read first, then the common one.
        for (const bool common : {false, true}) {
            const std::wstring folder = WithoutTrailingSeparators(
                KnownFolder(common ? FOLDERID_CommonStartup : FOLDERID_Startup));
            // A scope whose folder can't be found is skipped, but its error is kept in case the
            // other scope can't be read either.
            if (folder.empty()) {
                if (firstError == ERROR_SUCCESS) firstError = ERROR_PATH_NOT_FOUND;
                continue;
            }
            WIN32_FIND_DATAW found{};
            const UniqueFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
            if (!search) {
                const DWORD error = ::GetLastError();
                // A missing folder counts as read with nothing in it.
                if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                    read = true;
                } else if (firstError == ERROR_SUCCESS) {
                    firstError = error;
                }
                continue;
            }
            read = true;
            do {
                const std::wstring name = found.cFileName;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    !HasLinkExtension(name)) {
                    continue;
                }
                const ShortcutPlace place{common, folder + L"\\" + name};
                StartupEntry entry;
                entry.kind = Kind();
                entry.address = AddressOf(place);
                entry.name = name;
                entry.location = folder;
                // The state text differs between the common and the user folder.
                entry.state = common ? L"每个用户登录时启动" : L"登录时启动";
                entry.machineWide = common;
                // A shortcut that won't load is listed all the same, with nothing it starts.
                ShortcutTarget target;
                // Two commands when there are arguments: the target alone, then the quoted target
                // followed by them.
                if (SUCCEEDED(ReadShortcut(place.path, target)) && !target.path.empty()) {
                    entry.commands.push_back(target.path);
                    if (!target.arguments.empty()) {
                        entry.commands.push_back(L"\"" + target.path + L"\" " + target.arguments);
                    }
                }
                reading.entries.push_back(std::move(entry));
            } while (::FindNextFileW(search.get(), &found));
        }
        // An error is reported only when neither folder could be read; it is the first one met.
        if (!read) reading.error = firstError;
        return reading;
    }

    // Fixes the hold path now, so the record says where TurnOff will put the file and where
    // Restore will look.
    StartupCapture Capture(const StartupEntry& entry) override {
        const std::optional<ShortcutPlace> place = PlaceOfAddress(entry.address);
        if (!place) return StartupCapture{{}, ERROR_INVALID_PARAMETER};
        const std::wstring holdFolder = HoldFolder(place->common);
        if (holdFolder.empty()) return StartupCapture{{}, ERROR_PATH_NOT_FOUND};
        ShortcutRecord record{*place, {}, {}};
        if (const DWORD error = FingerprintFile(place->path, record.fingerprint)) {
            return StartupCapture{{}, error};
        }
        // For example "<hold>\<new folder>\App.lnk": the file keeps its name, in a folder of its
        // own.
        record.hold = holdFolder + L"\\" + UniqueFolderName() + L"\\" + FileNameOf(place->path);
        return StartupCapture{RecordText(record), 0};
    }

    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& saved) override {
        const std::optional<ShortcutRecord> record = RecordFor(entry.address, saved);
        if (!record) return ERROR_INVALID_PARAMETER;
        Fingerprint now;
        const DWORD read = FingerprintFile(record->place.path, now);
        // Already moved: the original is gone and the held copy is there, so a second TurnOff
        // succeeds without doing anything.
        if (read == ERROR_FILE_NOT_FOUND && Exists(record->hold)) return ERROR_SUCCESS;
        if (read != ERROR_SUCCESS) return read;
        // Changed since it was recorded: the record couldn't tell the held file for it.
        if (!(now == record->fingerprint)) return ERROR_INVALID_DATA;
        UniqueLocalMemory security;
        // Only the common scope gets admin-only security on the hold folders it creates; the
        // user's get the default.
        if (record->place.common) {
            security = AdminOnlyFolderSecurity();
            if (!security) return ::GetLastError();
        }
        const std::wstring holdFolder = FolderOf(record->hold);
        // Creates the hold folder and any folders above it; the new per-shortcut folder is made in
        // the next step.
        if (const DWORD error = CreateFolderChain(FolderOf(holdFolder), security.get())) {
            return error;
        }
        // Inherits the hold folder's security.
        if (const DWORD error = CreateFolderChain(holdFolder, nullptr)) return error;
        // MOVEFILE_COPY_ALLOWED lets the hold folder be on another volume; write-through waits
        // until the move is on disk.
        if (!::MoveFileExW(record->place.path.c_str(), record->hold.c_str(),
                           MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
            // The new per-shortcut folder is removed again; RemoveDirectoryW only removes it while
            // it is empty.
            const DWORD error = ::GetLastError();
            ::RemoveDirectoryW(holdFolder.c_str());
            return error;
        }
        return ERROR_SUCCESS;
    }

    bool IsOff(const StartupEntry& entry, const std::wstring& saved) override {
        const std::optional<ShortcutRecord> record = RecordFor(entry.address, saved);
        // Off means the original place is empty and the held copy exists; any other state, or a
        // record that doesn't fit the address, reads as not off.
        return record && !Exists(record->place.path) && Exists(record->hold);
    }

    StartupRestore Restore(const std::wstring& address, const std::wstring& saved) override {
        const std::optional<ShortcutRecord> record = RecordFor(address, saved);
        if (!record) return Failed(ERROR_INVALID_PARAMETER);
        // A file already at the original place is never overwritten; it is judged by its
        // fingerprint instead.
        if (Exists(record->place.path)) return CompareInPlace(*record);

        // Held open so that nobody changes, renames or deletes it between the check and the copy.
        UniqueFileHandle held(::CreateFileW(record->hold.c_str(), GENERIC_READ | DELETE,
                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!held) return Failed(::GetLastError());
        std::vector<uint8_t> bytes;
        Fingerprint fingerprint;
        if (const DWORD error = ReadWholeFile(held.get(), bytes)) return Failed(error);
        if (const DWORD error = FingerprintOf(bytes, fingerprint)) return Failed(error);
        // The held bytes must still match the fingerprint; a changed held copy is not put back.
        if (!(fingerprint == record->fingerprint)) return Failed(ERROR_INVALID_DATA);
        FILE_BASIC_INFO basic{};
        // Its times are read now and given to the new file after writing.
        const bool haveBasic = ::GetFileInformationByHandleEx(held.get(), FileBasicInfo, &basic,
                                                              sizeof(basic)) != FALSE;

        // CREATE_NEW never replaces a file, and no sharing keeps others out of the new one until
        // it is done.
        const UniqueFileHandle restored(::CreateFileW(record->place.path.c_str(),
                                                      GENERIC_WRITE | DELETE, 0, nullptr,
                                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!restored) {
            const DWORD error = ::GetLastError();
            // Someone put a file there since the look above.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                return CompareInPlace(*record);
            }
            return Failed(error);
        }
        size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            // A write that reports zero bytes counts as a failure, so the loop can't stall.
            if (!::WriteFile(restored.get(), bytes.data() + done,
                             static_cast<DWORD>(bytes.size() - done), &written, nullptr) ||
                written == 0) {
                const DWORD error = ::GetLastError();
                // Leaves no half shortcut behind; the held one stays.
                FILE_DISPOSITION_INFO remove{TRUE};
                ::SetFileInformationByHandle(restored.get(), FileDispositionInfo, &remove,
                                             sizeof(remove));
                // A failure with no error code is reported as ERROR_WRITE_FAULT.
                return Failed(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
            }
            done += written;
        }
        if (haveBasic) {
            basic.ChangeTime.QuadPart = 0;  // the system's to set
            ::SetFileInformationByHandle(restored.get(), FileBasicInfo, &basic, sizeof(basic));
        }
        ::FlushFileBuffers(restored.get());
        // The new file is flushed before the held copy is marked; the mark takes effect when the
        // handle closes below, which is why that handle was opened with DELETE.
        FILE_DISPOSITION_INFO remove{TRUE};
        const bool heldGoes = ::SetFileInformationByHandle(held.get(), FileDispositionInfo, &remove,
                                                           sizeof(remove)) != FALSE;
        held.reset();
        // Its folder goes with it; a folder with anything else in it stays.
        if (heldGoes) ::RemoveDirectoryW(FolderOf(record->hold).c_str());
        // A held copy that couldn't be marked is left in place; the restore still counts as done.
        return StartupRestore{StartupRestoreResult::Restored, 0};
    }

  private:
    // Never carries zero, so a failed result always has a code: 0 becomes ERROR_GEN_FAILURE.
    static StartupRestore Failed(DWORD error) {
        return StartupRestore{StartupRestoreResult::Failed, error == 0 ? ERROR_GEN_FAILURE : error};
    }

    // A file at the shortcut's place: the recorded bytes count as put back, and the held copy
    // goes; any other is left alone.
    static StartupRestore CompareInPlace(const ShortcutRecord& record) {
        Fingerprint now;
        if (const DWORD error = FingerprintFile(record.place.path, now)) return Failed(error);
        // A different file at the place is left alone and the held copy kept; only a match lets
        // the held copy and its folder go.
        if (!(now == record.fingerprint)) {
            return StartupRestore{StartupRestoreResult::ChangedSince, 0};
        }
        ::DeleteFileW(record.hold.c_str());
        ::RemoveDirectoryW(FolderOf(record.hold).c_str());
        return StartupRestore{StartupRestoreResult::Restored, 0};
    }

    // None when the address is malformed or its path doesn't sit directly in that scope's current
    // Startup folder.
    std::optional<bool> MachineWideAt(const std::wstring& address) override {
        const std::optional<ShortcutPlace> place = PlaceOfAddress(address);
        if (!place || !InStartupFolder(*place)) return std::nullopt;
        return place->common;
    }

    // The record, when it is a shortcut's, names the one at `address`, and keeps to the
    // Startup folder and the hold folder of its scope: a record never moves a file elsewhere.
    std::optional<ShortcutRecord> RecordFor(const std::wstring& address,
                                            const std::wstring& saved) const {
        const std::optional<ShortcutPlace> place = PlaceOfAddress(address);
        std::optional<ShortcutRecord> record = ParseRecord(saved);
        // The hold path must sit exactly one folder below the scope's hold folder: "H\g\App.lnk"
        // passes when H is that folder.
        if (!place || !record || place->common != record->place.common ||
            !SamePath(place->path, record->place.path) || !InStartupFolder(*place) ||
            !SamePath(FolderOf(FolderOf(record->hold)), HoldFolder(place->common))) {
            return std::nullopt;
        }
        return record;
    }

    // Only files directly in the folder count, not ones in subfolders; the known folder is looked
    // up again on each call.
    static bool InStartupFolder(const ShortcutPlace& place) {
        const std::wstring folder =
            KnownFolder(place.common ? FOLDERID_CommonStartup : FOLDERID_Startup);
        return !folder.empty() && SamePath(FolderOf(place.path), WithoutTrailingSeparators(folder));
    }

    // A configured folder wins; otherwise ProgramData or LocalAppData plus the fixed subfolder, or
    // empty when that known folder can't be found.
    std::wstring HoldFolder(bool common) const {
        std::wstring folder = common ? commonHold_ : userHold_;
        if (folder.empty()) {
            const std::wstring base =
                KnownFolder(common ? FOLDERID_ProgramData : FOLDERID_LocalAppData);
            if (base.empty()) return {};
            folder = WithoutTrailingSeparators(base) + kHoldSubfolder;
        }
        return WithoutTrailingSeparators(folder);
    }

    // Empty means the default hold folder for that scope.
    std::wstring userHold_;
    std::wstring commonHold_;
};

}  // namespace

// The caller owns the reader, which keeps its own copies of the two hold paths from the places.
std::unique_ptr<StartupKindAccess> CreateStartupShortcutKind(const StartupPlaces& places) {
    return std::make_unique<StartupShortcutKind>(places);
}

}  // namespace varnodel
