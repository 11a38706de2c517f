#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/startup/registry_values.h"
#include "platform/startup/startup_services.h"

namespace varnodel::testing {

// Names of what the start-up tests make in the real places: "varnodel-test-" and the run's tag,
// so that a later run can tell and remove what a killed one left.
std::wstring StartupTestName(const std::wstring& what);
inline constexpr const wchar_t* kStartupTestPrefix = L"varnodel-test-";

// Deletes, once the test ends however it ends, the key (and all below it) that the test is
// about to create at root\path in `view`: the first of its keys that doesn't exist yet.
class CreatedKeyGuard {
  public:
    CreatedKeyGuard(HKEY root, REGSAM view, const std::wstring& path);
    CreatedKeyGuard(const CreatedKeyGuard&) = delete;
    CreatedKeyGuard& operator=(const CreatedKeyGuard&) = delete;
    ~CreatedKeyGuard();

  private:
    HKEY root_;
    REGSAM view_;
    std::wstring missing_;  // empty when the whole path existed
};

// Deletes one value at the end of the test, and the keys that setting it created.
class ValueGuard {
  public:
    ValueGuard(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name);
    ValueGuard(const ValueGuard&) = delete;
    ValueGuard& operator=(const ValueGuard&) = delete;
    ~ValueGuard();

  private:
    CreatedKeyGuard keys_;
    HKEY root_;
    REGSAM view_;
    std::wstring path_;
    std::wstring name_;
};

// Sets the value to exactly these bytes, creating its key.
LSTATUS SetRawValue(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name,
                    DWORD type, const std::vector<uint8_t>& bytes);
std::optional<RawRegistryValue> ReadRawValue(HKEY root, REGSAM view, const std::wstring& path,
                                             const std::wstring& name);
// The bytes of a text with its terminating null (or without).
std::vector<uint8_t> TextBytes(const std::wstring& text, bool withNull = true);

// The kind's entries with this name (and, when given, this location).
std::vector<StartupEntry> EntriesNamed(const StartupKindReading& reading, const std::wstring& name,
                                       const std::wstring& location = {});

// Removes the Run values, keys and Startup shortcuts of the start-up tests left by runs that no
// longer run.
void RemoveStartupTestLeftovers();

}  // namespace varnodel::testing
