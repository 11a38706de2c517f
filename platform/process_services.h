#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_records.h"

namespace varnodel {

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

}  // namespace varnodel
