#pragma once

#include <windows.h>

#include <functional>

#include "ui/end_report.h"

namespace varnodel::testing {

// Runs `run`, which shows a modal dialog titled `title` in this thread, and, once the dialog
// shows, `act` on it from within the dialog's own message loop.
void ActOnDialog(const wchar_t* title, std::function<void(HWND dialog)> act,
                 const std::function<void()>& run);

// Runs the report dialog in this thread and, once it shows, `act` on it from within its own
// message loop; gives what the user chose.
EndReportAnswer RunReport(const EndReport& report, std::function<void(HWND dialog)> act);

// A report with a process that could not be opened and, when asked, one that came back.
EndReport SampleReport(bool withComeback);

}  // namespace varnodel::testing
