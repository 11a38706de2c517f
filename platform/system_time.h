#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_services.h"

namespace varnodel {

// A FILETIME (100 ns since 1601) as one number.
inline uint64_t FileTimeTicks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The system time now, as a FILETIME count.
uint64_t SystemTimeNow();

// A creation time the system gave, if it can be one: a time still to come is not. Wine lists a
// process while it is still being set up and answers a placeholder far in the future until
// then; remembered for a row, it would make the process look replaced for good.
std::optional<ProcessCreationTime> CreationTimeIfPast(ProcessCreationTime created,
                                                      ProcessCreationTime now);

// A FILETIME count as the local time of day, "14:05:09", or the local date and time,
// "2026-12-13 14:05:09"; empty when the system can't turn it into local time.
std::wstring LocalTimeOfDayText(uint64_t when);
std::wstring LocalDateAndTimeText(uint64_t when);

}  // namespace varnodel
