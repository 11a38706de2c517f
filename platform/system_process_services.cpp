/*
 * Backs ProcessServices with the live system. The process list comes from the system-information
 * query and falls back to Toolhelp when that gives none. Paths are read through a
 * ProcessPathReader built on the same query. The remaining calls forward to platform helpers or to
 * kernel32 directly.
 */
#include "platform/system_process_services.h"

#include <windows.h>

#include "platform/file_names.h"
#include "platform/opened_process.h"
#include "platform/process_list.h"
#include "platform/service_manager.h"
#include "platform/system_folders.h"
#include "platform/system_time.h"
#include "platform/unique_handle.h"

namespace varnodel {

// query_ copies the query before paths_ takes the moved original. Members initialise in
// declaration order, so if paths_ were declared before query_, query_ would copy a moved-from
// function.
SystemProcessServices::SystemProcessServices(SystemInformationQuery query)
    : query_(query), paths_(std::move(query)) {}

std::vector<ProcessRecord> SystemProcessServices::GetProcessList() {
    // An empty optional means the query produced no list, and Toolhelp is used instead.
    if (auto records = ReadProcessListFromSystemInformation(query_, listBufferSize_)) {
        return std::move(*records);
    }
    return ReadProcessListFromToolhelp();
}

std::wstring SystemProcessServices::GetProcessPath(uint32_t processId) {
    return paths_.PathOf(processId);
}

std::optional<ProcessCreationTime> SystemProcessServices::GetCreationTime(uint32_t processId) {
    // Limited-query access is the least that reading the time needs; a failed open, such as for an
    // ID that has exited, gives no time.
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return std::nullopt;
    return ReadCreationTime(process.get());
}

ProcessPathReading SystemProcessServices::ReadProcessPath(uint32_t processId) {
    // While the handle is open the ID names no other process, so the path read meanwhile, by
    // whichever way answers, is of the process whose time the handle then reads.
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    // The path is read even when the open failed, so a process the handle can't reach still gets a
    // path, only without a creation time.
    ProcessPathReading reading{paths_.PathOf(processId), std::nullopt};
    if (process) reading.creationTime = ReadCreationTime(process.get());
    return reading;
}

OpenAttempt SystemProcessServices::TryOpenForEnding(uint32_t processId) {
    return OpenProcessForEnding(processId);
}

std::unique_ptr<ProcessGroup> SystemProcessServices::CreateGroup() {
    return CreateJobProcessGroup();
}

uint32_t SystemProcessServices::CurrentProcessId() {
    return ::GetCurrentProcessId();
}

std::vector<ServiceProcess> SystemProcessServices::GetServiceProcesses() {
    return ReadServiceProcesses();
}

std::wstring SystemProcessServices::WindowsFolder() {
    return SystemWindowsFolder();
}

std::wstring SystemProcessServices::FinalPath(const std::wstring& path) {
    return FinalFilePath(path);
}

}  // namespace varnodel
