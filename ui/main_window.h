#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_path_cache.h"
#include "catalogue/process_table.h"
#include "catalogue/program_guard.h"
#include "platform/process_services.h"
#include "platform/unique_handle.h"
#include "platform/window_toolkit.h"
#include "ui/end_report.h"
#include "ui/ending_road.h"
#include "ui/hyperlink.h"
#include "ui/keep_ended.h"
#include "ui/label.h"
#include "ui/process_list_view.h"
#include "ui/startup_work.h"

namespace varnodel {

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The full size of the primary screen, taskbar included.
ScreenSize PrimaryScreenSize();

// Where a window of the main window's outer size stands centred on the screen; the division
// truncates toward zero, so a narrower screen gives a negative left edge.
POINT CenteredWindowOrigin(ScreenSize screen);

inline constexpr const wchar_t* kMainWindowCaption = L"Varnodel  BY\xFF1Amorvith2270";
inline constexpr const wchar_t* kUsageHelpTitle = L"使用方法";
extern const wchar_t* const kUsageHelpText;
// The keys of the list, shown after the usage help, set off by a blank line.
extern const wchar_t* const kKeysHelpText;

// `MainWindow`: the labels, the hyperlink and the process list, their keys, and the commands of
// its popup menu. What follows a request to end processes is the ending road's; keeping programs
// ended is the keeper's; start-up sources are read and changed by the one start-up work.
class MainWindow : public WindowBase<MainWindow>, private EndingRoadHost, private KeepEndedHost {
  public:
    static constexpr const wchar_t* kClassName = L"VarnodelMainWindow";
    static constexpr int kWidth = 710;
    static constexpr int kHeight = 477;
    static constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

    enum Command : UINT {
        kEndProcesses = 101,
        kRefreshList = 102,
        kShowHelp = 103,
        kClose = 104,
        kEndProcessTrees = 105,
        kSelectRowsAlike = 106,
        kCopyRows = 107,
        kShowFileInFolder = 108,
        kKeepSelectedEnded = 109,
        kStopKeepingEnded = 110,
        kRestoreStartupSources = 111,
    };

    // The program's start fills in the real services; tests put recorders where they need them.
    struct Options {
        ScreenSize screen = PrimaryScreenSize();
        // Ends the program; tests put a recorder here.
        std::function<void(int exitCode)> endProgram = [](int code) { varnodel::EndProgram(code); };
        // The main window's end is the program's end; a test's window is not.
        bool quitOnDestroy = true;
        // How often the guard that keeps programs ended looks; zero: it keeps its programs but
        // never looks (tests over a world not made to be read from another thread).
        std::chrono::milliseconds guardInterval = kGuardLookInterval;
        // Opens the file's folder with the file selected; false when it couldn't.
        std::function<bool(HWND owner, const std::wstring& path)> showFileInFolder = nullptr;
        // The places that start programs: listed in the report and the guard's dialog, turned
        // off and put back. None: no lists, and "恢复启动来源…" greyed.
        std::shared_ptr<StartupServices> startup = nullptr;
        // What follows a request to end processes: the watch, the report, the retry.
        EndingRoad::Options road;
    };

    // Posted when the watch for processes coming back is over; wParam names the watch.
    static constexpr UINT kWatchDoneMessage = WM_APP + 1;
    // Posted by the guard after a look that changed what the label shows.
    static constexpr UINT kGuardChangedMessage = WM_APP + 2;
    // Posted when start-up sources that the road asked for are turned off.
    static constexpr UINT kSourcesOffMessage = WM_APP + 3;

    explicit MainWindow(ProcessServices& services) : MainWindow(services, Options{}) {}
    MainWindow(ProcessServices& services, Options options);
    ~MainWindow();

    // Creates the window hidden with its controls and runs its created handler, which sets the
    // caption and fills the list. False when the window can't be created.
    bool Create();
    void Show();
    // Keys meant for the window as a whole (Esc asks to close, Tab stays on the list) and the
    // list's command keys.
    bool PreTranslateMessage(MSG& message);

