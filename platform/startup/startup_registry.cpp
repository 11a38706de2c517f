/*
 * Lists four kinds of registry-held startup entries (Run, RunOnce and policy Run values; image
 * debuggers; silent-exit monitors; Winlogon's Shell and Userinit) and turns them off by recording
 * a value, then deleting it, and later writing it back byte for byte. An entry's address is its
 * place (root, view, key path, value name) as four escaped fields. Its record is a kind record of
 * the same fields plus the type and the data as hex. RegistryValueKind does the shared Capture,
 * TurnOff, IsOff and Restore; each subclass supplies Read, OwnsPlace and, where needed,
 * Changeable. Every step checks the place against OwnsPlace first, so neither an address nor a
 * record can steer a kind onto a value it doesn't list.
 */
#include "platform/startup/startup_registry.h"

#include <windows.h>

#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/startup/registry_values.h"
#include "platform/startup/kind_record.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunOnceKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kPolicyRunKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";
constexpr const wchar_t* kImageOptionsKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr const wchar_t* kSilentExitKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\SilentProcessExit";
constexpr const wchar_t* kWinlogonKey =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kDebuggerValue = L"Debugger";
constexpr const wchar_t* kMonitorProcessValue = L"MonitorProcess";
constexpr const wchar_t* kGlobalFlagValue = L"GlobalFlag";
// Only picks the state key of a SilentProcessExit entry; its entries are listed whether or not the
// image's GlobalFlag has this bit.
constexpr DWORD kMonitorSilentProcessExit = 0x200;  // FLG_MONITOR_SILENT_PROCESS_EXIT

// Ordinal comparison with case ignored (the TRUE), as registry names compare; lengths are passed,
// so neither view needs a trailing null.
bool SameText(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Readers list only these two types as commands; values of any other type are skipped.
bool IsText(const RawRegistryValue& value) {
    return value.type == REG_SZ || value.type == REG_EXPAND_SZ;
}

// One value in one view of the registry.
struct ValuePlace {
    HKEY root = nullptr;
    REGSAM view = KEY_WOW64_64KEY;
    // Relative to root, with no leading backslash, e.g.
    // "Software\Microsoft\Windows\CurrentVersion\Run".
    std::wstring keyPath;
    // May be empty, which names the key's default value.
    std::wstring valueName;
};

// Root and view must match exactly, while path and name ignore case, so an address written in
// other case still names the recorded place.
bool SamePlace(const ValuePlace& a, const ValuePlace& b) {
    return a.root == b.root && a.view == b.view && SameText(a.keyPath, b.keyPath) &&
           SameText(a.valueName, b.valueName);
}

// Every root but HKLM is written "HKCU"; only these two roots are ever used here.
const wchar_t* RootName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? L"HKLM" : L"HKCU";
}

// Exact and case-sensitive: it accepts only what RootName writes.
std::optional<HKEY> RootOfName(const std::wstring& name) {
    if (name == L"HKLM") return HKEY_LOCAL_MACHINE;
    if (name == L"HKCU") return HKEY_CURRENT_USER;
    return std::nullopt;
}

// Every view but the 32-bit one is written "64".
const wchar_t* ViewName(REGSAM view) {
    return view == KEY_WOW64_32KEY ? L"32" : L"64";
}

std::optional<REGSAM> ViewOfName(const std::wstring& name) {
    if (name == L"64") return KEY_WOW64_64KEY;
    if (name == L"32") return KEY_WOW64_32KEY;
    return std::nullopt;
}

// For root HKLM, view 64, key "A\B" and value "x|y" this gives "HKLM|64|A\\B|x\|y", since each
// field is escaped before the join.
std::wstring AddressOf(const ValuePlace& place) {
    return JoinAddressFields(
        {RootName(place.root), ViewName(place.view), place.keyPath, place.valueName});
}

