/*
 * Installs, starts and tears down a demand-start Win32 service that runs the service fixture
 * program, and finds the child process that the fixture keeps alive. The constructor first removes
 * services whose name has this prefix and whose tagged run has ended. It then creates one named
 * from the run tag and a process-wide counter, starts it and waits out the pending states. ChildId
 * matches running processes by parent ID, file name and a creation time no earlier than the
 * service process's. Remove finds the child before stopping, so it can end that child after the
 * service is gone.
 */
#include "tests/support/test_service.h"

#include <atomic>
#include <cwchar>
#include <vector>

namespace varnodel::testing {

namespace {

constexpr const wchar_t* kNamePrefix = L"VarnodelTestService-";

std::wstring FileNameOf(const std::wstring& path) {
    // find_last_of gives npos when there is no separator, and npos + 1 wraps to 0, so a bare file
    // name comes back whole.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

// The service's state and process ID; none when the query fails.
std::optional<SERVICE_STATUS_PROCESS> QueryStatus(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof(status), &needed)) {
        return std::nullopt;
    }
    return status;
}

// Waits until the service leaves the pending states; its status then, none if unreadable.
std::optional<SERVICE_STATUS_PROCESS> WaitWhilePending(SC_HANDLE service, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        const auto status = QueryStatus(service);
        // An unreadable status counts as not pending, so the loop ends at once and returns none.
        const bool pending = status && (status->dwCurrentState == SERVICE_START_PENDING ||
                                        status->dwCurrentState == SERVICE_STOP_PENDING);
        // The unsigned subtraction stays correct when GetTickCount wraps around between the two
        // readings.
        if (!pending || ::GetTickCount() - start >= timeoutMs) return status;
        ::Sleep(20);
    }
}

// Stops a service, ends its process should it not stop, and deletes it.
void StopAndDelete(SC_HANDLE service) {
    const auto status = QueryStatus(service);
    // A process ID of 0 means there is no process to open, and the handle stays empty.
    const uint32_t processId = status ? status->dwProcessId : 0;
    // Opened before the stop request, so the handle refers to the service's process even after
    // that process has exited.
    const UniqueKernelHandle process(
        processId == 0 ? nullptr
                       : ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
    if (status && status->dwCurrentState != SERVICE_STOPPED) {
        SERVICE_STATUS stopped{};
        ::ControlService(service, SERVICE_CONTROL_STOP, &stopped);
        // The result of this wait is ignored: the wait on the process below decides whether the
        // process must be terminated.
        WaitWhilePending(service, 10000);
    }
    // Only when the process was opened: it gets 10 s to exit, then it is terminated and given 5 s
    // more.
    if (process && ::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }
    ::DeleteService(service);
}

// Services of this kind whose test run has ended without removing them.
void RemoveLeftovers(SC_HANDLE manager) {
    // Starts at 64 KiB and grows to the size reported as needed whenever the enumeration wants
    // more.
    std::vector<BYTE> buffer(64 * 1024);
    std::vector<std::wstring> names;
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        // `resume` carries the position from one call to the next, so each call returns the next
        // batch while the names collected so far are kept.
        const BOOL done = ::EnumServicesStatusExW(
            manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        // Any failure other than ERROR_MORE_DATA ends the scan with the names found so far.
        if (!done && ::GetLastError() != ERROR_MORE_DATA) break;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const std::wstring name = entries[i].lpServiceName;
            // The remainder after the prefix is the run tag plus "-counter", as the constructor
            // builds it.
            if (name.starts_with(kNamePrefix) &&
                TaggedRunHasEnded(name.substr(std::wcslen(kNamePrefix)))) {
                names.push_back(name);
            }
        }
        if (done) break;
        if (needed > buffer.size()) buffer.resize(needed);
    }
    // Removed only after the enumeration has finished; a service that can no longer be opened is
    // skipped.
    for (const std::wstring& name : names) {
        const UniqueServiceHandle service(
            ::OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
        if (service) StopAndDelete(service.get());
    }
}

}  // namespace

