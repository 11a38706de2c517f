#include "platform/opened_process.h"

#include <utility>

#include "platform/system_function.h"
#include "platform/system_information.h"
#include "platform/system_time.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// Whether the process is marked to stop Windows when it ends; none when the handle can't ask.
// ntdll has answered this since Windows XP (IsProcessCritical, from Windows 8.1 on, asks the
// same). A system that doesn't know the question at all (Wine) has no critical processes.
std::optional<bool> QueryProcessCritical(HANDLE process) {
    using QueryInformationFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const auto query =
        SystemFunction<QueryInformationFn>(L"ntdll.dll", "NtQueryInformationProcess");
    if (!query) return false;
    constexpr ULONG kProcessBreakOnTermination = 29;
    ULONG breakOnTermination = 0;
    const LONG status = query(process, kProcessBreakOnTermination, &breakOnTermination,
                              sizeof(breakOnTermination), nullptr);
    if (status >= 0) return breakOnTermination != 0;
    if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) return false;
    return std::nullopt;
}

// Suspends or resumes every thread of a process at once; not in the documented API.
using NtProcessFn = LONG(NTAPI*)(HANDLE);

class SystemOpenedProcess final : public OpenedProcess {
  public:
    explicit SystemOpenedProcess(UniqueKernelHandle handle) : handle_(std::move(handle)) {}

    std::optional<ProcessCreationTime> CreationTime() override {
        return ReadCreationTime(handle_.get());
    }
    std::wstring ImagePath() override { return ReadImagePath(handle_.get()); }
    std::optional<bool> IsCritical() override { return QueryProcessCritical(handle_.get()); }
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

std::optional<ProcessCreationTime> ReadCreationTime(HANDLE process) {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &creation, &exit, &kernel, &user)) return std::nullopt;
    return CreationTimeUnlessBeingCreated(FileTimeTicks(creation), SystemTimeNow());
}

OpenAttempt OpenProcessForEnding(uint32_t processId) {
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

std::unique_ptr<ProcessGroup> CreateJobProcessGroup() {
    UniqueKernelHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return nullptr;
    return std::make_unique<JobProcessGroup>(std::move(job));
}

}  // namespace varnodel
