/*
 * The program's fixed-size, centred main window: a title, a help label, a link, the guard's label
 * and the process list, plus a popup menu for the list's commands. Menu entries, keys and label
 * clicks go through OnCommand to methods that read the selected rows of table_. Those processes go
 * to road_ for ending, or to keeper_ for keeping ended. road_ and keeper_ post private messages
 * back, which HandleMessage routes to them. Shutdown stops road_, then keeper_, then the start-up
 * work; it runs on WM_DESTROY, in EndProgram and in the destructor.
 */
#include "ui/main_window.h"

#include <algorithm>
#include <utility>

#include "catalogue/process_catalogue.h"
#include "catalogue/row_selection.h"
#include "ui/keep_ended_dialog.h"
#include "ui/restore_sources_dialog.h"

namespace varnodel {

const wchar_t* const kUsageHelpText =
    L"        使用说明：用于结束了这个运行了那个，多个互相监控的进程。 当然，实际上并不会同时结束。"
    L"系统主要进程不可结束。\r\n"
    L"        操作方法：按CTRL或SHIFT可多选，选择好后右键菜单结束程序运行。";

const wchar_t* const kKeysHelpText =
    L"        快捷键：Delete 结束进程，Shift+Delete 结束进程树，F5 刷新列表，"
    L"Ctrl+A 全选，Ctrl+C 复制。";

namespace {

// Child id of the process list; OnNotify hands every WM_NOTIFY to list_ regardless of it.
constexpr int kListControlId = 1000;

// Place and size of each control in the client area, listed top of the stacking order first.
struct ControlPlace {
    int left, top, width, height;
};
// Client-area pixels on the fixed-size window; all four places share top 8 and height 24, forming
// one row.
constexpr ControlPlace kHelpLabelPlace{544, 8, 48, 24};
constexpr ControlPlace kLinkPlace{608, 8, 80, 24};
constexpr ControlPlace kTitleLabelPlace{16, 8, 96, 24};
// In the free middle of the top row, between the title and the help label.
constexpr ControlPlace kKeepEndedLabelPlace{128, 8, 400, 24};

struct MenuEntry {
    const wchar_t* text;  // "-" is a separator
    UINT command;
};
// Order here is order in the popup; commands are the constants OnCommand switches on, and
// separators carry 0.
constexpr MenuEntry kProcessMenuEntries[] = {
    {L"结束进程", MainWindow::kEndProcesses},
    {L"-", 0},
    {L"刷新列表", MainWindow::kRefreshList},
    {L"-", 0},
    {L"结束进程树", MainWindow::kEndProcessTrees},
    {L"选择同路径进程", MainWindow::kSelectRowsAlike},
    {L"复制", MainWindow::kCopyRows},
    {L"打开文件位置", MainWindow::kShowFileInFolder},
    {L"保持结束所选程序", MainWindow::kKeepSelectedEnded},
    {L"停止保持结束", MainWindow::kStopKeepingEnded},
    {L"恢复启动来源…", MainWindow::kRestoreStartupSources},
    {L"-", 0},
    {L"帮助", MainWindow::kShowHelp},
    {L"关闭", MainWindow::kClose},
};

// The window's one menu: a top entry "菜单" that is never shown as a menu bar and holds the
// entries that pop up.
UniqueMenu BuildMenu() {
    UniqueMenu bar(::CreateMenu());
    UniqueMenu items(::CreatePopupMenu());
    // Either allocation failing yields an empty menu, which makes CreateControls fail; the
    // wrappers destroy whichever part was made.
    if (!bar || !items) return UniqueMenu();
    for (const MenuEntry& entry : kProcessMenuEntries) {
        if (std::wstring_view(entry.text) == L"-") {
            ::AppendMenuW(items.get(), MF_SEPARATOR, 0, nullptr);
        } else {
            ::AppendMenuW(items.get(), MF_STRING, entry.command, entry.text);
        }
    }
    // Once in the bar, the entries are the bar's: destroyed with it.
    if (::AppendMenuW(bar.get(), MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(items.get()),
                      L"菜单")) {
        // Ownership passes only when AppendMenuW succeeded; otherwise items is destroyed on return
        // and the bar comes back without its popup.
        items.release();
    }
    return bar;
}

HICON LoadProgramIcon(int sizeMetricX, int sizeMetricY) {
    // LR_SHARED leaves the icon owned by the system, so these handles are never destroyed here;
    // the size comes from the two metrics passed.
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), L"DEFAULT_ICON", IMAGE_ICON,
                                           ::GetSystemMetrics(sizeMetricX),
                                           ::GetSystemMetrics(sizeMetricY), LR_SHARED));
}

