#include "ui/ending_road.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/process_rights.h"
#include "catalogue/elevated_retry.h"

namespace varnodel {

EndingRoad::EndingRoad(ProcessServices& services, ProcessPathCache& paths, EndingRoadHost& host,
                       KeepEnded& keeper, StartupWork* startup, UINT watchDoneMessage,
                       UINT sourcesOffMessage, Options options)
    : services_(services),
      paths_(paths),
      host_(host),
      keeper_(keeper),
      watchDoneMessage_(watchDoneMessage),
      options_(std::move(options)),
      steps_(options_.steps ? *options_.steps : EndingSteps::Catalogue()),
      startup_(startup),
      sourcesOffMessage_(sourcesOffMessage) {}

EndingRoad::~EndingRoad() {
    watcher_.reset();
}

void EndingRoad::EndProcesses(std::vector<ProcessIdentity> processes) {
    if (processes.empty()) return;
    Travel(SetToEnd{std::move(processes), {}}, false);
}

void EndingRoad::EndAndKeepEnded(const std::vector<ProcessIdentity>& processes) {
    if (processes.empty()) return;
    // Ended first, so that the guard's first look doesn't race the set's ending; it looks at
    // once, and ends what came back meanwhile.
    if (!Travel(SetToEnd{processes, {}}, false)) return;
    keeper_.Keep(steps_.ProgramsToKeepEnded(processes, {}));
}

void EndingRoad::EndProcessTrees(const std::vector<ProcessIdentity>& roots) {
    if (roots.empty()) return;
    Travel(steps_.TreesToEnd(roots, services_), false);
}

void EndingRoad::EndNamedProcesses(std::vector<ProcessIdentity> processes) {
    Travel(steps_.NamedToEnd(std::move(processes), services_), true);
}

void EndingRoad::DisableAndEndNamed(
    const std::vector<std::pair<StartupKind, std::wstring>>& sources,
    std::vector<ProcessIdentity> processes) {
    if (!startup_ || sources.empty()) {
        EndNamedProcesses(std::move(processes));
        return;
    }
    // Found afresh, off the window's thread: the command line names places, never what to write
    // there, and a slow service list or task walk must not freeze the window.
    TurnOffSourcesThen(
        [&steps = steps_, sources](StartupServices& startup, bool elevated) {
            return steps.TurnOffSourcesAt(sources, startup, elevated);
        },
        [this, processes = std::move(processes)]() mutable {
            reportEvenIfAllEnded_ = true;
            EndNamedProcesses(std::move(processes));
        });
}

void EndingRoad::TurnOffSourcesThen(SourcesToTurnOff turnOff, std::function<void()> next) {
    if (!startup_) {
        next();
        return;
    }
    const bool elevated = IsElevated();
    const WPARAM number = ++turningNumber_;
    turningOff_.push_back(
        TurningOff{number,
                   startup_->Change<std::vector<StartupChange>>(
                       [turnOff = std::move(turnOff), elevated](StartupServices& startup) {
                           return turnOff(startup, elevated);
                       },
                       host_.ReportOwner(), sourcesOffMessage_, number),
                   std::move(next)});
    host_.WatchChanged();
}

void EndingRoad::OnSourcesOff(WPARAM turning) {
    // The work answers in the order asked, so the answer is always the oldest's.
    if (turningOff_.empty() || turningOff_.front().number != turning) return;
    std::optional<std::vector<StartupChange>> changes = turningOff_.front().request->Take();
    if (!changes) return;
    std::function<void()> next = std::move(turningOff_.front().next);
    turningOff_.pop_front();
    startupChanges_.insert(startupChanges_.end(), std::make_move_iterator(changes->begin()),
                           std::make_move_iterator(changes->end()));
    host_.WatchChanged();
    next();
}

bool EndingRoad::Travel(const SetToEnd& set, bool alwaysReport) {
    return Follow(steps_.EndSet(set, services_), alwaysReport);
}

bool EndingRoad::Follow(const EndOutcome& outcome, bool alwaysReport) {
    host_.RepaintList();
    // The program's own process is ended last, once every other one of the set is.
    if (outcome.ownProcessSelected) {
        host_.EndProgram(0);
        return false;
    }
    host_.RebuildList();
    if (alwaysReport) reportEvenIfAllEnded_ = true;
    Watch(outcome);
    return true;
}

void EndingRoad::Watch(const EndOutcome& outcome) {
    for (const ProcessEnding& ending : outcome.processes) {
        if (ending.result == EndResult::Ended) {
            endedSinceReport_.push_back(ending.process);
        } else {
            unreported_.push_back(ending);
        }
    }
    // A request during a watch widens it: what comes back of either set is found.
    std::optional<RespawnWatch> earlier;
    if (watcher_) {
        earlier = watcher_->Finish();
        watcher_.reset();
    }
    std::optional<RespawnWatch> watch;
    if (options_.respawnWatch.count() > 0) {
        watch = steps_.WatchOf(outcome, paths_, std::move(earlier));
    }
    const WPARAM number = ++watchNumber_;
    if (!watch) {
        // Reported once the request, the list's rebuild included, is done.
        ::PostMessageW(host_.ReportOwner(), watchDoneMessage_, number, 0);
        host_.WatchChanged();
        return;
    }
    watcher_ = std::make_unique<RespawnWatcher>(services_, std::move(*watch), options_.respawnWatch,
                                                host_.ReportOwner(), watchDoneMessage_, number);
    host_.WatchChanged();
}

void EndingRoad::StopWatching() {
    if (!watcher_) return;
    watcher_.reset();
    host_.WatchChanged();
}

void EndingRoad::Shutdown() {
    turningOff_.clear();
    StopWatching();
}

void EndingRoad::OnWatchDone(WPARAM watch) {
    // A watch that a later request replaced has nothing more to say.
    if (watch != watchNumber_) return;
    std::vector<Comeback> comebacks;
    if (watcher_) {
        comebacks = watcher_->Finish().Comebacks();
        StopWatching();
    }
    Report(comebacks);
}

void EndingRoad::Report(const std::vector<Comeback>& found) {
    // What came back of a program kept ended is the guard's to end, a moment later if not yet:
    // it is told as kept ended, and is no reason for a report by itself.
    std::vector<Comeback> comebacks;
    std::vector<Comeback> keptEnded;
    for (const Comeback& comeback : found) {
        (keeper_.Keeps(comeback.process.identity.path) ? keptEnded : comebacks).push_back(comeback);
    }
    const std::vector<ProcessEnding> endings = std::exchange(unreported_, {});
    const std::vector<ProcessIdentity> ended = std::exchange(endedSinceReport_, {});
    const bool reportAnyway = std::exchange(reportEvenIfAllEnded_, false);
    std::vector<StartupChange> changes = std::exchange(startupChanges_, {});
    // Sources turned off as asked are nothing more to say.
    const bool sourcesToTell =
        std::any_of(changes.begin(), changes.end(), [](const StartupChange& change) {
            return change.result != StartupChangeResult::TurnedOff;
        });
    if (comebacks.empty() && endings.empty() && !reportAnyway && !sourcesToTell) return;
    // The processes that came back are listed again.
    if (!found.empty()) host_.RebuildList();
    if (!options_.showReport) return;

    EndReport report = BuildEndReport(endings, comebacks, ended.size(), keptEnded);
    if (startup_) {
        report.startupQuery = StartupQueryOf(ended, endings, found);
        report.startupWork = startup_;
        report.elevated = IsElevated();
    }
    for (const StartupChange& change : changes) {
        if (change.result == StartupChangeResult::NeedsAdministrator) {
            report.sourcesNeedingAdministrator.push_back(change.row);
        }
    }
    report.startupChanges = std::move(changes);
    // Only processes named by their creation time can be handed to an elevated copy.
    const bool nameable = std::any_of(report.deniedProcesses.begin(), report.deniedProcesses.end(),
                                      [](const ProcessIdentity& p) { return p.creationTime; });
    report.offerRetryElevated =
        (nameable || !report.sourcesNeedingAdministrator.empty()) && !IsElevated();
    const std::wstring summary = report.summary;
    for (;;) {
        EndReportAnswer answer = options_.showReport(host_.ReportOwner(), report);
        switch (answer.choice) {
            case EndReportChoice::DisableAndEnd: {
                // The sources first, so that what is ended next has nothing to start it again.
                TurnOffSourcesThen(
                    [&steps = steps_, checked = std::move(answer.sources)](StartupServices& startup,
                                                                           bool elevated) {
                        return steps.TurnOffSources(checked, startup, elevated);
                    },
                    [this, comebacks] {
                        Follow(steps_.EndComebacks(comebacks, services_).outcome, false);
                    });
                return;
            }
            case EndReportChoice::EndAll: {
                Follow(steps_.EndComebacks(comebacks, services_).outcome, false);
                return;
            }
            case EndReportChoice::KeepEnded: {
                // The programs of what came back and of what the requests ended: a person chose
                // them from the report.
                keeper_.Keep(
                    steps_.ProgramsToKeepEnded(ended, comebacks, {}, nullptr, ChosenBy::Person()));
                return;
            }
            case EndReportChoice::RetryElevated: {
                const std::wstring failure = RetryElevated(report);
                if (failure.empty()) return;
                // The report comes back, saying why nothing more was ended.
                report.summary = summary + L"\r\n" + failure;
                break;
            }
            case EndReportChoice::Close:
                return;
        }
    }
}

std::wstring EndingRoad::RetryElevated(const EndReport& report) {
    std::vector<std::pair<StartupKind, std::wstring>> sources;
    for (const StartupSourceRow& row : report.sourcesNeedingAdministrator) {
        sources.emplace_back(row.entry.kind, row.entry.address);
    }
    const std::wstring program = OwnProgramPath();
    const ElevatedRetry retry = ElevatedRetryLines(report.deniedProcesses, sources, program);
    std::wstring left;
    if (!retry.tooLong.empty()) {
        left = std::to_wstring(retry.tooLong.size()) +
               L" 个启动来源的位置过长，无法交给以管理员身份运行的副本，未禁用。";
    }
    // A line too long for one copy goes to several, each asked for in turn.
    for (size_t i = 0; i < retry.argumentLines.size(); ++i) {
        const DWORD result = options_.shellExecute
                                 ? options_.shellExecute(host_.ReportOwner(), L"runas", program,
                                                         retry.argumentLines[i])
                                 : ERROR_NOT_SUPPORTED;
        if (result == ERROR_SUCCESS) continue;
        std::wstring failure;
        if (i > 0) {
            failure = L"以管理员身份重试分为 " + std::to_wstring(retry.argumentLines.size()) +
                      L" 部分，已交出 " + std::to_wstring(i) + L" 部分；";
            failure += result == ERROR_CANCELLED
                           ? L"其余已取消。"
                           : L"其余无法交出（错误 " + std::to_wstring(result) + L"）。";
        } else if (result == ERROR_CANCELLED) {
            failure = L"已取消以管理员身份重试，没有结束任何进程。";
        } else {
            failure = L"无法以管理员身份重试（错误 " + std::to_wstring(result) +
                      L"），没有结束任何进程。";
        }
        return left.empty() ? failure : failure + L"\r\n" + left;
    }
    return left;
}

}  // namespace varnodel
