/*
 * Runs the steps of an ending that the window and the command line share: gathering a set, ending
 * it frozen, watching for comebacks, finding and turning off start-up sources, ending comebacks
 * with their launchers, and choosing what to keep ended. The steps hold no state and pass
 * everything through their arguments and results; the one shared object is the static that
 * Catalogue returns. FindSources and EndComebacks call other steps through the object, so a
 * subclass that overrides those steps sees the calls. ChosenBy decides what a step may change when
 * no person chose it.
 */
#include "catalogue/ending_steps.h"

#include <algorithm>
#include <iterator>

#include "platform/file_names.h"

namespace varnodel {

namespace {

// Matches by process ID alone, so a set never takes a second process with an ID it already holds.
bool Listed(const std::vector<ProcessIdentity>& processes, uint32_t processId) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessIdentity& p) { return p.processId == processId; });
}

// The first match by ID wins. An absent ID gives none, which EndComebacks reports as not tried.
std::optional<EndResult> ResultOf(const std::vector<ProcessEnding>& endings, uint32_t processId) {
    for (const ProcessEnding& ending : endings) {
        if (ending.process.processId == processId) return ending.result;
    }
    return std::nullopt;
}

}  // namespace

void RepeatFor(std::chrono::milliseconds duration, std::chrono::milliseconds interval,
               const WaitFor& wait, const std::function<void()>& look, const StopAsked& stopped) {
    // The look always runs at least once, even for a zero duration, and a stop is only seen after
    // a look. Each wait is capped at the time left, rounded up to whole milliseconds so that a
    // remainder under one millisecond still waits. With 1000 ms and a 300 ms interval, looks come
    // at about 0, 300, 600, 900 and 1000 ms.
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        look();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || (stopped && stopped())) return;
        wait(std::min(interval, std::chrono::ceil<std::chrono::milliseconds>(end - now)));
    }
}

StartupQuery StartupQueryOf(const std::vector<ProcessIdentity>& ended,
                            const std::vector<ProcessEnding>& endings,
                            const std::vector<Comeback>& comebacks) {
    StartupQuery query;
    // Empty paths are skipped, and the same path may be added more than once. Services come only
    // from comebacks and their launchers.
    const auto addProgram = [&query](const ProcessIdentity& process) {
        if (!process.path.empty()) query.programs.push_back(process.path);
    };
    const auto addServices = [&query](const std::vector<ServiceProcess>& services) {
        for (const ServiceProcess& service : services) query.serviceNames.push_back(service.name);
    };
    for (const ProcessIdentity& process : ended) addProgram(process);
    for (const ProcessEnding& ending : endings) addProgram(ending.process);
    for (const Comeback& comeback : comebacks) {
        addProgram(comeback.process.identity);
        addServices(comeback.process.services);
        if (comeback.launcher) {
            addProgram(comeback.launcher->identity);
            addServices(comeback.launcher->services);
        }
    }
    return query;
}

bool ChosenBy::MayTurnOffSourceOf(const std::wstring& program) const {
    return othersSources || MayKeepEnded(program);
}

bool ChosenBy::MayKeepEnded(const std::wstring& path) const {
    // Compared as the watch tells what came back of a program: by the file's name and folder.
    return person || std::any_of(programs.begin(), programs.end(), [&](const std::wstring& named) {
               return !named.empty() && !path.empty() && SameFileName(named, path);
           });
}

const EndingSteps& EndingSteps::Catalogue() {
    // A function-local static, built once on first use; the steps hold nothing, so every caller
    // may share it.
    static const EndingSteps steps;
    return steps;
}

std::vector<StartupChange> EndingSteps::TurnOffSourcesAt(
    const std::vector<std::pair<StartupKind, std::wstring>>& places, StartupServices& startup,
    bool elevated) const {
    // Found afresh: the line names places, never what to write there.
    return TurnOffStartupSources(FindStartupSourcesAt(places, startup), startup, elevated);
}

SetToEnd EndingSteps::TreesToEnd(const std::vector<ProcessIdentity>& roots,
                                 ProcessServices& services) const {
    // One read of the process list serves every root, and nothing is left alone here.
    return SetToEnd{ProcessTreesOf(roots, services.GetProcessList(), services), {}};
}

SetToEnd EndingSteps::NamedToEnd(std::vector<ProcessIdentity> processes,
                                 ProcessServices& services) const {
    NameNamedProcesses(processes, services);
    return SetToEnd{std::move(processes), {}};
}

SetToEnd EndingSteps::WithProgramsToEnd(SetToEnd set, const std::vector<std::wstring>& programs,
                                        const ProgramProtection& protection,
                                        ProcessServices& services, ProcessPathCache& paths,
                                        FinalKeyCache& finalKeys) const {
    // found.program indexes `programs`. A process the set already holds by ID is skipped.
    // LeftAloneAs gives Ended for a program the rule lets be ended, and otherwise the reason it is
    // left alone.
    for (ProgramProcess& found : ProcessesOfPrograms(programs, services, paths, finalKeys)) {
        if (Listed(set.processes, found.process.processId)) continue;
        const EndResult why = LeftAloneAs(protection.Of(programs[found.program]));
        if (why == EndResult::Ended) {
            set.processes.push_back(std::move(found.process));
        } else {
            set.leftAlone.push_back(ProcessEnding{std::move(found.process), why});
        }
    }
    return set;
}