enum Modifiers : unsigned { kNoModifier = 0, kCtrl = 1, kShift = 2, kAlt = 4 };

// The modifier keys held with the key whose message is being handled.
unsigned ModifiersHeld() {
    // A negative GetKeyState means the key was down when the current message was posted, not at
    // this instant.
    return (::GetKeyState(VK_CONTROL) < 0 ? kCtrl : 0u) |
           (::GetKeyState(VK_SHIFT) < 0 ? kShift : 0u) | (::GetKeyState(VK_MENU) < 0 ? kAlt : 0u);
}

bool ModifierHeld() {
    return ModifiersHeld() != kNoModifier;
}

// A key held down repeats; an ending command runs once per press.
bool IsRepeat(const MSG& message) {
    // Bit 30 of a WM_KEYDOWN lParam is set when the key was already down, as in auto-repeat
    // messages.
    return (message.lParam & (1 << 30)) != 0;
}

}  // namespace

ScreenSize PrimaryScreenSize() {
    return ScreenSize{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

POINT CenteredWindowOrigin(ScreenSize screen) {
    // C++ division truncates toward zero: a 639-pixel screen gives -35, not -36.
    return POINT{(screen.width - MainWindow::kWidth) / 2,
                 (screen.height - MainWindow::kHeight) / 2};
}

// keeper_ and road_ get the start-up work's pointer, null when options carry no startup, and road_
// gets keeper_ so that an ending can hand programs on to be kept ended.
MainWindow::MainWindow(ProcessServices& services, Options options)
    : services_(services),
      options_(std::move(options)),
      startupWork_(options_.startup
                       ? std::make_unique<StartupWork>(options_.startup, options_.road.isElevated)
                       : nullptr),
      keeper_(services_, paths_, *this, kGuardChangedMessage, options_.guardInterval,
              startupWork_.get()),
      road_(services_, paths_, *this, keeper_, startupWork_.get(), kWatchDoneMessage,
            kSourcesOffMessage, options_.road) {
    list_.onColumnClick = [this](int) { SwitchSortOrder(); };
    list_.onRightClick = [this] { ShowProcessMenu(); };
    helpLabel_.onLeftButtonUp = [this] { ShowUsageHelp(); };
    keepEndedLabel_.onLeftButtonUp = [this] { ShowKeepEnded(); };
}

MainWindow::~MainWindow() {
    Shutdown();
    // Shutdown runs before DestroyWindow, and WM_DESTROY calls it again, so on this path it runs
    // twice.
    if (Window()) ::DestroyWindow(Window());
}

void MainWindow::Shutdown() {
    // The road first: what it finishes may hand programs to the keeper or sources to the work.
    road_.Shutdown();
    keeper_.Shutdown();
    if (startupWork_) startupWork_->Stop();
}

void MainWindow::EndProgram(int exitCode) {
    Shutdown();
    // Threads are stopped before the exit code is handed to endProgram, whatever that callback
    // does.
    options_.endProgram(exitCode);
}

bool MainWindow::Create() {
    if (!RegisterClassOnce(::LoadCursorW(nullptr, IDC_ARROW), LoadProgramIcon(SM_CXICON, SM_CYICON),
                           LoadProgramIcon(SM_CXSMICON, SM_CYSMICON))) {
        return false;
    }
    const POINT origin = CenteredWindowOrigin(options_.screen);
    // The window is created with an empty caption; OnCreate sets the caption once the controls
    // exist.
    if (!CreateAs(0, L"", kStyle, origin.x, origin.y, kWidth, kHeight, nullptr, nullptr)) {
        return false;
    }
    RECT frame{};
    ::GetWindowRect(Window(), &frame);
    // If the created frame differs from kWidth by kHeight, it is set again; OnGetMinMaxInfo lets
    // that size exceed the screen.
    if (frame.right - frame.left != kWidth || frame.bottom - frame.top != kHeight) {
        ::SetWindowPos(Window(), nullptr, origin.x, origin.y, kWidth, kHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return true;
}

void MainWindow::Show() {
    ::ShowWindow(Window(), SW_SHOWNORMAL);
    ::UpdateWindow(Window());
}

bool MainWindow::CreateControls() {
    LOGFONTW helpFont{};
    helpFont.lfHeight = -12;  // character height, not cell height
    helpFont.lfWeight = FW_NORMAL;
    helpFont.lfCharSet = DEFAULT_CHARSET;
    helpFont.lfQuality = PROOF_QUALITY;
    helpFont_.reset(::CreateFontIndirectW(&helpFont));
    menu_ = BuildMenu();
    // The stock font is not freed, unlike helpFont_, which is owned.
    auto* guiFont = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));

    // Created in stacking order, top first.
    const bool created =
        helpFont_ && menu_ &&
        helpLabel_.Create(Window(), L"使用帮助", static_cast<HFONT>(helpFont_.get()),
                          kHelpLabelPlace.left, kHelpLabelPlace.top, kHelpLabelPlace.width,
                          kHelpLabelPlace.height) &&
        link_.Create(Window(), L"Fennowick", kLinkPlace.left, kLinkPlace.top, kLinkPlace.width,
                     kLinkPlace.height) &&
        titleLabel_.Create(Window(), L"进程信息列表：", guiFont, kTitleLabelPlace.left,
                           kTitleLabelPlace.top, kTitleLabelPlace.width, kTitleLabelPlace.height) &&
        keepEndedLabel_.Create(Window(), L"", guiFont, kKeepEndedLabelPlace.left,
                               kKeepEndedLabelPlace.top, kKeepEndedLabelPlace.width,
                               kKeepEndedLabelPlace.height) &&
        list_.Create(Window(), kListControlId);
    // Shown only while a guard runs.
    if (created) ::ShowWindow(keepEndedLabel_.Window(), SW_HIDE);
    // Controls made before a failure are children of the window, so when WM_CREATE fails they are
    // destroyed with it.
    return created;
}

bool MainWindow::OnCreate() {
    if (!CreateControls()) return false;
    // The created handler: caption first, then the list, all before the window is first shown.
    ::SetWindowTextW(Window(), kMainWindowCaption);
    RefreshProcessList();
    return true;
}

void MainWindow::RefreshProcessList() {
    // The namespace-level function fills table_ from the services, with paths_ for paths; list_
    // then redraws from table_.
    varnodel::RefreshProcessList(table_, services_, &paths_);
    list_.ShowTable();
}

void MainWindow::EndSelectedProcesses() {
    // Rows map to identities through table_, so list and table must come from the same refresh.
    const std::vector<ProcessIdentity> selected = ProcessesOfRows(table_, list_.SelectedRows());
    // With nothing to end, the command still reads the list anew.
    if (selected.empty()) {
        RefreshProcessList();
        return;
    }
    road_.EndProcesses(selected);
}

void MainWindow::EndSelectedProcessTrees() {
    const std::vector<ProcessIdentity> selected = ProcessesOfRows(table_, list_.SelectedRows());
    if (selected.empty()) {
        RefreshProcessList();
        return;
    }
    road_.EndProcessTrees(selected);
}

void MainWindow::EndNamedProcesses(
    const std::vector<ProcessIdentity>& processes,
    const std::vector<std::pair<StartupKind, std::wstring>>& sources) {
    if (sources.empty()) {
        // Without sources the processes are only ended; with them, road_ also turns the sources
        // off.
        road_.EndNamedProcesses(processes);
    } else {
        road_.DisableAndEndNamed(sources, processes);
    }
}

void MainWindow::ShowRestoreStartupSources() {
    // Without start-up work there is nothing to restore, and UpdateMenuEntries greys the entry for
    // the same reason.
    if (!startupWork_) return;
    RestoreSourcesDialog(*startupWork_).Run(Window());
}

void MainWindow::KeepSelectedProgramsEnded() {
    // Unlike the ending commands, an empty selection is passed on here rather than turned into a
    // refresh.
    road_.EndAndKeepEnded(ProcessesOfRows(table_, list_.SelectedRows()));
}

void MainWindow::StopKeepingEnded() {
    keeper_.StopAll();
}

void MainWindow::ShowKeepEnded() {
    keeper_.ShowDialog();
}

void MainWindow::ShowKeepEndedLabel(const std::optional<std::wstring>& text) {
    // A hidden label keeps its old text until a new one comes; SW_SHOWNA shows it without
    // activating the window, so focus stays put.
    HWND label = keepEndedLabel_.Window();
    if (!text) {
        ::ShowWindow(label, SW_HIDE);
        return;
    }
    ::SetWindowTextW(label, text->c_str());
    ::InvalidateRect(label, nullptr, TRUE);
    ::ShowWindow(label, SW_SHOWNA);
}

void MainWindow::RepaintList() {
    RefreshDisplay(list_.Window());
}

void MainWindow::SelectRowsAlike() {
    list_.SelectRows(RowsAlike(table_, list_.SelectedRows()));
}

void MainWindow::CopySelectedRows() {
    const std::vector<int> selected = list_.SelectedRows();
    if (selected.empty()) return;
    // A failed clipboard write only beeps; an empty selection does nothing.
    if (!PutTextOnClipboard(Window(), RowsAsText(table_, selected))) ::MessageBeep(MB_ICONWARNING);
}

void MainWindow::ShowFocusedFileInFolder() {
    const int row = list_.FocusedRow();
    if (row < 0) return;
    // The path comes from the focused row, not the selection; a row without a path does nothing.
    const std::wstring& path = table_.CellText(row, ProcessTable::kPathColumn);
    if (path.empty()) return;
    if (!options_.showFileInFolder || !options_.showFileInFolder(Window(), path)) {
        ::MessageBeep(MB_ICONWARNING);
    }
}

void MainWindow::ShowWatchCursor() {
    // The pointer shows the new state at once, not at its next move.
    POINT pointer{};
    if (!::GetCursorPos(&pointer)) return;
    HWND under = ::WindowFromPoint(pointer);
    // Only this window and its children get the synthetic WM_SETCURSOR, so the pointer over
    // another program is left alone.
    if (under && (under == Window() || ::IsChild(Window(), under))) {
        ::SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    }
}

// The link keeps its own cursor, and non-client areas keep the system's cursors.
bool MainWindow::OnSetCursor(HWND under, UINT hitTest) {
    // While the watch runs, the pointer says that work goes on in the background.
    if (!road_.IsWatching() || hitTest != HTCLIENT || under == link_.Window()) return false;
    ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
    return true;
}

void MainWindow::ShowUsageHelp() {
    ShowMessageBox(Window(), std::wstring(kUsageHelpText) + L"\r\n\r\n" + kKeysHelpText,
                   kUsageHelpTitle, 0);
}

void MainWindow::SwitchSortOrder() {
    // The current order is read back from the list and the other one set, then the list is rebuilt
    // so the rows follow it.
    list_.SetSortOrder(list_.GetSortOrder() == SortOrder::Ascending ? 0 : 1);
    RefreshProcessList();
}

void MainWindow::UpdateMenuEntries() {
    const bool anySelected = ListView_GetSelectedCount(list_.Window()) > 0;
    const int focused = list_.FocusedRow();
    // Show-in-folder depends on the focused row, as ShowFocusedFileInFolder does; ending processes
    // and refreshing are never greyed.
    const bool focusedHasPath =
        focused >= 0 && !table_.CellText(focused, ProcessTable::kPathColumn).empty();
    const std::pair<UINT, bool> entries[] = {
        {kEndProcessTrees, anySelected},
        {kSelectRowsAlike, anySelected},
        {kCopyRows, anySelected},
        {kShowFileInFolder, focusedHasPath},
        {kKeepSelectedEnded, anySelected},
        {kStopKeepingEnded, !keeper_.Guard().Empty()},
        {kRestoreStartupSources, startupWork_ != nullptr},
    };
    for (const auto& [command, applies] : entries) {
        ::EnableMenuItem(ProcessMenuItems(), command,
                         MF_BYCOMMAND | (applies ? MF_ENABLED : MF_GRAYED));
    }
}

void MainWindow::ShowProcessMenu() {
    UpdateMenuEntries();
    PopupMenu(Window(), ProcessMenuItems());
}

void MainWindow::ShowProcessMenuAtFocus() {
    RECT list{};
    ::GetClientRect(list_.Window(), &list);
    // Default spot near the list's top-left, for when no row is focused or the focused row is out
    // of view.
    POINT at{list.left + 8, list.top + 8};
    RECT row{};
    const int focused = list_.FocusedRow();
    if (focused >= 0 && ListView_GetItemRect(list_.Window(), focused, &row, LVIR_LABEL) &&
        row.bottom > list.top && row.top < list.bottom) {
        // The row counts as visible when it overlaps the client area vertically; the menu then
        // opens just below its label.
        at = POINT{row.left + 8, row.bottom};
    }
    ::ClientToScreen(list_.Window(), &at);
    UpdateMenuEntries();
    PopupMenu(Window(), ProcessMenuItems(), at);
}

void MainWindow::OnCommand(UINT command) {
    switch (command) {
        case kEndProcesses:
            EndSelectedProcesses();
            break;
        case kRefreshList:
            RefreshProcessList();
            break;
        case kShowHelp:
            ShowUsageHelp();
            break;
        case kClose:
            EndProgram(0);
            break;
        case kEndProcessTrees:
            EndSelectedProcessTrees();
            break;
        case kSelectRowsAlike:
            SelectRowsAlike();
            break;
        case kCopyRows:
            CopySelectedRows();
            break;
        case kShowFileInFolder:
            ShowFocusedFileInFolder();
            break;
        case kKeepSelectedEnded:
            KeepSelectedProgramsEnded();
            break;
        case kStopKeepingEnded:
            StopKeepingEnded();
            break;
        case kRestoreStartupSources:
            ShowRestoreStartupSources();
            break;
        default:
            break;
    }
}

LRESULT MainWindow::OnNotify(const NMHDR& header) {
    LRESULT result = 0;
    // Notifications the list doesn't handle answer 0.
    if (list_.HandleNotify(header, result)) return result;
    return 0;
}

void MainWindow::OnGetMinMaxInfo(MINMAXINFO& info) const {
    // The system caps a window at about the screen's size; this one keeps its fixed size on any
    // screen.
    info.ptMaxTrackSize.x = std::max<LONG>(info.ptMaxTrackSize.x, kWidth);
    info.ptMaxTrackSize.y = std::max<LONG>(info.ptMaxTrackSize.y, kHeight);
}

bool MainWindow::PreTranslateMessage(MSG& message) {
    if (message.message != WM_KEYDOWN || !Window()) return false;
    if (message.hwnd != Window() && !::IsChild(Window(), message.hwnd)) return false;
    // Escape alone closes through WM_CLOSE, the same path as the caption's close button.
    if (message.wParam == VK_ESCAPE && !ModifierHeld()) {
        ::SendMessageW(Window(), WM_CLOSE, 0, 0);
        return true;
    }
    if (message.wParam == VK_TAB) {
        // The list is the only tab stop, so Tab and Shift+Tab both land there.
        ::SetFocus(list_.Window());
        return true;
    }
    // Keys for other children go on to normal translation.
    if (message.hwnd == list_.Window()) return OnListKey(message);
    return false;
}

bool MainWindow::OnListKey(const MSG& message) {
    // Taken before the list sees them, so that Ctrl+A and Ctrl+C don't reach its type-ahead
    // search as characters.
    const unsigned modifiers = ModifiersHeld();
    switch (message.wParam) {
        case VK_DELETE:
            // Delete alone ends processes and Shift+Delete ends trees; Ctrl or Alt combinations go
            // on to the list.
            if (modifiers != kNoModifier && modifiers != kShift) return false;
            if (!IsRepeat(message)) {
                OnCommand(modifiers == kShift ? kEndProcessTrees : kEndProcesses);
            }
            // Repeats are still swallowed, so the list doesn't act on them either.
            return true;
        case VK_F5:
            if (modifiers != kNoModifier) return false;
            OnCommand(kRefreshList);
            return true;
        case 'A':
            if (modifiers != kCtrl) return false;
            list_.SelectAll();
            return true;
        case 'C':
            if (modifiers != kCtrl) return false;
            OnCommand(kCopyRows);
            return true;
        default:
            return false;
    }
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // -1 makes window creation fail, which destroys the window and its children.
            return OnCreate() ? 0 : -1;
        case WM_GETMINMAXINFO:
            OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_SETFOCUS:
            // The frame passes focus on to the list whenever it receives it.
            if (list_.Window()) ::SetFocus(list_.Window());
            return 0;
        case WM_COMMAND:
            // Only menu commands, with notification code 0 and no control handle, are acted on.
            if (HIWORD(wParam) == 0 && lParam == 0) OnCommand(LOWORD(wParam));
            return 0;
        case WM_NOTIFY:
            return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        case WM_CONTEXTMENU:
            // Shift+F10 or the menu key in the list; a right click comes as the list's own
            // notification.
            if (reinterpret_cast<HWND>(wParam) == list_.Window() && lParam == -1) {
                ShowProcessMenuAtFocus();
                return 0;
            }
            break;
        case WM_CLOSE:
        case WM_QUERYENDSESSION:
            // Can be closed: always yes, so closing and logging off are never held up.
            break;
        case WM_SETCURSOR:
            if (OnSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(lParam))) return TRUE;
            break;
        case kSourcesOffMessage:
            // wParam is passed through unread; the road interprets it.
            road_.OnSourcesOff(wParam);
            return 0;
        case kWatchDoneMessage:
            road_.OnWatchDone(wParam);
            return 0;
        case kGuardChangedMessage:
            keeper_.OnGuardChanged();
            return 0;
        case WM_DESTROY:
            // Closing during a watch or a guard's look ends them at once: their threads stop
            // within one look.
            Shutdown();
            // Without quitOnDestroy the message loop goes on after the window is gone.
            if (options_.quitOnDestroy) ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefaultHandling(message, wParam, lParam);
}

}  // namespace varnodel
