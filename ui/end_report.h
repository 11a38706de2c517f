#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/respawn_watch.h"
#include "platform/window_toolkit.h"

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
};

// Text of a result, in the report's words.
std::wstring EndResultText(EndResult result);

// The report of what an ending command left running and what came back after it. The processes
// that simply ended have no row; `endedCount` of them, when given, are counted in the summary.
EndReport BuildEndReport(const std::vector<ProcessEnding>& endings,
                         const std::vector<Comeback>& comebacks, size_t endedCount = 0);

// What the user chose in the report.
enum class EndReportChoice { Close, EndAll, RetryElevated, KeepEnded };

// The launcher as the report names it: name and ID, and its services; "未知" when there is none.
std::wstring LauncherText(const std::optional<DescribedProcess>& launcher);

// The modal dialog "结束结果" owned by the main window.
class EndReportDialog : public DialogBase<EndReportDialog> {
  public:
    explicit EndReportDialog(const EndReport& report) : report_(report) {}

    EndReportChoice Run(HWND owner);

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void OnInitDialog();
    void OnCommand(int command);
    void ShowDetailsOf(int row);

    const EndReport& report_;
};

}  // namespace varnodel
