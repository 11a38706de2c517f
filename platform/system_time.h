#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_records.h"

namespace varnodel {

// A FILETIME (100 ns since 1601) as one number.
inline uint64_t FileTimeTicks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The system time now, as a FILETIME count.
uint64_t SystemTimeNow();

// How far ahead of the clock a creation time may lie for a process being created: one created
// between the clock's read and the list's.
inline constexpr ProcessCreationTime kBeingCreatedMargin = 2 * 10'000'000;

// A creation time the system gave, unless it is that of a process still being created: a time
// just ahead of the clock, or Wine's placeholder for one still being set up (a time thousands of
// years ahead); remembered for a row, either would make the process look replaced for good. A
// time further ahead is kept: the clock was set back since, and the process keeps its identity.
std::optional<ProcessCreationTime> CreationTimeUnlessBeingCreated(ProcessCreationTime created,
                                                                  ProcessCreationTime now);

// A FILETIME count as the local time of day, "14:05:09", or the local date and time,
// "2026-12-13 14:05:09"; empty when the system can't turn it into local time.
std::wstring LocalTimeOfDayText(uint64_t when);
std::wstring LocalDateAndTimeText(uint64_t when);

}  // namespace varnodel
