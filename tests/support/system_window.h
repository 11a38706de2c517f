#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/process_services.h"
#include "platform/system_process_services.h"
#include "ui/main_window.h"

namespace varnodel::testing {

// The main window over the real system in the test's own process; the program's end and the
// reports "结束结果" are recorded instead of done and shown. It watches for ended processes
// coming back only when asked to.
struct SystemWindow {
    explicit SystemWindow(std::chrono::milliseconds respawnWatch = std::chrono::milliseconds(0));

    // The row of the process in the list as it now is; -1 when it isn't listed.
    int RowOf(uint32_t processId);
    // Selects the rows of the processes as a user would; false when one isn't listed.
    bool Select(const std::vector<uint32_t>& processIds);
    int SelectedCount();
    // The commands as the menu and the list's column click send them.
    void EndSelected();
    void EndSelectedTrees();
    void Refresh();
    void ClickColumn(int column);

    SystemProcessServices services;
    std::vector<int> endCodes;
    std::function<void()> onEnd;
    std::vector<EndReport> reports;
    // The user's answer to a report; none: "关闭".
    std::function<EndReportChoice(const EndReport&)> onReport;
    MainWindow window;
    bool created = false;
};

}  // namespace varnodel::testing
