#pragma once

#include <memory>

#include "platform/startup_services.h"

namespace varnodel {

// Win32 services, as the service manager keeps them. An entry's address is the service's name.
// Turned off, a service is stopped, disabled and without restarts on failure; put back, it gets
// its start type and recovery settings back but is not started.
std::unique_ptr<StartupKindAccess> CreateServiceStartupKind();

}  // namespace varnodel
