/*
 * RecoveryStandIn answers recovery queries and changes from its public fields. Query packs a
 * SERVICE_FAILURE_ACTIONSW, its action array and both strings into the caller's buffer; Change
 * writes into those fields, so a later Query returns what was set. ShutdownPrivilegeEnabled checks
 * this process's real token.
 */
#include "tests/support/service_recovery_stand_in.h"

#include <algorithm>
#include <cstring>

#include "platform/unique_handle.h"

namespace varnodel::testing {

BOOL RecoveryStandIn::Query(SC_HANDLE, BYTE* buffer, DWORD size, DWORD* needed) {
    if (damaged) return damaged(buffer, size, needed);
    const size_t actionBytes = actions.size() * sizeof(SC_ACTION);
    // Layout: the structure, then the actions, then the reboot message and the command, each with
    // its terminator. With two actions and both strings empty: the structure, two SC_ACTIONs and 4
    // bytes of terminators.
    const size_t whole = sizeof(SERVICE_FAILURE_ACTIONSW) + actionBytes +
                         (rebootMessage.size() + 1 + command.size() + 1) * sizeof(wchar_t);
    *needed = static_cast<DWORD>(whole);
    if (size < whole) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* config = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
    BYTE* next = buffer + sizeof(SERVICE_FAILURE_ACTIONSW);
    config->dwResetPeriod = resetPeriod;
    config->cActions = static_cast<DWORD>(actions.size());
    // Null for no actions; the copy below then moves zero bytes.
    config->lpsaActions = actions.empty() ? nullptr : reinterpret_cast<SC_ACTION*>(next);
    std::memcpy(next, actions.data(), actionBytes);
    next += actionBytes;
    config->lpRebootMsg = reinterpret_cast<wchar_t*>(next);
    std::memcpy(next, rebootMessage.c_str(), (rebootMessage.size() + 1) * sizeof(wchar_t));
    next += (rebootMessage.size() + 1) * sizeof(wchar_t);
    config->lpCommand = reinterpret_cast<wchar_t*>(next);
    std::memcpy(next, command.c_str(), (command.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

BOOL RecoveryStandIn::Change(SC_HANDLE, SERVICE_FAILURE_ACTIONSW* config) {
    // Checked before anything is touched, so a failing change leaves every field as it was.
    if (changeError != 0) {
        ::SetLastError(changeError);
        return FALSE;
    }
    // Actions and reset period change only when a list is given; a null message or command leaves
    // that field alone, while an empty one sets it empty.
    if (config->lpsaActions) {
        const std::vector<SC_ACTION> wanted(config->lpsaActions,
                                            config->lpsaActions + config->cActions);
        const bool reboots = std::any_of(wanted.begin(), wanted.end(), [](const SC_ACTION& a) {
            return a.Type == SC_ACTION_REBOOT;
        });
        // Refused unless the field allows it and the token really has the privilege enabled; the
        // refusal comes before any field changes.
        if (reboots && !(privilegeHeld && ShutdownPrivilegeEnabled())) {
            ::SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return FALSE;
        }
        // Counts only accepted writes whose list holds a reboot.
        rebootWrites += reboots ? 1 : 0;
        actions = wanted;
        resetPeriod = config->dwResetPeriod;
    }
    if (config->lpRebootMsg) rebootMessage = config->lpRebootMsg;
    if (config->lpCommand) command = config->lpCommand;
    return TRUE;
}

std::vector<std::pair<DWORD, DWORD>> RecoveryStandIn::ActionPairs() const {
    std::vector<std::pair<DWORD, DWORD>> pairs;
    for (const SC_ACTION& action : actions) pairs.emplace_back(action.Type, action.Delay);
    return pairs;
}

bool RecoveryStandIn::ShutdownPrivilegeEnabled() {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
    const UniqueKernelHandle token(opened);
    PRIVILEGE_SET wanted{1, PRIVILEGE_SET_ALL_NECESSARY, {}};
    if (!::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &wanted.Privilege[0].Luid)) {
        return false;
    }
    BOOL held = FALSE;
    return ::PrivilegeCheck(token.get(), &wanted, &held) && held;
}

}  // namespace varnodel::testing
