#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/end_words.h"
#include "catalogue/process_ending.h"
#include "catalogue/respawn_watch.h"
#include "catalogue/startup_journal.h"
#include "platform/window_toolkit.h"
#include "ui/startup_source_list.h"
#include "ui/startup_work.h"

namespace varnodel {

inline constexpr const wchar_t* kEndReportTitle = L"结束结果";

// One row of the report "结束结果": a process that did not simply end, or one that came back.
struct EndReportRow {
    std::wstring id;
    std::wstring name;
    std::wstring result;
    std::wstring launcher;  // empty unless the process came back
    std::wstring details;   // the whole paths and services, for the box below the list
};

struct EndReport {
    std::wstring summary;
    std::vector<EndReportRow> rows;
    bool offerEndAll = false;         // something came back: "全部结束" and "保持结束"
    bool accessDenied = false;        // a process could not be opened for lack of rights
    bool offerRetryElevated = false;  // ... and the program runs without them
    // The processes that could not be opened for lack of rights, to be named to an elevated
    // copy of the program.
    std::vector<ProcessIdentity> deniedProcesses;
    // The programs whose start-up sources the report lists: those ended, those that came back
    // and their launchers; read through `startupWork`, when there is one.
    StartupQuery startupQuery;
    StartupWork* startupWork = nullptr;
    // Whether the program has an administrator's rights, which machine-wide sources need.
    bool elevated = true;
    // What became of the sources the user chose to turn off, where it is worth saying.
    std::vector<StartupChange> startupChanges;
    // The sources that need an administrator, to be named to an elevated copy with the processes.
    std::vector<StartupSourceRow> sourcesNeedingAdministrator;
};

// The report of what an ending command left running and what came back after it. The processes
// that simply ended have no row; `endedCount` of them, when given, are counted in the summary.
// `keptEnded` came back as programs kept ended: the guard ends them, so they are told as such,
// and nothing is offered for them.
EndReport BuildEndReport(const std::vector<ProcessEnding>& endings,
                         const std::vector<Comeback>& comebacks, size_t endedCount = 0,
                         const std::vector<Comeback>& keptEnded = {});

// What the user chose in the report.
enum class EndReportChoice { Close, EndAll, RetryElevated, KeepEnded, DisableAndEnd };

struct EndReportAnswer {
    EndReportAnswer(EndReportChoice c = EndReportChoice::Close) : choice(c) {}  // NOLINT
    EndReportChoice choice;
    bool operator==(EndReportChoice other) const { return choice == other; }
    // For DisableAndEnd: the sources checked in the list "启动来源".
    std::vector<StartupSourceRow> sources;
};

// The modal dialog "结束结果" owned by the main window. It lists the start-up sources of the
// report's programs, read while it shows.
class EndReportDialog : public DialogBase<EndReportDialog> {
  public:
    static constexpr UINT kSourcesReadMessage = WM_APP + 20;

    explicit EndReportDialog(const EndReport& report) : report_(report) {}

    EndReportAnswer Run(HWND owner);

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void OnInitDialog();
    void OnCommand(int command);
    void ShowDetailsOf(int row);
    void OnSourcesRead();
    void UpdateDisableButton();

    const EndReport& report_;
    StartupSourceList sources_;
    EndReportAnswer answer_;
};

}  // namespace varnodel
