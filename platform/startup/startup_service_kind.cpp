#include "platform/startup/startup_service_kind.h"

#include <windows.h>
#include <winsvc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_names.h"
#include "platform/process_rights.h"
#include "platform/startup/kind_record.h"
#include "platform/startup/registry_values.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// A service that takes longer to stop is left to stop by itself: disabled, it won't start again.
constexpr DWORD kStopWaitMs = 10000;
constexpr DWORD kStopPollMs = 50;
// Far above what any service's settings take; a larger size asked for is not believed.
constexpr DWORD kMaxQueryBytes = 1024 * 1024;

// What the service manager does when the service fails.
struct FailureActions {
    DWORD resetPeriod = 0;
    std::wstring rebootMessage;
    std::wstring command;
    std::vector<SC_ACTION> actions;

    bool Has(SC_ACTION_TYPE type) const {
        return std::any_of(actions.begin(), actions.end(),
                           [type](const SC_ACTION& action) { return action.Type == type; });
    }
    bool Restarts() const { return Has(SC_ACTION_RESTART); }
};

class SystemRecoveryCalls final : public ServiceRecoveryCalls {
  public:
    BOOL Query(SC_HANDLE service, BYTE* buffer, DWORD size, DWORD* needed) override {
        return ::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, size,
                                      needed);
    }
    BOOL Change(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW* config) override {
        return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, config);
    }
};

struct ServiceSettings {
    DWORD startType = SERVICE_DEMAND_START;
    std::wstring binaryPath;
    std::optional<bool> delayed;            // for automatic start; none when unreadable
    std::optional<FailureActions> failure;  // none when unreadable, as always under Wine 8
};

// Runs a query that fills a buffer, growing the buffer to the size the query asks for;
// ERROR_SUCCESS or the system's error.
template <typename Query>
DWORD QueryIntoBuffer(std::vector<BYTE>& buffer, Query query) {
    if (buffer.empty()) buffer.resize(1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        if (query(buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
            return ERROR_SUCCESS;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size() ||
            needed > kMaxQueryBytes) {
            return error;
        }
        buffer.resize(needed);
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

std::wstring TextOrEmpty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

std::optional<bool> ReadDelayedStart(SC_HANDLE service) {
    SERVICE_DELAYED_AUTO_START_INFO info{};
    DWORD needed = 0;
    if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                reinterpret_cast<BYTE*>(&info), sizeof(info), &needed)) {
        return std::nullopt;
    }
    return info.fDelayedAutostart != FALSE;
}

// A text the service manager wrote into `buffer`: none when it points outside the buffer or runs
// to its end without a terminating null; empty when there is none.
std::optional<std::wstring> TextInBuffer(const std::vector<BYTE>& buffer, const wchar_t* text) {
    if (!text) return std::wstring();
    const auto* begin = reinterpret_cast<const BYTE*>(text);
    if (begin < buffer.data() || begin >= buffer.data() + buffer.size()) return std::nullopt;
    const size_t units =
        static_cast<size_t>(buffer.data() + buffer.size() - begin) / sizeof(wchar_t);
    const wchar_t* end = std::find(text, text + units, L'\0');
    if (end == text + units) return std::nullopt;
    return std::wstring(text, end);
}

// The recovery settings; none when they can't be read, or when what was read doesn't hold
// together (a count or a pointer beyond what was written).
std::optional<FailureActions> ReadFailureActions(SC_HANDLE service, ServiceRecoveryCalls& calls) {
    std::vector<BYTE> buffer(sizeof(SERVICE_FAILURE_ACTIONSW) + 256);
    const DWORD error = QueryIntoBuffer(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
        return calls.Query(service, data, size, needed);
    });
    if (error != ERROR_SUCCESS || buffer.size() < sizeof(SERVICE_FAILURE_ACTIONSW)) {
        return std::nullopt;
    }
    SERVICE_FAILURE_ACTIONSW config{};
    std::memcpy(&config, buffer.data(), sizeof(config));
    FailureActions failure;
    failure.resetPeriod = config.dwResetPeriod;
    const auto rebootMessage = TextInBuffer(buffer, config.lpRebootMsg);
    const auto command = TextInBuffer(buffer, config.lpCommand);
    if (!rebootMessage || !command) return std::nullopt;
    failure.rebootMessage = *rebootMessage;
    failure.command = *command;
    if (config.cActions != 0) {
        const auto* actions = reinterpret_cast<const BYTE*>(config.lpsaActions);
        const BYTE* end = buffer.data() + buffer.size();
        if (!actions || actions < buffer.data() || actions > end ||
            config.cActions > static_cast<size_t>(end - actions) / sizeof(SC_ACTION)) {
            return std::nullopt;
        }
        failure.actions.resize(config.cActions);
        std::memcpy(failure.actions.data(), actions, config.cActions * sizeof(SC_ACTION));
    }
    return failure;
}

