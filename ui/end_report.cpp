/*
 * Condenses the outcome of an end attempt into report rows, then shows them in a modal dialog and
 * returns the user's choice. BuildEndReport makes one row for each process that was not ended,
 * then one for each comeback and one for each kept-ended process, with a details text for every
 * row. The dialog fills a list from those rows and shows a row's details when it becomes selected.
 * It shows the end-all, keep-ended and retry buttons only as the report allows. When start-up work
 * is present, it also lists start-up sources; checking at least one enables disable-and-end, whose
 * choice and checked sources OnCommand stores in answer_ for Run to return.
 */
#include "ui/end_report.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "catalogue/process_catalogue.h"
#include "resources/resource_ids.h"
#include "ui/list_rows.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kColumnTitles[] = {L"进程ID", L"进程名称", L"结果", L"启动者"};
// Widths for the first three columns; the last gets the client width left over, minus 4, but at
// least 100. For example, a 600-pixel list gives 600 - 440 - 4 = 156.
constexpr int kFixedColumnWidths[] = {70, 150, 220};  // the last column takes the rest
constexpr int kColumnCount = static_cast<int>(std::size(kColumnTitles));
constexpr int kFixedColumnCount = static_cast<int>(std::size(kFixedColumnWidths));
static_assert(kFixedColumnCount == kColumnCount - 1);

// "进程：…\r\n路径：…" and the like; `prefix` names whose lines they are.
std::wstring DescribeProcess(const std::wstring& prefix, const DescribedProcess& process) {
    // Every line starts with `prefix`, so the process lines and the launcher lines stay apart in
    // one details text, each ending in CRLF.
    std::wstring text = prefix + L"：" + ProcessNameAndIdText(process.identity) + L"\r\n";
    // An empty path shows a "cannot read" note instead of a blank.
    text += prefix + L"路径：" +
            (process.identity.path.empty() ? L"（无法读取）" : process.identity.path) + L"\r\n";
    if (!process.services.empty()) {
        text += prefix + L"服务：" + ServiceNamesText(process.services, true) + L"\r\n";
    }
    return text;
}

}  // namespace

EndReport BuildEndReport(const std::vector<ProcessEnding>& endings,
                         const std::vector<Comeback>& comebacks, size_t endedCount,
                         const std::vector<Comeback>& keptEnded) {
    EndReport report;
    size_t notEnded = 0;
    for (const ProcessEnding& ending : endings) {
        // Ended processes get no row; every other result counts toward the not-ended figure in the
        // summary.
        if (ending.result == EndResult::Ended) continue;
        ++notEnded;
        // Only access-denied failures are collected and flagged; other failures just get a row.
        if (ending.result == EndResult::AccessDenied) {
            report.accessDenied = true;
            report.deniedProcesses.push_back(ending.process);
        }
        // Failure rows have an empty launcher column and describe the process without services.
        report.rows.push_back(
            EndReportRow{ProcessIdText(ending.process.processId), ending.process.name,
                         EndResultText(ending.result), L"",
                         DescribeProcess(L"进程", DescribedProcess{ending.process, {}})});
    }
    // Comeback rows add the services, if any, to the result text, and describe both the process
    // and its launcher; an unknown launcher gets a single line instead.
    const auto addComeback = [&report](const Comeback& comeback, ComebackResult what) {
        std::wstring result = ComebackResultText(what);
        if (!comeback.process.services.empty()) {
            result += L"，服务：" + ServiceNamesText(comeback.process.services, false);
        }
        std::wstring details = DescribeProcess(L"进程", comeback.process);
        details += comeback.launcher ? DescribeProcess(L"启动者", *comeback.launcher)
                                     : std::wstring(L"启动者：未知\r\n");
        report.rows.push_back(EndReportRow{ProcessIdText(comeback.process.identity.processId),
                                           comeback.process.identity.name, std::move(result),
                                           LauncherText(comeback.launcher), std::move(details)});
    };
    // Rows therefore run: failures, then processes that came back, then processes kept ended.
    for (const Comeback& comeback : comebacks) addComeback(comeback, ComebackResult::CameBack);
    for (const Comeback& comeback : keptEnded) addComeback(comeback, ComebackResult::KeptEnded);
    // End-all is offered only when something came back.
    report.offerEndAll = !comebacks.empty();
    report.summary = EndSummaryText(endedCount, comebacks.size(), keptEnded.size(), notEnded);
    return report;
}

EndReportAnswer EndReportDialog::Run(HWND owner) {
    // OnCommand ends the dialog with the button's ID; IDOK and IDCANCEL both end with IDCANCEL, so
    // Enter and Escape both give Close.
    switch (RunModal(owner, IDD_END_REPORT)) {
        case IDC_END_ALL:
            return EndReportChoice::EndAll;
        case IDC_RETRY_ELEVATED:
            return EndReportChoice::RetryElevated;
        case IDC_KEEP_ENDED:
            return EndReportChoice::KeepEnded;
        case IDC_DISABLE_AND_END:
            // OnCommand fills answer_, including the checked sources, before it ends the dialog
            // with this code.
            return answer_;
        default:
            return EndReportChoice::Close;
    }
}

