#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/startup_journal.h"
#include "platform/window_toolkit.h"
#include "ui/startup_work.h"

namespace varnodel {

inline constexpr const wchar_t* kRestoreSourcesTitle = L"恢复启动来源";

// One row of the dialog "恢复启动来源", in its columns' order.
struct RestoreSourceRow {
    std::wstring kind;
    std::wstring name;
    std::wstring location;
    std::wstring when;  // local date and time of the record
    std::wstring state;  // "完成", "可能未完成", why it can't be put back, or what became of it
};
// `elevated`: whether the program has the rights that machine-wide records need.
RestoreSourceRow RestoreSourceRowOf(const StartupRecordRow& row, bool elevated);

// The modal dialog "恢复启动来源": every record of a source turned off, all that can be put back
// checked, and "恢复", which puts the checked ones back and says what became of each.
class RestoreSourcesDialog : public DialogBase<RestoreSourcesDialog> {
  public:
    static constexpr UINT kRecordsReadMessage = WM_APP + 23;

    explicit RestoreSourcesDialog(StartupWork& startup) : startup_(startup) {}

    void Run(HWND owner);

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    // The records as read, and what became of those the last "恢复" tried.
    struct Records {
        std::vector<StartupRecordRow> rows;
        std::vector<StartupRestoreOutcome> outcomes;
    };

    void OnInitDialog();
    void OnCommand(int command);
    // Reads the records off the dialog's thread, as every read of the journal is; after `keys`
    // are put back when there are any.
    void ReadRecords(std::vector<StartupRecordKey> keys);
    void OnRecordsRead();
    void ShowRecords(Records records);
    void RestoreChecked();
    void UpdateRestoreButton();

    StartupWork& startup_;
    std::unique_ptr<StartupWork::Request<Records>> reading_;
    std::vector<StartupRecordRow> rows_;
    bool filling_ = false;
};

}  // namespace varnodel
