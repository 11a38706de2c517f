#include "tests/support/fixture_process.h"

#include <atomic>

namespace varnodel::testing {

std::wstring TestBinaryFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring FixtureProgramPath() {
    return TestBinaryFolder() + L"\\varnodel_fixture.exe";
}

uint64_t FileTimeTicks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

uint64_t SystemTimeNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTicks(now);
}

std::optional<uint64_t> ProcessCreationTime(uint32_t processId) {
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) {
        return std::nullopt;
    }
    return FileTimeTicks(creation);
}

UniqueKernelHandle StartProcess(const std::wstring& commandLine, uint32_t* processId,
                                DWORD creationFlags, const std::wstring& desktop) {
    std::wstring line = commandLine;  // CreateProcessW may write to it
    std::wstring desktopName = desktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!desktopName.empty()) startup.lpDesktop = desktopName.data();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                          nullptr, &startup, &info)) {
        return UniqueKernelHandle();
    }
    UniqueKernelHandle thread(info.hThread);
    if (processId) *processId = info.dwProcessId;
    return UniqueKernelHandle(info.hProcess);
}

FixtureProcess::FixtureProcess(const std::wstring& programPath, const std::wstring& extraArguments)
    : path_(programPath) {
    static std::atomic<int> counter{0};
    const std::wstring eventName = L"Local\\varnodel-fixture-" +
                                   std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(counter++);
    exitEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    const UniqueKernelHandle ready(
        ::CreateEventW(nullptr, TRUE, FALSE, (eventName + kReadySuffix).c_str()));
    process_ =
        StartProcess(L"\"" + path_ + L"\" --exit-event " + eventName + L" " + extraArguments, &id_);
    // Hand the fixture over only once it is up: under Wine a process that is still starting has
    // no creation time yet, and one ended then may leave parts of itself behind.
    if (process_ && ready) {
        const HANDLE waits[] = {ready.get(), process_.get()};
        ::WaitForMultipleObjects(2, waits, FALSE, 10000);
    }
}

FixtureProcess::~FixtureProcess() {
    if (process_ && IsRunning()) {
        ::SetEvent(exitEvent_.get());
        if (!WaitForExit(5000)) ::TerminateProcess(process_.get(), 1);
    }
}

bool FixtureProcess::IsRunning() const {
    return process_ && !WaitForExit(0);
}

void FixtureProcess::Exit() {
    ::SetEvent(exitEvent_.get());
    WaitForExit(10000);
}

bool FixtureProcess::WaitForExit(DWORD timeoutMs) const {
    return ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace varnodel::testing
