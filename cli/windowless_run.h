#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/ending_steps.h"
#include "catalogue/process_ending.h"
#include "catalogue/program_guard.h"
#include "catalogue/respawn_watch.h"
#include "catalogue/startup_journal.h"
#include "cli/command_line.h"
#include "platform/process_services.h"
#include "platform/startup/startup_services.h"

namespace varnodel {

// What a run without a window did, for its result.
struct WindowlessOutcome {
    // A process that came back during the watch, and what became of it.
    struct ComebackOutcome {
        Comeback comeback;
        // With --end-comebacks: what became of it, and of its launcher when that was to be ended
        // or was left alone; none when nothing was tried.
        std::optional<EndResult> result;
        std::optional<EndResult> launcherResult;
        // Still there when the run ended.
        bool running = true;
    };

    // Every process that was to be ended: those named, and every one of the named programs.
    std::vector<ProcessEnding> processes;
    std::vector<ComebackOutcome> comebacks;
    // The start-up sources listed; `sourcesListed` even when none were found.
    bool sourcesListed = false;
    std::vector<StartupSourceRow> sources;
    // The sources turned off, or tried.
    std::vector<StartupChange> changes;
    // The records put back, or tried; and the IDs asked for that no record has.
    std::vector<StartupRestoreOutcome> restores;
    std::vector<std::wstring> unknownRecords;
    // With --keep-ended: the programs kept ended and what the guard did, and the processes whose
    // program can't be kept ended.
    bool keptEndedAsked = false;
    std::vector<GuardedProgram> keptEnded;
    std::vector<ProgramGuard::LeftOut> notKeptEnded;
    // Processes of the named programs that ran when the run ended.
    std::vector<ProcessIdentity> stillRunning;
    // Whether the last look at the process list read one: an empty list means the system's list
    // couldn't be read, and what still runs is unknown, never "nothing".
    bool processListRead = true;
    // Whether the program had an administrator's rights.
    bool elevated = false;

    int ExitCode() const;
};

// What a run without a window needs of the system.
struct WindowlessServices {
    ProcessServices& processes;
    // The start-up sources; none: they are not read (UsesStartupSources says when they are).
    StartupServices* startup = nullptr;
    bool elevated = false;
    // Waits so long between looks at the process list.
    WaitFor wait;
    // Whether the caller asked the run to stop (Ctrl+C in its console): the watch and the guard
    // then end after the look they are at, and the run goes on to its result. None: never.
    StopAsked stopped;
    // The steps the run takes; none: the catalogue's.
    const EndingSteps* steps = nullptr;
};

// Whether the line reads or changes start-up sources.
bool UsesStartupSources(const CommandLine& line);

// Does what the line asks, with no window: the same EndingSteps as the window's road, in their
// order, straight through.
// The named processes and every running process of the named programs are ended as one frozen
// set, from one read of the list; the watch looks for them coming back; the sources of what the
// report would name are listed and, as asked, turned off with the journal; what came back is
// ended with its launchers; the guard keeps the programs ended for the time asked. Every safeguard
// is the catalogue's own.
WindowlessOutcome RunWindowless(const CommandLine& line, WindowlessServices services);

}  // namespace varnodel
