#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/process_records.h"

namespace varnodel {

// When the process behind the handle was created; none when the handle can't tell, or tells a
// time still to come.
std::optional<ProcessCreationTime> ReadCreationTime(HANDLE process);

// The executable's path as QueryFullProcessImageName gives it through a handle with a query
// right; empty text on any failure.
std::wstring ReadImagePath(HANDLE process);

// Opens the process with the most of the rights that ending it uses that the system grants.
OpenAttempt OpenProcessForEnding(uint32_t processId);

// A job object that processes opened by OpenProcessForEnding join; null when none can be made.
std::unique_ptr<ProcessGroup> CreateJobProcessGroup();

}  // namespace varnodel
