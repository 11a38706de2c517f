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

UniqueKernelHandle StartProcess(const std::wstring& commandLine, uint32_t* processId,
                                DWORD creationFlags) {
    std::wstring line = commandLine;  // CreateProcessW may write to it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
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
    process_ =
        StartProcess(L"\"" + path_ + L"\" --exit-event " + eventName + L" " + extraArguments, &id_);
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
