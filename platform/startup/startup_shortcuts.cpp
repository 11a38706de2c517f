#include "platform/startup/startup_shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/startup/apartment_kind.h"
#include "platform/startup/folder_handle.h"
#include "platform/startup/held_file.h"
#include "platform/startup/kind_record.h"
#include "platform/startup/shortcut_file.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kHoldSubfolder = L"\\Varnodel\\StartupShortcuts";
// How long a shortcut held open by another program is waited for: ten tries over a second.
constexpr int kSharedOpenAttempts = 10;
constexpr DWORD kSharedOpenPauseMs = 100;

bool HasLinkExtension(std::wstring_view name) {
    return name.size() > 4 && SameFileName(name.substr(name.size() - 4), L".lnk");
}

bool IsShortcutName(std::wstring_view name) {
    return IsPlainName(name) && HasLinkExtension(name) && name.back() != L'.' &&
           name.back() != L' ';
}

// Where one shortcut lives: the user's Startup folder or the common one, and its full path.
struct ShortcutPlace {
    bool common = false;
    std::wstring path;
};

std::wstring AddressOf(const ShortcutPlace& place) {
    return JoinAddressFields({place.common ? L"common" : L"user", place.path});
}

std::optional<ShortcutPlace> PlaceOfAddress(const std::wstring& address) {
    const std::optional<std::vector<std::wstring>> fields = SplitAddressFields(address);
    if (!fields || fields->size() != 2 || (*fields)[1].empty()) return std::nullopt;
    if ((*fields)[0] != L"common" && (*fields)[0] != L"user") return std::nullopt;
    return ShortcutPlace{(*fields)[0] == L"common", (*fields)[1]};
}

struct ShortcutRecord {
    static constexpr const wchar_t* kTag = L"startup-shortcut";

    ShortcutPlace place;
    std::wstring hold;
    Fingerprint fingerprint;

    static std::optional<ShortcutRecord> FromFields(const SavedFields& fields);
    bool Names(const std::wstring& address) const {
        const std::optional<ShortcutPlace> named = PlaceOfAddress(address);
        return named && named->common == place.common && SameFileName(named->path, place.path);
    }
};

std::wstring RecordText(const ShortcutRecord& record) {
    return NewKindRecord(ShortcutRecord::kTag)
        .Add(L"scope", record.place.common ? L"common" : L"user")
        .Add(L"original", record.place.path)
        .Add(L"hold", record.hold)
        .AddNumber(L"size", record.fingerprint.size)
        .Add(L"sha256", record.fingerprint.sha256)
        .Encode();
}

std::optional<ShortcutRecord> ShortcutRecord::FromFields(const SavedFields& fields) {
    const auto scope = fields.Text(L"scope"), original = fields.Text(L"original"),
               hold = fields.Text(L"hold"), sha256 = fields.Text(L"sha256");
    const std::optional<uint64_t> size = fields.Number64(L"size");
    if (!scope || (*scope != L"common" && *scope != L"user") || !original || original->empty() ||
        !hold || hold->empty() || !size || !sha256 || sha256->size() != 64 ||
        !BytesOfHex(*sha256)) {
        return std::nullopt;
    }
    return ShortcutRecord{ShortcutPlace{*scope == L"common", *original}, *hold,
                          Fingerprint{*size, *sha256}};
}

class StartupShortcutKind final : public StartupKindAccess {
  public:
    StartupShortcutKind(const StartupPlaces& places, std::function<bool()> isElevated,
                        FolderSecurityReader securityOf)
        : userHold_(places.userShortcutHold),
          commonHold_(places.commonShortcutHold),
          isElevated_(std::move(isElevated)),
          securityOf_(securityOf ? std::move(securityOf) : SystemFolderSecurity) {}