// Exactly four fields are needed; an empty key path is refused, but an empty value name passes,
// naming the default value.
std::optional<ValuePlace> PlaceOfAddress(const std::wstring& address) {
    const std::optional<std::vector<std::wstring>> fields = SplitAddressFields(address);
    if (!fields || fields->size() != 4) return std::nullopt;
    const std::optional<HKEY> root = RootOfName((*fields)[0]);
    const std::optional<REGSAM> view = ViewOfName((*fields)[1]);
    if (!root || !view || (*fields)[2].empty()) return std::nullopt;
    return ValuePlace{*root, *view, (*fields)[2], (*fields)[3]};
}

// The record: every field of the place, the type, and the data as hex, byte for byte.
struct CapturedValue {
    static constexpr const wchar_t* kTag = L"registry-value";

    ValuePlace place;
    RawRegistryValue value;

    static std::optional<CapturedValue> FromFields(const SavedFields& fields);
    // True when the address decodes to the place in this record, compared as SamePlace does.
    bool Names(const std::wstring& address) const {
        const std::optional<ValuePlace> named = PlaceOfAddress(address);
        return named && SamePlace(*named, place);
    }
};

// The type goes in as a decimal number and the data as lower-case hex, so nulls, odd lengths and
// non-text types come back unchanged.
std::wstring CaptureText(const ValuePlace& place, const RawRegistryValue& value) {
    return NewKindRecord(CapturedValue::kTag)
        .Add(L"root", RootName(place.root))
        .Add(L"view", ViewName(place.view))
        .Add(L"key", place.keyPath)
        .Add(L"value", place.valueName)
        .AddNumber(L"type", value.type)
        .Add(L"data", HexOfBytes(value.data.data(), value.data.size()))
        .Encode();
}

// Takes the first value of each name; any missing field, an unknown root or view, a type that
// isn't a 32-bit decimal, or data that isn't hex gives none.
std::optional<CapturedValue> CapturedValue::FromFields(const SavedFields& fields) {
    const auto rootName = fields.Text(L"root"), viewName = fields.Text(L"view"),
               key = fields.Text(L"key"), value = fields.Text(L"value"),
               data = fields.Text(L"data");
    const std::optional<uint32_t> type = fields.Number(L"type");
    if (!rootName || !viewName || !key || !value || !data || !type) return std::nullopt;
    const std::optional<HKEY> root = RootOfName(*rootName);
    const std::optional<REGSAM> view = ViewOfName(*viewName);
    std::optional<std::vector<uint8_t>> bytes = BytesOfHex(*data);
    if (!root || !view || !bytes) return std::nullopt;
    return CapturedValue{ValuePlace{*root, *view, *key, *value},
                         RawRegistryValue{*type, std::move(*bytes)}};
}

LSTATUS OpenPlaceKey(const ValuePlace& place, REGSAM access, UniqueRegistryKey& key) {
    HKEY opened = nullptr;
    // The place's view is OR'ed into the access, so the key is opened in the view recorded rather
    // than the build's own.
    const LSTATUS status =
        ::RegOpenKeyExW(place.root, place.keyPath.c_str(), 0, access | place.view, &opened);
    // The key is only replaced on success; on failure it keeps what it held.
    if (status == ERROR_SUCCESS) key.reset(opened);
    return status;
}

// ERROR_FILE_NOT_FOUND when the value or its key is absent.
LSTATUS ReadValueAt(const ValuePlace& place, RawRegistryValue& value) {
    UniqueRegistryKey key;
    const LSTATUS status = OpenPlaceKey(place, KEY_QUERY_VALUE, key);
    if (status != ERROR_SUCCESS) return status;
    return ReadRawRegistryValue(key.get(), place.valueName, value);
}

// One key that a reader lists, and which view its entries tell.
struct OpenedView {
    UniqueRegistryKey key;
    REGSAM view = KEY_WOW64_64KEY;
    StartupRegistryView shown = StartupRegistryView::Shared;
};

