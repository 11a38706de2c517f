#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_time.h"
#include "platform/unique_handle.h"

namespace varnodel::testing {

// Folder of the running test program, where the fixture programs are built too.
std::wstring TestBinaryFolder();
// The fixture program built beside the tests.
std::wstring FixtureProgramPath();

// The program's own clock readings, for the tests' timings.
using varnodel::FileTimeTicks;
using varnodel::SystemTimeNow;

// When the process was created; none when it can't be read.
std::optional<uint64_t> ProcessCreationTime(uint32_t processId);

// A running process as a Toolhelp snapshot shows it.
struct ProcessEntry {
    uint32_t id = 0;
    uint32_t parentId = 0;
    std::wstring fileName;
};
std::vector<ProcessEntry> RunningProcesses();
// The parent process ID that the system keeps for a running process (the parent itself may have
// ended since); none when no such process runs.
std::optional<uint32_t> ParentProcessId(uint32_t processId);
// The processes of the tree below `root` as the system lists them now, by their parent IDs and
// creation times, `root` included, ascending; those named in `apart` are left out with what is
// below them.
std::vector<uint32_t> ProcessTreeBelow(uint32_t root, const std::vector<uint32_t>& apart = {});
// The tree fixture built beside the tests (a Windows-subsystem program).
std::wstring TreeNodeProgramPath();
// Tree fixture processes that run now and were created at or after `since` (FILETIME ticks);
// one whose creation time can't be read yet is still being set up, so it counts as new.
std::vector<uint32_t> TreeNodesRunningSince(uint64_t since = 0);
// Ends the process with this ID and waits for it, unless it was created before
// `createdNotBefore` (FILETIME ticks): then the ID belongs to another process now. True when it
// was ended.
bool EndProcessCreatedSince(uint32_t processId, uint64_t createdNotBefore);

// Things that outlive a test run that was killed (services, files) carry this tag in their
// names: the ID and creation time of the test process, "ID-TICKS", the ticks in hex.
std::wstring RunTag();
// True when `text` begins with the tag of a test process that no longer runs; false when the
// process runs, or `text` has no tag.
bool TaggedRunHasEnded(const std::wstring& text);

// The fixture sets the event named after its exit event plus this once it is up.
inline constexpr const wchar_t* kReadySuffix = L"-ready";

// A running fixture process with a known name and path; it exits when told to or when the
// object goes away.
class FixtureProcess {
  public:
    explicit FixtureProcess(const std::wstring& programPath = FixtureProgramPath(),
                            const std::wstring& extraArguments = L"");
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;
    ~FixtureProcess();

    bool Started() const { return static_cast<bool>(process_); }
    uint32_t Id() const { return id_; }
    HANDLE Handle() const { return process_.get(); }
    const std::wstring& Path() const { return path_; }
    bool IsRunning() const;
    // Asks the process to exit and waits for it.
    void Exit();
    // True when the process is gone within the time.
    bool WaitForExit(DWORD timeoutMs) const;

  private:
    std::wstring path_;
    UniqueKernelHandle exitEvent_;
    UniqueKernelHandle process_;
    uint32_t id_ = 0;
};

// Starts a process and gives its handle; null on failure. Console programs start without a
// console: under Wine, one with a console gets a console host process, and a console program
// ended within moments of its start leaves that host running, holding the test's output open.
// `desktop` names the desktop it starts on; empty: the caller's. With a primary `token`, the
// process runs as that token says (CreateProcessAsUserW).
UniqueKernelHandle StartProcess(const std::wstring& commandLine, uint32_t* processId = nullptr,
                                DWORD creationFlags = DETACHED_PROCESS,
                                const std::wstring& desktop = L"", HANDLE token = nullptr);

// A primary token of this process's user without elevation: the token linked to this process's
// elevated one. Null when this process isn't elevated or the system gives none.
UniqueKernelHandle TokenWithoutElevation();

}  // namespace varnodel::testing