    StartupKind Kind() const override { return StartupKind::StartupShortcut; }

    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = Kind();
        bool read = false;
        DWORD firstError = ERROR_SUCCESS;
        for (const bool common : {false, true}) {
            const std::wstring folder = StartupFolderText(common);
            if (folder.empty()) {
                if (firstError == ERROR_SUCCESS) firstError = ERROR_PATH_NOT_FOUND;
                continue;
            }
            // The user's folder may be pointed at the common one: its shortcuts are the
            // machine's, listed once, as the machine's.
            if (!common && IsCommonStartupFolder(folder)) {
                read = true;
                continue;
            }
            WIN32_FIND_DATAW found{};
            const UniqueFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
            if (!search) {
                const DWORD error = ::GetLastError();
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
                if ((found.dwFileAttributes &
                     (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
                    !IsShortcutName(name)) {
                    continue;
                }
                const ShortcutPlace place{common, folder + L"\\" + name};
                StartupEntry entry;
                entry.kind = Kind();
                entry.address = AddressOf(place);
                entry.name = name;
                entry.location = folder;
                entry.state.key =
                    common ? StartupStateKey::RunsAtEveryLogon : StartupStateKey::RunsAtLogon;
                entry.machineWide = common;
                // A shortcut that won't load is listed all the same, with nothing it starts.
                UniqueFileHandle file;
                std::vector<uint8_t> bytes;
                ShortcutTarget target;
                if (OpenWithoutFollowing(place.path, GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         false, file) == ERROR_SUCCESS &&
                    ReadWholeFile(file.get(), bytes) == ERROR_SUCCESS &&
                    SUCCEEDED(ReadShortcut(bytes, target)) && !target.path.empty()) {
                    entry.commands.push_back(target.path);
                    if (!target.arguments.empty()) {
                        entry.commands.push_back(L"\"" + target.path + L"\" " + target.arguments);
                    }
                }
                reading.entries.push_back(std::move(entry));
            } while (::FindNextFileW(search.get(), &found));
        }
        if (!read) reading.error = firstError;
        return reading;
    }

    StartupCapture Capture(const StartupEntry& entry) override {
        const std::optional<ShortcutPlace> place = PlaceOfAddress(entry.address);
        if (!place || !InStartupFolder(*place)) return StartupCapture{{}, ERROR_INVALID_PARAMETER};
        if (const DWORD refused = RefusedScope(*place)) return StartupCapture{{}, refused};
        const std::wstring holdFolder = HoldFolder(place->common);
        if (holdFolder.empty()) return StartupCapture{{}, ERROR_PATH_NOT_FOUND};
        std::vector<OpenFolder> chain;
        if (const DWORD error = OpenHoldChain(place->common, false, chain)) {
            return StartupCapture{{}, error};
        }
        OpenFolder startup;
        UniqueFileHandle original;
        if (const DWORD error = OpenOriginal(*place, GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             startup, original)) {
            return StartupCapture{{}, error};
        }
        ShortcutRecord record{*place, {}, {}};
        std::vector<uint8_t> bytes;
        if (const DWORD error = ReadWholeFile(original.get(), bytes)) {
            return StartupCapture{{}, error};
        }
        if (const DWORD error = FingerprintOf(bytes, record.fingerprint)) {
            return StartupCapture{{}, error};
        }
        record.hold =
            holdFolder + L"\\" + UniqueFolderName() + L"\\" + std::wstring(FileNameOf(place->path));
        return StartupCapture{RecordText(record), 0};
    }

    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) override {
        const std::optional<ShortcutRecord> recorded = RecordFor(entry.address, record);
        if (!recorded) return kStartupRecordDamaged;
        if (const DWORD refused = RefusedScope(recorded->place)) return refused;
        OpenFolder startup;
        UniqueFileHandle original;
        const DWORD opened = OpenOriginal(recorded->place, GENERIC_READ | DELETE, FILE_SHARE_READ,
                                          startup, original);
        if (opened == ERROR_FILE_NOT_FOUND && Exists(recorded->hold)) return ERROR_SUCCESS;
        if (opened != ERROR_SUCCESS) return opened;
        std::vector<uint8_t> bytes;
        Fingerprint now;
        if (const DWORD error = ReadWholeFile(original.get(), bytes)) return error;
        if (const DWORD error = FingerprintOf(bytes, now)) return error;
        // Changed since it was recorded: the record couldn't tell the held file for it.
        if (!(now == recorded->fingerprint)) return ERROR_INVALID_DATA;

        std::vector<OpenFolder> chain;
        if (const DWORD error = OpenHoldChain(recorded->place.common, true, chain)) return error;
        const std::wstring name(FileNameOf(recorded->hold));
        const std::wstring recordFolder =
            chain.back().finalPath + L"\\" + std::wstring(FileNameOf(FolderOf(recorded->hold)));
        // A folder of its own, new: one that is there already wasn't made for this record.
        if (!::CreateDirectoryW(recordFolder.c_str(), nullptr)) return ::GetLastError();
        OpenFolder held;
        DWORD error = OpenFolderAt(recordFolder, held);
        if (error == ERROR_SUCCESS &&
            !SameFileName(FolderOf(held.finalPath), chain.back().finalPath)) {
            error = kReparsePointRefused;
        }
        if (error == ERROR_SUCCESS) error = MoveOpenFile(original.get(), bytes, held, name);
        if (error != ERROR_SUCCESS) {
            held.handle.reset();
            ::RemoveDirectoryW(recordFolder.c_str());
        }
        return error;
    }