    ProcessListView& List() { return list_; }
    HWND HelpLabel() const { return helpLabel_.Window(); }
    HWND TitleLabel() const { return titleLabel_.Window(); }
    HWND Link() const { return link_.Window(); }
    // The label that shows the guard that keeps programs ended; hidden while none runs.
    HWND KeepEndedLabel() const { return keepEndedLabel_.Window(); }
    const ProgramGuard& Guard() const { return keeper_.Guard(); }
    // The entries of the popup menu, as it shows them.
    HMENU ProcessMenuItems() const { return ::GetSubMenu(menu_.get(), 0); }

    // The commands, as the menu and the list's events run them.
    void RefreshProcessList();
    void EndSelectedProcesses();
    // "结束进程树": the selected processes and all their descendants, as one set.
    void EndSelectedProcessTrees();
    // "选择同路径进程": adds every row of the same program as a selected row to the selection.
    void SelectRowsAlike();
    // "复制" and Ctrl+C: the selected rows as text on the clipboard.
    void CopySelectedRows();
    // "打开文件位置": the focused row's file in its folder; nothing for a row without a path.
    void ShowFocusedFileInFolder();
    // "保持结束所选程序": ends the selected rows and keeps their programs ended from now on.
    void KeepSelectedProgramsEnded();
    // "停止保持结束": stops guarding every program.
    void StopKeepingEnded();
    // The dialog "保持结束", as a click on the label opens it.
    void ShowKeepEnded();
    // Ends the processes named by ID and creation time (the command line's --end) as the menu's
    // commands end rows, and reports what became of them.
    // With `sources`, those start-up sources, named by kind and address, are turned off first.
    void EndNamedProcesses(const std::vector<ProcessIdentity>& processes,
                           const std::vector<std::pair<StartupKind, std::wstring>>& sources = {});
    // "恢复启动来源…": the dialog of the records of sources turned off.
    void ShowRestoreStartupSources();
    void ShowUsageHelp();
    void SwitchSortOrder();
    void ShowProcessMenu();
    // Greys the entries that can't apply to the rows as they are selected now; done each time
    // before the menu pops up.
    void UpdateMenuEntries();
    // True while the road has work under way: a watch for ended processes coming back, or
    // start-up sources being turned off.
    bool IsWatching() const { return road_.IsWatching(); }
    // Stops the road's work, then the keeper's, then the start-up work, each thread joined:
    // the one way out of the window, however it goes.
    void Shutdown();

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    bool OnCreate();
    bool OnListKey(const MSG& message);
    // The menu asked for from the keyboard opens under the focused row, or at the list's corner.
    void ShowProcessMenuAtFocus();
    void OnCommand(UINT command);
    LRESULT OnNotify(const NMHDR& header);
    void OnGetMinMaxInfo(MINMAXINFO& info) const;
    bool CreateControls();
    bool OnSetCursor(HWND under, UINT hitTest);
    void ShowWatchCursor();

    // What the ending road asks of the window.
    HWND ReportOwner() override { return Window(); }
    void RepaintList() override;
    void RebuildList() override { RefreshProcessList(); }
    void WatchChanged() override { ShowWatchCursor(); }
    // Ends the program, its work shut down first.
    void EndProgram(int exitCode) override;
    // What keeping programs ended asks of the window.
    HWND KeepEndedOwner() override { return Window(); }
    void ShowKeepEndedLabel(const std::optional<std::wstring>& text) override;

    ProcessServices& services_;
    Options options_;
    ProcessTable table_;
    ProcessListView list_{table_};
    Label titleLabel_;
    Label keepEndedLabel_;
    Label helpLabel_;
    Hyperlink link_;
    UniqueGdiObject helpFont_;
    UniqueMenu menu_;
    ProcessPathCache paths_;
    // Every read and change of start-up sources, whichever window asks; none without sources.
    std::unique_ptr<StartupWork> startupWork_;
    KeepEnded keeper_;
    EndingRoad road_;
};

}  // namespace varnodel
