#include "tests/startup_test_support.h"

#include <shlobj.h>

#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"

namespace varnodel::testing {

namespace {

// Any failure to open counts as absent, not only a missing key.
bool KeyExists(HKEY root, REGSAM view, const std::wstring& path) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(opened);
    return true;
}

// RegDeleteTreeW with a null subkey empties the key without deleting it, so RegDeleteKeyExW then
// removes the key itself. Failures are ignored, since the key may already be gone.
void DeleteTree(HKEY root, REGSAM view, const std::wstring& path) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS) {
        ::RegDeleteTreeW(opened, nullptr);
        ::RegCloseKey(opened);
    }
    ::RegDeleteKeyExW(root, path.c_str(), view, 0);
}

}  // namespace

std::wstring StartupTestName(const std::wstring& what) {
    // For example, "run" gives the prefix, then the run's tag, then "-run".
    return std::wstring(kStartupTestPrefix) + RunTag() + L"-" + what;
}

// Tries each leading part in turn: for A\B\C it checks A, then A\B, then A\B\C. The first one
// missing is remembered, because deleting it removes everything the test creates beneath it. Must
// be built before the test creates anything.
CreatedKeyGuard::CreatedKeyGuard(HKEY root, REGSAM view, const std::wstring& path)
    : root_(root), view_(view) {
    // The shortest leading part of the path that is missing.
    for (size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
        // On the last pass end is npos, so substr takes the whole path.
        const std::wstring part = path.substr(0, end);
        if (!KeyExists(root, view, part)) {
            missing_ = part;
            return;
        }
        // The whole path exists: missing_ stays empty and nothing will be deleted.
        if (end == std::wstring::npos) return;
    }
}

CreatedKeyGuard::~CreatedKeyGuard() {
    // An empty missing_ means every key was there before the test, so none is removed.
    if (!missing_.empty()) DeleteTree(root_, view_, missing_);
}

// keys_ is declared first, so it is built first and notes the missing keys before the value is
// set.
ValueGuard::ValueGuard(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name)
    : keys_(root, view, path), root_(root), view_(view), path_(path), name_(name) {}

// The value is deleted here; keys_'s destructor runs after this body and removes any keys the test
// created.
ValueGuard::~ValueGuard() {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root_, path_.c_str(), 0, KEY_SET_VALUE | view_, &opened) == ERROR_SUCCESS) {
        ::RegDeleteValueW(opened, name_.c_str());
        ::RegCloseKey(opened);
    }
}

LSTATUS SetRawValue(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name,
                    DWORD type, const std::vector<uint8_t>& bytes) {
    HKEY created = nullptr;
    LSTATUS status = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                                       nullptr, &created, nullptr);
    if (status != ERROR_SUCCESS) return status;
    const UniqueRegistryKey key(created);
    // Not null after the bytes, or the system adds a null to a text that has none.
    std::vector<uint8_t> padded = bytes;
    // The size passed below is bytes.size(), so the padding sits after the data but is never
    // stored.
    padded.insert(padded.end(), 4, 0xff);
    return ::RegSetValueExW(key.get(), name.c_str(), 0, type, padded.data(),
                            static_cast<DWORD>(bytes.size()));
}

// Returns nullopt both when the key can't be opened and when the value can't be read.
std::optional<RawRegistryValue> ReadRawValue(HKEY root, REGSAM view, const std::wstring& path,
                                             const std::wstring& name) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const UniqueRegistryKey key(opened);
    RawRegistryValue value;
    if (ReadRawRegistryValue(key.get(), name, value) != ERROR_SUCCESS) return std::nullopt;
    return value;
}

std::vector<uint8_t> TextBytes(const std::wstring& text, bool withNull) {
    // On Windows, where wchar_t is 2 bytes, L"ab" with its null is 3 characters and gives 6 bytes.
    const size_t count = (text.size() + (withNull ? 1 : 0)) * sizeof(wchar_t);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    // c_str() is null-terminated, so reading the one character past size() stays inside the
    // string.
    return std::vector<uint8_t>(bytes, bytes + count);
}

std::vector<StartupEntry> EntriesNamed(const StartupKindReading& reading, const std::wstring& name,
                                       const std::wstring& location) {
    std::vector<StartupEntry> found;
    for (const StartupEntry& entry : reading.entries) {
        // An empty location matches any location.
        if (entry.name == name && (location.empty() || entry.location == location)) {
            found.push_back(entry);
        }
    }
    return found;
}

// Sweeps both hives and both registry views, then the per-user and common Startup folders.
void RemoveStartupTestLeftovers() {
    const std::wstring prefix = kStartupTestPrefix;
    // A name is left over only when it starts with the prefix and the rest names a run that has
    // ended, so things made by a run still going are kept.
    const auto leftOver = [&](const std::wstring& name) {
        return name.compare(0, prefix.size(), prefix) == 0 &&
               TaggedRunHasEnded(name.substr(prefix.size()));
    };
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            for (const wchar_t* path :
                 {L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run"}) {
                HKEY opened = nullptr;
                // Listing and deleting values needs both rights; a key that can't be opened so is
                // skipped.
                if (::RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | view,
                                    &opened) != ERROR_SUCCESS) {
                    continue;
                }
                const UniqueRegistryKey key(opened);
                std::vector<NamedRegistryValue> values;
                // All names are read before any is deleted, so deleting doesn't disturb the
                // listing.
                ReadRegistryValues(key.get(), values);
                for (const NamedRegistryValue& value : values) {
                    if (leftOver(value.name)) ::RegDeleteValueW(key.get(), value.name.c_str());
                }
            }
            for (const wchar_t* path :
                 {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
                  L"Software\\Microsoft\\Windows NT\\CurrentVersion\\SilentProcessExit",
                  L"Software\\Varnodel"}) {
                HKEY opened = nullptr;
                if (::RegOpenKeyExW(root, path, 0, KEY_ENUMERATE_SUB_KEYS | view, &opened) !=
                    ERROR_SUCCESS) {
                    continue;
                }
                std::vector<std::wstring> names;
                {
                    const UniqueRegistryKey key(opened);
                    ReadSubkeyNames(key.get(), names);
                }
                for (const std::wstring& name : names) {
                    if (leftOver(name)) DeleteTree(root, view, std::wstring(path) + L"\\" + name);
                }
            }
        }
    }
    for (const KNOWNFOLDERID& id : {FOLDERID_Startup, FOLDERID_CommonStartup}) {
        // CoTaskMemFree below runs whether or not the lookup succeeded, as SHGetKnownFolderPath
        // requires.
        wchar_t* folder = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &folder))) {
            WIN32_FIND_DATAW found{};
            const std::wstring base = folder;
            const UniqueFindHandle search(
                ::FindFirstFileW((base + L"\\" + prefix + L"*").c_str(), &found));
            if (search) {
                do {
                    if (leftOver(found.cFileName)) {
                        ::DeleteFileW((base + L"\\" + found.cFileName).c_str());
                    }
                } while (::FindNextFileW(search.get(), &found));
            }
        }
        ::CoTaskMemFree(folder);
    }
}

}  // namespace varnodel::testing