    bool IsOff(const StartupEntry& entry, const std::wstring& record) override {
        const std::optional<ShortcutRecord> recorded = RecordFor(entry.address, record);
        return recorded && !Exists(recorded->place.path) && Exists(recorded->hold);
    }

    StartupRestore Restore(const std::wstring& address, const std::wstring& record) override {
        const std::optional<ShortcutRecord> recorded = RecordFor(address, record);
        if (!recorded) return Failed(kStartupRecordDamaged);
        if (const DWORD refused = RefusedScope(recorded->place)) return Failed(refused);
        OpenFolder startup;
        if (const DWORD error = OpenStartupFolder(recorded->place.common, startup)) {
            return Failed(error);
        }
        const std::wstring name(FileNameOf(recorded->place.path));
        std::vector<OpenFolder> chain;
        const DWORD chainError = OpenHoldChain(recorded->place.common, false, chain);
        UniqueFileHandle inPlace;
        const DWORD found =
            OpenInFolder(startup, name, GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, inPlace);
        if (found == ERROR_SUCCESS) {
            return CompareInPlace(*recorded, inPlace.get(),
                                  chainError == ERROR_SUCCESS ? &chain : nullptr);
        }
        if (found != ERROR_FILE_NOT_FOUND) return Failed(found);
        if (chainError != ERROR_SUCCESS) return Failed(chainError);
        if (chain.size() != 2) return Failed(ERROR_PATH_NOT_FOUND);

        // Held open so that nobody changes, renames or deletes it between the check and the copy.
        OpenFolder heldFolder;
        UniqueFileHandle held;
        if (const DWORD error = OpenHeld(*recorded, chain.back(), heldFolder, held)) {
            return Failed(error);
        }
        std::vector<uint8_t> bytes;
        Fingerprint fingerprint;
        if (const DWORD error = ReadWholeFile(held.get(), bytes)) return Failed(error);
        if (const DWORD error = FingerprintOf(bytes, fingerprint)) return Failed(error);
        if (!(fingerprint == recorded->fingerprint)) return Failed(ERROR_INVALID_DATA);
        FILE_BASIC_INFO basic{};
        const bool haveBasic = ::GetFileInformationByHandleEx(held.get(), FileBasicInfo, &basic,
                                                              sizeof(basic)) != FALSE;

        // Moved back whole, as it was moved away: stopped at any moment, it is either held or in
        // place, never half written in place (which would pass for a shortcut someone else put
        // there, and be left so for good), and it keeps its own bytes and times. Copied only
        // where the hold folder lies on another volume.
        const DWORD moved = RenameOpenFile(held.get(), startup, name);
        if (moved == ERROR_SUCCESS) {
            held.reset();
            const std::wstring folder = heldFolder.finalPath;
            heldFolder.handle.reset();
            ::RemoveDirectoryW(folder.c_str());
            return StartupRestore{StartupRestoreResult::Restored, 0};
        }
        UniqueFileHandle restored;
        const DWORD created = moved == ERROR_NOT_SAME_DEVICE
                                  ? CreateNewFile(startup.finalPath + L"\\" + name, restored)
                                  : moved;
        if (const DWORD error = created) {
            // Someone put a file there since the look above.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                UniqueFileHandle now;
                if (const DWORD again = OpenInFolder(startup, name, GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, now)) {
                    return Failed(again);
                }
                return CompareInPlace(*recorded, now.get(), &chain);
            }
            return Failed(error);
        }
        DWORD error = SameFileName(FolderOf(FinalPathOf(restored.get())), startup.finalPath)
                          ? WriteWholeFile(restored.get(), bytes)
                          : kReparsePointRefused;
        if (error != ERROR_SUCCESS) {
            // Leaves no half shortcut behind, nor one that a link took elsewhere; the held one
            // stays.
            DeleteOnClose(restored.get());
            return Failed(error);
        }
        if (haveBasic) {
            basic.ChangeTime.QuadPart = 0;  // the system's to set
            ::SetFileInformationByHandle(restored.get(), FileBasicInfo, &basic, sizeof(basic));
        }
        ::FlushFileBuffers(restored.get());
        const bool heldGoes = DeleteOnClose(held.get());
        held.reset();
        // Its folder goes with it; a folder with anything else in it stays.
        if (heldGoes) {
            const std::wstring folder = heldFolder.finalPath;
            heldFolder.handle.reset();
            ::RemoveDirectoryW(folder.c_str());
        }
        return StartupRestore{StartupRestoreResult::Restored, 0};
    }

    std::optional<bool> MachineWideAt(const std::wstring& address) override {
        const std::optional<ShortcutPlace> place = PlaceOfAddress(address);
        if (!place || !InStartupFolder(*place)) return std::nullopt;
        return place->common;
    }

  private:
    static StartupRestore Failed(DWORD error) {
        return StartupRestore{StartupRestoreResult::Failed, error == 0 ? ERROR_GEN_FAILURE : error};
    }

    bool Elevated() const { return isElevated_ && isElevated_(); }

    // An elevated copy never changes a file in a folder that the user controls: the user's
    // Startup folder and hold folder are the user's, and so is whatever the user's texts name.
    DWORD RefusedScope(const ShortcutPlace& place) const {
        return Elevated() && !place.common ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    }

    static std::wstring StartupFolderText(bool common) {
        return WithoutTrailingSeparators(
            KnownFolder(common ? FOLDERID_CommonStartup : FOLDERID_Startup));
    }

    // Whether the folder is the common Startup folder, as files, not texts: another path to it
    // (a short name, another drive letter, a junction) is the common folder too.
    static bool IsCommonStartupFolder(const std::wstring& folder) {
        const std::wstring common = StartupFolderText(true);
        if (common.empty()) return false;
        if (SameFileName(folder, common)) return true;
        const UniqueFileHandle a(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kFolderShare,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                               nullptr));
        const UniqueFileHandle b(::CreateFileW(common.c_str(), FILE_READ_ATTRIBUTES, kFolderShare,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                               nullptr));
        return a && b && SameFile(a.get(), b.get());
    }

    // A shortcut's place names a .lnk directly inside the Startup folder of its scope; the
    // user's scope is never the common folder, wherever the user's texts point.
    static bool InStartupFolder(const ShortcutPlace& place) {
        const std::wstring folder = StartupFolderText(place.common);
        if (folder.empty() || !IsShortcutName(FileNameOf(place.path)) ||
            !SameFileName(FolderOf(place.path), folder)) {
            return false;
        }
        return place.common || !IsCommonStartupFolder(folder);
    }

    // Whether only administrators and the system can change the folder open at the handle,
    // read off that handle.
    DWORD CheckAdministratorsOnly(HANDLE folder, DWORD refusal) const {
        UniqueLocalMemory security;
        if (securityOf_(folder, security) != ERROR_SUCCESS || !security) return refusal;
        PSID owner = nullptr;
        PACL dacl = nullptr;
        BOOL ownerDefaulted = FALSE, present = FALSE, daclDefaulted = FALSE;
        if (!::GetSecurityDescriptorOwner(security.get(), &owner, &ownerDefaulted) ||
            !::GetSecurityDescriptorDacl(security.get(), &present, &dacl, &daclDefaulted)) {
            return refusal;
        }
        return OnlyAdministratorsCanWrite(owner, present ? dacl : nullptr, kFolderWriteRights)
                   ? ERROR_SUCCESS
                   : refusal;
    }

    // The Startup folder of the scope, held open; for an elevated copy, the common one only
    // while administrators alone can change it.
    DWORD OpenStartupFolder(bool common, OpenFolder& folder) const {
        const std::wstring path = StartupFolderText(common);
        if (path.empty()) return ERROR_PATH_NOT_FOUND;
        if (const DWORD error = OpenFolderAt(path, folder)) return error;
        if (common && Elevated())
            return CheckAdministratorsOnly(folder.handle.get(), ERROR_ACCESS_DENIED);
        return ERROR_SUCCESS;
    }

    DWORD OpenOriginal(const ShortcutPlace& place, DWORD access, DWORD share, OpenFolder& startup,
                       UniqueFileHandle& original) const {
        if (const DWORD error = OpenStartupFolder(place.common, startup)) return error;
        // The shell, an indexer or a virus scanner may hold a new shortcut open for a moment.
        DWORD error = ERROR_SHARING_VIOLATION;
        for (int attempt = 0; attempt < kSharedOpenAttempts && error == ERROR_SHARING_VIOLATION;
             ++attempt) {
            if (attempt > 0) ::Sleep(kSharedOpenPauseMs);
            error = OpenInFolder(startup, FileNameOf(place.path), access, share, original);
        }
        return error;
    }

    // The hold folder and the folder above it, each held open and checked on its handle; with
    // `create`, those missing are made. For an elevated copy, kStartupHoldUnsafe when one is a
    // link or anyone but the administrators and the system could change it: a folder made
    // beforehand by a user could be emptied, or filled with links, under the copy's hands. A
    // copy without elevation acts with the user's rights alone, in the user's folders or not.
    DWORD OpenHoldChain(bool common, bool create, std::vector<OpenFolder>& chain) const {
        const std::wstring hold = HoldFolder(common);
        if (hold.empty()) return ERROR_PATH_NOT_FOUND;
        const bool checked = common && Elevated();
        UniqueLocalMemory security;
        if (common) {
            security = AdminOnlyFolderSecurity();
            if (!security) return ::GetLastError();
        }
        for (const std::wstring& path : {FolderOf(hold), hold}) {
            if (create && !Exists(path)) {
                const DWORD error = checked ? CreateOneFolder(path, security.get())
                                            : CreateFolderChain(path, security.get());
                if (error != ERROR_SUCCESS) return error;
            }
            OpenFolder folder;
            const DWORD error = OpenFolderAt(path, folder);
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                if (create) return error;
                return ERROR_SUCCESS;  // nothing held there yet
            }
            if (error != ERROR_SUCCESS) return checked ? kStartupHoldUnsafe : error;
            if (!chain.empty() &&
                !SameFileName(FolderOf(folder.finalPath), chain.back().finalPath)) {
                return checked ? kStartupHoldUnsafe : kReparsePointRefused;
            }
            if (checked) {
                if (const DWORD unsafe =
                        CheckAdministratorsOnly(folder.handle.get(), kStartupHoldUnsafe)) {
                    return unsafe;
                }
            }
            chain.push_back(std::move(folder));
        }
        return ERROR_SUCCESS;
    }

    // The held file of the record, opened in its own folder directly under the hold folder.
    static DWORD OpenHeld(const ShortcutRecord& record, const OpenFolder& hold,
                          OpenFolder& heldFolder, UniqueFileHandle& held) {
        if (const DWORD error = OpenFolderAt(
                hold.finalPath + L"\\" + std::wstring(FileNameOf(FolderOf(record.hold))),
                heldFolder)) {
            return error;
        }
        if (!SameFileName(FolderOf(heldFolder.finalPath), hold.finalPath))
            return kReparsePointRefused;
        return OpenInFolder(heldFolder, FileNameOf(record.hold), GENERIC_READ | DELETE,
                            FILE_SHARE_READ, held);
    }

    // A file at the shortcut's place: the recorded bytes count as put back, and the held copy
    // goes when its folders are fit to change; any other is left alone.
    static StartupRestore CompareInPlace(const ShortcutRecord& record, HANDLE file,
                                         const std::vector<OpenFolder>* chain) {
        std::vector<uint8_t> bytes;
        Fingerprint now;
        if (const DWORD error = ReadWholeFile(file, bytes)) return Failed(error);
        if (const DWORD error = FingerprintOf(bytes, now)) return Failed(error);
        if (!(now == record.fingerprint)) {
            return StartupRestore{StartupRestoreResult::ChangedSince, 0};
        }
        if (chain && chain->size() == 2) {
            OpenFolder heldFolder;
            UniqueFileHandle held;
            const DWORD opened = OpenHeld(record, chain->back(), heldFolder, held);
            // A folder without its shortcut is one a run stopped in before it moved the shortcut
            // in, or after it moved it back: it goes too, when nothing else is in it.
            const bool empty = opened == ERROR_FILE_NOT_FOUND && heldFolder.handle;
            if (empty || (opened == ERROR_SUCCESS && DeleteOnClose(held.get()))) {
                held.reset();
                const std::wstring folder = heldFolder.finalPath;
                heldFolder.handle.reset();
                ::RemoveDirectoryW(folder.c_str());
            }
        }
        return StartupRestore{StartupRestoreResult::Restored, 0};
    }

    // The record, when it is a shortcut's, names the one at `address`, and keeps to the
    // Startup folder and the hold folder of its scope: a .lnk directly inside each, in a
    // folder of its own under the hold folder. A record never moves a file elsewhere.
    std::optional<ShortcutRecord> RecordFor(const std::wstring& address,
                                            const std::wstring& text) const {
        std::optional<ShortcutRecord> record = KindRecordAt<ShortcutRecord>(address, text);
        if (!record || !InStartupFolder(record->place)) return std::nullopt;
        const ShortcutPlace& place = record->place;
        const std::wstring heldName(FileNameOf(record->hold));
        const std::wstring heldFolder = FolderOf(record->hold);
        if (!IsShortcutName(heldName) || !SameFileName(heldName, FileNameOf(place.path)) ||
            !IsPlainName(FileNameOf(heldFolder)) ||
            !SameFileName(FolderOf(heldFolder), HoldFolder(place.common))) {
            return std::nullopt;
        }
        return record;
    }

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

    std::wstring userHold_;
    std::wstring commonHold_;
    std::function<bool()> isElevated_;
    FolderSecurityReader securityOf_;
};

}  // namespace

std::unique_ptr<StartupKindAccess> CreateStartupShortcutKind(const StartupPlaces& places,
                                                             std::function<bool()> isElevated,
                                                             FolderSecurityReader securityOf) {
    // Shell links live in single-threaded apartments; a thread already in the other kind keeps it
    // and loads them all the same.
    return InComApartment(
        std::make_unique<StartupShortcutKind>(places, std::move(isElevated), std::move(securityOf)),
        COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

}  // namespace varnodel