DWORD ReadSettings(SC_HANDLE service, ServiceRecoveryCalls& recovery, ServiceSettings& settings) {
    std::vector<BYTE> buffer(4096);
    const DWORD error = QueryIntoBuffer(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
        return ::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(data), size,
                                     needed);
    });
    if (error != ERROR_SUCCESS) return error;
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    settings.startType = config->dwStartType;
    settings.binaryPath = TextOrEmpty(config->lpBinaryPathName);
    // Delayed or not matters to automatic start alone.
    if (settings.startType == SERVICE_AUTO_START) settings.delayed = ReadDelayedStart(service);
    settings.failure = ReadFailureActions(service, recovery);
    return ERROR_SUCCESS;
}

// The library that a shared host ("svchost.exe -k group") loads for the service: its ServiceDll,
// under the service's Parameters key or, on older systems, the service's own key; environment
// strings not expanded. Empty when the service names none or it can't be read.
std::wstring ReadServiceLibrary(const std::wstring& serviceName) {
    const std::wstring serviceKey = L"SYSTEM\\CurrentControlSet\\Services\\" + serviceName;
    for (const std::wstring& keyName : {serviceKey + L"\\Parameters", serviceKey}) {
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE, &opened) !=
            ERROR_SUCCESS) {
            continue;
        }
        const UniqueRegistryKey key(opened);
        RawRegistryValue value;
        if (ReadRawRegistryValue(key.get(), L"ServiceDll", value) != ERROR_SUCCESS ||
            (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) {
            continue;
        }
        std::wstring library = RegistryValueText(value);
        if (!library.empty()) return library;
    }
    return {};
}

// Whether the command runs the system's shared service host, which runs nothing of its own.
bool RunsSharedHost(const std::wstring& binaryPath) {
    std::wstring_view text = binaryPath;
    const size_t start = text.find_first_not_of(L" \t\"");
    if (start == std::wstring_view::npos) return false;
    text.remove_prefix(start);
    const size_t end = text.find_first_of(L"\" \t");
    return SameFileName(FileNameOf(text.substr(0, end)), L"svchost.exe");
}

DWORD ChangeStartType(SC_HANDLE service, DWORD startType) {
    if (!::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

// Sets the recovery settings to `wanted` exactly: an empty reboot message or command removes it.
DWORD WriteFailureActions(SC_HANDLE service, ServiceRecoveryCalls& calls,
                          const FailureActions& wanted) {
    std::wstring rebootMessage = wanted.rebootMessage;
    std::wstring command = wanted.command;
    std::vector<SC_ACTION> actions = wanted.actions;
    SC_ACTION none{};  // the count is taken only with a list beside it, even an empty one
    SERVICE_FAILURE_ACTIONSW config{};
    config.dwResetPeriod = wanted.resetPeriod;
    config.lpRebootMsg = rebootMessage.data();
    config.lpCommand = command.data();
    config.cActions = static_cast<DWORD>(actions.size());
    config.lpsaActions = actions.empty() ? &none : actions.data();
    // Restarting the computer is an action only a caller with the shutdown privilege enabled may
    // set; enabled for this call alone.
    std::optional<ScopedPrivilege> shutdown;
    if (wanted.Has(SC_ACTION_REBOOT)) shutdown.emplace(SE_SHUTDOWN_NAME);
    if (!calls.Change(service, &config)) return ::GetLastError();
    return ERROR_SUCCESS;
}

// Removes the actions on failure, leaving the reboot message and command as they are.
DWORD ClearFailureActions(SC_HANDLE service, ServiceRecoveryCalls& calls, DWORD resetPeriod) {
    SC_ACTION none{};
    SERVICE_FAILURE_ACTIONSW config{};
    config.dwResetPeriod = resetPeriod;
    config.cActions = 0;
    config.lpsaActions = &none;
    if (!calls.Change(service, &config)) return ::GetLastError();
    return ERROR_SUCCESS;
}

// Asks the service to stop and waits for it a bounded time. A stop is not a failure, so the
// service's recovery doesn't bring it back.
void StopWithin(SC_HANDLE service, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    bool asked = false;
    for (;;) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<BYTE*>(&status), sizeof(status), &needed) ||
            status.dwCurrentState == SERVICE_STOPPED) {
            return;
        }
        if (!asked && status.dwCurrentState != SERVICE_STOP_PENDING) {
            SERVICE_STATUS reply{};
            if (::ControlService(service, SERVICE_CONTROL_STOP, &reply)) {
                asked = true;
            } else if (::GetLastError() != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
                // It takes no stop, or services that depend on it run: it stays disabled.
                return;
            }
            // Still starting: asked again on the next round.
        }
        if (::GetTickCount64() >= deadline) return;
        ::Sleep(kStopPollMs);
    }
}

