#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/process_services.h"
#include "ui/main_window.h"

namespace varnodel::testing {

// The main window over the real system in the test's own process; the program's end is
// recorded instead of done.
struct SystemWindow {
    SystemWindow() { created = window.Create(); }

    // The row of the process in the list as it now is; -1 when it isn't listed.
    int RowOf(uint32_t processId);
    // Selects the rows of the processes as a user would; false when one isn't listed.
    bool Select(const std::vector<uint32_t>& processIds);
    int SelectedCount();
    // The commands as the menu and the list's column click send them.
    void EndSelected();
    void Refresh();
    void ClickColumn(int column);

    SystemProcessServices services;
    std::vector<int> endCodes;
    std::function<void()> onEnd;
    MainWindow window{services, MainWindow::Options{.endProgram =
                                                        [this](int code) {
                                                            endCodes.push_back(code);
                                                            if (onEnd) onEnd();
                                                        },
                                                    .quitOnDestroy = false}};
    bool created = false;
};

}  // namespace varnodel::testing