// Opens root\path in both views: one key where both lead to the same one. ERROR_SUCCESS when
// at least one opened, ERROR_FILE_NOT_FOUND when the key is in neither, else the system's error.
LSTATUS OpenBothViews(HKEY root, const std::wstring& path, REGSAM access,
                      std::vector<OpenedView>& views) {
    views.clear();
    LSTATUS firstError = ERROR_FILE_NOT_FOUND;
    // Indexed by views.size() as each key opens, so each identity sits at the same index as its
    // view.
    std::wstring identities[2];
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY opened = nullptr;
        const LSTATUS status = ::RegOpenKeyExW(root, path.c_str(), 0, access | view, &opened);
        if (status != ERROR_SUCCESS) {
            // Keeps the first failure other than not-found; when both views are simply absent the
            // result stays ERROR_FILE_NOT_FOUND.
            if (firstError == ERROR_FILE_NOT_FOUND) firstError = status;
            continue;
        }
        identities[views.size()] = RegistryKeyIdentity(opened);
        views.push_back(OpenedView{UniqueRegistryKey(opened), view, {}});
    }
    if (views.empty()) return firstError;
    const bool twoViews = RegistryHasTwoViews();
    // With only one view opened this marks it Shared on a single-view system and view-specific on
    // a system with two.
    bool shared = !twoViews;
    if (views.size() == 2) {
        // Unknown identities: only a 32-bit system has one key for both views.
        shared = identities[0].empty() || identities[1].empty()
                     ? !twoViews
                     : SameText(identities[0], identities[1]);
        // The 32-bit duplicate is dropped, so a shared key is listed once, through its 64-bit
        // handle, marked Shared.
        if (shared) views.pop_back();
    }
    // A key in one view only is that view's, on a system with two.
    if (!shared) {
        for (OpenedView& opened : views) {
            // On a 64-bit system with distinct Run keys in both views, this yields two readings,
            // one Only64 and one Only32.
            opened.shown = opened.view == KEY_WOW64_32KEY ? StartupRegistryView::Only32
                                                          : StartupRegistryView::Only64;
        }
    }
    return ERROR_SUCCESS;
}

// The error of a whole reading: only when nothing at all could be read.
class ReadingErrors {
  public:
    void Note(LSTATUS status) {
        // An absent key counts as read, giving an empty reading rather than an error.
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
            read_ = true;
        } else if (first_ == ERROR_SUCCESS) {
            first_ = status;
        }
    }
    // Zero once anything was read or found absent; e.g. HKLM denied and HKCU read gives 0, while
    // denial everywhere gives the first denial.
    uint32_t Error() const { return read_ ? 0 : static_cast<uint32_t>(first_); }

  private:
    bool read_ = false;
    LSTATUS first_ = ERROR_SUCCESS;
};

// E.g. HKLM with the Run path gives "HKLM\Software\Microsoft\Windows\CurrentVersion\Run".
std::wstring LocationOf(HKEY root, const std::wstring& path) {
    return std::wstring(RootName(root)) + L"\\" + path;
}

