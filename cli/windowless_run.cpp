#include "cli/windowless_run.h"

#include <algorithm>
#include <utility>

#include "catalogue/process_path_cache.h"
#include "catalogue/program_match.h"
#include "catalogue/program_protection.h"
#include "ui/ending_road.h"

namespace varnodel {

namespace {

bool Listed(const std::vector<ProcessIdentity>& processes, uint32_t processId) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessIdentity& p) { return p.processId == processId; });
}

// Whether what became of a process leaves it running: it ended, went by itself, or its ID names
// a younger process now.
bool LeftRunning(EndResult result) {
    return result != EndResult::Ended && result != EndResult::Gone && result != EndResult::IdReused;
}

std::optional<EndResult> ResultOf(const EndOutcome& outcome, uint32_t processId) {
    for (const ProcessEnding& ending : outcome.processes) {
        if (ending.process.processId == processId) return ending.result;
    }
    return std::nullopt;
}

// Runs `look` now and then every `interval` until `duration` is over.
template <typename Look>
void LookFor(std::chrono::milliseconds duration, std::chrono::milliseconds interval,
             const WindowlessServices& services, Look look) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        look();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        services.wait(std::min(interval, std::chrono::ceil<std::chrono::milliseconds>(end - now)));
    }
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

    // The sources an elevated copy is handed come first, so that nothing they start is ended
    // only to come back.
    if (startup && !line.sources.empty()) {
        outcome.changes = TurnOffStartupSources(FindStartupSourcesAt(line.sources, *startup),
                                                *startup, services.elevated);
    }

    // One set from one read of the list: the processes named, then every process of the named
    // programs that the rule doesn't leave alone.
    ProcessPathCache paths;
    FinalKeyCache finalKeys;
    std::vector<ProcessIdentity> toEnd = line.processes;
    NameNamedProcesses(toEnd, processes);
    std::vector<ProcessEnding> leftAlone;
    const ProgramProtection protection = ProtectionUnder(processes);
    for (ProgramProcess& found : ProcessesOfPrograms(line.programs, processes, paths, finalKeys)) {
        if (Listed(toEnd, found.process.processId)) continue;
        const EndResult why = LeftAloneAs(protection.Of(line.programs[found.program]));
        if (why == EndResult::Ended) {
            toEnd.push_back(std::move(found.process));
        } else {
            leftAlone.push_back(ProcessEnding{std::move(found.process), why});
        }
    }
    const EndOutcome ended = EndProcessSet(toEnd, processes);
    outcome.processes = ended.processes;
    outcome.processes.insert(outcome.processes.end(), leftAlone.begin(), leftAlone.end());

    std::vector<Comeback> comebacks;
    const std::vector<ProcessEnding> endedProcesses = ended.EndedProcesses();
    const auto watch = std::chrono::milliseconds(line.watch.value_or(
        std::chrono::duration_cast<std::chrono::seconds>(kRespawnWatchDuration)));
    if (watch.count() > 0 && !endedProcesses.empty()) {
        RespawnWatch respawns(endedProcesses, ended.startTime, paths);
        LookFor(watch, kRespawnPollInterval, services, [&] { respawns.Poll(processes); });
        comebacks = respawns.Comebacks();
    }
    for (const Comeback& comeback : comebacks) {
        outcome.comebacks.push_back(WindowlessOutcome::ComebackOutcome{comeback, {}, {}, true});
    }

    // As "禁用并结束": the sources first, so that what is ended next has nothing to start it.
    if (startup && (!line.sourcesOf.empty() || line.disableSources)) {
        std::vector<ProcessIdentity> named;
        for (const std::wstring& path : line.programs) named.push_back({0, {}, {}, path});
        for (const std::wstring& path : line.sourcesOf) named.push_back({0, {}, {}, path});
        for (const ProcessEnding& ending : endedProcesses) named.push_back(ending.process);
        outcome.sources =
            FindStartupSources(StartupQueryOf(named, outcome.processes, comebacks), *startup);
        outcome.sourcesListed = true;
        if (line.disableSources) {
            std::vector<StartupSourceRow> checked;
            for (const StartupSourceRow& row : outcome.sources) {
                if (row.CanTurnOff()) checked.push_back(row);
            }
            std::vector<StartupChange> changes =
                TurnOffStartupSources(checked, *startup, services.elevated);
            outcome.changes.insert(outcome.changes.end(), changes.begin(), changes.end());
        }
    }

    if (line.endComebacks && !comebacks.empty()) {
        const ComebackEnding ending = ComebacksAndLaunchersToEnd(comebacks, processes);
        const EndOutcome again = EndProcessSet(ending.toEnd, processes);
        for (WindowlessOutcome::ComebackOutcome& comeback : outcome.comebacks) {
            comeback.result = ResultOf(again, comeback.comeback.process.identity.processId);
            if (!comeback.comeback.launcher) continue;
            const uint32_t launcher = comeback.comeback.launcher->identity.processId;
            comeback.launcherResult = ResultOf(again, launcher);
            for (const ProcessEnding& left : ending.leftAlone) {
                if (left.process.processId == launcher) comeback.launcherResult = left.result;
            }
        }
    }

    if (line.keepEnded) {
        // The programs of what came back and of what was ended, as "保持结束" keeps them, and the
        // named programs even where none of their processes ran.
        std::vector<ProcessIdentity> programs;
        for (const ProcessEnding& ending : endedProcesses) programs.push_back(ending.process);
        for (const Comeback& comeback : comebacks) programs.push_back(comeback.process.identity);
        for (const std::wstring& path : line.programs) {
            if (protection.Of(path) == Protection::None) programs.push_back({0, {}, {}, path});
        }
        ProgramGuard guard;
        outcome.keptEndedAsked = true;
        outcome.notKeptEnded = guard.Guard(programs, protection);
        LookFor(*line.keepEnded, kGuardLookInterval, services,
                [&] { guard.Look(processes, paths); });
        outcome.keptEnded = guard.Programs();
    }

    // What still runs now: what came back, and any process of the named programs.
    const std::vector<ProcessRecord> list = processes.GetProcessList();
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

int WindowlessOutcome::ExitCode() const {
    bool needsAdministrator = false;
    bool notDone = !unknownRecords.empty() || !stillRunning.empty() || !notKeptEnded.empty();
    for (const ProcessEnding& ending : processes) {
        if (ending.result == EndResult::AccessDenied && !elevated) needsAdministrator = true;
        if (LeftRunning(ending.result)) notDone = true;
    }
    for (const ComebackOutcome& comeback : comebacks) {
        if (comeback.running) notDone = true;
        if (comeback.result == EndResult::AccessDenied && !elevated) needsAdministrator = true;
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
