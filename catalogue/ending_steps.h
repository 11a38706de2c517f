#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/program_match.h"
#include "catalogue/program_protection.h"
#include "catalogue/respawn_watch.h"
#include "catalogue/startup_finding.h"
#include "catalogue/startup_journal.h"
#include "platform/process_services.h"
#include "platform/startup/startup_services.h"

namespace varnodel {

// Waits so long; the command line sleeps, a test's stand-in may not.
using WaitFor = std::function<void(std::chrono::milliseconds)>;

// Whether the caller asked the run to stop early (Ctrl+C in its console); none: never.
using StopAsked = std::function<bool()>;

// Runs `look` now and then every `interval` until `duration` is over or `stopped` says so,
// waiting with `wait`.
void RepeatFor(std::chrono::milliseconds duration, std::chrono::milliseconds interval,
               const WaitFor& wait, const std::function<void()>& look,
               const StopAsked& stopped = {});

// The programs whose start-up sources a report of an ending lists: those ended, those named but
// not ended, those that came back and their launchers, and the services those launchers host.
StartupQuery StartupQueryOf(const std::vector<ProcessIdentity>& ended,
                            const std::vector<ProcessEnding>& endings,
                            const std::vector<Comeback>& comebacks);

// What one request ends as one frozen set, and the processes judged beforehand to be left alone,
// which are reported with it.
struct SetToEnd {
    std::vector<ProcessIdentity> processes;
    std::vector<ProcessEnding> leftAlone;
};

// What became of a process that came back, and of its launcher, when they were ended; none for
// what was not tried.
struct ComebackEndResults {
    std::optional<EndResult> process;
    std::optional<EndResult> launcher;
};

// What came back, ended with its launchers: the ending, and one result per comeback in order.
struct ComebacksEnded {
    EndOutcome outcome;
    std::vector<ComebackEndResults> results;
};

// The start-up sources of a query, and what became of those turned off.
struct SourcesFound {
    std::vector<StartupSourceRow> rows;
    std::vector<StartupChange> changes;
};

// Who chose what a step changes. In the window a person does, from the report: the sources they
// checked, "保持结束" over what it lists. With nobody to choose (a script, a scheduled task, a
// remote session), a step changes only what is the caller's: the programs it named, by path or by
// a process named by ID and time; what came back of them is the same file, and so theirs. A
// launcher or another program that came back is someone else's: a process can name any process
// as its parent when it is created, and so make a program it has nothing to do with its launcher
// or its child. Their sources are changed only when the caller asks for them by name, and they
// are kept ended only when named.
struct ChosenBy {
    static ChosenBy Person() { return {}; }
    static ChosenBy Caller(std::vector<std::wstring> programs, bool othersSources) {
        return {false, std::move(programs), othersSources};
    }

    // Whether the source of `program`, or the program at `path`, may be changed.
    bool MayTurnOffSourceOf(const std::wstring& program) const;
    bool MayKeepEnded(const std::wstring& path) const;

    bool person = true;
    std::vector<std::wstring> programs;  // the caller's, by path
    bool othersSources = false;          // the sources of every program found may be turned off
};

// The ending's steps, the same for the window and the command line: each front gathers its
// input, runs these in one order (the window across its thread and messages, the command line
// straight through) and shows what they give. No step touches a window or starts a thread.
// Every step is the catalogue's own; they are virtual so that a test can stand in a recorder of
// the order the fronts take them in. EndComebacks and FindSources are made of other steps, and
// call them through the object.
//
// The order: the sources handed in are turned off; a set is gathered (rows as they are, trees,
// processes named by ID and time, programs named by path) and ended frozen; the watch looks for
// comebacks; the sources of what was named are found and turned off as asked; what came back is
// ended with its launchers; and the programs are kept ended.
class EndingSteps {
  public:
    virtual ~EndingSteps() = default;

    // The catalogue's steps, shared by every caller: they hold nothing.
    static const EndingSteps& Catalogue();

    // The sources named by kind and address (the command line of an elevated copy), found afresh,
    // turned off; machine-wide ones only when `elevated`.
    virtual std::vector<StartupChange> TurnOffSourcesAt(
        const std::vector<std::pair<StartupKind, std::wstring>>& places, StartupServices& startup,
        bool elevated) const;

    // The given processes with all their descendants, read from one list now.
    virtual SetToEnd TreesToEnd(const std::vector<ProcessIdentity>& roots,
                                ProcessServices& services) const;
    // Processes named by ID and creation time, named from the list so that a report names them and
    // the watch knows their program when it returns.
    virtual SetToEnd NamedToEnd(std::vector<ProcessIdentity> processes,
                                ProcessServices& services) const;
    // The set with every running process of the programs named by path that it doesn't hold yet,
    // from one read of the list; those the protection rule protects are left alone, and said so.
    virtual SetToEnd WithProgramsToEnd(SetToEnd set, const std::vector<std::wstring>& programs,
                                       const ProgramProtection& protection,
                                       ProcessServices& services, ProcessPathCache& paths,
                                       FinalKeyCache& finalKeys) const;
    // What came back and its launchers, as "全部结束" ends them (ComebacksAndLaunchersToEnd).
    virtual SetToEnd ComebacksToEnd(const std::vector<Comeback>& comebacks,
                                    ProcessServices& services) const;

    // Ends the set as one frozen set (EndProcessSet); what was left alone follows its processes.
    virtual EndOutcome EndSet(const SetToEnd& set, ProcessServices& services) const;

    // The watch for what the ending ended coming back, widened by a watch still running, whose
    // comebacks are found too; none when nothing was ended.
    virtual std::optional<RespawnWatch> WatchOf(const EndOutcome& outcome, ProcessPathCache& paths,
                                                std::optional<RespawnWatch> earlier = {}) const;
    // Looks with the watch for `duration`, one look every kRespawnPollInterval, and gives what
    // came back; a stop ends the looking after the look it is at.
    virtual std::vector<Comeback> LookForComebacks(RespawnWatch& watch,
                                                   std::chrono::milliseconds duration,
                                                   ProcessServices& services, const WaitFor& wait,
                                                   const StopAsked& stopped) const;

    // The sources of the query; with `turnOff`, those that may be changed and that `chosen` lets
    // be turned off too.
    virtual SourcesFound FindSources(const StartupQuery& query, StartupServices& startup,
                                     bool elevated, bool turnOff, const ChosenBy& chosen) const;
    // The rows turned off one by one, each recorded first (TurnOffStartupSources).
    virtual std::vector<StartupChange> TurnOffSources(const std::vector<StartupSourceRow>& rows,
                                                      StartupServices& startup,
                                                      bool elevated) const;

    // What came back ended with its launchers, each with its result.
    virtual ComebacksEnded EndComebacks(const std::vector<Comeback>& comebacks,
                                        ProcessServices& services) const;

    // The processes whose programs "保持结束" keeps ended: those ended, those that came back as
    // `chosen` lets them be kept, and, with `protection`, a process for each program named by path
    // that the rule leaves to be guarded, even where none of its processes ran.
    virtual std::vector<ProcessIdentity> ProgramsToKeepEnded(
        const std::vector<ProcessIdentity>& ended, const std::vector<Comeback>& comebacks,
        const std::vector<std::wstring>& programs = {},
        const ProgramProtection* protection = nullptr,
        const ChosenBy& chosen = ChosenBy::Person()) const;
};

}  // namespace varnodel