// What every registry kind does with one value: record it, delete it, read it back, put it
// back byte for byte.
class RegistryValueKind : public StartupKindAccess {
  public:
    // Records the value as it is now; an address that doesn't parse or lies outside this kind
    // gives ERROR_INVALID_PARAMETER, and an absent value gives its read error with no record.
    StartupCapture Capture(const StartupEntry& entry) override {
        const std::optional<ValuePlace> place = PlaceOfAddress(entry.address);
        if (!place || !OwnsPlace(*place)) return StartupCapture{{}, ERROR_INVALID_PARAMETER};
        RawRegistryValue value;
        const LSTATUS status = ReadValueAt(*place, value);
        if (status != ERROR_SUCCESS) return StartupCapture{{}, static_cast<uint32_t>(status)};
        return StartupCapture{CaptureText(*place, value), 0};
    }

    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) override {
        // Checked before the record is even decoded, so unchangeable kinds refuse every record
        // alike.
        if (!Changeable()) return ERROR_ACCESS_DENIED;
        const std::optional<CapturedValue> captured = RecordFor(entry.address, record);
        if (!captured) return kStartupRecordDamaged;
        RawRegistryValue now;
        LSTATUS status = ReadValueAt(captured->place, now);
        // A value already gone counts as turned off, whoever removed it.
        if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // off already
        if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
        // Changed since it was recorded: deleting it would lose what the record can't put back.
        if (!(now == captured->value)) return ERROR_INVALID_DATA;
        UniqueRegistryKey key;
        // Opened again with set rights, since the read above opened the key with query rights
        // only.
        status = OpenPlaceKey(captured->place, KEY_SET_VALUE, key);
        if (status == ERROR_SUCCESS) {
            status = ::RegDeleteValueW(key.get(), captured->place.valueName.c_str());
        }
        // A value that vanished between the comparison and the delete also counts as off.
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<uint32_t>(status);
    }

    // Only a value found absent counts as off; any other read error, or a record that doesn't fit,
    // gives false.
    bool IsOff(const StartupEntry& entry, const std::wstring& record) override {
        const std::optional<CapturedValue> captured = RecordFor(entry.address, record);
        if (!captured) return false;
        RawRegistryValue now;
        return ReadValueAt(captured->place, now) == ERROR_FILE_NOT_FOUND;
    }

    // None for addresses that don't parse or that this kind doesn't own; otherwise whether the
    // place is under HKLM.
    std::optional<bool> MachineWideAt(const std::wstring& address) override {
        const std::optional<ValuePlace> place = PlaceOfAddress(address);
        if (!place || !OwnsPlace(*place)) return std::nullopt;
        return place->root == HKEY_LOCAL_MACHINE;
    }

    StartupRestore Restore(const std::wstring& address, const std::wstring& record) override {
        const std::optional<CapturedValue> captured = RecordFor(address, record);
        if (!captured) return StartupRestore{StartupRestoreResult::Failed, kStartupRecordDamaged};
        RawRegistryValue now;
        LSTATUS status = ReadValueAt(captured->place, now);
        // A value that is present is never overwritten: an equal one is already restored, a
        // different one is reported ChangedSince.
        if (status == ERROR_SUCCESS) {
            return StartupRestore{now == captured->value ? StartupRestoreResult::Restored
                                                         : StartupRestoreResult::ChangedSince,
                                  0};
        }
        if (status != ERROR_FILE_NOT_FOUND) {
            return StartupRestore{StartupRestoreResult::Failed, static_cast<uint32_t>(status)};
        }
        // Never turned off here, so an absent value was taken by someone else.
        if (!Changeable()) return StartupRestore{StartupRestoreResult::ChangedSince, 0};
        HKEY created = nullptr;
        // Creates the key too when it was removed along with the value, in the recorded view; the
        // key is opened with set rights only.
        status =
            ::RegCreateKeyExW(captured->place.root, captured->place.keyPath.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | captured->place.view, nullptr, &created, nullptr);
        if (status == ERROR_SUCCESS) {
            const UniqueRegistryKey key(created);
            // A text whose count leaves out its null gets one added when a null follows it in
            // memory (Windows and Wine both): bytes that aren't null after it keep it as it was.
            std::vector<uint8_t> data = captured->value.data;
            // Four 0xff bytes follow the data in memory, but the size passed below is the recorded
            // one, so they are never stored.
            data.insert(data.end(), 4, 0xff);
            status = ::RegSetValueExW(key.get(), captured->place.valueName.c_str(), 0,
                                      captured->value.type, data.data(),
                                      static_cast<DWORD>(captured->value.data.size()));
        }
        if (status != ERROR_SUCCESS) {
            return StartupRestore{StartupRestoreResult::Failed, static_cast<uint32_t>(status)};
        }
        return StartupRestore{StartupRestoreResult::Restored, 0};
    }

  protected:
    // Whether the kind reads the value at `place`: no record makes it touch any other.
    virtual bool OwnsPlace(const ValuePlace& place) const = 0;
    // Kinds that may be turned off and written back keep this; only Winlogon overrides it.
    virtual bool Changeable() const { return true; }

    // Fills in what follows from the place alone; each Read adds name, location, view, state and
    // commands.
    StartupEntry EntryFor(const ValuePlace& place) const {
        StartupEntry entry;
        entry.kind = Kind();
        entry.address = AddressOf(place);
        entry.machineWide = place.root == HKEY_LOCAL_MACHINE;
        return entry;
    }

  private:
    // The record, when it names the entry at `address`, which this kind reads.
    std::optional<CapturedValue> RecordFor(const std::wstring& address,
                                           const std::wstring& record) const {
        std::optional<CapturedValue> captured = KindRecordAt<CapturedValue>(address, record);
        // A record that decodes but names a place this kind doesn't own is treated the same as a
        // damaged one.
        if (!captured || !OwnsPlace(captured->place)) return std::nullopt;
        return captured;
    }
};

