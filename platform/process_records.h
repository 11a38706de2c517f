#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace varnodel
