#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_paths.h"
#include "platform/process_services.h"
#include "platform/system_information.h"

namespace varnodel {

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