StartupStateKey StartTypeKey(DWORD startType, std::optional<bool> delayed) {
    switch (startType) {
        case SERVICE_AUTO_START:
            return delayed.value_or(false) ? StartupStateKey::ServiceDelayedAutoStart
                                           : StartupStateKey::ServiceAutoStart;
        case SERVICE_DEMAND_START:
            return StartupStateKey::ServiceDemandStart;
        case SERVICE_DISABLED:
            return StartupStateKey::ServiceDisabled;
        case SERVICE_BOOT_START:
        case SERVICE_SYSTEM_START:
            return StartupStateKey::ServiceSystemStart;
        default:
            return StartupStateKey::ServiceStartUnknown;
    }
}

ServiceRunState RunStateOf(DWORD currentState) {
    switch (currentState) {
        case SERVICE_RUNNING:
            return ServiceRunState::Running;
        case SERVICE_STOPPED:
            return ServiceRunState::Stopped;
        case SERVICE_START_PENDING:
        case SERVICE_CONTINUE_PENDING:
            return ServiceRunState::Starting;
        case SERVICE_STOP_PENDING:
            return ServiceRunState::Stopping;
        case SERVICE_PAUSED:
        case SERVICE_PAUSE_PENDING:
            return ServiceRunState::Paused;
        default:
            return ServiceRunState::Unknown;
    }
}

StartupState StateOf(const ServiceSettings& settings, DWORD currentState) {
    StartupState state;
    state.key = StartTypeKey(settings.startType, settings.delayed);
    state.runState = RunStateOf(currentState);
    state.recoveryUnreadable = !settings.failure;
    state.restartsOnFailure = settings.failure && settings.failure->Restarts();
    return state;
}

struct ServiceRecord {
    static constexpr const wchar_t* kTag = L"service";

    std::wstring name;
    ServiceSettings settings;

    static std::optional<ServiceRecord> FromFields(const SavedFields& fields);
    bool Names(const std::wstring& address) const { return name == address; }
};

std::wstring EncodeRecord(const std::wstring& name, const ServiceSettings& settings) {
    SavedFields fields = NewKindRecord(ServiceRecord::kTag);
    fields.Add(L"name", name);
    fields.AddNumber(L"startType", settings.startType);
    // The program it runs, so that it is put back only while it runs that one.
    fields.Add(L"program", settings.binaryPath);
    if (settings.delayed) fields.AddNumber(L"delayed", *settings.delayed ? 1 : 0);
    if (!settings.failure) {
        fields.Add(L"failure", L"unreadable");
        return fields.Encode();
    }
    fields.Add(L"failure", L"read");
    fields.AddNumber(L"resetPeriod", settings.failure->resetPeriod);
    fields.Add(L"rebootMessage", settings.failure->rebootMessage);
    fields.Add(L"command", settings.failure->command);
    for (const SC_ACTION& action : settings.failure->actions) {
        fields.Add(L"action", std::to_wstring(action.Type) + L"," + std::to_wstring(action.Delay));
    }
    return fields.Encode();
}

// The record's settings; none when it isn't a whole record of a service.
std::optional<ServiceRecord> ServiceRecord::FromFields(const SavedFields& fields) {
    ServiceRecord record;
    const auto startType = fields.Number(L"startType");
    const auto name = fields.Text(L"name");
    const auto failure = fields.Text(L"failure");
    if (!name || name->empty() || !startType || *startType > SERVICE_DISABLED || !failure) {
        return std::nullopt;
    }
    record.name = *name;
    record.settings.startType = *startType;
    // Records written before the program was kept have none: only the start type tells then.
    record.settings.binaryPath = fields.Text(L"program").value_or(L"");
    if (const auto delayed = fields.Number(L"delayed")) record.settings.delayed = *delayed != 0;
    if (*failure == L"unreadable") return record;
    if (*failure != L"read") return std::nullopt;

    FailureActions actions;
    const auto resetPeriod = fields.Number(L"resetPeriod");
    if (!resetPeriod) return std::nullopt;
    actions.resetPeriod = *resetPeriod;
    actions.rebootMessage = fields.Text(L"rebootMessage").value_or(L"");
    actions.command = fields.Text(L"command").value_or(L"");
    for (const std::wstring& text : fields.All(L"action")) {
        const size_t comma = text.find(L',');
        if (comma == std::wstring::npos) return std::nullopt;
        const auto type = ParseDecimal32(std::wstring_view(text).substr(0, comma));
        const auto delay = ParseDecimal32(std::wstring_view(text).substr(comma + 1));
        if (!type || !delay) return std::nullopt;
        actions.actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(*type), *delay});
    }
    record.settings.failure = std::move(actions);
    return record;
}

