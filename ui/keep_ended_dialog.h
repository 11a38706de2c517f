#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/program_guard.h"
#include "catalogue/startup_journal.h"
#include "platform/window_toolkit.h"
#include "ui/startup_source_list.h"
#include "ui/startup_work.h"

namespace varnodel {

inline constexpr const wchar_t* kKeepEndedTitle = L"保持结束";

// The label's text while a guard runs: "保持结束：2 个程序，已再次结束 37 次".
std::wstring KeepEndedLabelText(size_t programs, size_t endedAgain);

// What the user is told of the processes whose program is not kept ended, and why.
std::wstring LeftOutText(const std::vector<ProgramGuard::LeftOut>& leftOut);

// One row of the dialog "保持结束", in its columns' order.
struct KeepEndedRow {
    std::wstring path;
    std::wstring endedAgain;
    std::wstring lastEnded;  // local time of day, empty before the first
    std::wstring launcher;
    std::wstring remark;  // what the system would not let go, once
};
std::vector<KeepEndedRow> KeepEndedRows(const std::vector<GuardedProgram>& programs);

// The modal dialog "保持结束": the guarded programs, kept up to date while it shows, with "停止"
// for the selected ones and "全部停止". `changed` runs after each stop, for the window's label.
class KeepEndedDialog : public DialogBase<KeepEndedDialog> {
  public:
    static constexpr UINT kSourcesReadMessage = WM_APP + 21;
    static constexpr UINT kSourcesOffMessage = WM_APP + 22;

    // With `startup`, it also lists the start-up sources of the guarded programs, with "禁用".
    KeepEndedDialog(ProgramGuard& guard, std::function<void()> changed,
                    StartupWork* startup = nullptr)
        : guard_(guard), changed_(std::move(changed)), startup_(startup) {}

    void Run(HWND owner);

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    static constexpr UINT_PTR kRefreshTimer = 1;

    void OnInitDialog();
    void OnCommand(int command);
    // Shows the guard as it is now, keeping the selection by path.
    void ShowPrograms();
    void StopSelected();
    // Reads the sources of the guarded programs again, off the dialog's thread.
    void ReadSources();
    void OnSourcesRead();
    // Turns the checked sources off, off the dialog's thread: a service may take seconds to stop.
    void DisableCheckedSources();
    void OnSourcesOff();

    ProgramGuard& guard_;
    std::function<void()> changed_;
    std::vector<std::wstring> shownPaths_;
    uint64_t shownVersion_ = 0;
    StartupWork* startup_;
    StartupSourceList sources_;
    std::unique_ptr<StartupWork::Request<std::vector<StartupChange>>> turningOff_;
};

}  // namespace varnodel
