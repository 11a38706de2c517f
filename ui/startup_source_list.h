#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/startup_finding.h"
#include "ui/list_rows.h"
#include "ui/startup_work.h"

namespace varnodel {

// Whether a list's LVN_ITEMCHANGING would check a row that `refused` says can't be checked: the
// dialog answers true to keep it unchecked. While `filling`, the program sets the marks itself.
bool ChecksRefusedRow(const NMLISTVIEW& change, bool filling,
                      const std::function<bool(size_t row)>& refused);

// The list "启动来源" in a dialog: a row per source with a check box. Sources that may be turned
// off are checked at first; those that are never changed show unchecked and greyed, with the
// reason in the state column, and can't be checked.
class StartupSourceList {
  public:
    void Attach(HWND list);
    // Reads the sources of the query's programs through `work`, the list saying so meanwhile;
    // `message` reaches `dialog` once they are read.
    void Read(StartupWork& work, StartupQuery query, HWND dialog, UINT message);
    // The dialog goes: the sources being read are no longer wanted.
    void StopReading() { reading_.reset(); }
    // The dialog's `message`: shows the rows read; false while they aren't there yet.
    // `elevated`: whether the program has the rights machine-wide sources need.
    bool OnRead(bool elevated);
    bool IsReading() const { return reading_ != nullptr; }
    std::vector<StartupSourceRow> Checked() const;
    bool AnyChecked() const { return !Checked().empty(); }
    const std::vector<StartupSourceRow>& Rows() const { return rows_; }
    // The list's notifications: keeps refused rows unchecked and draws them grey. True when
    // handled, with the dialog's answer in `result`.
    bool OnNotify(const NMHDR& header, LRESULT& result);

  private:
    // A row that says something of the list, in the name column.
    void ShowNote(const wchar_t* text);

    void Show(std::vector<StartupSourceRow> rows, bool elevated);

    HWND list_ = nullptr;
    std::vector<StartupSourceRow> rows_;
    std::unique_ptr<StartupWork::Request<std::vector<StartupSourceRow>>> reading_;
    bool filling_ = false;
};

}  // namespace varnodel
