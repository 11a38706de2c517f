#pragma once

#include <windows.h>
#include <winsvc.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/startup/startup_service_kind.h"

namespace varnodel::testing {

// The service manager's recovery settings as its documentation describes them (Wine keeps
// none): QueryServiceConfig2W fills the buffer with a SERVICE_FAILURE_ACTIONSW whose pointers lead
// into the same buffer, or says how many bytes it needs; ChangeServiceConfig2W sets the actions
// and reset period when given a list, a reboot message or command when given one (an empty one
// deletes it), and refuses an SC_ACTION_REBOOT with ERROR_PRIVILEGE_NOT_HELD unless the caller
// has SE_SHUTDOWN_NAME enabled ("SERVICE_FAILURE_ACTIONSW structure", learn.microsoft.com).
// One set of settings, whichever service the handle names.
class RecoveryStandIn final : public ServiceRecoveryCalls {
  public:
    DWORD resetPeriod = 0;
    std::wstring rebootMessage;
    std::wstring command;
    std::vector<SC_ACTION> actions;
    // The caller's token may hold the shutdown privilege, as an administrator's does.
    bool privilegeHeld = true;
    int rebootWrites = 0;
    // Not zero: ChangeServiceConfig2W fails with this error and changes nothing.
    DWORD changeError = 0;
    // Replaces what a query writes, for damaged answers: given the buffer and its size, fills
    // it and the size needed, and says whether the call succeeds.
    std::function<BOOL(BYTE*, DWORD, DWORD*)> damaged;

    BOOL Query(SC_HANDLE service, BYTE* buffer, DWORD size, DWORD* needed) override;
    BOOL Change(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW* config) override;

    // The actions as (type, delay) pairs.
    std::vector<std::pair<DWORD, DWORD>> ActionPairs() const;
    static bool ShutdownPrivilegeEnabled();
};

}  // namespace varnodel::testing