struct ListedService {
    std::wstring name;
    std::wstring displayName;
    DWORD currentState = SERVICE_STOPPED;
};

DWORD ListServices(SC_HANDLE manager, std::vector<ListedService>& listed) {
    std::vector<BYTE> buffer(64 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        const BOOL done = ::EnumServicesStatusExW(
            manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
        if (!done && error != ERROR_MORE_DATA) return error;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            listed.push_back(ListedService{TextOrEmpty(entries[i].lpServiceName),
                                           TextOrEmpty(entries[i].lpDisplayName),
                                           entries[i].ServiceStatusProcess.dwCurrentState});
        }
        if (done) return ERROR_SUCCESS;
        // Not even one entry fits: grow to what the system asks for.
        if (count == 0) {
            if (needed <= buffer.size() || needed > kMaxQueryBytes) return ERROR_MORE_DATA;
            buffer.resize(needed);
        }
    }
}

UniqueServiceHandle OpenNamedService(const std::wstring& name, DWORD access, DWORD& error) {
    error = ERROR_SUCCESS;
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        error = ::GetLastError();
        return UniqueServiceHandle();
    }
    UniqueServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), access));
    if (!service) error = ::GetLastError();
    return service;
}

bool Gone(DWORD error) {
    return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_SERVICE_MARKED_FOR_DELETE;
}

class ServiceStartupKind final : public StartupKindAccess {
  public:
    explicit ServiceStartupKind(std::shared_ptr<ServiceRecoveryCalls> recovery)
        : recovery_(std::move(recovery)) {}

    // Every one of them is the machine's.
    std::optional<bool> MachineWideAt(const std::wstring&) override { return true; }

    StartupKind Kind() const override { return StartupKind::Service; }

    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = StartupKind::Service;
        const UniqueServiceHandle manager(
            ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
        if (!manager) {
            reading.error = ::GetLastError();
            return reading;
        }
        std::vector<ListedService> listed;
        reading.error = ListServices(manager.get(), listed);
        if (reading.error != ERROR_SUCCESS) return reading;

        for (const ListedService& listedService : listed) {
            StartupEntry entry;
            entry.kind = StartupKind::Service;
            entry.address = listedService.name;
            entry.name = listedService.name;
            entry.location = listedService.displayName;
            entry.serviceName = listedService.name;
            entry.machineWide = true;
            const UniqueServiceHandle service(
                ::OpenServiceW(manager.get(), listedService.name.c_str(), SERVICE_QUERY_CONFIG));
            ServiceSettings settings;
            const DWORD error =
                service ? ReadSettings(service.get(), *recovery_, settings) : ::GetLastError();
            if (Gone(error)) continue;  // deleted since it was listed
            if (error != ERROR_SUCCESS) {
                entry.state.key = StartupStateKey::ServiceSettingsUnreadable;
                entry.state.runState = RunStateOf(listedService.currentState);
            } else {
                entry.state = StateOf(settings, listedService.currentState);
                if (!settings.binaryPath.empty()) entry.commands.push_back(settings.binaryPath);
                if (RunsSharedHost(settings.binaryPath)) {
                    entry.serviceLibrary = ReadServiceLibrary(listedService.name);
                }
            }
            reading.entries.push_back(std::move(entry));
        }
        return reading;
    }

