/*
 * Reads the system clock as FILETIME ticks, screens out creation times of processes still being
 * set up, and formats tick counts as local time text through one shared UTC-to-local conversion.
 */
#include "platform/system_time.h"

#include <cwchar>

namespace varnodel {

uint64_t SystemTimeNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTicks(now);
}

std::optional<ProcessCreationTime> CreationTimeUnlessBeingCreated(ProcessCreationTime created,
                                                                  ProcessCreationTime now) {
    constexpr ProcessCreationTime kWinePlaceholder = 0x5555'5555'5555'5555;
    if (created == kWinePlaceholder) return std::nullopt;
    // The margin is two seconds in ticks. With now = 1,000, created = 15,001,000 lies within it
    // and is dropped; created = 30,001,000 lies beyond it and is kept. Testing created > now first
    // keeps the unsigned subtraction from wrapping.
    if (created > now && created - now <= kBeingCreatedMargin) return std::nullopt;
    return created;
}

namespace {

std::optional<SYSTEMTIME> LocalTimeOf(uint64_t when) {
    const FILETIME utc{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    SYSTEMTIME universal{}, local{};
    // A zero count is refused up front; the null zone argument converts with the current time
    // zone.
    if (when == 0 || !::FileTimeToSystemTime(&utc, &universal) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return std::nullopt;
    }
    return local;
}

}  // namespace

std::wstring LocalTimeOfDayText(uint64_t when) {
    const std::optional<SYSTEMTIME> local = LocalTimeOf(when);
    if (!local) return {};
    wchar_t text[16] = {};
    // "HH:MM:SS" takes eight characters plus the null, well within 16.
    std::swprintf(text, 16, L"%02u:%02u:%02u", local->wHour, local->wMinute, local->wSecond);
    return text;
}

std::wstring LocalDateAndTimeText(uint64_t when) {
    const std::optional<SYSTEMTIME> local = LocalTimeOf(when);
    if (!local) return {};
    wchar_t text[32] = {};
    std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", local->wYear, local->wMonth,
                  local->wDay, local->wHour, local->wMinute, local->wSecond);
    return text;
}

}  // namespace varnodel
