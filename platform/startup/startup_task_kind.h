#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/startup/startup_services.h"

struct ITaskService;

namespace varnodel {

// Hands out a Task Scheduler service connected to this computer as this user, or the error that
// kept it from connecting.
using TaskServiceSource = std::function<HRESULT(ITaskService** service)>;

// The local Task Scheduler's service: the one the program reads.
HRESULT ConnectSystemTaskService(ITaskService** service);

// Task Scheduler tasks that run programs, hidden ones too, from every folder. An entry's address
// is the task's path. Turned off, a task is disabled and its running instances stopped; put
// back, it is enabled again as it was.
std::unique_ptr<StartupKindAccess> CreateScheduledTaskStartupKind(
    TaskServiceSource connect = ConnectSystemTaskService);

}  // namespace varnodel
