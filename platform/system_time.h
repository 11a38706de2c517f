#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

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

}  // namespace varnodel
