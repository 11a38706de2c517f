#include "platform/process_services.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/system_function.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

uint64_t FileTimeTicks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::optional<ProcessCreationTime> ReadCreationTime(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{}, now{};
    if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return std::nullopt;
    ::GetSystemTimeAsFileTime(&now);
    return CreationTimeIfPast(FileTimeTicks(creation), FileTimeTicks(now));
}

// Some systems lack IsProcessCritical, and a program that imports it directly won't load there.
bool QueryProcessCritical(HANDLE process) {
    using IsProcessCriticalFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    static const auto isProcessCritical =
        SystemFunction<IsProcessCriticalFn>(L"kernel32.dll", "IsProcessCritical");
    BOOL critical = FALSE;
    return isProcessCritical && isProcessCritical(process, &critical) && critical;
}

// Suspends or resumes every thread of a process at once; not in the documented API.
using NtProcessFn = LONG(NTAPI*)(HANDLE);

class SystemOpenedProcess final : public OpenedProcess {
  public:
    explicit SystemOpenedProcess(UniqueKernelHandle handle) : handle_(std::move(handle)) {}

    std::optional<ProcessCreationTime> CreationTime() override {
        return ReadCreationTime(handle_.get());
    }
    bool IsCritical() override { return QueryProcessCritical(handle_.get()); }
    bool Suspend() override {
        static const auto suspend = SystemFunction<NtProcessFn>(L"ntdll.dll", "NtSuspendProcess");
        return suspend && suspend(handle_.get()) >= 0;
    }
    bool Resume() override {
        static const auto resume = SystemFunction<NtProcessFn>(L"ntdll.dll", "NtResumeProcess");
        return resume && resume(handle_.get()) >= 0;
    }
    bool Terminate() override { return ::TerminateProcess(handle_.get(), 0) != FALSE; }
    bool WaitForExit(uint32_t timeoutMs) override {
        return ::WaitForSingleObject(handle_.get(), timeoutMs) == WAIT_OBJECT_0;
    }
    HANDLE Native() const { return handle_.get(); }

  private:
    UniqueKernelHandle handle_;
};

class JobProcessGroup final : public ProcessGroup {
  public:
    explicit JobProcessGroup(UniqueKernelHandle job) : job_(std::move(job)) {}

    bool Add(OpenedProcess& process) override {
        auto* opened = dynamic_cast<SystemOpenedProcess*>(&process);
        return opened && ::AssignProcessToJobObject(job_.get(), opened->Native());
    }
    void TerminateAll() override { ::TerminateJobObject(job_.get(), 0); }

  private:
    UniqueKernelHandle job_;
};

}  // namespace

std::optional<ProcessCreationTime> CreationTimeIfPast(ProcessCreationTime created,
                                                      ProcessCreationTime now) {
    if (created > now) return std::nullopt;
    return created;
}

ProcessCreationTime ProcessServices::SystemTime() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTicks(now);
}

std::vector<ProcessRecord> SystemProcessServices::GetProcessList() {
    std::vector<ProcessRecord> records;
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return records;  // a failed snapshot is an empty list

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        records.push_back(ProcessRecord{entry.th32ProcessID, entry.szExeFile, entry.th32ModuleID,
                                        entry.th32ParentProcessID, entry.pcPriClassBase,
                                        entry.cntThreads});
    }
    return records;
}

std::wstring GetPathFromModuleSnapshot(uint32_t processId) {
    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!snapshot) return {};
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    // A failed read leaves the entry zero-filled, which is the empty path.
    ::Module32FirstW(snapshot.get(), &module);
    module.szExePath[MAX_PATH - 1] = L'\0';
    return module.szExePath;
}

std::wstring SystemProcessServices::GetProcessPath(uint32_t processId) {
    // The limited query right is granted for far more processes than a module snapshot needs,
    // and it also answers for 64-bit processes.
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            DWORD size = static_cast<DWORD>(path.size());
            if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
                path.resize(size);
                return path;
            }
            // Long paths can reach 32767 characters; past that the answer is no path at all.
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) break;
            path.resize(path.size() * 4);
        }
    }
    return GetPathFromModuleSnapshot(processId);
}

std::optional<ProcessCreationTime> SystemProcessServices::GetCreationTime(uint32_t processId) {
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::nullopt;
    return ReadCreationTime(process.get());
}

std::unique_ptr<OpenedProcess> SystemProcessServices::OpenForEnding(uint32_t processId) {
    return TryOpenForEnding(processId).process;
}

OpenAttempt SystemProcessServices::TryOpenForEnding(uint32_t processId) {
    if (processId == 0) return OpenAttempt{nullptr, OpenFailure::Other};
    // Ask for everything the freeze-and-end needs, then settle for less: a process that grants
    // only the right to terminate is still ended.
    static constexpr DWORD kAccessTries[] = {
        PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME | PROCESS_SET_QUOTA |
            PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
        PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
        PROCESS_TERMINATE,
    };
    DWORD firstError = ERROR_SUCCESS;
    for (DWORD access : kAccessTries) {
        UniqueKernelHandle process(::OpenProcess(access, FALSE, processId));
        if (process) {
            return OpenAttempt{std::make_unique<SystemOpenedProcess>(std::move(process))};
        }
        if (firstError == ERROR_SUCCESS) firstError = ::GetLastError();
    }
    // The system answers an ID that names no process with "invalid parameter".
    switch (firstError) {
        case ERROR_ACCESS_DENIED:
            return OpenAttempt{nullptr, OpenFailure::AccessDenied};
        case ERROR_INVALID_PARAMETER:
            return OpenAttempt{nullptr, OpenFailure::Gone};
        default:
            return OpenAttempt{nullptr, OpenFailure::Other};
    }
}

std::unique_ptr<ProcessGroup> SystemProcessServices::CreateGroup() {
    UniqueKernelHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return nullptr;
    return std::make_unique<JobProcessGroup>(std::move(job));
}

uint32_t SystemProcessServices::CurrentProcessId() {
    return ::GetCurrentProcessId();
}

std::vector<ServiceProcess> SystemProcessServices::GetServiceProcesses() {
    std::vector<ServiceProcess> services;
    UniqueServiceHandle manager(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return services;
    std::vector<BYTE> buffer(16 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        const BOOL done = ::EnumServicesStatusExW(
            manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        if (!done && ::GetLastError() != ERROR_MORE_DATA) break;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const DWORD processId = entries[i].ServiceStatusProcess.dwProcessId;
            if (processId == 0) continue;  // a service that is starting or stopping
            services.push_back(
                ServiceProcess{processId, entries[i].lpServiceName,
                               entries[i].lpDisplayName ? entries[i].lpDisplayName : L""});
        }
        if (done) break;
        // Not even one entry fits: grow to what the system asks for.
        if (count == 0) {
            if (needed <= buffer.size() || needed > 4 * 1024 * 1024) break;
            buffer.resize(needed);
        }
    }
    return services;
}

std::wstring SystemProcessServices::WindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length);
}

}  // namespace varnodel
