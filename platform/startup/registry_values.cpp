/*
 * Reads registry values and subkey names whole, retrying with a larger buffer when a value grows
 * between the size check and the read, and giving up after kReadAttempts. It also turns a value's
 * bytes into text, asks the kernel for a key's full name through NtQueryKey looked up at run time,
 * and tells whether the process sees two registry views.
 */
#include "platform/startup/registry_values.h"

#include <algorithm>

#include "platform/system_function.h"

namespace varnodel {

namespace {

// Value names are at most 16383 characters.
constexpr DWORD kMaxValueNameChars = 16384;
// Key names are at most 255 characters; 256 leaves room for the terminating null.
constexpr DWORD kMaxKeyNameChars = 256;
// A value that grows at each look, or a reply that doesn't add up, is given up after this.
constexpr int kReadAttempts = 8;

}  // namespace

LSTATUS ReadRawRegistryValue(HKEY key, const std::wstring& name, RawRegistryValue& value) {
    std::vector<uint8_t> data(512);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_SUCCESS) {
            data.resize(size);
            value = RawRegistryValue{type, std::move(data)};
            return ERROR_SUCCESS;
        }
        if (status != ERROR_MORE_DATA) return status;
        // ERROR_MORE_DATA puts the size needed in `size`, and the buffer takes that or double its
        // size, whichever is larger. For example, a 3000-byte value read into 512 bytes gives
        // 3000.
        data.resize(std::max<size_t>(size, data.size() * 2));
    }
    // Reached only after eight tries that each ended in ERROR_MORE_DATA.
    return ERROR_MORE_DATA;
}

LSTATUS ReadRegistryValues(HKEY key, std::vector<NamedRegistryValue>& values) {
    values.clear();
    DWORD longestData = 0;
    const LSTATUS info =
        ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, &longestData, nullptr, nullptr);
    if (info != ERROR_SUCCESS) return info;
    std::vector<wchar_t> name(kMaxValueNameChars);
    // Sized from the key's longest value, and at least 512 bytes, so most values are read on the
    // first try.
    std::vector<uint8_t> data(std::max<DWORD>(longestData, 512));
    for (DWORD index = 0;;) {
        LSTATUS status = ERROR_MORE_DATA;
        DWORD nameChars = 0, type = REG_NONE, size = 0;
        // The same index is retried until its data fits; the name buffer is already at the largest
        // name size, so only the data buffer grows.
        for (int attempt = 0; attempt < kReadAttempts && status == ERROR_MORE_DATA; ++attempt) {
            nameChars = static_cast<DWORD>(name.size());
            size = static_cast<DWORD>(data.size());
            status = ::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type,
                                     data.data(), &size);
            // The data grew since the key's sizes were read.
            if (status == ERROR_MORE_DATA) data.resize(std::max<size_t>(size, data.size() * 2));
        }
        // The index moves on only after a value is read, so a retry never skips a value. Values
        // added or removed during the walk can still shift the indexes.
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        values.push_back(NamedRegistryValue{
            std::wstring(name.data(), nameChars),
            RawRegistryValue{type, std::vector<uint8_t>(data.begin(), data.begin() + size)}});
        ++index;
    }
}

LSTATUS ReadSubkeyNames(HKEY key, std::vector<std::wstring>& names) {
    names.clear();
    std::vector<wchar_t> name(kMaxKeyNameChars);
    for (DWORD index = 0;; ++index) {
        DWORD chars = static_cast<DWORD>(name.size());
        const LSTATUS status =
            ::RegEnumKeyExW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        names.emplace_back(name.data(), chars);
    }
}

std::wstring RegistryValueText(const RawRegistryValue& value) {
    // Bytes are copied one whole wchar_t at a time: a 7-byte value gives 3 characters, and its
    // last byte is dropped.
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    std::copy_n(value.data.begin(), text.size() * sizeof(wchar_t),
                reinterpret_cast<uint8_t*>(text.data()));
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return text;
}

std::wstring RegistryKeyIdentity(HKEY key) {
    // NtQueryKey with KeyNameInformation (3): a ULONG byte count, then the name.
    using NtQueryKeyFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up once per process, at the first call.
    static const auto query = SystemFunction<NtQueryKeyFunction>(L"ntdll.dll", "NtQueryKey");
    if (!query) return {};
    std::vector<uint8_t> buffer(1024);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        ULONG needed = 0;
        const LONG status =
            query(key, 3, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        // NTSTATUS values at or above zero are success or information codes.
        if (status >= 0) {
            ULONG bytes = 0;
            std::copy_n(buffer.data(), sizeof(bytes), reinterpret_cast<uint8_t*>(&bytes));
            // The byte count in the reply is capped at what the buffer holds after the count
            // field, so the copy never reads beyond the buffer.
            bytes = std::min<ULONG>(bytes, static_cast<ULONG>(buffer.size() - sizeof(bytes)));
            std::wstring name(bytes / sizeof(wchar_t), L'\0');
            std::copy_n(buffer.data() + sizeof(bytes), name.size() * sizeof(wchar_t),
                        reinterpret_cast<uint8_t*>(name.data()));
            return name;
        }
        // STATUS_BUFFER_OVERFLOW, STATUS_BUFFER_TOO_SMALL
        const bool tooSmall =
            status == static_cast<LONG>(0x80000005L) || status == static_cast<LONG>(0xC0000023L);
        if (!tooSmall) return {};
        buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
    }
    return {};
}

// A 64-bit process always runs on 64-bit Windows. A 32-bit process has two views only under WOW64,
// and the answer is false if IsWow64Process fails.
bool RegistryHasTwoViews() {
    if constexpr (sizeof(void*) == 8) return true;
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace varnodel
