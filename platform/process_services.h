#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_paths.h"
#include "platform/system_information.h"

namespace varnodel {

// Creation time of a process as a FILETIME count; together with the ID it names one process.
using ProcessCreationTime = uint64_t;

// One entry of the system's process list, in the order of the system's own record.
struct ProcessRecord {
    uint32_t processId = 0;
    std::wstring exeFile;
    uint32_t moduleId = 0;
    uint32_t parentProcessId = 0;
    int32_t basePriority = 0;
    uint32_t threadCount = 0;
    // When the list itself gives it; otherwise ask GetCreationTime.
    std::optional<ProcessCreationTime> creationTime = std::nullopt;
    // True when the list read the creation time itself: then creationTime is all there is to
    // know (none: unreadable, as for a process still being set up), and nothing asks again.
    bool creationTimeListed = false;
};

// A process opened for ending. Closing it (destroying the object) never ends the process.
class OpenedProcess {
  public:
    virtual ~OpenedProcess() = default;
    virtual std::optional<ProcessCreationTime> CreationTime() = 0;
    // The full path of its executable, read through the handle; empty when it can't be read.
    virtual std::wstring ImagePath() = 0;
    // Whether the system marks the process critical (ending it would stop Windows); none when
    // the handle can't ask.
    virtual std::optional<bool> IsCritical() = 0;
    virtual bool Suspend() = 0;
    virtual bool Resume() = 0;
    virtual bool Terminate() = 0;
    // Waits up to timeoutMs for the process to be gone; true when it is.
    virtual bool WaitForExit(uint32_t timeoutMs) = 0;
};

// Processes that are ended together, including the children they start meanwhile.
class ProcessGroup {
  public:
    virtual ~ProcessGroup() = default;
    virtual bool Add(OpenedProcess& process) = 0;
    virtual void TerminateAll() = 0;
};

// Why a process could not be opened for ending.
enum class OpenFailure {
    None,
    AccessDenied,  // the system refused the rights
    Gone,          // no process has that ID any more
    Other,
};

struct OpenAttempt {
    std::unique_ptr<OpenedProcess> process;  // null when it failed
    OpenFailure failure = OpenFailure::None;
};

// An executable's path with the creation time of the process it was read of.
struct ProcessPathReading {
    std::wstring path;  // empty on any failure
    // None when the system would not tell it.
    std::optional<ProcessCreationTime> creationTime;
};

// A running service and the process it runs in.
struct ServiceProcess {
    uint32_t processId = 0;
    std::wstring name;
    std::wstring displayName;
};

// What the catalogue needs of the system's process facilities. Besides the window's thread, the
// watch for processes that come back calls them from a thread of its own.
class ProcessServices {
  public:
    virtual ~ProcessServices() = default;
    // The system's process list in its own order; empty when the snapshot fails.
    virtual std::vector<ProcessRecord> GetProcessList() = 0;
    // Full path of the process's executable; empty text on any failure.
    virtual std::wstring GetProcessPath(uint32_t processId) = 0;
    virtual std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) = 0;
    // The path, then the creation time of the process whose path it is: the ID may name another
    // process by the time its path is read. Here two reads by ID, the time after the path: a
    // process that still has the ID with the time it was listed with had it all along.
    virtual ProcessPathReading ReadProcessPath(uint32_t processId) {
        std::wstring path = GetProcessPath(processId);
        return ProcessPathReading{std::move(path), GetCreationTime(processId)};
    }
    // The process opened for ending, or why it can't be.
    virtual OpenAttempt TryOpenForEnding(uint32_t processId) = 0;
    // Null when the system can't group processes.
    virtual std::unique_ptr<ProcessGroup> CreateGroup() = 0;
    virtual uint32_t CurrentProcessId() = 0;
    // The program's own creation time, which tells its ID apart from the same ID named earlier.
    virtual std::optional<ProcessCreationTime> CurrentProcessCreationTime() {
        return GetCreationTime(CurrentProcessId());
    }
    // The running services that have a process of their own or share one; empty when the
    // service manager can't be asked.
    virtual std::vector<ServiceProcess> GetServiceProcesses() { return {}; }
    // The Windows folder ("C:\Windows"), under which the system's own programs live; empty when
    // unknown.
    virtual std::wstring WindowsFolder() { return {}; }
    // The full path of the program's own executable; empty when unknown.
    virtual std::wstring OwnProgramPath();
    // How the system names the file at `path` (FinalFilePath); empty when it can't be told.
    virtual std::wstring FinalPath(const std::wstring&) { return {}; }
    // The system time now, as a FILETIME count.
    virtual ProcessCreationTime SystemTime();
};

// The creation time of a listed process: the list's own when it read one, else asked of the
// services (one more open of the process).
std::optional<ProcessCreationTime> ListedCreationTime(const ProcessRecord& record,
                                                      ProcessServices& services);

// The real process facilities of kernel32 and ntdll.
class SystemProcessServices final : public ProcessServices {
  public:
    // Reads the list and paths through `query` where it answers; Toolhelp and opening each
    // process where it doesn't.
    explicit SystemProcessServices(SystemInformationQuery query = NtSystemInformationQuery());

    std::vector<ProcessRecord> GetProcessList() override;
    std::wstring GetProcessPath(uint32_t processId) override;
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override;
    // Through one handle, held open across both reads.
    ProcessPathReading ReadProcessPath(uint32_t processId) override;
    OpenAttempt TryOpenForEnding(uint32_t processId) override;
    std::unique_ptr<ProcessGroup> CreateGroup() override;
    uint32_t CurrentProcessId() override;
    std::vector<ServiceProcess> GetServiceProcesses() override;
    std::wstring WindowsFolder() override;
    std::wstring FinalPath(const std::wstring& path) override;

  private:
    const SystemInformationQuery query_;
    std::atomic<uint32_t> listBufferSize_{128 * 1024};
    ProcessPathReader paths_;
};

}  // namespace varnodel
