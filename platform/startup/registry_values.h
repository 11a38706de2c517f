#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnodel {

// A registry value as stored: its type and its bytes, whatever their count.
struct RawRegistryValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;

    bool operator==(const RawRegistryValue&) const = default;
};

struct NamedRegistryValue {
    std::wstring name;
    RawRegistryValue value;
};

// Reads one value whole, growing the buffer while the value grows; ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND when it is absent, or the system's error.
LSTATUS ReadRawRegistryValue(HKEY key, const std::wstring& name, RawRegistryValue& value);

// Every value of the key, none cut short; ERROR_SUCCESS or the system's error.
LSTATUS ReadRegistryValues(HKEY key, std::vector<NamedRegistryValue>& values);

// The names of the key's subkeys; ERROR_SUCCESS or the system's error.
LSTATUS ReadSubkeyNames(HKEY key, std::vector<std::wstring>& names);

// The text of a REG_SZ or REG_EXPAND_SZ value: its characters up to the first null, or all of
// them when it has none; an odd last byte is dropped.
std::wstring RegistryValueText(const RawRegistryValue& value);

// The key's name in the kernel ("\REGISTRY\MACHINE\SOFTWARE\Wow6432Node\..."), which tells
// whether two handles opened through different views lead to the same key; empty when unknown.
std::wstring RegistryKeyIdentity(HKEY key);

// True where the registry has a 32-bit and a 64-bit view: 64-bit Windows.
bool RegistryHasTwoViews();

}  // namespace varnodel
