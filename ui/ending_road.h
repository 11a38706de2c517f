#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/ending_steps.h"
#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/respawn_watch.h"
#include "catalogue/startup_journal.h"
#include "platform/process_services.h"
#include "ui/end_report.h"
#include "ui/keep_ended.h"
#include "ui/respawn_watcher.h"
#include "ui/startup_source_list.h"
#include "ui/startup_work.h"

namespace varnodel {

// What the road asks of the window it works for.
class EndingRoadHost {
  public:
    virtual ~EndingRoadHost() = default;
    // Owns the report; receives the road's messages: the end of a watch, and sources turned off.
    virtual HWND ReportOwner() = 0;
    // Paints at once what the ending changed, before anything else runs.
    virtual void RepaintList() = 0;
    virtual void RebuildList() = 0;
    // A watch, or a turning off of sources, started or stopped.
    virtual void WatchChanged() = 0;
    // Ends the program with the code, everything under way shut down first.
    virtual void EndProgram(int exitCode) = 0;
};

// Everything that follows a request to end processes, whichever command makes it: the rows,
// their trees, "保持结束所选程序", the command line (and with it the retry as administrator, which
// hands its set to an elevated copy's command line, and its --disable), and the report's
// "全部结束", "禁用并结束" and "保持结束". Every request takes one road, the catalogue's
// EndingSteps in their order, which the command line without a window takes too:
// the processes are ended as one frozen set; the program ends itself when its own process was
// among them; the list is rebuilt; the watch for processes coming back runs; the list is rebuilt
// again when something came back; and the report says what was left running and what came back,
// telling what came back of a program kept ended as kept ended.
class EndingRoad {
  public:
    struct Options {
        // How long to watch for ended processes coming back; zero: not at all.
        std::chrono::milliseconds respawnWatch = kRespawnWatchDuration;
        // Shows the report "结束结果" and gives the user's choice; none: no report is shown.
        std::function<EndReportAnswer(HWND owner, const EndReport& report)> showReport = nullptr;
        // Whether the program runs elevated; unknown, or none, counts as no.
        std::function<bool()> isElevated = nullptr;
        // Starts a program through the shell with a verb: ERROR_SUCCESS, ERROR_CANCELLED when
        // the user declined, or another error.
        std::function<DWORD(HWND owner, const std::wstring& verb, const std::wstring& file,
                            const std::wstring& parameters)>
            shellExecute = nullptr;
        // The steps the road takes; none: the catalogue's.
        const EndingSteps* steps = nullptr;
    };

    // `paths`, which must outlive the road, serves the watch's path reads. `startup`, when
    // there is one, reads and turns off the places that start programs; without it the report
    // lists none. The watch posts `watchDoneMessage` when it is over, and `startup` posts
    // `sourcesOffMessage` when sources are turned off, each with the number it was started with.
    // `keeper` is handed the programs to keep ended.
    EndingRoad(ProcessServices& services, ProcessPathCache& paths, EndingRoadHost& host,
               KeepEnded& keeper, StartupWork* startup, UINT watchDoneMessage,
               UINT sourcesOffMessage, Options options);
    EndingRoad(const EndingRoad&) = delete;
    EndingRoad& operator=(const EndingRoad&) = delete;
    ~EndingRoad();

    // The processes of rows, as they were listed.
    void EndProcesses(std::vector<ProcessIdentity> processes);
    // "保持结束所选程序": the processes of rows, then their programs kept ended from now on.
    void EndAndKeepEnded(const std::vector<ProcessIdentity>& processes);
    // The given processes and all their descendants, read from one list now.
    void EndProcessTrees(const std::vector<ProcessIdentity>& roots);
    // Processes named by ID and creation time: named from the list before they are ended, and
    // always reported, as the user asked for them elsewhere and learns here that it was done.
    void EndNamedProcesses(std::vector<ProcessIdentity> processes);
    // As EndNamedProcesses, after turning off the start-up sources named by kind and address
    // (the command line of the elevated copy).
    void DisableAndEndNamed(const std::vector<std::pair<StartupKind, std::wstring>>& sources,
                            std::vector<ProcessIdentity> processes);

    // The watch's message, with the number it was posted with.
    void OnWatchDone(WPARAM watch);
    // The message that start-up sources are turned off, with the number it was posted with.
    void OnSourcesOff(WPARAM turning);
    // True while a watch runs or start-up sources are being turned off.
    bool IsWatching() const { return watcher_ != nullptr || !turningOff_.empty(); }
    // Stops a running watch at once, its thread joined; nothing is reported.
    void StopWatching();
    // Stops a running watch and forgets the sources being turned off: what follows them never
    // runs, and nothing is reported.
    void Shutdown();

  private:
    bool IsElevated() const { return options_.isElevated && options_.isElevated(); }
    // The road itself: the set is ended, and what follows an ending follows. False when the
    // program's own process was among them, and the program has ended.
    bool Travel(const SetToEnd& set, bool alwaysReport);
    // What follows an ending.
    bool Follow(const EndOutcome& outcome, bool alwaysReport);
    // Watches for the ended processes coming back, or, when none was ended, reports at once.
    void Watch(const EndOutcome& outcome);
    void Report(const std::vector<Comeback>& comebacks);
    // Asks the shell to start the program elevated to end the processes the report names as
    // denied; the text to add to the report when that didn't happen, empty when it did.
    std::wstring RetryElevated(const EndReport& report);
    // Turns sources off with a step of the road, on the start-up work's thread.
    using SourcesToTurnOff =
        std::function<std::vector<StartupChange>(StartupServices&, bool elevated)>;
    // Turns off the sources off the window's thread (a service may take seconds to stop, and
    // finding them may walk every task and service), to be told of in the next report; then runs
    // `next`.
    void TurnOffSourcesThen(SourcesToTurnOff sources, std::function<void()> next);

    ProcessServices& services_;
    ProcessPathCache& paths_;
    EndingRoadHost& host_;
    KeepEnded& keeper_;
    const UINT watchDoneMessage_;
    Options options_;
    const EndingSteps& steps_;
    // What the requests since the last report left running, for the next report.
    std::vector<ProcessEnding> unreported_;
    std::vector<ProcessIdentity> endedSinceReport_;
    bool reportEvenIfAllEnded_ = false;
    // What became of the sources turned off since the last report.
    std::vector<StartupChange> startupChanges_;
    StartupWork* const startup_;
    const UINT sourcesOffMessage_;
    // Sources being turned off, in the order asked, each with what follows it.
    struct TurningOff {
        WPARAM number;
        std::unique_ptr<StartupWork::Request<std::vector<StartupChange>>> request;
        std::function<void()> next;
    };
    std::deque<TurningOff> turningOff_;
    WPARAM turningNumber_ = 0;
    std::unique_ptr<RespawnWatcher> watcher_;
    WPARAM watchNumber_ = 0;
};

}  // namespace varnodel