    StartupCapture Capture(const StartupEntry& entry) override {
        DWORD error = ERROR_SUCCESS;
        const UniqueServiceHandle service =
            OpenNamedService(entry.address, SERVICE_QUERY_CONFIG, error);
        if (!service) return {L"", error};
        ServiceSettings settings;
        error = ReadSettings(service.get(), *recovery_, settings);
        if (error != ERROR_SUCCESS) return {L"", error};
        return {EncodeRecord(entry.address, settings), ERROR_SUCCESS};
    }

    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) override {
        const std::optional<ServiceRecord> recorded =
            KindRecordAt<ServiceRecord>(entry.address, record);
        // Without a record that puts it back, it is not changed.
        if (!recorded) return kStartupRecordDamaged;
        DWORD error = ERROR_SUCCESS;
        const UniqueServiceHandle service = OpenNamedService(
            entry.address,
            SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_STOP | SERVICE_QUERY_STATUS,
            error);
        if (!service) return error;
        // Disabled and without restarts before it is stopped, so that nothing brings it back
        // in between.
        error = ChangeStartType(service.get(), SERVICE_DISABLED);
        if (error != ERROR_SUCCESS) return error;
        const std::optional<FailureActions>& failure = recorded->settings.failure;
        if (failure && !failure->actions.empty()) {
            error = ClearFailureActions(service.get(), *recovery_, failure->resetPeriod);
            if (error != ERROR_SUCCESS) return error;
        }
        StopWithin(service.get(), kStopWaitMs);
        return ERROR_SUCCESS;
    }

    bool IsOff(const StartupEntry& entry, const std::wstring&) override {
        DWORD error = ERROR_SUCCESS;
        const UniqueServiceHandle service =
            OpenNamedService(entry.address, SERVICE_QUERY_CONFIG, error);
        // A deleted service starts nothing any more.
        if (!service) return Gone(error);
        ServiceSettings settings;
        error = ReadSettings(service.get(), *recovery_, settings);
        if (error != ERROR_SUCCESS) return Gone(error);
        return settings.startType == SERVICE_DISABLED &&
               !(settings.failure && settings.failure->Restarts());
    }

    StartupRestore Restore(const std::wstring& address, const std::wstring& record) override {
        const std::optional<ServiceRecord> recorded = KindRecordAt<ServiceRecord>(address, record);
        if (!recorded) return {StartupRestoreResult::Failed, kStartupRecordDamaged};
        const ServiceSettings& wanted = recorded->settings;
        DWORD error = ERROR_SUCCESS;
        // Starting access only because recovery that restarts the service asks for it.
        const UniqueServiceHandle service = OpenNamedService(
            address, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START, error);
        if (!service) return {StartupRestoreResult::Failed, error};
        ServiceSettings now;
        error = ReadSettings(service.get(), *recovery_, now);
        if (error != ERROR_SUCCESS) return {StartupRestoreResult::Failed, error};
        // Set again since, or running another program now: someone else's now, left alone.
        if ((now.startType != SERVICE_DISABLED && now.startType != wanted.startType) ||
            (!wanted.binaryPath.empty() && !SameFileName(now.binaryPath, wanted.binaryPath))) {
            return {StartupRestoreResult::ChangedSince, ERROR_SUCCESS};
        }

        // Recovery settings first, while the service can't start: when they can't be written,
        // nothing is put back and the record stays for another try. They go over what turning
        // off left (none); others set since stay. Unreadable ones are written all the same: the
        // write may take where reads fail.
        const bool actionsCleared = !now.failure || now.failure->actions.empty();
        if (wanted.failure && !wanted.failure->actions.empty() && actionsCleared) {
            error = WriteFailureActions(service.get(), *recovery_, *wanted.failure);
            if (error != ERROR_SUCCESS) return {StartupRestoreResult::Failed, error};
        }
        if (now.startType != wanted.startType) {
            error = ChangeStartType(service.get(), wanted.startType);
            if (error != ERROR_SUCCESS) return {StartupRestoreResult::Failed, error};
        }
        const std::optional<bool> delayed =
            wanted.delayed ? ReadDelayedStart(service.get()) : std::nullopt;
        if (wanted.startType == SERVICE_AUTO_START && delayed && *delayed != *wanted.delayed) {
            SERVICE_DELAYED_AUTO_START_INFO info{*wanted.delayed ? TRUE : FALSE};
            if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                         &info)) {
                return {StartupRestoreResult::Failed, ::GetLastError()};
            }
        }
        return {StartupRestoreResult::Restored, ERROR_SUCCESS};
    }

  private:
    const std::shared_ptr<ServiceRecoveryCalls> recovery_;
};

}  // namespace

std::shared_ptr<ServiceRecoveryCalls> SystemServiceRecoveryCalls() {
    return std::make_shared<SystemRecoveryCalls>();
}

std::unique_ptr<StartupKindAccess> CreateServiceStartupKind(
    std::shared_ptr<ServiceRecoveryCalls> recovery) {
    return std::make_unique<ServiceStartupKind>(recovery ? std::move(recovery)
                                                         : SystemServiceRecoveryCalls());
}

}  // namespace varnodel
