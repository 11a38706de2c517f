#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_services.h"

namespace varnodel::testing {

// A process world held in memory, for cases the real system can't be made to show.
class FakeProcessServices : public ProcessServices {
  public:
    struct Process {
        std::wstring name;
        std::wstring path;
        std::optional<ProcessCreationTime> creationTime = 1;
        bool canOpen = true;
        std::optional<bool> critical = false;  // none: the handle can't ask
        bool handleReadsCreationTime = true;
        bool handleReadsPath = true;
        bool canSuspend = true;
        bool canTerminate = true;
        bool lingers = false;  // told to end, it says yes but keeps running
        bool canJoinGroup = true;
        bool running = true;
        bool suspended = false;
        uint32_t parentId = 0;
    };

    std::vector<uint32_t> listOrder;  // process IDs in the system's order
    std::map<uint32_t, Process> processes;
    uint32_t ownId = 0xFFFF0000u;
    // The program's own creation time when its ID isn't among the processes.
    ProcessCreationTime ownCreationTime = 1;
    bool groupsAvailable = true;
    std::vector<ServiceProcess> services;
    std::wstring windowsFolder = L"C:\\windows";
    ProcessCreationTime now = 1000;
    std::vector<uint32_t> terminationOrder;
    std::vector<uint32_t> pathLookups;
    // As SystemProcessInformation does, the list gives each process's creation time itself.
    bool listGivesCreationTimes = false;
    // Whether the list still shows processes that were ended, as if read before they went.
    bool listsEndedProcesses = true;
    std::vector<uint32_t> creationTimeLookups;  // GetCreationTime's calls
    // Every request about one process, in order across all of them: "open" (also when it fails),
    // "join" (a group), "suspend", "terminate", "resume", "group-end".
    std::vector<std::pair<std::string, uint32_t>> calls;

    // What happened to one opened process, in order: "suspend", "terminate", "resume",
    // "group-end".
    std::vector<std::string> EventsOf(uint32_t id) const {
        std::vector<std::string> events;
        for (const auto& [call, target] : calls) {
            if (target == id && call != "open" && call != "join") events.push_back(call);
        }
        return events;
    }

    Process& Add(uint32_t id, std::wstring name, std::wstring path = L"") {
        listOrder.push_back(id);
        Process& process = processes[id];
        process.name = std::move(name);
        process.path = std::move(path);
        return process;
    }

    size_t listReads = 0;
    std::vector<ProcessRecord> GetProcessList() override {
        ++listReads;
        std::vector<ProcessRecord> records;
        for (uint32_t id : listOrder) {
            auto it = processes.find(id);
            if (!listsEndedProcesses && it != processes.end() && !it->second.running) continue;
            records.push_back(ProcessRecord{id, it == processes.end() ? L"" : it->second.name, 0,
                                            it == processes.end() ? 0 : it->second.parentId});
            if (listGivesCreationTimes && it != processes.end()) {
                records.back().creationTime = it->second.creationTime;
                records.back().creationTimeListed = true;
            }
        }
        return records;
    }
    std::wstring GetProcessPath(uint32_t id) override {
        pathLookups.push_back(id);
        auto it = processes.find(id);
        return it == processes.end() || !it->second.running ? L"" : it->second.path;
    }
    ProcessPathReading ReadProcessPath(uint32_t id) override {
        pathLookups.push_back(id);
        auto it = processes.find(id);
        if (it == processes.end() || !it->second.running) return {};
        // As through one handle: the time is that of the process whose path it is.
        return ProcessPathReading{it->second.path, it->second.handleReadsCreationTime
                                                       ? it->second.creationTime
                                                       : std::nullopt};
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t id) override {
        creationTimeLookups.push_back(id);
        auto it = processes.find(id);
        if (it == processes.end() || !it->second.running) return std::nullopt;
        return it->second.creationTime;
    }
    OpenAttempt TryOpenForEnding(uint32_t id) override;
    std::unique_ptr<ProcessGroup> CreateGroup() override;
    uint32_t CurrentProcessId() override { return ownId; }
    std::optional<ProcessCreationTime> CurrentProcessCreationTime() override {
        const auto own = processes.find(ownId);
        return own == processes.end() ? ownCreationTime : own->second.creationTime;
    }
    std::vector<ServiceProcess> GetServiceProcesses() override { return services; }
    std::wstring WindowsFolder() override { return windowsFolder; }
    // Files as the system names them, by path; a path not here can't be told. Every path asked,
    // in order.
    std::map<std::wstring, std::wstring> finalPaths;
    std::vector<std::wstring> finalPathAsks;
    std::wstring FinalPath(const std::wstring& path) override {
        finalPathAsks.push_back(path);
        const auto found = finalPaths.find(path);
        return found == finalPaths.end() ? std::wstring() : found->second;
    }
    ProcessCreationTime SystemTime() override { return now; }
};

}  // namespace varnodel::testing
