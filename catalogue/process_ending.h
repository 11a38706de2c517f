#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_services.h"

namespace varnodel {

// One process to end, named by its ID and, when known, by the creation time that tells it apart
// from a younger process that was given the same ID later.
struct ProcessIdentity {
    uint32_t processId = 0;
    std::optional<ProcessCreationTime> creationTime;
    std::wstring name;
    std::wstring path;
};

// What became of one process that a command was to end.
enum class EndResult {
    Ended,
    StillRunning,          // it was told to end but still ran once the command had waited for it
    NotEnded,              // the system refused to end it although it could be opened
    Critical,              // left alone: ending it would stop Windows
    IdReused,              // left alone: its ID now names a younger process
    AccessDenied,          // could not be opened: the system refused the rights
    Gone,                  // could not be opened: no process has the ID any more
    OpenFailed,            // could not be opened, for another reason
    OwnProcess,            // the program's own process, which its caller ends last
    SystemProgram,         // left alone: a launcher under the Windows folder
    PathUnknown,           // left alone: a launcher whose program can't be told
    WindowsFolderUnknown,  // left alone: a launcher, while any program might be the system's
    IdentityUnconfirmed,   // left alone: nothing could confirm which process its ID names now
    CriticalUnknown,       // left alone: the system would not say whether it is critical
};

struct ProcessEnding {
    ProcessEnding() = default;
    ProcessEnding(ProcessIdentity identity, EndResult outcome,
                  std::optional<ProcessCreationTime> confirmedAt = std::nullopt)
        : process(std::move(identity)), result(outcome), endConfirmedAt(confirmedAt) {}

    ProcessIdentity process;
    EndResult result = EndResult::Ended;
    // For one that was ended: the system time at which it was seen gone. A process created later
    // can't have been started by it, whatever parent ID it names.
    std::optional<ProcessCreationTime> endConfirmedAt;
};

struct EndOutcome {
    // One entry per process the command was to end, in the order they were handed over.
    std::vector<ProcessEnding> processes;
    // The caller's own process was among them; the caller ends itself last.
    bool ownProcessSelected = false;
    // System time at which the command started, as a FILETIME count.
    ProcessCreationTime startTime = 0;

    // The processes that this command did end, with when each end was confirmed.
    std::vector<ProcessEnding> EndedProcesses() const;
};

// Ends the given processes as one set: every process is opened and frozen before the first is
// ended, so that none of the set can restart another. A process named with a creation time is
// ended only when that time is confirmed: by its handle, or else by one read of the list made
// while the handles are open, when no other process can have been given its ID. A process whose
// ID now names a younger process, one whose identity can't be confirmed, and one the system
// marks critical or won't say, are left alone; one named without a creation time is ended only
// when the path read through its handle is the path it was named with; one that was frozen but
// could not be ended is let go again. Each process is ended once, whatever repeats the list has.
// The own process (its ID with no time, or with the program's own) is never touched: it is
// reported, for the caller to end itself last.
EndOutcome EndProcessSet(const std::vector<ProcessIdentity>& processes, ProcessServices& services);

// Gives processes named by ID and creation time alone (the command line) the name and path of
// the process that the list shows with that ID and time, from one read of the list. A process
// the list doesn't show so is left unnamed.
void NameNamedProcesses(std::vector<ProcessIdentity>& processes, ProcessServices& services);

// The given processes followed by all their descendants, each once, as one process list shows
// them. A descendant's parent ID names a member of the tree and it is no older than that member:
// a process older than its parent ID's present holder was started by an earlier process that had
// the ID. A process that the list shows while it is still being set up (its creation time still
// to come) is younger than any member. A root whose ID the list gives to a process other than the
// one named has no descendants, and neither has a process whose creation time can't be read; such
// a process is no descendant either, unless it is still being set up.
std::vector<ProcessIdentity> ProcessTreesOf(const std::vector<ProcessIdentity>& roots,
                                            const std::vector<ProcessRecord>& list,
                                            ProcessServices& services);

}  // namespace varnodel