std::wstring ServiceFixtureProgramPath() {
    return TestBinaryFolder() + L"\\varnodel_service_fixture.exe";
}

// Every failure returns early and leaves Running false; ProcessId stays 0 unless the service
// reached SERVICE_RUNNING.
TestService::TestService(const std::wstring& childProgram, DWORD lifetimeMs)
    : childFileName_(FileNameOf(childProgram)) {
    manager_.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // Without the manager nothing else is done, not even the clean-up of leftovers.
    if (!manager_) return;
    RemoveLeftovers(manager_.get());

    // Shared by every TestService in the process, so two services made in one run get names ending
    // "-0" and "-1".
    static std::atomic<int> counter{0};
    const std::wstring unique = RunTag() + L"-" + std::to_wstring(counter++);
    name_ = kNamePrefix + unique;
    displayName_ = L"Varnodel test service " + unique;
    const std::wstring command = L"\"" + ServiceFixtureProgramPath() + L"\" --child \"" +
                                 childProgram + L"\" --lifetime-ms " + std::to_wstring(lifetimeMs);
    service_.reset(::CreateServiceW(manager_.get(), name_.c_str(), displayName_.c_str(),
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    // If the start fails after the creation succeeded, service_ is kept, so Remove still deletes
    // the service.
    if (!service_ || !::StartServiceW(service_.get(), 0, nullptr)) return;

    const auto status = WaitWhilePending(service_.get(), 30000);
    if (!status || status->dwCurrentState != SERVICE_RUNNING) return;
    processId_ = status->dwProcessId;
    // 0 when the creation time can't be read, which lets any child whose time is readable pass the
    // check in ChildId.
    processCreated_ = ProcessCreationTime(processId_).value_or(0);
    // The service reports that it runs once it has started its child.
    running_ = WaitForChildOtherThan(0, 10000) != 0;
}

TestService::~TestService() {
    Remove();
}

uint32_t TestService::ChildId() const {
    if (processId_ == 0) return 0;
    // Among several matching children the one created last wins.
    uint32_t newest = 0;
    uint64_t newestCreated = 0;
    for (const ProcessEntry& process : RunningProcesses()) {
        if (process.parentId != processId_ ||
            ::_wcsicmp(process.fileName.c_str(), childFileName_.c_str()) != 0) {
            continue;
        }
        // A process created before the service's has merely been given a reused parent ID.
        const auto created = ProcessCreationTime(process.id);
        // The >= comparison means that on equal creation times the entry listed later wins.
        if (created && *created >= processCreated_ && *created >= newestCreated) {
            newest = process.id;
            newestCreated = *created;
        }
    }
    return newest;
}

uint32_t TestService::WaitForChildOtherThan(uint32_t previous, DWORD timeoutMs) const {
    const DWORD start = ::GetTickCount();
    for (;;) {
        const uint32_t child = ChildId();
        // With `previous` 0 this returns the first child to appear; with a child's ID it waits for
        // the replacement started after that child ends.
        if (child != 0 && child != previous) return child;
        if (::GetTickCount() - start >= timeoutMs) return 0;
        ::Sleep(20);
    }
}

void TestService::Remove() {
    // After the first call service_ is null, so the call from the destructor does nothing.
    if (!service_) return;
    // Found before the stop, as a service ended from outside leaves its child running.
    const uint32_t child = ChildId();
    StopAndDelete(service_.get());
    service_.reset();
    running_ = false;
    if (child != 0) EndProcessCreatedSince(child, processCreated_);
    // One started between the look above and the stop.
    for (int round = 0; round < 3; ++round) {
        const uint32_t late = ChildId();
        if (late == 0) break;
        EndProcessCreatedSince(late, processCreated_);
    }
}

}  // namespace varnodel::testing