// "Image File Execution Options\notepad.exe": the one image name under the parent key.
std::optional<std::wstring> ImageUnder(const std::wstring& parent, const std::wstring& keyPath) {
    // With parent "A\B", "a\b\notepad.exe" gives "notepad.exe" (the prefix ignores case), while
    // "A\B\x\y" and "A\B\" give none; the size test runs first, so the substr never reads past a
    // shorter path.
    if (keyPath.size() <= parent.size() + 1 ||
        !SameText(keyPath.substr(0, parent.size()), parent) || keyPath[parent.size()] != L'\\') {
        return std::nullopt;
    }
    std::wstring image = keyPath.substr(parent.size() + 1);
    if (image.find(L'\\') != std::wstring::npos) return std::nullopt;
    return image;
}

class RunValueKind final : public RegistryValueKind {
  public:
    StartupKind Kind() const override { return StartupKind::RunValue; }

    // Walks two roots by three keys, each in up to two views, noting every open and read so that
    // errors report only a total failure.
    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = Kind();
        ReadingErrors errors;
        for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            for (const wchar_t* path : {kRunKey, kRunOnceKey, kPolicyRunKey}) {
                std::vector<OpenedView> views;
                errors.Note(OpenBothViews(root, path, KEY_QUERY_VALUE, views));
                for (const OpenedView& view : views) {
                    std::vector<NamedRegistryValue> values;
                    const LSTATUS status = ReadRegistryValues(view.key.get(), values);
                    errors.Note(status);
                    for (const NamedRegistryValue& value : values) {
                        // Values of non-text types are passed over without a note in errors.
                        if (!IsText(value.value)) continue;
                        StartupEntry entry =
                            EntryFor(ValuePlace{root, view.view, path, value.name});
                        entry.name = value.name;
                        entry.location = LocationOf(root, path);
                        entry.view = view.shown;
                        entry.state.key = StateOf(root, path);
                        entry.commands.push_back(RegistryValueText(value.value));
                        reading.entries.push_back(std::move(entry));
                    }
                }
            }
        }
        reading.error = errors.Error();
        return reading;
    }

  protected:
    bool OwnsPlace(const ValuePlace& place) const override {
        return SameText(place.keyPath, kRunKey) || SameText(place.keyPath, kRunOnceKey) ||
               SameText(place.keyPath, kPolicyRunKey);
    }

  private:
    // Compares pointers, not text, so it only tells the keys apart when given the constants
    // themselves, as Read does; any other pointer falls through to the Run states.
    static StartupStateKey StateOf(HKEY root, const wchar_t* path) {
        const bool everyone = root == HKEY_LOCAL_MACHINE;
        if (path == kRunOnceKey) {
            return everyone ? StartupStateKey::RunsOnceAtNextLogonOfAnyone
                            : StartupStateKey::RunsOnceAtNextLogon;
        }
        if (path == kPolicyRunKey) {
            return everyone ? StartupStateKey::RunsAtEveryLogonByPolicy
                            : StartupStateKey::RunsAtLogonByPolicy;
        }
        return everyone ? StartupStateKey::RunsAtEveryLogon : StartupStateKey::RunsAtLogon;
    }
};

