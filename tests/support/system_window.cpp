/*
 * Drives a MainWindow over SystemProcessServices from a test. The constructor points the window's
 * end-program and end-report hooks at endCodes and reports, creates the window and stores whether
 * that worked in created. Row lookups read the list's table, and selections go straight to the
 * list-view control. Commands and column clicks are sent synchronously as WM_COMMAND and WM_NOTIFY
 * to the main window, so each call returns only after the window has handled it.
 */
#include "tests/support/system_window.h"

#include <commctrl.h>

#include "catalogue/process_catalogue.h"

namespace varnodel::testing {

// Both hooks capture this, so the object must not be copied or moved while the window lives;
// reports get EndReportChoice::Close unless onReport is set.
SystemWindow::SystemWindow(std::chrono::milliseconds respawnWatch)
    : window(services, MainWindow::Options{
                           .endProgram =
                               [this](int code) {
                                   endCodes.push_back(code);
                                   if (onEnd) onEnd();
                               },
                           .quitOnDestroy = false,
                           .road = {.respawnWatch = respawnWatch,
                                    .showReport = [this](HWND, const EndReport& report) {
                                        reports.push_back(report);
                                        return onReport ? onReport(report) : EndReportChoice::Close;
                                    }}}) {
    created = window.Create();
}

namespace {

// Sent as both the sender id in the notification header and the WM_NOTIFY wParam.
constexpr UINT kListControlId = 1000;

}  // namespace

// Linear search that compares each row's CellText with the process id formatted by ProcessIdText,
// so it sees the list only as of its last refresh.
int SystemWindow::RowOf(uint32_t processId) {
    const ProcessTable& table = window.List().Table();
    const std::wstring idText = ProcessIdText(processId);
    for (int row = 0; row < table.RowCount(); ++row) {
        if (table.CellText(row) == idText) return row;
    }
    return -1;
}

// Adds to whatever is already selected and stops at the first id that isn't listed, leaving the
// earlier rows selected.
bool SystemWindow::Select(const std::vector<uint32_t>& processIds) {
    for (uint32_t id : processIds) {
        const int row = RowOf(id);
        if (row < 0) return false;
        ListView_SetItemState(window.List().Window(), row, LVIS_SELECTED, LVIS_SELECTED);
    }
    return true;
}

int SystemWindow::SelectedCount() {
    return static_cast<int>(ListView_GetSelectedCount(window.List().Window()));
}

void SystemWindow::EndSelected() {
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(MainWindow::kEndProcesses, 0), 0);
}

void SystemWindow::EndSelectedTrees() {
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(MainWindow::kEndProcessTrees, 0), 0);
}

void SystemWindow::Refresh() {
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(MainWindow::kRefreshList, 0), 0);
}

// iItem -1 marks a header click rather than a row.
void SystemWindow::ClickColumn(int column) {
    NMLISTVIEW click{};
    click.hdr = {window.List().Window(), kListControlId, static_cast<UINT>(LVN_COLUMNCLICK)};
    click.iItem = -1;
    click.iSubItem = column;
    ::SendMessageW(window.Window(), WM_NOTIFY, kListControlId, reinterpret_cast<LPARAM>(&click));
}

}  // namespace varnodel::testing