SetToEnd EndingSteps::ComebacksToEnd(const std::vector<Comeback>& comebacks,
                                     ProcessServices& services) const {
    ComebackEnding ending = ComebacksAndLaunchersToEnd(comebacks, services);
    return SetToEnd{std::move(ending.toEnd), std::move(ending.leftAlone)};
}

EndOutcome EndingSteps::EndSet(const SetToEnd& set, ProcessServices& services) const {
    EndOutcome outcome = EndProcessSet(set.processes, services);
    // Processes left alone are appended after the ended ones, which EndComebacks counts on when it
    // looks up results by ID.
    outcome.processes.insert(outcome.processes.end(), set.leftAlone.begin(), set.leftAlone.end());
    return outcome;
}

std::optional<RespawnWatch> EndingSteps::WatchOf(const EndOutcome& outcome, ProcessPathCache& paths,
                                                 std::optional<RespawnWatch> earlier) const {
    std::vector<ProcessEnding> ended = outcome.EndedProcesses();
    ProcessCreationTime since = outcome.startTime;
    // A request during a watch widens it: what comes back of either set is found.
    if (earlier) {
        ended.insert(ended.end(), earlier->Ended().begin(), earlier->Ended().end());
        since = std::min(since, earlier->Since());
    }
    // There is no watch when neither this ending nor an earlier watch ended anything.
    if (ended.empty()) return std::nullopt;
    return RespawnWatch(std::move(ended), since, paths);
}

std::vector<Comeback> EndingSteps::LookForComebacks(RespawnWatch& watch,
                                                    std::chrono::milliseconds duration,
                                                    ProcessServices& services, const WaitFor& wait,
                                                    const StopAsked& stopped) const {
    RepeatFor(
        duration, kRespawnPollInterval, wait, [&] { watch.Poll(services); }, stopped);
    return watch.Comebacks();
}

SourcesFound EndingSteps::FindSources(const StartupQuery& query, StartupServices& startup,
                                      bool elevated, bool turnOff, const ChosenBy& chosen) const {
    SourcesFound found;
    found.rows = FindStartupSources(query, startup);
    if (!turnOff) return found;
    std::vector<StartupSourceRow> checked;
    // Rows are always found and returned. Only with turnOff are rows that can be turned off, and
    // that chosen allows, passed to TurnOffSources, which is called through the object so that an
    // override sees it.
    for (const StartupSourceRow& row : found.rows) {
        if (row.CanTurnOff() && chosen.MayTurnOffSourceOf(row.program)) checked.push_back(row);
    }
    found.changes = TurnOffSources(checked, startup, elevated);
    return found;
}

std::vector<StartupChange> EndingSteps::TurnOffSources(const std::vector<StartupSourceRow>& rows,
                                                       StartupServices& startup,
                                                       bool elevated) const {
    return TurnOffStartupSources(rows, startup, elevated);
}

ComebacksEnded EndingSteps::EndComebacks(const std::vector<Comeback>& comebacks,
                                         ProcessServices& services) const {
    const SetToEnd set = ComebacksToEnd(comebacks, services);
    ComebacksEnded ended{EndSet(set, services), {}};
    // The set's own processes come first in the outcome, once each; a launcher left alone is
    // none of them, and what came back is never left alone.
    for (const Comeback& comeback : comebacks) {
        ComebackEndResults result;
        result.process = ResultOf(ended.outcome.processes, comeback.process.identity.processId);
        if (comeback.launcher) {
            const uint32_t launcher = comeback.launcher->identity.processId;
            // A launcher left alone carries its reason from the set; only otherwise is its ending
            // result looked up. A comeback with no launcher gives no launcher result.
            result.launcher = ResultOf(set.leftAlone, launcher);
            if (!result.launcher) result.launcher = ResultOf(ended.outcome.processes, launcher);
        }
        ended.results.push_back(result);
    }
    return ended;
}

std::vector<ProcessIdentity> EndingSteps::ProgramsToKeepEnded(
    const std::vector<ProcessIdentity>& ended, const std::vector<Comeback>& comebacks,
    const std::vector<std::wstring>& programs, const ProgramProtection* protection,
    const ChosenBy& chosen) const {
    // Starts from every ended process. Entries are added and never merged, so a program may appear
    // more than once.
    std::vector<ProcessIdentity> kept = ended;
    for (const Comeback& comeback : comebacks) {
        if (chosen.MayKeepEnded(comeback.process.identity.path)) {
            kept.push_back(comeback.process.identity);
        }
    }
    if (protection) {
        // A program the rule protects is named among the ending's processes already; the guard
        // would only say again that it can't be kept.
        for (const std::wstring& path : programs) {
            // Each named program the rule does not protect gets an entry built from its path
            // alone, so the guard covers it even when none of its processes ran.
            if (protection->Of(path) == Protection::None) kept.push_back({0, {}, {}, path});
        }
    }
    return kept;
}

}  // namespace varnodel