// The entries of one value under each image's key of `parentKey` (HKLM, both views): what
// Image File Execution Options and SilentProcessExit keep per program. `state` tells the
// entry's state key from the image's name and the view.
StartupKindReading ReadImageValues(
    StartupKind kind, const wchar_t* parentKey, const wchar_t* valueName,
    const std::function<StartupStateKey(const std::wstring& image, REGSAM view)>& state) {
    StartupKindReading reading;
    reading.kind = kind;
    ReadingErrors errors;
    std::vector<OpenedView> views;
    // The parent is opened only to list subkeys; each image's value is then read by path in the
    // same view.
    errors.Note(OpenBothViews(HKEY_LOCAL_MACHINE, parentKey, KEY_ENUMERATE_SUB_KEYS, views));
    for (const OpenedView& view : views) {
        std::vector<std::wstring> images;
        errors.Note(ReadSubkeyNames(view.key.get(), images));
        for (const std::wstring& image : images) {
            const std::wstring keyPath = std::wstring(parentKey) + L"\\" + image;
            const ValuePlace place{HKEY_LOCAL_MACHINE, view.view, keyPath, valueName};
            RawRegistryValue value;
            // An image whose value is missing, unreadable or not text is skipped without noting an
            // error, so one bad image never fails the reading.
            if (ReadValueAt(place, value) != ERROR_SUCCESS || !IsText(value)) continue;
            std::wstring command = RegistryValueText(value);
            if (command.empty()) continue;  // starts nothing
            StartupEntry entry;
            entry.kind = kind;
            entry.address = AddressOf(place);
            entry.machineWide = true;
            entry.name = image;
            entry.location = LocationOf(HKEY_LOCAL_MACHINE, keyPath);
            entry.view = view.shown;
            entry.state.key = state(image, view.view);
            entry.state.subject = image;
            entry.commands.push_back(std::move(command));
            reading.entries.push_back(std::move(entry));
        }
    }
    reading.error = errors.Error();
    return reading;
}

class ImageDebuggerKind final : public RegistryValueKind {
  public:
    StartupKind Kind() const override { return StartupKind::ImageDebugger; }

    // Every image gets the same state key, whatever its name or view.
    StartupKindReading Read() override {
        return ReadImageValues(
            Kind(), kImageOptionsKey, kDebuggerValue,
            [](const std::wstring&, REGSAM) { return StartupStateKey::StartsInsteadOfImage; });
    }

  protected:
    // Only a Debugger value under HKLM, exactly one level below Image File Execution Options,
    // belongs to this kind.
    bool OwnsPlace(const ValuePlace& place) const override {
        return place.root == HKEY_LOCAL_MACHINE && SameText(place.valueName, kDebuggerValue) &&
               ImageUnder(kImageOptionsKey, place.keyPath);
    }
};

// The image's GlobalFlag in one view: a DWORD, or a number written as text ("0x200").
DWORD GlobalFlagOf(REGSAM view, const std::wstring& image) {
    RawRegistryValue value;
    const ValuePlace place{HKEY_LOCAL_MACHINE, view, std::wstring(kImageOptionsKey) + L"\\" + image,
                           kGlobalFlagValue};
    // A missing or unreadable GlobalFlag counts as 0, so the flag reads as unset.
    if (ReadValueAt(place, value) != ERROR_SUCCESS) return 0;
    // The low four bytes, little-endian, whether stored as a DWORD or a QWORD; e.g. bytes 00 02 00
    // 00 give 0x200.
    if ((value.type == REG_DWORD || value.type == REG_QWORD) && value.data.size() >= 4) {
        return static_cast<DWORD>(value.data[0]) | static_cast<DWORD>(value.data[1]) << 8 |
               static_cast<DWORD>(value.data[2]) << 16 | static_cast<DWORD>(value.data[3]) << 24;
    }
    if (IsText(value)) {
        // Base 0 takes "0x200" as hex, "512" as decimal and "01000" as octal, all 512; text that
        // isn't a number gives 0.
        return static_cast<DWORD>(std::wcstoul(RegistryValueText(value).c_str(), nullptr, 0));
    }
    return 0;
}

class SilentProcessExitKind final : public RegistryValueKind {
  public:
    StartupKind Kind() const override { return StartupKind::SilentProcessExit; }

    StartupKindReading Read() override {
        return ReadImageValues(Kind(), kSilentExitKey, kMonitorProcessValue,
                               [](const std::wstring& image, REGSAM view) {
                                   // GlobalFlag is read from the same image under Image File
                                   // Execution Options, in the same view as the MonitorProcess
                                   // value.
                                   return (GlobalFlagOf(view, image) & kMonitorSilentProcessExit)
                                              ? StartupStateKey::WatchesSilentExit
                                              : StartupStateKey::WatchesSilentExitFlagUnset;
                               });
    }

