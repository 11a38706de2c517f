#pragma once

#include <vector>

#include "platform/process_records.h"

namespace varnodel {

// The running Win32 services that have a process, as the service manager lists them; empty when
// it can't be asked.
std::vector<ServiceProcess> ReadServiceProcesses();

}  // namespace varnodel
