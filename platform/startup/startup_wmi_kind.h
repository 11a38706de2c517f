#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/startup/startup_services.h"

struct IWbemServices;

namespace varnodel {

// Hands out WMI's root\subscription namespace on this computer, connected, or the error that kept
// it from connecting.
using WmiSubscriptionsSource = std::function<HRESULT(IWbemServices** services)>;

// The local WMI's root\subscription: the one the program reads.
HRESULT ConnectSystemSubscriptions(IWbemServices** services);

// WMI event subscriptions in root\subscription whose consumer runs a command line
// (CommandLineEventConsumer). An entry's address is the binding's relative path. Turned off, the
// binding of filter and consumer is deleted (both stay); put back, it is made anew.
std::unique_ptr<StartupKindAccess> CreateWmiStartupKind(
    WmiSubscriptionsSource connect = ConnectSystemSubscriptions);

}  // namespace varnodel