  protected:
    // Only a MonitorProcess value under HKLM, exactly one level below SilentProcessExit, belongs
    // to this kind.
    bool OwnsPlace(const ValuePlace& place) const override {
        return place.root == HKEY_LOCAL_MACHINE &&
               SameText(place.valueName, kMonitorProcessValue) &&
               ImageUnder(kSilentExitKey, place.keyPath);
    }
};

// "a.exe, b.exe,": each program of a comma-separated list, without the blanks around it.
std::vector<std::wstring> ListedPrograms(const std::wstring& list) {
    std::vector<std::wstring> programs;
    size_t start = 0;
    // With "a.exe, b.exe," the last pass starts at the end, finds an empty piece and drops it,
    // giving {"a.exe", "b.exe"}; an empty list gives none.
    while (start <= list.size()) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos) end = list.size();
        size_t first = start, last = end;
        while (first < last && (list[first] == L' ' || list[first] == L'\t')) ++first;
        while (last > first && (list[last - 1] == L' ' || list[last - 1] == L'\t')) --last;
        if (last > first) programs.push_back(list.substr(first, last - first));
        // Just past the comma; after the last piece this exceeds the size and the loop ends.
        start = end + 1;
    }
    return programs;
}

// HKLM's Shell and Userinit, and the user's own Shell, which takes the place of HKLM's.
class WinlogonKind final : public RegistryValueKind {
  public:
    StartupKind Kind() const override { return StartupKind::Winlogon; }

    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = Kind();
        ReadingErrors errors;
        for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            std::vector<OpenedView> views;
            errors.Note(OpenBothViews(root, kWinlogonKey, KEY_QUERY_VALUE, views));
            for (const OpenedView& view : views) {
                for (const wchar_t* name : {L"Shell", L"Userinit"}) {
                    const ValuePlace place{root, view.view, kWinlogonKey, name};
                    // Drops HKCU's Userinit, which OwnsPlace doesn't own, before any read.
                    if (!OwnsPlace(place)) continue;
                    RawRegistryValue value;
                    if (ReadRawRegistryValue(view.key.get(), name, value) != ERROR_SUCCESS ||
                        !IsText(value)) {
                        continue;
                    }
                    StartupEntry entry = EntryFor(place);
                    entry.name = name;
                    entry.location = LocationOf(root, kWinlogonKey);
                    entry.view = view.shown;
                    // name here is one of the two literals, so an exact comparison is enough.
                    entry.state.key = place.valueName == L"Shell"
                                          ? StartupStateKey::RunsAsShellAtLogon
                                          : StartupStateKey::RunsAtLogon;
                    // One entry holds every comma-separated program of the value as its commands,
                    // not one entry per program.
                    entry.commands = ListedPrograms(RegistryValueText(value));
                    reading.entries.push_back(std::move(entry));
                }
            }
        }
        reading.error = errors.Error();
        return reading;
    }

  protected:
    // Shell belongs in either root, Userinit only under HKLM.
    bool OwnsPlace(const ValuePlace& place) const override {
        return SameText(place.keyPath, kWinlogonKey) &&
               (SameText(place.valueName, L"Shell") ||
                (place.root == HKEY_LOCAL_MACHINE && SameText(place.valueName, L"Userinit")));
    }
    // A wrong Shell or Userinit keeps the user from logging on.
    bool Changeable() const override { return false; }
};

}  // namespace

// One instance of each of the four kinds, in the order their readings are listed.
std::vector<std::unique_ptr<StartupKindAccess>> CreateRegistryStartupKinds() {
    std::vector<std::unique_ptr<StartupKindAccess>> kinds;
    kinds.push_back(std::make_unique<RunValueKind>());
    kinds.push_back(std::make_unique<ImageDebuggerKind>());
    kinds.push_back(std::make_unique<SilentProcessExitKind>());
    kinds.push_back(std::make_unique<WinlogonKind>());
    return kinds;
}

}  // namespace varnodel
