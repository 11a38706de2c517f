#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"

namespace varnodel::testing {

// The service fixture program built beside the tests.
std::wstring ServiceFixtureProgramPath();

// A real Win32 service in a process of its own, installed into the test's Wine prefix under a
// unique name and started: varnodel_service_fixture.exe, which keeps one child process running
// (`childProgram`, by default the fixture program) and starts a new one whenever the child ends,
// so the service's process is the parent of what comes back. It stops by itself after
// `lifetimeMs`. Going out of scope stops the service, ends what it started and deletes it, also
// when its process was ended from outside; making one first does the same to services of this
// kind that killed test runs left installed.
//
// Under Wine 8 the service's process is started by services.exe, which Toolhelp names as its
// parent, and EnumServicesStatusExW(SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE) gives
// its process ID. Installing and starting take about a tenth of a second, stopping and deleting a
// few hundredths. A service stays in the prefix's registry across sessions, and what it runs
// doesn't share the test's output, so scripts/wine-run can't see it left running: hence the
// lifetime and the clean-up of earlier runs.
class TestService {
  public:
    explicit TestService(const std::wstring& childProgram = FixtureProgramPath(),
                         DWORD lifetimeMs = 120000);
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;
    ~TestService();

    // True once the service runs and has started its first child.
    bool Running() const { return running_; }
    const std::wstring& Name() const { return name_; }
    const std::wstring& DisplayName() const { return displayName_; }
    // The service's process; 0 when it never ran.
    uint32_t ProcessId() const { return processId_; }
    // The child that the service runs now; 0 while it has none.
    uint32_t ChildId() const;
    // Waits until the service runs a child other than `previous`; that child, 0 on timeout.
    uint32_t WaitForChildOtherThan(uint32_t previous, DWORD timeoutMs) const;
    // Stops and deletes the service and ends what it started; going out of scope does it too.
    void Remove();

  private:
    std::wstring name_;
    std::wstring displayName_;
    std::wstring childFileName_;
    UniqueServiceHandle manager_;
    UniqueServiceHandle service_;
    uint32_t processId_ = 0;
    uint64_t processCreated_ = 0;
    bool running_ = false;
};

}  // namespace varnodel::testing
