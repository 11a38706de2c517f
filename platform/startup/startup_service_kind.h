#pragma once

#include <windows.h>
#include <winsvc.h>

#include <memory>

#include "platform/startup/startup_services.h"

namespace varnodel {

// The service manager's calls for a service's recovery settings, as documented for
// QueryServiceConfig2W and ChangeServiceConfig2W with SERVICE_CONFIG_FAILURE_ACTIONS. Wine keeps
// no recovery settings, so tests hand the kind a stand-in that does.
class ServiceRecoveryCalls {
  public:
    virtual ~ServiceRecoveryCalls() = default;
    virtual BOOL Query(SC_HANDLE service, BYTE* buffer, DWORD size, DWORD* needed) = 0;
    virtual BOOL Change(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW* config) = 0;
};

// The service manager's own calls.
std::shared_ptr<ServiceRecoveryCalls> SystemServiceRecoveryCalls();

// Win32 services, as the service manager keeps them. An entry's address is the service's name.
// Turned off, a service is stopped, disabled and without restarts on failure; put back, it gets
// its start type and recovery settings back but is not started, and only while it still runs the
// program it ran when it was turned off.
std::unique_ptr<StartupKindAccess> CreateServiceStartupKind(
    std::shared_ptr<ServiceRecoveryCalls> recovery = SystemServiceRecoveryCalls());

}  // namespace varnodel
