#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/startup_sources.h"

namespace varnodel {

// The list "启动来源" in a dialog: a row per source with a check box. Sources that may be turned
// off are checked at first; those that are never changed show unchecked and greyed, with the
// reason in the state column, and can't be checked.
class StartupSourceList {
  public:
    void Attach(HWND list);
    // One row saying the sources are being read.
    void ShowReading();
    void Show(std::vector<StartupSourceRow> rows);
    std::vector<StartupSourceRow> Checked() const;
    bool AnyChecked() const { return !Checked().empty(); }
    const std::vector<StartupSourceRow>& Rows() const { return rows_; }
    // The list's notifications: keeps refused rows unchecked and draws them grey. True when
    // handled, with the dialog's answer in `result`.
    bool OnNotify(const NMHDR& header, LRESULT& result);

  private:
    HWND list_ = nullptr;
    std::vector<StartupSourceRow> rows_;
    bool filling_ = false;
};

// The columns of a list of sources, and filling one: `cells` gives the texts of a row.
void AddListColumns(HWND list, const std::vector<std::pair<const wchar_t*, int>>& columns);
int AppendListRow(HWND list, const std::vector<std::wstring>& cells);

// Reads the start-up sources on a thread of its own, so that the dialog that shows them stays
// usable, and posts `message` to `window` when they are read. The thread keeps what it uses
// alive, so that a dialog closed meanwhile waits for nothing.
class StartupSourceReading {
  public:
    static std::shared_ptr<StartupSourceReading> Start(std::shared_ptr<StartupServices> services,
                                                       StartupQuery query, HWND window,
                                                       UINT message);
    // The rows once read; taken once.
    std::optional<std::vector<StartupSourceRow>> Take();

  private:
    std::mutex mutex_;
    std::optional<std::vector<StartupSourceRow>> rows_;
};

}  // namespace varnodel
