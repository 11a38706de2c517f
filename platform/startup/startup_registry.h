#pragma once

#include <memory>
#include <vector>

#include "platform/startup/startup_services.h"

namespace varnodel {

// The start-up places in the registry, each read in both registry views: the Run values, the
// image debuggers, the programs started when a program exits silently, and Winlogon's Shell and
// Userinit, in that order.
//
// Where both views lead to the same key (HKCU's, a 32-bit system's, keys the system shares) its
// values are listed once, without a view in the location; where they lead to two keys each
// location ends in "（64 位）" or "（32 位）". An entry is turned off by deleting its value, and
// put back with the type and bytes recorded, whatever they are. Winlogon's are never changed.
std::vector<std::unique_ptr<StartupKindAccess>> CreateRegistryStartupKinds();

}  // namespace varnodel
