#include <windows.h>
#include <commctrl.h>

#include "platform/process_services.h"
#include "platform/system_function.h"
#include "platform/window_toolkit.h"
#include "ui/main_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Load DLLs from the system folder only, never from the current or the program's folder.
    // Looked up at run time: Windows 7 without its loader update lacks the function.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    if (const auto restrictDllSearch = varnodel::SystemFunction<SetDefaultDllDirectoriesFn>(
            L"kernel32.dll", "SetDefaultDllDirectories")) {
        restrictDllSearch(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);

    varnodel::SystemProcessServices services;
    varnodel::MainWindow window(services);
    if (!window.Create()) varnodel::FatalError(L"无法创建主窗口。");
    window.Show();
    return varnodel::RunMessageLoop(
        [&](MSG& message) { return window.PreTranslateMessage(message); });
}
