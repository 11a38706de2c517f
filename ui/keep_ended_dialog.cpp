/*
 * Builds the texts and rows that describe a ProgramGuard and runs the modal dialog that lists it.
 * The dialog polls the guard on a timer and refills only when the guard's version moved. It keeps
 * the shown paths in row order, so the selection survives a refill and Stop can map rows back to
 * programs. With a StartupWork it also reads the guarded programs' start-up sources and turns
 * checked ones off on another thread. Each request answers with a private message, and Disable
 * stays greyed while one is under way.
 */
#include "ui/keep_ended_dialog.h"

#include <commctrl.h>

#include <algorithm>

#include "catalogue/end_words.h"
#include "catalogue/process_catalogue.h"
#include "platform/file_names.h"
#include "platform/system_time.h"
#include "resources/resource_ids.h"
#include "ui/list_rows.h"
#include "ui/end_report.h"

namespace varnodel {

namespace {

// Period of the refresh timer set in OnInitDialog; a tick with no change costs only a version
// compare.
constexpr UINT kRefreshMs = 500;

}  // namespace

std::wstring KeepEndedLabelText(size_t programs, size_t endedAgain) {
    return L"保持结束：" + std::to_wstring(programs) + L" 个程序，已再次结束 " +
           std::to_wstring(endedAgain) + L" 次";
}

std::wstring LeftOutText(const std::vector<ProgramGuard::LeftOut>& leftOut) {
    std::wstring text = L"以下程序不会保持结束：\r\n";
    for (const ProgramGuard::LeftOut& left : leftOut) {
        text += L"\r\n" + ProcessNameAndIdText(left.process) + L"：" + ProtectionText(left.why);
    }
    return text;
}

std::vector<KeepEndedRow> KeepEndedRows(const std::vector<GuardedProgram>& programs) {
    std::vector<KeepEndedRow> rows;
    for (const GuardedProgram& program : programs) {
        KeepEndedRow row;
        row.path = program.path;
        row.endedAgain = std::to_wstring(program.endedAgain);
        // Time and launcher both stay empty until the program has been ended again at least once.
        if (program.lastEndedAt) row.lastEnded = LocalTimeOfDayText(*program.lastEndedAt);
        if (program.lastEndedAt) row.launcher = LauncherText(program.lastLauncher);
        if (program.lastRefused) {
            row.remark = L"进程 " + ProcessIdText(program.lastRefused->process.processId) + L"：" +
                         EndResultText(program.lastRefused->result);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void KeepEndedDialog::Run(HWND owner) {
    RunModal(owner, IDD_KEEP_ENDED);
}

void KeepEndedDialog::OnInitDialog() {
    HWND list = ::GetDlgItem(Window(), IDC_GUARD_LIST);
    // A path too long for its column shows whole under the pointer.
    ListView_SetExtendedListViewStyle(list,
                                      LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_LABELTIP);
    AddListColumns(list, {{L"程序路径", 240},
                          {L"再次结束", 60},
                          {L"最近一次", 70},
                          {L"启动者", 160},
                          {L"备注", 130}});
    ShowPrograms();
    sources_.Attach(::GetDlgItem(Window(), IDC_GUARD_SOURCES));
    for (int control : {IDC_GUARD_SOURCES_LABEL, IDC_GUARD_SOURCES, IDC_GUARD_DISABLE}) {
        ::ShowWindow(::GetDlgItem(Window(), control), startup_ ? SW_SHOW : SW_HIDE);
    }
    ReadSources();
    // Selecting and focusing row 0 gives the keyboard a starting row; an empty guard leaves
    // nothing to select.
    if (ListView_GetItemCount(list) > 0) {
        ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    ::SetFocus(list);
    // The counts change while the dialog shows.
    ::SetTimer(Window(), kRefreshTimer, kRefreshMs, nullptr);
}

void KeepEndedDialog::ShowPrograms() {
    // The version is read before the programs, so a change landing between the two calls leaves
    // shownVersion_ behind what is shown and the next tick refills again rather than missing it.
    const uint64_t version = guard_.Version();
    const std::vector<GuardedProgram> programs = guard_.Programs();
    shownVersion_ = version;
    HWND list = ::GetDlgItem(Window(), IDC_GUARD_LIST);

    std::vector<std::wstring> selected;
    // The selection is captured as paths from the previous fill before the rows are replaced; rows
    // past shownPaths_ are skipped.
    for (int row = -1; (row = ListView_GetNextItem(list, row, LVNI_SELECTED)) >= 0;) {
        if (static_cast<size_t>(row) < shownPaths_.size()) selected.push_back(shownPaths_[row]);
    }
    size_t endedAgain = 0;
    for (const GuardedProgram& program : programs) endedAgain += program.endedAgain;
    const std::wstring summary = programs.empty() ? std::wstring(L"没有保持结束的程序。")
                                                  : KeepEndedLabelText(programs.size(), endedAgain);
    ::SetDlgItemTextW(Window(), IDC_GUARD_SUMMARY, summary.c_str());

    shownPaths_.clear();
    std::vector<std::vector<std::wstring>> cells;
    for (const KeepEndedRow& row : KeepEndedRows(programs)) {
        cells.push_back({row.path, row.endedAgain, row.lastEnded, row.launcher, row.remark});
        shownPaths_.push_back(row.path);
    }
    FillListRows(list, cells);
    // Matching by file name lets a program that is still guarded keep its selection even if its
    // row moved; focus is not restored.
    for (size_t i = 0; i < shownPaths_.size(); ++i) {
        const bool wasSelected = std::any_of(
            selected.begin(), selected.end(),
            [&](const std::wstring& path) { return SameFileName(path, shownPaths_[i]); });
        if (wasSelected) {
            ListView_SetItemState(list, static_cast<int>(i), LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    for (int button : {IDC_GUARD_STOP, IDC_GUARD_STOP_ALL}) {
        // Both stop buttons are greyed while nothing is guarded.
        EnableDialogControl(Window(), ::GetDlgItem(Window(), button), !programs.empty(), list);
    }
}

void KeepEndedDialog::ReadSources() {
    EnableDialogControl(Window(), ::GetDlgItem(Window(), IDC_GUARD_DISABLE), false,
                        ::GetDlgItem(Window(), IDC_GUARD_SOURCES));
    if (!startup_) return;
    StartupQuery query;
    for (const GuardedProgram& program : guard_.Programs()) query.programs.push_back(program.path);
    sources_.Read(*startup_, std::move(query), Window(), kSourcesReadMessage);
}

void KeepEndedDialog::OnSourcesRead() {
    // When OnRead returns false nothing more is done, and Disable stays greyed as ReadSources left
    // it.
    if (!sources_.OnRead(startup_ && startup_->Elevated())) return;
    EnableDialogControl(Window(), ::GetDlgItem(Window(), IDC_GUARD_DISABLE), sources_.AnyChecked(),
                        ::GetDlgItem(Window(), IDC_GUARD_SOURCES));
}

void KeepEndedDialog::DisableCheckedSources() {
    std::vector<StartupSourceRow> checked = sources_.Checked();
    // turningOff_ doubles as the busy flag: while it holds a request, another press does nothing.
    if (!startup_ || checked.empty() || turningOff_) return;
    const bool elevated = startup_->Elevated();
    // The lambda runs on the work's thread with its own moved copy of the checked rows; elevation
    // is read here, on the dialog's thread.
    turningOff_ = startup_->Change<std::vector<StartupChange>>(
        [checked = std::move(checked), elevated](StartupServices& services) {
            return TurnOffStartupSources(checked, services, elevated);
        },
        Window(), kSourcesOffMessage);
    EnableDialogControl(Window(), ::GetDlgItem(Window(), IDC_GUARD_DISABLE), false,
                        ::GetDlgItem(Window(), IDC_GUARD_SOURCES));
}

void KeepEndedDialog::OnSourcesOff() {
    if (!turningOff_) return;
    // Without a result from Take the request stays pending and Disable stays greyed.
    std::optional<std::vector<StartupChange>> changes = turningOff_->Take();
    if (!changes) return;
    turningOff_.reset();
    const std::wstring problems = StartupChangesText(*changes);
    if (!problems.empty()) {
        ShowMessageBox(Window(), L"以下启动来源未能禁用：" + problems, kKeepEndedTitle,
                       MB_ICONWARNING);
    }
    // Reading again makes the list show what the turn-off changed.
    ReadSources();
}

void KeepEndedDialog::StopSelected() {
    HWND list = ::GetDlgItem(Window(), IDC_GUARD_LIST);
    std::vector<std::wstring> paths;
    for (int row = -1; (row = ListView_GetNextItem(list, row, LVNI_SELECTED)) >= 0;) {
        if (static_cast<size_t>(row) < shownPaths_.size()) paths.push_back(shownPaths_[row]);
    }
    if (paths.empty()) return;
    // The label callback runs before the refill so the main window and the dialog agree.
    guard_.Stop(paths);
    if (changed_) changed_();
    ShowPrograms();
}

void KeepEndedDialog::OnCommand(int command) {
    switch (command) {
        case IDOK:
        case IDCANCEL:
            ::EndDialog(Window(), IDCANCEL);
            break;
        case IDC_GUARD_STOP:
            StopSelected();
            break;
        case IDC_GUARD_STOP_ALL:
            guard_.StopAll();
            if (changed_) changed_();
            ShowPrograms();
            break;
        case IDC_GUARD_DISABLE:
            // The command is acted on only while the button shows enabled, keeping it in step with
            // the read and turn-off state that greys it.
            if (::IsWindowEnabled(::GetDlgItem(Window(), IDC_GUARD_DISABLE))) {
                DisableCheckedSources();
            }
            break;
        default:
            break;
    }
}

bool KeepEndedDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            // The focus is set on the list already.
            return false;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam));
            return true;
        case kSourcesReadMessage:
            OnSourcesRead();
            return true;
        case kSourcesOffMessage:
            OnSourcesOff();
            return true;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            // Only the sources list's notifications are forwarded; the guard list's get default
            // handling.
            if (header->idFrom != IDC_GUARD_SOURCES) return false;
            const bool handled = ForwardListNotify(
                Window(), *header,
                [this](const NMHDR& h, LRESULT& result) { return sources_.OnNotify(h, result); });
            // Check-box changes toggle Disable, except while a read fills the list or a turn-off
            // runs, when it must stay greyed.
            if (header->code == LVN_ITEMCHANGED && !sources_.IsReading() && !turningOff_) {
                EnableDialogControl(Window(), ::GetDlgItem(Window(), IDC_GUARD_DISABLE),
                                    sources_.AnyChecked(),
                                    ::GetDlgItem(Window(), IDC_GUARD_SOURCES));
            }
            return handled;
        }
        case WM_TIMER:
            // Other timer ids are ignored, and an unchanged version costs no refill.
            if (wParam == kRefreshTimer && guard_.Version() != shownVersion_) ShowPrograms();
            return true;
        case WM_DESTROY:
            ::KillTimer(Window(), kRefreshTimer);
            // What is under way goes on; only its answer is no longer wanted.
            sources_.StopReading();
            turningOff_.reset();
            return false;
        default:
            return false;
    }
}

}  // namespace varnodel
