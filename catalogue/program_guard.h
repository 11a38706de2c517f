#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/program_match.h"
#include "catalogue/program_protection.h"
#include "catalogue/respawn_watch.h"
#include "platform/process_services.h"

namespace varnodel {

// How often a guard looks at the process list.
inline constexpr std::chrono::milliseconds kGuardLookInterval{250};

// A guarded program and what the guard did about it.
struct GuardedProgram {
    std::wstring path;
    // How often one of its processes was ended since it is guarded.
    size_t endedAgain = 0;
    // System time of the last ending, as a FILETIME count.
    std::optional<ProcessCreationTime> lastEndedAt;
    // The parent of the last process ended, when it was older than that process.
    std::optional<DescribedProcess> lastLauncher;
    // The last process of the program that the system would not let go, and why; such a
    // process is not tried again.
    std::optional<ProcessEnding> lastRefused;
};

// The programs kept ended: every process whose image path is guarded is ended when a look finds
// it, with every safeguard of ending a set, and all that one look finds end as one set. Changes
// nothing in the system. Safe to use from the window's thread while another thread looks.
class ProgramGuard {
  public:
    struct LeftOut {
        ProcessIdentity process;
        Protection why = Protection::None;
    };

    // Guards the programs of the processes that `protection` leaves to be guarded; gives the
    // others, and why. A program guarded already stays as it is.
    std::vector<LeftOut> Guard(const std::vector<ProcessIdentity>& processes,
                               const ProgramProtection& protection);
    void Stop(const std::vector<std::wstring>& paths);
    void StopAll();

    bool Empty() const;
    std::vector<GuardedProgram> Programs() const;
    size_t EndedAgainTotal() const;
    // Counts every change the window shows: programs added or stopped, processes ended or
    // refused.
    uint64_t Version() const;

    // One look: reads the list once and ends, as one set, every process of a guarded program
    // that it has not been refused before. Paths come from the cache, so a process is opened
    // for its path once. True when the look ended or was refused something.
    bool Look(ProcessServices& services, ProcessPathCache& paths);

  private:
    using ProcessKey = std::pair<uint32_t, ProcessCreationTime>;

    GuardedProgram* ProgramOf(const std::wstring& path);
    GuardedProgram* ProgramOfKey(const std::wstring& key);

    mutable std::mutex mutex_;
    std::vector<GuardedProgram> programs_;
    std::vector<std::wstring> keys_;  // FileNameKey of each program's path, in the same order
    // Processes the system would not let go: not tried again while they run.
    std::set<ProcessKey> refused_;
    uint64_t version_ = 0;
    // How the system names the programs' files and those of the listed processes, asked once per
    // path while a look asks for it. Only Look touches it, and one Look runs at a time.
    FinalKeyCache finalKeys_;
};

}  // namespace varnodel
