#pragma once

#include <memory>

#include "platform/startup/startup_services.h"

namespace varnodel {

// The real start-up sources of this system: the registry, the Startup folders, the service
// manager, the Task Scheduler and WMI, and the journal in the registry.
std::unique_ptr<StartupServices> CreateSystemStartupServices(const StartupPlaces& places = {});

}  // namespace varnodel
