#include "platform/startup/startup_journal_store.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <string>

#include "platform/startup/admin_only_security.h"
#include "platform/startup/registry_values.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// The machine store is the 64-bit view's, so that both builds share it.
REGSAM ViewOf(bool machineStore) {
    return machineStore ? KEY_WOW64_64KEY : 0;
}
HKEY RootOf(bool machineStore) {
    return machineStore ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// True when the key open at `key` (with READ_CONTROL) can be changed by administrators and the
// system alone: read off that handle, so that what is then read or written through it is what
// was checked.
bool OnlyAdministratorsCanWriteKey(HKEY key) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (::GetSecurityInfo(key, SE_REGISTRY_KEY,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &security) != ERROR_SUCCESS) {
        return false;
    }
    const UniqueLocalMemory owned(security);
    return OnlyAdministratorsCanWrite(owner, dacl, kKeyWriteRights);
}

// Creates the machine key with its security, or opens it as it is. A new key gets the
// security again once created: Wine (8.0) drops what RegCreateKeyExW is given. Either way the
// key is used only when the handle shows it the administrators' alone: records written into a
// key that someone else could write would stand beside ones they planted.
LSTATUS CreateMachineKey(const std::wstring& path, UniqueRegistryKey& key) {
    const UniqueLocalMemory security = AdminOnlyKeySecurity();
    if (!security) return static_cast<LSTATUS>(::GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.get(), FALSE};
    const REGSAM access =
        KEY_SET_VALUE | KEY_QUERY_VALUE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY;
    HKEY created = nullptr;
    DWORD disposition = 0;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access,
                                       &attributes, &created, &disposition);
    if (status == ERROR_INVALID_OWNER) {
        // A token that can't name Administrators its owner gets the DACL alone.
        const UniqueLocalMemory withoutOwner = AdminOnlyKeySecurity(false);
        if (!withoutOwner) return static_cast<LSTATUS>(::GetLastError());
        attributes.lpSecurityDescriptor = withoutOwner.get();
        status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access,
                                   &attributes, &created, &disposition);
    }
    if (status != ERROR_SUCCESS) return status;
    UniqueRegistryKey opened(created);
    if (disposition == REG_CREATED_NEW_KEY &&
        ::RegSetKeySecurity(opened.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            security.get()) != ERROR_SUCCESS) {
        ::RegSetKeySecurity(opened.get(), DACL_SECURITY_INFORMATION, security.get());
    }
    // An existing key is never given the security it lacks: that would make what others
    // wrote into it trusted too.
    if (!OnlyAdministratorsCanWriteKey(opened.get())) return ERROR_ACCESS_DENIED;
    key = std::move(opened);
    return ERROR_SUCCESS;
}

class RegistryJournalStore final : public StartupJournalStore {
  public:
    explicit RegistryJournalStore(std::wstring journalKey) : journalKey_(std::move(journalKey)) {}

    uint32_t Write(bool machineStore, const std::wstring& id, const std::wstring& text) override {
        // An empty name is the key's default value, which is no record.
        if (id.empty()) return ERROR_INVALID_PARAMETER;
        UniqueRegistryKey key;
        LSTATUS status = ERROR_SUCCESS;
        if (machineStore) {
            status = CreateMachineKey(journalKey_, key);
        } else {
            HKEY created = nullptr;
            status = ::RegCreateKeyExW(HKEY_CURRENT_USER, journalKey_.c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE, nullptr, &created, nullptr);
            if (status == ERROR_SUCCESS) key.reset(created);
        }
        if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        if (bytes > 0xffffffffu) return ERROR_INVALID_PARAMETER;
        status = ::RegSetValueExW(key.get(), id.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(bytes));
        if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
        return static_cast<uint32_t>(::RegFlushKey(key.get()));
    }

    uint32_t Remove(bool machineStore, const std::wstring& id) override {
        if (id.empty()) return ERROR_INVALID_PARAMETER;
        HKEY opened = nullptr;
        LSTATUS status = ::RegOpenKeyExW(RootOf(machineStore), journalKey_.c_str(), 0,
                                         KEY_SET_VALUE | ViewOf(machineStore), &opened);
        if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
        const UniqueRegistryKey key(opened);
        status = ::RegDeleteValueW(key.get(), id.c_str());
        if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return static_cast<uint32_t>(status);
        return static_cast<uint32_t>(::RegFlushKey(key.get()));
    }

    std::vector<StoredRecord> ReadAll() override {
        std::vector<StoredRecord> records;
        for (const bool machineStore : {false, true}) {
            HKEY opened = nullptr;
            const REGSAM access =
                KEY_QUERY_VALUE | ViewOf(machineStore) | (machineStore ? READ_CONTROL : 0);
            LSTATUS status =
                ::RegOpenKeyExW(RootOf(machineStore), journalKey_.c_str(), 0, access, &opened);
            bool checkable = status == ERROR_SUCCESS;
            if (status == ERROR_ACCESS_DENIED && machineStore) {
                // A key whose security can't be read is read all the same, untrusted.
                status = ::RegOpenKeyExW(RootOf(machineStore), journalKey_.c_str(), 0,
                                         KEY_QUERY_VALUE | ViewOf(machineStore), &opened);
            }
            if (status != ERROR_SUCCESS) continue;
            const UniqueRegistryKey key(opened);
            // Checked on the handle the records are read through: a key swapped in by name
            // between a check and a read would pass unchecked.
            const bool trusted =
                machineStore && checkable && OnlyAdministratorsCanWriteKey(key.get());
            std::vector<NamedRegistryValue> values;
            if (ReadRegistryValues(key.get(), values) != ERROR_SUCCESS) continue;
            for (const NamedRegistryValue& value : values) {
                if (value.value.type != REG_SZ || value.name.empty()) continue;
                records.push_back(
                    StoredRecord{value.name, TextOf(value.value), machineStore, trusted});
            }
        }
        return records;
    }

  private:
    // The text as written: everything before the null that Write added, even nulls within.
    static std::wstring TextOf(const RawRegistryValue& value) {
        std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
        std::copy_n(value.data.begin(), text.size() * sizeof(wchar_t),
                    reinterpret_cast<uint8_t*>(text.data()));
        if (!text.empty() && text.back() == L'\0') text.pop_back();
        return text;
    }

    std::wstring journalKey_;
};

}  // namespace

std::unique_ptr<StartupJournalStore> CreateRegistryJournalStore(const StartupPlaces& places) {
    return std::make_unique<RegistryJournalStore>(places.journalKey);
}

}  // namespace varnodel
