#pragma once

#include <memory>

#include "platform/startup/startup_services.h"

namespace varnodel {

// Task Scheduler tasks that run programs, hidden ones too, from every folder. An entry's address
// is the task's path. Turned off, a task is disabled and its running instances stopped; put
// back, it is enabled again as it was.
std::unique_ptr<StartupKindAccess> CreateScheduledTaskStartupKind();

}  // namespace varnodel
