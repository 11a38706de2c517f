#include "cli/windowless_run.h"

#include <algorithm>
#include <utility>

#include "catalogue/ending_steps.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/program_match.h"
#include "catalogue/program_protection.h"

namespace varnodel {

namespace {

// Whether what became of a process leaves it running: it ended, went by itself, or its ID names
// a younger process now.
bool LeftRunning(EndResult result) {
    return result != EndResult::Ended && result != EndResult::Gone && result != EndResult::IdReused;
}

void Restore(const CommandLine& line, StartupServices& startup, bool elevated,
             WindowlessOutcome& outcome) {
    std::vector<StartupRecordKey> keys;
    const std::vector<StartupRecordRow> rows = ReadStartupRecords(startup, elevated);
    for (const StartupRecordRow& row : rows) {
        const bool asked = line.restoreAll || std::find(line.restore.begin(), line.restore.end(),
                                                        row.record.id) != line.restore.end();
        if (asked) keys.push_back({row.record.machineStore, row.record.id});
    }
    for (const std::wstring& id : line.restore) {
        const bool known = std::any_of(
            rows.begin(), rows.end(), [&](const StartupRecordRow& r) { return r.record.id == id; });
        if (!known) outcome.unknownRecords.push_back(id);
    }
    outcome.restores = RestoreStartupRecords(keys, startup, elevated);
}

}  // namespace

bool UsesStartupSources(const CommandLine& line) {
    return !line.sources.empty() || !line.sourcesOf.empty() || line.disableSources ||
           line.restoreAll || !line.restore.empty();
}

WindowlessOutcome RunWindowless(const CommandLine& line, WindowlessServices services) {
    WindowlessOutcome outcome;
    outcome.elevated = services.elevated;
    ProcessServices& processes = services.processes;
    StartupServices* const startup = services.startup;
    if (line.restoreAll || !line.restore.empty()) {
        if (startup) Restore(line, *startup, services.elevated, outcome);
        return outcome;
    }

    const EndingSteps& steps = services.steps ? *services.steps : EndingSteps::Catalogue();

    // The sources an elevated copy is handed come first, so that nothing they start is ended
    // only to come back.
    if (startup && !line.sources.empty()) {
        outcome.changes = steps.TurnOffSourcesAt(line.sources, *startup, services.elevated);
    }

    // One set from one read of the list: the processes named, then every process of the named
    // programs that the rule doesn't leave alone.
    ProcessPathCache paths;
    FinalKeyCache finalKeys;
    SetToEnd set = steps.NamedToEnd(line.processes, processes);
    const ProgramProtection protection = ProtectionUnder(processes);
    if (!line.programs.empty()) {
        set = steps.WithProgramsToEnd(std::move(set), line.programs, protection, processes, paths,
                                      finalKeys);
    }
    // Nobody reads a report before this run acts: it changes the sources and keeps ended the
    // programs of what its caller named, by path or by ID, and no one else's.
    std::vector<std::wstring> named = line.programs;
    named.insert(named.end(), line.sourcesOf.begin(), line.sourcesOf.end());
    for (const ProcessIdentity& process : set.processes) named.push_back(process.path);
    for (const ProcessEnding& ending : set.leftAlone) named.push_back(ending.process.path);
    const EndOutcome ended = steps.EndSet(set, processes);
    outcome.processes = ended.processes;

    std::vector<Comeback> comebacks;
    std::vector<ProcessIdentity> endedProcesses;
    for (const ProcessEnding& ending : ended.EndedProcesses()) {
        endedProcesses.push_back(ending.process);
    }
    const auto watch = std::chrono::milliseconds(line.watch.value_or(
        std::chrono::duration_cast<std::chrono::seconds>(kRespawnWatchDuration)));
    if (watch.count() > 0) {
        if (std::optional<RespawnWatch> respawns = steps.WatchOf(ended, paths)) {
            comebacks = steps.LookForComebacks(*respawns, watch, processes, services.wait,
                                               services.stopped);
        }
    }
    for (const Comeback& comeback : comebacks) {
        outcome.comebacks.push_back(WindowlessOutcome::ComebackOutcome{comeback, {}, {}, true});
    }

    // As "禁用并结束": the sources first, so that what is ended next has nothing to start it.
    if (startup && (!line.sourcesOf.empty() || line.disableSources)) {
        std::vector<ProcessIdentity> queried;
        for (const std::wstring& path : line.programs) queried.push_back({0, {}, {}, path});
        for (const std::wstring& path : line.sourcesOf) queried.push_back({0, {}, {}, path});
        queried.insert(queried.end(), endedProcesses.begin(), endedProcesses.end());
        SourcesFound found = steps.FindSources(
            StartupQueryOf(queried, outcome.processes, comebacks), *startup, services.elevated,
            line.disableSources, ChosenBy::Caller(named, line.disableLauncherSources));
        outcome.sources = std::move(found.rows);
        outcome.sourcesListed = true;
        outcome.changes.insert(outcome.changes.end(), found.changes.begin(), found.changes.end());
    }

    if (line.endComebacks && !comebacks.empty()) {
        const ComebacksEnded again = steps.EndComebacks(comebacks, processes);
        for (size_t i = 0; i < outcome.comebacks.size(); ++i) {
            outcome.comebacks[i].result = again.results[i].process;
            outcome.comebacks[i].launcherResult = again.results[i].launcher;
        }
    }

    if (line.keepEnded) {
        // The programs of what was ended and what came back of them, and the named programs
        // even where none of their processes ran.
        ProgramGuard guard;
        outcome.keptEndedAsked = true;
        outcome.notKeptEnded =
            guard.Guard(steps.ProgramsToKeepEnded(endedProcesses, comebacks, line.programs,
                                                  &protection, ChosenBy::Caller(named, false)),
                        protection);
        RepeatFor(
            *line.keepEnded, kGuardLookInterval, services.wait,
            [&] { guard.Look(processes, paths); }, services.stopped);
        outcome.keptEnded = guard.Programs();
    }

    // What still runs now: what came back, and any process of the named programs.
    const std::vector<ProcessRecord> list = processes.GetProcessList();
    outcome.processListRead = !list.empty();
    for (WindowlessOutcome::ComebackOutcome& comeback : outcome.comebacks) {
        const ProcessIdentity& identity = comeback.comeback.process.identity;
        comeback.running = std::any_of(list.begin(), list.end(), [&](const ProcessRecord& r) {
            return r.processId == identity.processId &&
                   ListedCreationTime(r, processes) == identity.creationTime;
        });
    }
    for (ProgramProcess& found : ProcessesOfPrograms(line.programs, processes, paths, finalKeys)) {
        outcome.stillRunning.push_back(std::move(found.process));
    }
    return outcome;
}

namespace {}  // namespace

int WindowlessOutcome::ExitCode() const {
    bool needsAdministrator = false;
    bool notDone = !unknownRecords.empty() || !stillRunning.empty() || !notKeptEnded.empty() ||
                   !processListRead;
    for (const ProcessEnding& ending : processes) {
        if (ending.result == EndResult::AccessDenied && !elevated) needsAdministrator = true;
        if (LeftRunning(ending.result)) notDone = true;
    }
    for (const ComebackOutcome& comeback : comebacks) {
        if (comeback.running) notDone = true;
        if (comeback.result == EndResult::AccessDenied && !elevated) needsAdministrator = true;
    }
    // A kind that couldn't be read was not looked at: its sources may well be there. One the
    // system doesn't have at all was looked at, and has none.
    for (const StartupSourceRow& source : sources) {
        if (source.readError == 0 || StartupKindAbsent(source.readError)) continue;
        notDone = true;
        if (!elevated && StartupReadDenied(source.readError)) needsAdministrator = true;
    }
    for (const StartupChange& change : changes) {
        if (change.result == StartupChangeResult::NeedsAdministrator) needsAdministrator = true;
        if (change.result != StartupChangeResult::TurnedOff) notDone = true;
    }
    for (const StartupRestoreOutcome& restore : restores) {
        if (restore.needsAdministrator) needsAdministrator = true;
        if (!Restored(restore)) notDone = true;
    }
    for (const GuardedProgram& program : keptEnded) {
        if (program.lastRefused) notDone = true;
    }
    if (needsAdministrator) return kExitNeedsAdministrator;
    return notDone ? kExitLeftRunning : kExitDone;
}

}  // namespace varnodel