void EndReportDialog::OnInitDialog() {
    // The start-up changes text is appended to the built summary.
    const std::wstring summary = report_.summary + StartupChangesText(report_.startupChanges);
    ::SetDlgItemTextW(Window(), IDC_REPORT_SUMMARY, summary.c_str());
    ::ShowWindow(::GetDlgItem(Window(), IDC_END_ALL), report_.offerEndAll ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(Window(), IDC_KEEP_ENDED), report_.offerEndAll ? SW_SHOW : SW_HIDE);
    ::ShowWindow(::GetDlgItem(Window(), IDC_RETRY_ELEVATED),
                 report_.offerRetryElevated ? SW_SHOW : SW_HIDE);

    HWND list = ::GetDlgItem(Window(), IDC_REPORT_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    RECT client{};
    ::GetClientRect(list, &client);
    std::vector<std::pair<const wchar_t*, int>> columns;
    int used = 0;
    for (int column = 0; column < kColumnCount; ++column) {
        // Only the last column is sized from the list's client width.
        const int width = column < kFixedColumnCount ? kFixedColumnWidths[column]
                                                     : std::max<int>(100, client.right - used - 4);
        used += width;
        columns.emplace_back(kColumnTitles[column], width);
    }
    AddListColumns(list, columns);
    std::vector<std::vector<std::wstring>> rows;
    for (const EndReportRow& row : report_.rows) {
        rows.push_back({row.id, row.name, row.result, row.launcher});
    }
    FillListRows(list, rows);
    // The first row is selected and focused, so its details show at once; with no rows, -1 clears
    // the details.
    if (!report_.rows.empty()) {
        ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    ShowDetailsOf(report_.rows.empty() ? -1 : 0);

    sources_.Attach(::GetDlgItem(Window(), IDC_REPORT_SOURCES));
    // The sources list, its label and the disable-and-end button are shown only when start-up work
    // exists and the query names programs.
    const bool listSources = report_.startupWork && !report_.startupQuery.programs.empty();
    for (int control : {IDC_REPORT_SOURCES_LABEL, IDC_REPORT_SOURCES, IDC_DISABLE_AND_END}) {
        ::ShowWindow(::GetDlgItem(Window(), control), listSources ? SW_SHOW : SW_HIDE);
    }
    if (listSources) {
        // The result comes back as kSourcesReadMessage, which HandleMessage routes to
        // OnSourcesRead.
        sources_.Read(*report_.startupWork, report_.startupQuery, Window(), kSourcesReadMessage);
    }
    // Runs even when no list is shown, so the button starts disabled until a source is checked.
    UpdateDisableButton();
    ::SetFocus(list);
}

void EndReportDialog::OnSourcesRead() {
    // The button is refreshed only when OnRead returns true.
    if (sources_.OnRead(report_.elevated)) UpdateDisableButton();
}

void EndReportDialog::UpdateDisableButton() {
    // The button is enabled only while at least one source is checked.
    EnableDialogControl(Window(), ::GetDlgItem(Window(), IDC_DISABLE_AND_END),
                        sources_.AnyChecked(), ::GetDlgItem(Window(), IDC_REPORT_SOURCES));
}

void EndReportDialog::ShowDetailsOf(int row) {
    // Any index outside the rows clears the details text.
    const bool valid = row >= 0 && row < static_cast<int>(report_.rows.size());
    ::SetDlgItemTextW(Window(), IDC_REPORT_DETAILS,
                      valid ? report_.rows[static_cast<size_t>(row)].details.c_str() : L"");
}

void EndReportDialog::OnCommand(int command) {
    switch (command) {
        case IDOK:
        case IDCANCEL:
            ::EndDialog(Window(), IDCANCEL);
            break;
        case IDC_DISABLE_AND_END:
            // A disabled button is ignored, so answer_ is never filled with no checked sources.
            if (!::IsWindowEnabled(::GetDlgItem(Window(), command))) break;
            answer_ = EndReportAnswer(EndReportChoice::DisableAndEnd);
            answer_.sources = sources_.Checked();
            // Falls through so disable-and-end passes the same visibility check as the other
            // buttons.
            [[fallthrough]];
        case IDC_END_ALL:
        case IDC_KEEP_ENDED:
        case IDC_RETRY_ELEVATED:
            // A hidden button can still be reached by a stray message.
            if (::GetWindowLongPtrW(::GetDlgItem(Window(), command), GWL_STYLE) & WS_VISIBLE) {
                ::EndDialog(Window(), command);
            }
            break;
        default:
            break;
    }
}

bool EndReportDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            // The focus is set on the list already; false keeps the dialog manager from moving
            // it.
            return false;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam));
            return true;
        case kSourcesReadMessage:
            OnSourcesRead();
            return true;
        case WM_DESTROY:
            sources_.StopReading();
            return false;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == IDC_REPORT_SOURCES) {
                const bool handled =
                    ForwardListNotify(Window(), *header, [this](const NMHDR& h, LRESULT& result) {
                        return sources_.OnNotify(h, result);
                    });
                // Every item change in the sources list, including a check box toggling,
                // re-evaluates the button.
                if (header->code == LVN_ITEMCHANGED) UpdateDisableButton();
                return handled;
            }
            if (header->idFrom == IDC_REPORT_LIST && header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                // Details follow only a row that becomes selected; a deselection leaves the last
                // details in place.
                if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED)) {
                    ShowDetailsOf(change->iItem);
                }
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace varnodel
