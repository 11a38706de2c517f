#pragma once

#include <memory>

#include "platform/startup/startup_services.h"

namespace varnodel {

// WMI event subscriptions in root\subscription whose consumer runs a command line
// (CommandLineEventConsumer). An entry's address is the binding's relative path. Turned off, the
// binding of filter and consumer is deleted (both stay); put back, it is made anew.
std::unique_ptr<StartupKindAccess> CreateWmiStartupKind();

}  // namespace varnodel
