/*
 * Runs a modal dialog in the calling thread and acts on it from inside the dialog's own message
 * loop. ActOnDialog stores the awaited title and the action in file-level variables and starts a
 * thread timer; the timer's callback, dispatched by that loop, finds the visible dialog and runs
 * the action once. The variables hold one wait, so calls must not nest.
 */
#include "tests/support/report_dialog_driver.h"

#include <utility>
#include <vector>

namespace varnodel::testing {

namespace {

// The dialog that ActOnDialog waits for, and what it is to do then.
const wchar_t* awaitedTitle = nullptr;
// Points at ActOnDialog's own `act` parameter, so it is valid only while that call runs.
std::function<void(HWND)>* pendingAction = nullptr;

void CALLBACK ActOnAwaitedDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = ::FindWindowW(L"#32770", awaitedTitle);
    // The dialog shows itself once its loop first runs idle.
    if (!dialog || !::IsWindowVisible(dialog) || !pendingAction) return;
    ::KillTimer(nullptr, timer);
    (*std::exchange(pendingAction, nullptr))(dialog);
}

}  // namespace

void ActOnDialog(const wchar_t* title, std::function<void(HWND dialog)> act,
                 const std::function<void()>& run) {
    awaitedTitle = title;
    pendingAction = &act;
    // A windowless 20 ms timer; any loop in this thread dispatches its WM_TIMER, the modal
    // dialog's included. If the dialog never shows, the action never runs.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &ActOnAwaitedDialog);
    run();
    ::KillTimer(nullptr, timer);
    pendingAction = nullptr;
}

EndReportAnswer RunReport(const EndReport& report, std::function<void(HWND dialog)> act) {
    EndReportAnswer choice;
    ActOnDialog(kEndReportTitle, std::move(act),
                [&] { choice = EndReportDialog(report).Run(nullptr); });
    return choice;
}

EndReport SampleReport(bool withComeback) {
    std::vector<Comeback> found(withComeback ? 1 : 0);
    if (withComeback) {
        found[0].process.identity = ProcessIdentity{21, 1, L"a.exe", L"C:\\apps\\a.exe"};
        found[0].launcher = DescribedProcess{
            ProcessIdentity{5, 1, L"guardian.exe", L"C:\\tools\\guardian.exe"}, {}};
    }
    const ProcessEnding denied{ProcessIdentity{12, 1, L"denied.exe", L"C:\\p\\denied.exe"},
                               EndResult::AccessDenied};
    return BuildEndReport({denied}, found);
}

}  // namespace varnodel::testing
