#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "platform/process_services.h"

namespace varnodel {

// How long the program watches for ended processes coming back, and how often it looks.
inline constexpr std::chrono::milliseconds kRespawnWatchDuration{5000};
inline constexpr std::chrono::milliseconds kRespawnPollInterval{250};

// A process together with the services it runs, if any.
struct DescribedProcess {
    ProcessIdentity identity;
    std::vector<ServiceProcess> services;
};

// The launcher of a process created at `childCreated`: the process that a list showed holding its
// parent ID, named `parentName` and created at `parentCreated`, when that is older than the
// process. A younger holder was given the ID after the launcher had gone, and one whose age
// can't be told may be such a one. Its path comes from `paths`; its services are left to the
// caller (ServicesOf).
std::optional<DescribedProcess> LauncherOf(uint32_t parentId, const std::wstring& parentName,
                                           std::optional<ProcessCreationTime> parentCreated,
                                           ProcessCreationTime childCreated,
                                           ProcessPathCache& paths, ProcessServices& services);

// The running services of the process.
std::vector<ServiceProcess> ServicesOf(uint32_t processId,
                                       const std::vector<ServiceProcess>& running);

// A process started after an ending command that looks like one of the ended ones back again:
// the same program, or a child of an ended process.
struct Comeback {
    DescribedProcess process;
    // Its parent, when the parent is known to be older than it; none when the parent's ID has
    // been given to a younger process or the parent is gone.
    std::optional<DescribedProcess> launcher;
};

// Looks at the process list, one call of Poll at a time, for processes that came back after a
// set of processes was ended at `since`. Keeps no handle between calls. Reads paths through the
// path cache, which must outlive it, and keeps that to the processes of each look.
class RespawnWatch {
  public:
    RespawnWatch(std::vector<ProcessEnding> ended, ProcessCreationTime since,
                 ProcessPathCache& paths);

    // Reads the process list once. Returns true when it found a process not found before.
    bool Poll(ProcessServices& services);

    // What came back and still ran at the last look, in the order found.
    std::vector<Comeback> Comebacks() const;

    const std::vector<ProcessEnding>& Ended() const { return ended_; }
    ProcessCreationTime Since() const { return since_; }

  private:
    struct Seen {
        uint32_t parentId = 0;
        std::wstring name;
        std::optional<ProcessCreationTime> creationTime;
    };
    struct Found {
        Comeback comeback;
        bool running = true;
    };

    Seen& Look(const ProcessRecord& record, ProcessServices& services);
    std::wstring PathOf(uint32_t processId, const Seen& seen, ProcessServices& services);
    bool CameBack(uint32_t processId, Seen& seen, ProcessServices& services);
    std::optional<DescribedProcess> LauncherOf(uint32_t parentId, ProcessCreationTime childCreated,
                                               ProcessServices& services) const;

    std::vector<ProcessEnding> ended_;
    ProcessCreationTime since_;
    ProcessPathCache* paths_;
    std::map<uint32_t, Seen> seen_;
    std::vector<Found> found_;
};

// What "全部结束" ends of what came back: the processes that came back and their launchers, each
// once, and the launchers that are left alone, with the reason: the program's own process and
// those ProgramProtection protects (services.exe, svchost.exe, explorer.exe, ...). EndProcessSet
// then leaves critical ones alone too.
struct ComebackEnding {
    std::vector<ProcessIdentity> toEnd;
    std::vector<ProcessEnding> leftAlone;
};
ComebackEnding ComebacksAndLaunchersToEnd(const std::vector<Comeback>& comebacks,
                                          ProcessServices& services);

}  // namespace varnodel
