/*
 * Drives a real MainWindow on a FakeProcessServices world and checks what the user sees and what
 * gets ended: layout, menu greying, keys, sorting, selection, copying, help, keeping programs
 * ended, and the report after an ending. The MainWindowTest fixture builds the window through
 * Open, which sends the window's report, end-of-program and step hooks into the fixture's own
 * vectors. Each test then sends WM_COMMAND, WM_NOTIFY or key messages and reads those vectors and
 * the fake's termination order. RecordedSteps logs every ending step by name, and
 * EveryEndingCommandTakesTheOneRoad compares those logs, for window commands and for RunWindowless
 * alike, against kEndingOrder. Tests that start a respawn watch pump messages until IsWatching
 * turns false before they read results, because steps also run on the watch's thread.
 */
#include "ui/main_window.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "catalogue/ending_steps.h"
#include "catalogue/process_catalogue.h"
#include "cli/windowless_run.h"
#include "ui/keep_ended_dialog.h"
#include "platform/shell_services.h"
#include "resources/resource_ids.h"
#include "tests/support/fake_process_services.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/fixture_process.h"
#include "tests/support/report_dialog_driver.h"
#include "tests/support/window_test_support.h"

namespace varnodel {
namespace {

using testing::ActOnDialog;
using testing::ClipboardText;
using testing::FakeProcessServices;
using testing::PumpMessages;
using testing::PumpUntil;

// The ending's steps as the catalogue takes them, each recorded as it is taken, from whichever
// thread takes it. A step made of others (EndComebacks, FindSources) shows as those.
class RecordedSteps : public EndingSteps {
  public:
    // Returns a copy taken under the lock, so a test can compare it while the watch thread may
    // still be recording.
    std::vector<std::string> Taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    // Empties the log; called when a test rebuilds its world, so that only the next command's
    // steps are compared.
    void Forget() {
        std::lock_guard lock(mutex_);
        taken_.clear();
    }

    // Each override below logs its name first and then defers to the base step with the same
    // arguments, so the ending behaves exactly as it would without recording.
    std::vector<StartupChange> TurnOffSourcesAt(
        const std::vector<std::pair<StartupKind, std::wstring>>& places, StartupServices& startup,
        bool elevated) const override {
        Record("sources handed in");
        return EndingSteps::TurnOffSourcesAt(places, startup, elevated);
    }
    SetToEnd TreesToEnd(const std::vector<ProcessIdentity>& roots,
                        ProcessServices& services) const override {
        Record("trees");
        return EndingSteps::TreesToEnd(roots, services);
    }
    SetToEnd NamedToEnd(std::vector<ProcessIdentity> processes,
                        ProcessServices& services) const override {
        Record("named");
        return EndingSteps::NamedToEnd(std::move(processes), services);
    }
    SetToEnd WithProgramsToEnd(SetToEnd set, const std::vector<std::wstring>& programs,
                               const ProgramProtection& protection, ProcessServices& services,
                               ProcessPathCache& paths, FinalKeyCache& finalKeys) const override {
        Record("programs");
        return EndingSteps::WithProgramsToEnd(std::move(set), programs, protection, services, paths,
                                              finalKeys);
    }
    SetToEnd ComebacksToEnd(const std::vector<Comeback>& comebacks,
                            ProcessServices& services) const override {
        Record("comebacks");
        return EndingSteps::ComebacksToEnd(comebacks, services);
    }
    // "end set" can be logged twice in one ending, once for the first set and once more for what
    // came back; this is why kEndingOrder lists it twice.
    EndOutcome EndSet(const SetToEnd& set, ProcessServices& services) const override {
        Record("end set");
        return EndingSteps::EndSet(set, services);
    }
    std::optional<RespawnWatch> WatchOf(const EndOutcome& outcome, ProcessPathCache& paths,
                                        std::optional<RespawnWatch> earlier) const override {
        Record("watch");
        return EndingSteps::WatchOf(outcome, paths, std::move(earlier));
    }
    SourcesFound FindSources(const StartupQuery& query, StartupServices& startup, bool elevated,
                             bool turnOff, const ChosenBy& chosen) const override {
        Record("find sources");
        return EndingSteps::FindSources(query, startup, elevated, turnOff, chosen);
    }
    std::vector<StartupChange> TurnOffSources(const std::vector<StartupSourceRow>& rows,
                                              StartupServices& startup,
                                              bool elevated) const override {
        Record("turn off sources");
        return EndingSteps::TurnOffSources(rows, startup, elevated);
    }
    std::vector<ProcessIdentity> ProgramsToKeepEnded(const std::vector<ProcessIdentity>& ended,
                                                     const std::vector<Comeback>& comebacks,
                                                     const std::vector<std::wstring>& programs,
                                                     const ProgramProtection* protection,
                                                     const ChosenBy& chosen) const override {
        Record("keep");
        return EndingSteps::ProgramsToKeepEnded(ended, comebacks, programs, protection, chosen);
    }

  private:
    // Every override goes through here; the lock is needed because the window's respawn watch
    // takes later steps on its own thread while the test thread reads Taken.
    void Record(const char* step) const {
        std::lock_guard lock(mutex_);
        taken_.emplace_back(step);
    }

    // Both fields are mutable so that the const overrides EndingSteps requires can still lock and
    // append.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> taken_;
};

// A main window on a fake process list; "关闭" and the program's own end are recorded.
class MainWindowTest : public ::testing::Test {
  protected:
    // Adds five processes in the order 4, 1000, 40, 8, 12, each named p<id>.exe with no path. That
    // order is the fake's system order, while the window first shows them in text order: 1000, 12,
    // 4, 40, 8.
    MainWindowTest() {
        for (uint32_t id : {4u, 1000u, 40u, 8u, 12u})
            system_.Add(id, L"p" + std::to_wstring(id) + L".exe");
    }

    // `watch`: how long the window watches for processes coming back. The fake world is read
    // from the watch's thread, so a test that watches leaves the fake alone meanwhile.
    MainWindow& Open(ScreenSize screen = PrimaryScreenSize(),
                     std::chrono::milliseconds watch = std::chrono::milliseconds(0)) {
        // Open replaces any earlier window, because assigning window_ destroys the window before
        // it.
        MainWindow::Options options;
        options.screen = screen;
        // The window calls this instead of ending the test process, so a test reads the codes the
        // program would have exited with.
        options.endProgram = [this](int code) { exitCodes_.push_back(code); };
        options.quitOnDestroy = false;
        // A test that needs comebacks seen passes a nonzero watch, as
        // EveryEndingCommandTakesTheOneRoad does with 300 ms.
        options.road.respawnWatch = watch;
        options.guardInterval = std::chrono::milliseconds(0);
        // The report hook shows no UI. It records the report, snapshots the list's IDs as they are
        // at that moment, and answers with the next queued choice, so a test scripts the user's
        // answers in choices_ before it sends the command.
        options.road.showReport = [this](HWND, const EndReport& report) {
            reports_.push_back(report);
            listAtReport_ = ShownIds();
            if (choices_.empty()) return EndReportAnswer(EndReportChoice::Close);
            const EndReportAnswer choice = choices_.front();
            choices_.erase(choices_.begin());
            return choice;
        };
        // startup_ stays null unless a test makes one, which is why the menu test sees "恢复启动来源…"
        // greyed.
        options.startup = startup_;
        options.road.steps = &steps_;
        // window_ is declared last, so it is destroyed before system_ and steps_, which the window
        // is built on.
        window_ = std::make_unique<MainWindow>(system_, options);
        EXPECT_TRUE(window_->Create());
        return *window_;
    }

    // The list view handle inside the window's list wrapper; every ListView_ macro in these tests
    // goes through it.
    HWND List() const { return window_->List().Window(); }

    // Reads only column 0, the process ID, into a 64-character buffer, top row first, so the
    // vector shows the order the list currently sorts by.
    std::vector<std::wstring> ShownIds() const {
        std::vector<std::wstring> ids;
        const int count = ListView_GetItemCount(List());
        for (int row = 0; row < count; ++row) {
            wchar_t text[64] = {};
            ListView_GetItemText(List(), row, 0, text, 64);
            ids.push_back(text);
        }
        return ids;
    }

    // Adds to the selection without clearing it and without moving the focus; rows are positions
    // in the list as shown, not process IDs.
    void Select(std::initializer_list<int> rows) {
        for (int row : rows) ListView_SetItemState(List(), row, LVIS_SELECTED, LVIS_SELECTED);
    }

    // Selects the rows of the processes, wherever the list shows them.
    void SelectIds(std::initializer_list<const wchar_t*> ids) {
        // Reads the rows once, so every ID looked up refers to the same list contents.
        const std::vector<std::wstring> shown = ShownIds();
        for (const wchar_t* id : ids) {
            const auto row = std::find(shown.begin(), shown.end(), id);
            // An ID that is not shown fails here and stops the helper, and the message names the
            // missing ID.
            ASSERT_NE(row, shown.end()) << ::testing::PrintToString(std::wstring(id));
            const int index = static_cast<int>(row - shown.begin());
            ListView_SetItemState(List(), index, LVIS_SELECTED, LVIS_SELECTED);
        }
    }

    // Turns the child's screen rectangle into the main window's client coordinates; the RECT is
    // passed as its two corner POINTs, which is why the count is 2.
    RECT ChildPlace(HWND child) const {
        RECT place{};
        ::GetWindowRect(child, &place);
        ::MapWindowPoints(nullptr, window_->Window(), reinterpret_cast<POINT*>(&place), 2);
        return place;
    }

    FakeProcessServices system_;
    // One entry per call of endProgram; tests that never close the window expect it to stay empty.
    std::vector<int> exitCodes_;
    std::vector<EndReport> reports_;
    // The list's IDs when the last report was shown.
    std::vector<std::wstring> listAtReport_;
    // What the user chooses in the coming reports, in turn; Close once they are used up.
    std::vector<EndReportAnswer> choices_;
    // The places that start programs, when a test gives the window some.
    std::shared_ptr<testing::FakeStartupServices> startup_;
    // The steps the window's road takes.
    RecordedSteps steps_;
    std::unique_ptr<MainWindow> window_;
};

// The window is 710 by 477, and each origin is (screen − size) / 2 in integer division, which
// truncates toward zero. For 1366x768: (1366−710)/2 = 328 and (768−477)/2 = 145.5 → 145. For
// 639x480: −71/2 = −35.5 → −35, not −36. For 100x100 the height gives −377/2 → −188. Both 710x477
// and 709x476 give 0,0, since −1/2 truncates to 0.
TEST(CenteredWindowOrigin, CentresTheFixedSizeAndTruncatesTowardZero) {
    const struct {
        ScreenSize screen;
        LONG left, top;
    } cases[] = {
        {{1920, 1080}, 605, 301}, {{1366, 768}, 328, 145}, {{639, 480}, -35, 1},
        {{710, 477}, 0, 0},       {{709, 476}, 0, 0},      {{100, 100}, -305, -188},
    };
    for (const auto& c : cases) {
        const POINT origin = CenteredWindowOrigin(c.screen);
        EXPECT_EQ(origin.x, c.left) << c.screen.width;
        EXPECT_EQ(origin.y, c.top) << c.screen.height;
    }
}

TEST_F(MainWindowTest, ComesUpHiddenWithItsCaptionAndAFilledListAtItsFixedPlace) {
    MainWindow& window = Open({1366, 768});
    EXPECT_FALSE(::IsWindowVisible(window.Window()));
    wchar_t caption[64] = {};
    ::GetWindowTextW(window.Window(), caption, 64);
    EXPECT_STREQ(caption, L"Varnodel  BY\xFF1Amorvith2270");
    // "1000" sorts before "12" because the IDs compare as text, character by character, not as
    // numbers.
    EXPECT_EQ(ShownIds(), (std::vector<std::wstring>{L"1000", L"12", L"4", L"40", L"8"}));

    RECT frame{};
    ::GetWindowRect(window.Window(), &frame);
    // 328,145 is CenteredWindowOrigin for 1366x768, and the outer frame is the fixed 710x477.
    EXPECT_EQ(frame.left, 328);
    EXPECT_EQ(frame.top, 145);
    EXPECT_EQ(frame.right - frame.left, 710);
    EXPECT_EQ(frame.bottom - frame.top, 477);
}

TEST_F(MainWindowTest, HasAFixedFrameNoMenuBarAndTheListAsOnlyTabStop) {
    MainWindow& window = Open();
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window.Window(), GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
              static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN));
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
    const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window.Window(), GWL_EXSTYLE));
    EXPECT_EQ(exStyle & ~static_cast<DWORD>(WS_EX_WINDOWEDGE), 0u);  // the system adds the edge
    EXPECT_EQ(::GetMenu(window.Window()), nullptr);

    window.Show();
    // No sizing border anywhere on the frame, and a double-click on the caption doesn't zoom.
    RECT frame{};
    ::GetWindowRect(window.Window(), &frame);
    // Points one pixel inside the right edge, the bottom-right corner and the bottom edge, where a
    // sizable frame would report a sizing hit code.
    const POINT edges[] = {{frame.right - 1, (frame.top + frame.bottom) / 2},
                           {frame.right - 1, frame.bottom - 1},
                           {(frame.left + frame.right) / 2, frame.bottom - 1}};
    for (POINT edge : edges) {
        const LRESULT hit =
            ::SendMessageW(window.Window(), WM_NCHITTEST, 0, MAKELPARAM(edge.x, edge.y));
        // HTSIZEFIRST to HTSIZELAST is the range of sizing hit codes; any code outside it is
        // accepted.
        EXPECT_TRUE(hit < HTSIZEFIRST || hit > HTSIZELAST) << hit;
    }
    ::SendMessageW(window.Window(), WM_NCLBUTTONDBLCLK, HTCAPTION,
                   MAKELPARAM(frame.left + 50, frame.top + 5));
    // A caption double-click zooms only a window that can maximize, so neither the zoom state nor
    // the width may change.
    EXPECT_FALSE(::IsZoomed(window.Window()));
    RECT after{};
    ::GetWindowRect(window.Window(), &after);
    EXPECT_EQ(after.right - after.left, 710);

    // Expected places are in client coordinates, as ChildPlace returns them.
    const struct {
        HWND control;
        RECT place;
    } controls[] = {
        {window.HelpLabel(), {544, 8, 592, 32}},
        {window.Link(), {608, 8, 688, 32}},
        {window.TitleLabel(), {16, 8, 112, 32}},
        {List(), {16, 40, 688, 432}},
    };
    for (const auto& c : controls) {
        const RECT place = ChildPlace(c.control);
        EXPECT_TRUE(::EqualRect(&place, &c.place)) << place.left << "," << place.top;
        // Only the list may be a tab stop, so Tab never takes the focus off it.
        const bool tabStop = ::GetWindowLongPtrW(c.control, GWL_STYLE) & WS_TABSTOP;
        EXPECT_EQ(tabStop, c.control == List());
    }
    EXPECT_EQ(::GetFocus(), List());
}

TEST_F(MainWindowTest, TheMenuPopsUpItsEntriesInOrderAndGreysWhatCantApply) {
    // Only process 8 has a path, so focusing its row is what enables the entries that need one.
    system_.processes.at(8).path = L"C:\\p\\p8.exe";
    MainWindow& window = Open();
    // UpdateMenuEntries greys this popup's entries in place, so the same handle is read after each
    // selection change.
    HMENU items = window.ProcessMenuItems();
    ASSERT_NE(items, nullptr);
    const std::vector<std::wstring> expected = {L"结束进程",
                                                L"-",
                                                L"刷新列表",
                                                L"-",
                                                L"结束进程树",
                                                L"选择同路径进程",
                                                L"复制",
                                                L"打开文件位置",
                                                L"保持结束所选程序",
                                                L"停止保持结束",
                                                L"恢复启动来源…",
                                                L"-",
                                                L"帮助",
                                                L"关闭"};
    // Which entries are greyed: with no row selected, with a row selected whose path is unknown,
    // and with one whose path is known.
    const auto greyedEntries = [&] {
        window.UpdateMenuEntries();
        std::vector<std::wstring> greyed;
        EXPECT_EQ(::GetMenuItemCount(items), static_cast<int>(expected.size()));
        // The bound takes the smaller count, so a wrong number of entries fails the count check
        // above without reading past the expected list.
        for (int i = 0; i < std::min(::GetMenuItemCount(items), static_cast<int>(expected.size()));
             ++i) {
            MENUITEMINFOW item{};
            wchar_t text[32] = {};
            item.cbSize = sizeof(item);
            item.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE;
            item.dwTypeData = text;
            item.cch = 32;
            EXPECT_TRUE(::GetMenuItemInfoW(items, static_cast<UINT>(i), TRUE, &item));
            if (expected[static_cast<size_t>(i)] == L"-") {
                EXPECT_TRUE(item.fType & MFT_SEPARATOR) << i;
                continue;
            }
            EXPECT_EQ(text, expected[static_cast<size_t>(i)]);
            // No entry may carry a check mark, whatever is selected.
            EXPECT_EQ(item.fState & MFS_CHECKED, 0u);
            if (item.fState & MFS_DISABLED) greyed.push_back(text);
        }
        return greyed;
    };
    // "停止保持结束" stays greyed while nothing is guarded.
    EXPECT_EQ(greyedEntries(),
              (std::vector<std::wstring>{L"结束进程树", L"选择同路径进程", L"复制", L"打开文件位置",
                                         L"保持结束所选程序", L"停止保持结束", L"恢复启动来源…"}));
    // Row 0 is 1000, which has no path, so only the path entry and the two entries that need
    // guards or start-up services stay greyed.
    ListView_SetItemState(List(), 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(greyedEntries(),
              (std::vector<std::wstring>{L"打开文件位置", L"停止保持结束", L"恢复启动来源…"}));
    // Row 4 is 8, now focused and with a known path, so "打开文件位置" turns on; row 0 stays selected.
    ListView_SetItemState(List(), 4, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Without start-up services there are no records to put back.
    EXPECT_EQ(greyedEntries(), (std::vector<std::wstring>{L"停止保持结束", L"恢复启动来源…"}));
}

TEST_F(MainWindowTest, EscClosesTheWindowUnlessAModifierIsHeld) {
    // Each pass opens a fresh window, and Open destroys the previous one; modifier 0 comes last
    // because its pass is the one that closes the window.
    for (int modifier : {VK_CONTROL, VK_SHIFT, VK_MENU, 0}) {
        MainWindow& window = Open();
        window.Show();
        ::SetFocus(List());
        // The whole thread keyboard state is read and written back so that only the one modifier
        // changes; its high bit 0x80 marks the key as down.
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        if (modifier) keys[modifier] = 0x80;
        ::SetKeyboardState(keys);
        // lParam 0x00010001 gives a repeat count of 1 and scan code 1, the scan code of Esc.
        MSG escape{List(), WM_KEYDOWN, VK_ESCAPE, 0x00010001, 0, {}};
        EXPECT_EQ(window.PreTranslateMessage(escape), modifier == 0) << modifier;
        // The modifier is released before the check, so later passes and tests start with no key
        // held.
        if (modifier) keys[modifier] = 0;
        ::SetKeyboardState(keys);
        // After a taken Esc the window handle is gone; in the passes with a modifier it must still
        // be valid.
        EXPECT_EQ(::IsWindow(window.Window()) != FALSE, modifier != 0) << modifier;
    }
}

TEST_F(MainWindowTest, AColumnClickSwitchesBetweenSystemOrderAndTextOrderAndResetsTheList) {
    MainWindow& window = Open();
    window.Show();
    ::SetFocus(List());
    const std::vector<std::wstring> textOrder{L"1000", L"12", L"4", L"40", L"8"};
    const std::vector<std::wstring> systemOrder{L"4", L"1000", L"40", L"8", L"12"};
    // The clicked column makes no difference: each click toggles the same text order on or off.
    for (int column : {2, 0, 1}) {
        // Widths, selection and scroll are disturbed before each click, so the checks below prove
        // the click resets them.
        ListView_SetColumnWidth(List(), 0, 250);
        ListView_SetColumnWidth(List(), 2, 30);
        Select({1, 3});
        NMLISTVIEW click{};
        click.hdr = {List(), 1000, static_cast<UINT>(LVN_COLUMNCLICK)};
        click.iItem = -1;
        click.iSubItem = column;
        ::SendMessageW(window.Window(), WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&click));

        // The window starts in text order, so the first click turns it off and the list falls back
        // to 4, 1000, 40, 8, 12, the order in which the fake lists the processes.
        const bool ascending = window.List().GetSortOrder() == SortOrder::Ascending;
        EXPECT_EQ(ShownIds(), ascending ? textOrder : systemOrder) << column;
        // Every rebuild resets the columns to 100, 220 and 320 pixels, undoing the 250 and 30 set
        // above.
        EXPECT_EQ(ListView_GetColumnWidth(List(), 0), 100);
        EXPECT_EQ(ListView_GetColumnWidth(List(), 1), 220);
        EXPECT_EQ(ListView_GetColumnWidth(List(), 2), 320);
        // The click also drops the selection made above and scrolls back to the top, while the
        // list keeps the focus and stays visible.
        EXPECT_EQ(ListView_GetSelectedCount(List()), 0u);
        EXPECT_EQ(ListView_GetTopIndex(List()), 0);
        EXPECT_EQ(::GetFocus(), List());
        EXPECT_TRUE(::IsWindowVisible(List()));
    }
    EXPECT_EQ(window.List().GetSortOrder(), SortOrder::None);  // three clicks: off, on, off
}

TEST_F(MainWindowTest, EveryRebuildStartsAtTheTopWithNoRowSelectedOrFocused) {
    // Two hundred more processes make the list long enough to scroll, 205 rows in all.
    for (uint32_t id = 100; id < 300; ++id) system_.Add(id, L"many.exe");
    MainWindow& window = Open();
    window.Show();
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        ListView_SetItemState(List(), 150, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(List(), 150, FALSE);
        // Checks that row 150 really scrolled the list; otherwise the top-index check below would
        // pass trivially.
        ASSERT_GT(ListView_GetTopIndex(List()), 0);
        // The first pass rebuilds by switching the sort order and the second by the refresh
        // command; both must end at the top with nothing selected or focused.
        if (rebuild == 0) {
            window.SwitchSortOrder();
        } else {
            ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kRefreshList, 0);
        }
        EXPECT_EQ(ListView_GetTopIndex(List()), 0) << rebuild;
        EXPECT_EQ(ListView_GetNextItem(List(), -1, LVNI_FOCUSED), -1) << rebuild;
        EXPECT_EQ(ListView_GetSelectedCount(List()), 0u) << rebuild;
        EXPECT_EQ(ListView_GetItemCount(List()), 205) << rebuild;
    }
}

TEST_F(MainWindowTest, RefreshAndEndLeaveNoRowSelectedAndEndingNothingEndsNothing) {
    MainWindow& window = Open();
    Select({0, 2});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kRefreshList, 0);
    EXPECT_EQ(ListView_GetSelectedCount(List()), 0u);

    // 77 appears only after the window has read the list, so a count of 6 proves the end command
    // rebuilt the list even with nothing to end.
    system_.Add(77, L"new.exe");
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
    EXPECT_TRUE(system_.terminationOrder.empty());
    EXPECT_EQ(ListView_GetItemCount(List()), 6);  // rebuilt all the same

    // The list is now 1000, 12, 4, 40, 77, 8, so rows 1 and 4 are 12 and 77, ended in row order.
    Select({1, 4});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
    EXPECT_EQ(ListView_GetSelectedCount(List()), 0u);
    EXPECT_EQ(system_.terminationOrder, (std::vector<uint32_t>{12, 77}));
    EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(MainWindowTest, SelectedRowsComeInAscendingOrderWhateverOrderTheyWereSelectedIn) {
    MainWindow& window = Open();
    // Rows selected as 4, 0, 2 still come back in ascending order.
    Select({4, 0, 2});
    EXPECT_EQ(window.List().SelectedRows(), (std::vector<int>{0, 2, 4}));
    // Row −1 applies the state change to every row, which here clears all selections.
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED);
    EXPECT_TRUE(window.List().SelectedRows().empty());
}

TEST_F(MainWindowTest, ARightClickKeepsAMultipleSelectionAndWorksBelowTheRows) {
    MainWindow& window = Open();
    window.Show();
    int rightClicks = 0;
    window.List().onRightClick = [&] { ++rightClicks; };
    Select({1, 2, 3});
    RECT row{};
    ListView_GetItemRect(List(), 2, &row, LVIR_BOUNDS);
    const LPARAM onRow = MAKELPARAM(row.left + 20, (row.top + row.bottom) / 2);
    ::PostMessageW(List(), WM_RBUTTONUP, 0, onRow);
    ::SendMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, onRow);
    PumpMessages(50);
    // A right-click on a row inside the selection must not collapse the selection to that one row.
    EXPECT_EQ(window.List().SelectedRows(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rightClicks, 1);

    // 300 pixels down lies below the five rows, on empty list space.
    const LPARAM below = MAKELPARAM(100, 300);
    ::PostMessageW(List(), WM_RBUTTONUP, 0, below);
    ::SendMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, below);
    PumpMessages(50);
    EXPECT_EQ(rightClicks, 2);
}

TEST_F(MainWindowTest, ARightClickInAnEmptyListStillRaisesTheEvent) {
    // With an empty list order the window reads no process at all.
    system_.listOrder.clear();
    MainWindow& window = Open();
    window.Show();
    EXPECT_EQ(ListView_GetItemCount(List()), 0);
    int rightClicks = 0;
    window.List().onRightClick = [&] { ++rightClicks; };
    ::PostMessageW(List(), WM_RBUTTONUP, 0, MAKELPARAM(50, 50));
    ::SendMessageW(List(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(50, 50));
    PumpMessages(50);
    EXPECT_EQ(rightClicks, 1);
}

// Waits on another thread for the usage help of `owner`, reads it and closes it.
struct UsageHelpWatcher {
    // The thread starts right away, before the caller opens the box, because the box is modal and
    // the SendMessage that opens it does not return until the box is closed.
    explicit UsageHelpWatcher(HWND ownerWindow) : owner(ownerWindow) {
        thread = std::thread([this] {
            // Polls every 10 ms for up to 300 tries, about three seconds, and stops after the
            // first box it handles.
            for (int i = 0; i < 300 && !seen; ++i) {
                ::Sleep(10);
                // "#32770" is the standard dialog class that message boxes use; the caption picks
                // out the help box.
                HWND box = ::FindWindowW(L"#32770", L"使用方法");
                if (!box) continue;
                wchar_t buffer[512] = {};
                ::GetDlgItemTextW(box, 0xFFFF, buffer, 512);
                text = buffer;
                boxOwner = ::GetWindow(box, GW_OWNER);
                hasOnlyOk = ::GetDlgItem(box, IDOK) && !::GetDlgItem(box, IDCANCEL);
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                seen = true;
            }
        });
    }
    // Joins on destruction; tests that join early swap in an empty thread, because joining a
    // thread that is no longer joinable throws.
    ~UsageHelpWatcher() { thread.join(); }

    HWND owner;
    std::thread thread;
    // Atomic because the test thread may read it while the watcher writes it; the other fields are
    // read only after the join.
    std::atomic<bool> seen{false};
    std::wstring text;
    HWND boxOwner = nullptr;
    bool hasOnlyOk = false;
};

TEST_F(MainWindowTest, HelpAndTheReleaseOverTheLabelShowTheSameUsageHelp) {
    MainWindow& window = Open();
    window.Show();
    Select({1, 3});
    const std::wstring expected =
        L"        使用说明：用于结束了这个运行了那个，多个互相监控的进程。 "
        L"当然，实际上并不会同时结束。"
        L"系统主要进程不可结束。\r\n        "
        L"操作方法：按CTRL或SHIFT可多选，选择好后右键菜单结束程序运行。"
        L"\r\n\r\n        快捷键：Delete 结束进程，Shift+Delete 结束进程树，F5 刷新列表，"
        L"Ctrl+A 全选，Ctrl+C 复制。";
    {
        UsageHelpWatcher watcher(window.Window());
        ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kShowHelp, 0);
        // The join waits until the watcher has closed the box or given up, so the fields are safe
        // to read.
        watcher.thread.join();
        // Gives the destructor a joinable thread, since joining the finished one again would
        // throw.
        watcher.thread = std::thread([] {});
        EXPECT_TRUE(watcher.seen);
        EXPECT_EQ(watcher.text, expected);
        EXPECT_EQ(watcher.boxOwner, window.Window());
        EXPECT_TRUE(watcher.hasOnlyOk);
    }
    {
        // The press alone shows nothing.
        ::SendMessageW(window.HelpLabel(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        // Gives any box the press might have opened time to appear before the check.
        PumpMessages(100);
        EXPECT_EQ(::FindWindowW(L"#32770", L"使用方法"), nullptr);
        UsageHelpWatcher watcher(window.Window());
        ::SendMessageW(window.HelpLabel(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        watcher.thread.join();
        watcher.thread = std::thread([] {});
        EXPECT_TRUE(watcher.seen);
        EXPECT_EQ(watcher.text, expected);
    }
    // Showing help, by either route, must not change the selection made before.
    EXPECT_EQ(window.List().SelectedRows(), (std::vector<int>{1, 3}));
}

// A key pressed while the list has the focus, as the message loop hands it to the window first;
// the modifiers are held in this thread's keyboard state meanwhile.
bool PressInList(MainWindow& window, UINT key, std::initializer_list<int> modifiers = {},
                 bool repeat = false) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    for (int modifier : modifiers) keys[modifier] = 0x80;
    ::SetKeyboardState(keys);
    // Bit 30 of a key message's lParam marks the key as already down, that is an auto-repeat; the
    // low bits are a repeat count of 1.
    const LPARAM flags = repeat ? 0x40000001 : 0x00000001;
    MSG message{window.List().Window(), WM_KEYDOWN, key, flags, 0, {}};
    // The result tells whether the window took the key, which is what callers check, rather than
    // what the list did with it.
    const bool taken = window.PreTranslateMessage(message);
    // Releases only the modifiers it pressed and leaves the rest of the thread's key state as it
    // found it.
    for (int modifier : modifiers) keys[modifier] = 0;
    ::SetKeyboardState(keys);
    return taken;
}

// Puts known text on the clipboard, so that a copy that writes nothing can be told apart from one
// that writes.
void PutOnClipboard(const std::wstring& text) {
    ASSERT_TRUE(PutTextOnClipboard(nullptr, text));
}

TEST_F(MainWindowTest, TheListsKeysRunTheirCommands) {
    system_.processes.at(12).parentId = 4;  // a child of 4, as old as its parent
    MainWindow& window = Open();
    window.Show();
    ::SetFocus(List());
    // Rows: 1000, 12, 4, 40, 8.

    // Ctrl+A selects every row; Shift+Ctrl+A and A alone are the list's own.
    EXPECT_FALSE(PressInList(window, 'A'));
    // Shift+Ctrl+A and plain A are passed to the list and select nothing.
    EXPECT_FALSE(PressInList(window, 'A', {VK_CONTROL, VK_SHIFT}));
    EXPECT_EQ(ListView_GetSelectedCount(List()), 0u);
    EXPECT_TRUE(PressInList(window, 'A', {VK_CONTROL}));
    EXPECT_EQ(ListView_GetSelectedCount(List()), 5u);

    // Ctrl+C copies the selected rows; with none selected it leaves the clipboard alone.
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED);
    Select({0, 3});
    EXPECT_TRUE(PressInList(window, 'C', {VK_CONTROL}));
    // Each row is ID, tab, name, tab, path; rows are joined by CRLF with none after the last. The
    // fixture's processes have no path, so each row ends in a tab.
    EXPECT_EQ(ClipboardText(), L"1000\tp1000.exe\t\r\n40\tp40.exe\t");
    PutOnClipboard(L"kept");
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED);
    EXPECT_TRUE(PressInList(window, 'C', {VK_CONTROL}));
    EXPECT_EQ(ClipboardText(), L"kept");

    // F5 reads the list again; with a modifier it is not ours.
    system_.Add(77, L"new.exe");
    // Ctrl+F5 is left to the list, so 77 is not shown until plain F5.
    EXPECT_FALSE(PressInList(window, VK_F5, {VK_CONTROL}));
    EXPECT_EQ(ListView_GetItemCount(List()), 5);
    EXPECT_TRUE(PressInList(window, VK_F5));
    EXPECT_EQ(ListView_GetItemCount(List()), 6);

    // Delete ends the selected rows once per press; Ctrl+Delete is not ours.
    Select({5});  // 8
    EXPECT_FALSE(PressInList(window, VK_DELETE, {VK_CONTROL}));
    // An auto-repeated Delete is still taken but ends nothing, so holding the key down ends the
    // selection only once.
    EXPECT_TRUE(PressInList(window, VK_DELETE, {}, true));
    EXPECT_TRUE(system_.terminationOrder.empty());
    EXPECT_TRUE(PressInList(window, VK_DELETE));
    EXPECT_EQ(system_.terminationOrder, std::vector<uint32_t>{8});
    EXPECT_EQ(ListView_GetSelectedCount(List()), 0u);

    // Shift+Delete ends the selected row's tree: 4 and its child 12, not 1000 or 40.
    Select({2});  // 4
    EXPECT_TRUE(PressInList(window, VK_DELETE, {VK_SHIFT}));
    // The tree ending comes after 8 from the earlier press and ends 4 and then its child 12.
    EXPECT_EQ(system_.terminationOrder, (std::vector<uint32_t>{8, 4, 12}));
    EXPECT_TRUE(system_.processes.at(1000).running && system_.processes.at(40).running);
    EXPECT_TRUE(exitCodes_.empty());
}

// The ending's steps in their one order, whichever front takes them: what a command or a line
// takes of them comes in this order, each step where it stands here.
const std::vector<std::string> kEndingOrder = {
    "sources handed in", "trees",     "named",   "programs", "end set", "watch", "find sources",
    "turn off sources",  "comebacks", "end set", "watch",    "keep",
};

// Whether `steps` are some of kEndingOrder, in its order.
bool InEndingOrder(const std::vector<std::string>& steps) {
    // A greedy subsequence check: each step is searched from just after the previous match, so a
    // repeated step must match a later occurrence. Example: "end set", "watch", "comebacks", "end
    // set" match at positions 4, 5, 8 and 9, while "watch", "trees" fails because "trees" has no
    // place after position 5.
    auto next = kEndingOrder.begin();
    for (const std::string& step : steps) {
        next = std::find(next, kEndingOrder.end(), step);
        if (next == kEndingOrder.end()) return false;
        ++next;
    }
    return true;
}

// Whatever command ends processes, they take one road, the window's and the command line's
// alike: the ending's steps in one order. In the window: ended as one set with every safeguard
// (here a process whose criticality the system won't tell is left alone), the list rebuilt, then
// the report of what was left running, with the list as rebuilt beneath it. Start-up sources are
// turned off, and programs kept ended, only by the commands that say so.
TEST_F(MainWindowTest, EveryEndingCommandTakesTheOneRoad) {
    struct Command {
        const char* name;
        std::function<void(MainWindow&)> run;
        uint32_t ended;                            // the process that ends; 8 is left alone
        std::vector<std::string> steps;            // the ending's steps taken, in order
        std::vector<std::wstring> turnedOff = {};  // the Run values turned off
        size_t keptEnded = 0;                      // the programs kept ended afterwards
        size_t reportRows = 1;                     // 8 first, then what came back
    };
    // Gives the list the focus before selecting, as a user's click would.
    const auto select = [this](std::initializer_list<int> rows) {
        ::SetFocus(List());
        Select(rows);
    };
    const std::vector<std::string> endAndWatch = {"end set", "watch"};
    const std::vector<std::string> treesEndAndWatch = {"trees", "end set", "watch"};
    const std::vector<std::string> namedEndAndWatch = {"named", "end set", "watch"};
    // Rows in this world are 1000, 12, 4, 40, 60, 8, so row 0 is 1000, row 3 is 40 and row 5 is 8.
    const Command commands[] = {
        {"结束进程",
         [&](MainWindow& w) {
             select({3, 5});
             ::SendMessageW(w.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
         },
         40, endAndWatch},
        {"Delete",
         [&](MainWindow& w) {
             select({3, 5});
             EXPECT_TRUE(PressInList(w, VK_DELETE));
         },
         40, endAndWatch},
        {"结束进程树",
         [&](MainWindow& w) {
             select({3, 5});
             ::SendMessageW(w.Window(), WM_COMMAND, MainWindow::kEndProcessTrees, 0);
         },
         40, treesEndAndWatch},
        {"Shift+Delete",
         [&](MainWindow& w) {
             select({3, 5});
             EXPECT_TRUE(PressInList(w, VK_DELETE, {VK_SHIFT}));
         },
         40, treesEndAndWatch},
        {"--end",
         [](MainWindow& w) {
             // Named processes are given by ID and creation time, so 40 at 300 and 8 at 400 match
             // the times arrange sets.
             w.EndNamedProcesses({{40, 300, L"", L""}, {8, 400, L"", L""}});
         },
         40, namedEndAndWatch},
        // The Run value that starts w.exe is turned off first.
        {"--disable",
         [](MainWindow& w) {
             w.EndNamedProcesses({{40, 300, L"", L""}, {8, 400, L"", L""}},
                                 {{StartupKind::RunValue, L"Watch"}});
         },
         40,
         {"sources handed in", "named", "end set", "watch"},
         {L"Watch"}},
        // Both programs are kept ended; the report tells of 8, which was left alone.
        {"保持结束所选程序",
         [&](MainWindow& w) {
             select({3, 5});
             ::SendMessageW(w.Window(), WM_COMMAND, MainWindow::kKeepSelectedEnded, 0);
         },
         40,
         {"end set", "watch", "keep"},
         {},
         2},
        // 1000 ends and comes back as 60, started by 8; "全部结束" ends 60 and leaves 8 alone.
        {"全部结束",
         [&](MainWindow& w) {
             choices_ = {EndReportChoice::EndAll};
             select({0});
             ::SendMessageW(w.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
         },
         60,
         {"end set", "watch", "comebacks", "end set", "watch"}},
        // As "全部结束", the sources checked in the report turned off first.
        {"禁用并结束",
         [&](MainWindow& w) {
             EndReportAnswer answer(EndReportChoice::DisableAndEnd);
             // The sources to turn off are looked up by w.exe's path in the fake start-up places,
             // which finds the Watch Run value.
             answer.sources = FindStartupSources({{L"C:\\w.exe"}, {}}, *startup_);
             choices_ = {answer};
             select({0});
             ::SendMessageW(w.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
         },
         60,
         {"end set", "watch", "turn off sources", "comebacks", "end set", "watch"},
         {L"Watch"}},
        // 1000 ends and comes back as 60, 8 is left alone; "保持结束" in the report keeps w.exe,
        // the program of both, ended.
        {"保持结束",
         [&](MainWindow& w) {
             choices_ = {EndReportChoice::KeepEnded};
             select({0, 5});
             ::SendMessageW(w.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
         },
         1000,
         {"end set", "watch", "keep"},
         {},
         1,
         2},
    };
    // The world of every command: 60 came back after the ending started, started by 8.
    const auto arrange = [this] {
        // Rebuilds the fake from scratch on each pass, so an earlier command's endings and added
        // processes do not leak into the next one.
        system_ = FakeProcessServices();
        for (uint32_t id : {4u, 1000u, 40u, 8u, 12u})
            system_.Add(id, L"p" + std::to_wstring(id) + L".exe");
        system_.processes.at(40).creationTime = 300;
        system_.processes.at(8).creationTime = 400;
        // An unknown criticality is what makes 8 the process every command leaves alone and
        // reports first.
        system_.processes.at(8).critical = std::nullopt;
        system_.processes.at(8).path = L"C:\\g.exe";
        // Ended processes drop out of the fake's list, so the rebuilt list must not show
        // command.ended.
        system_.listsEndedProcesses = false;
        system_.processes.at(1000).path = L"C:\\w.exe";
        // Listed after the ending's start (the fake's time is 1000): it came back.
        FakeProcessServices::Process& comeback = system_.Add(60, L"w.exe", L"C:\\w.exe");
        comeback.creationTime = 2000;
        comeback.parentId = 8;
        // Kept ended, 40 needs a path.
        system_.processes.at(40).path = L"C:\\a.exe";
        // A fresh start-up fake with one Run value, Watch, that starts C:\w.exe, the path of both
        // 1000 and 60.
        startup_ = std::make_shared<testing::FakeStartupServices>();
        StartupEntry run;
        run.name = L"Watch";
        run.location = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        run.commands = {L"\"C:\\w.exe\" --bg"};
        startup_->AddKind(StartupKind::RunValue).Add(run);
        // Forget so that Taken holds only this pass's steps, including those taken on the watch
        // thread.
        steps_.Forget();
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        arrange();
        reports_.clear();
        // The 300 ms watch gives the window time to see 60 as come back.
        MainWindow& window = Open(PrimaryScreenSize(), std::chrono::milliseconds(300));
        window.Show();
        // ASSERT, because every row index in the commands depends on this order.
        ASSERT_EQ(ShownIds(),
                  (std::vector<std::wstring>{L"1000", L"12", L"4", L"40", L"60", L"8"}));

        command.run(window);
        // Waits up to 10 seconds for the watch to end and for a last report whose first row is 8.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return !window.IsWatching() && !reports_.empty() && !reports_.back().rows.empty() &&
                       reports_.back().rows[0].id == L"8";
            },
            10000));

        EXPECT_EQ(steps_.Taken(), command.steps);
        EXPECT_TRUE(InEndingOrder(command.steps));
        EXPECT_FALSE(system_.processes.at(command.ended).running);
        EXPECT_TRUE(system_.processes.at(8).running);
        EXPECT_EQ(system_.EventsOf(8), std::vector<std::string>{});
        const EndReport& last = reports_.back();
        ASSERT_EQ(last.rows.size(), command.reportRows);
        EXPECT_EQ(last.rows[0].result, L"无法确认是否为系统关键进程，未结束");
        const std::wstring endedId = std::to_wstring(command.ended);
        // The list as it stood when the report came up no longer shows the ended process but still
        // shows 8, so the rebuild happened before the report.
        EXPECT_EQ(std::count(listAtReport_.begin(), listAtReport_.end(), endedId), 0);
        EXPECT_EQ(std::count(listAtReport_.begin(), listAtReport_.end(), L"8"), 1);
        EXPECT_EQ(startup_->KindOf(StartupKind::RunValue)->turnedOff, command.turnedOff);
        EXPECT_EQ(window.Guard().Programs().size(), command.keptEnded);
        EXPECT_TRUE(exitCodes_.empty());
        // Destroys the window before arrange replaces system_ and startup_, which the window still
        // uses.
        window_.reset();
    }

    // The command line without a window, in the same world: the same steps, in the same order.
    struct Line {
        const char* name;
        std::function<void(CommandLine&)> arrange;
        std::vector<std::string> steps;
    };
    const Line lines[] = {
        {"--end",
         [](CommandLine& line) {
             line.processes = {{40, 300, L"", L""}, {8, 400, L"", L""}};
         },
         {"named", "end set"}},
        {"--disable",
         [](CommandLine& line) {
             line.processes = {{40, 300, L"", L""}, {8, 400, L"", L""}};
             line.sources = {{StartupKind::RunValue, L"Watch"}};
         },
         {"sources handed in", "named", "end set"}},
        {"--end-program",
         [](CommandLine& line) { line.programs = {L"C:\\a.exe"}; },
         {"named", "programs", "end set"}},
        {"--watch",
         [](CommandLine& line) {
             line.processes = {{1000, 1, L"", L""}};
             line.watch = std::chrono::seconds(1);
         },
         namedEndAndWatch},
        {"--disable-sources",
         [](CommandLine& line) {
             line.processes = {{1000, 1, L"", L""}};
             line.watch = std::chrono::seconds(1);
             line.disableSources = true;
         },
         {"named", "end set", "watch", "find sources", "turn off sources"}},
        {"--end-comebacks",
         [](CommandLine& line) {
             line.processes = {{1000, 1, L"", L""}};
             line.watch = std::chrono::seconds(1);
             line.endComebacks = true;
         },
         {"named", "end set", "watch", "comebacks", "end set"}},
        {"--keep-ended",
         [](CommandLine& line) {
             line.processes = {{1000, 1, L"", L""}};
             line.watch = std::chrono::seconds(1);
             line.keepEnded = std::chrono::seconds(0);
         },
         {"named", "end set", "watch", "keep"}},
        {"everything at once",
         [](CommandLine& line) {
             line.sources = {{StartupKind::RunValue, L"Watch"}};
             line.processes = {{1000, 1, L"", L""}};
             line.programs = {L"C:\\a.exe"};
             line.watch = std::chrono::seconds(1);
             line.disableSources = true;
             line.endComebacks = true;
             line.keepEnded = std::chrono::seconds(0);
         },
         {"sources handed in", "named", "programs", "end set", "watch", "find sources",
          "turn off sources", "comebacks", "end set", "keep"}},
    };
    for (const Line& form : lines) {
        SCOPED_TRACE(form.name);
        arrange();
        // Starts from an End command line with no window and no watch; each form then adds only
        // its own options.
        CommandLine line;
        line.mode = CommandLine::Mode::End;
        line.windowless = true;
        // With no watch, the --end and --disable forms take no "watch" step, unlike the same
        // commands in the window.
        line.watch = std::chrono::seconds(0);
        form.arrange(line);

        // Runs the ending on this thread with the same fake world and recorder; the wait function
        // really sleeps, so forms with a one-second watch take that long.
        RunWindowless(line, WindowlessServices{system_, startup_.get(), true,
                                               [](std::chrono::milliseconds wait) {
                                                   ::Sleep(static_cast<DWORD>(wait.count()));
                                               },
                                               {}, &steps_});

        EXPECT_EQ(steps_.Taken(), form.steps);
        EXPECT_TRUE(InEndingOrder(form.steps));
    }
}

TEST_F(MainWindowTest, CopyPutsTheRowsOnTheClipboardExactly) {
    // A path with a character outside the Basic Multilingual Plane and other non-ASCII characters
    // checks that copying keeps every UTF-16 unit, surrogate pairs included.
    system_.processes.at(40).path = L"C:\\\U0001F600 \x8FDB\x7A0B\\p40.exe";
    system_.processes.at(40).name = L"\U0001F600.exe";
    MainWindow& window = Open();
    // Rows 4 and 3 are 8 and 40; the copy puts 40 first, in row order.
    Select({4, 3});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kCopyRows, 0);
    EXPECT_EQ(ClipboardText(),
              L"40\t\U0001F600.exe\tC:\\\U0001F600 \x8FDB\x7A0B\\p40.exe\r\n8\tp8.exe\t");
}

TEST_F(MainWindowTest, SelectSamePathAddsEveryCopyAndOpenFileLocationAsksForTheFocusedFile) {
    // Three processes share one path and 8 has another, so only those three count as alike.
    for (uint32_t id : {1000u, 40u, 12u}) system_.processes.at(id).path = L"C:\\Suite\\w.exe";
    system_.processes.at(8).path = L"C:\\Suite\\other.exe";
    std::vector<std::wstring> opened;
    // Builds its own window instead of using Open, so it can pass a showFileInFolder hook that
    // records the path instead of opening a folder.
    MainWindow::Options options;
    options.quitOnDestroy = false;
    options.road.respawnWatch = std::chrono::milliseconds(0);
    options.showFileInFolder = [&](HWND, const std::wstring& path) {
        opened.push_back(path);
        return true;
    };
    MainWindow window(system_, options);
    ASSERT_TRUE(window.Create());
    HWND list = window.List().Window();
    // Rows: 1000, 12, 4, 40, 8.
    ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kSelectRowsAlike, 0);
    EXPECT_EQ(window.List().SelectedRows(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(window.List().FocusedRow(), 1);

    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kShowFileInFolder, 0);
    // The path asked for is the focused row's, not that of any selected row.
    EXPECT_EQ(opened, std::vector<std::wstring>{L"C:\\Suite\\w.exe"});
    // A row without a path opens nothing.
    ListView_SetItemState(list, 2, LVIS_FOCUSED, LVIS_FOCUSED);
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kShowFileInFolder, 0);
    EXPECT_EQ(opened.size(), 1u);
    // Neither command ends anything.
    EXPECT_TRUE(system_.terminationOrder.empty());
}

TEST(KeepEndedTexts, LabelRowsAndWhatWasLeftOut) {
    EXPECT_EQ(KeepEndedLabelText(2, 37), L"保持结束：2 个程序，已再次结束 37 次");

    std::vector<GuardedProgram> programs(2);
    programs[0].path = L"C:\\Suite\\a.exe";
    programs[0].endedAgain = 3;
    // lastEndedAt is checked only through the length of its formatted text, since the local time
    // zone decides the digits.
    programs[0].lastEndedAt = 133500000000000000ull;
    programs[0].lastLauncher = DescribedProcess{
        ProcessIdentity{5, 1, L"svchost.exe", L"C:\\Windows\\system32\\svchost.exe"},
        {ServiceProcess{5, L"Schedule", L"Task Scheduler"}}};
    programs[1].path = L"C:\\Suite\\b.exe";
    // Only the refused process's ID and result appear in the remark.
    programs[1].lastRefused = ProcessEnding{ProcessIdentity{12, 1, L"b.exe", L"C:\\Suite\\b.exe"},
                                            EndResult::AccessDenied};
    const std::vector<KeepEndedRow> rows = KeepEndedRows(programs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, L"C:\\Suite\\a.exe");
    EXPECT_EQ(rows[0].endedAgain, L"3");
    EXPECT_EQ(rows[0].lastEnded.size(), 8u);  // hh:mm:ss, local time
    EXPECT_EQ(rows[0].launcher, L"svchost.exe (5)，服务：Schedule");
    EXPECT_EQ(rows[0].remark, L"");
    // Never ended yet: no time, no launcher; what was refused, once.
    EXPECT_EQ(rows[1].endedAgain, L"0");
    EXPECT_EQ(rows[1].lastEnded, L"");
    EXPECT_EQ(rows[1].launcher, L"");
    EXPECT_EQ(rows[1].remark, L"进程 12：拒绝访问");

    // Each left-out process becomes one line with its name, ID and reason; an empty name prints as
    // "?".
    EXPECT_EQ(LeftOutText({{{2, 1, L"varnodel.exe", L""}, Protection::OwnProgram},
                           {{3, 1, L"notepad.exe", L""}, Protection::SystemProgram},
                           {{4, 1, L"", L""}, Protection::PathUnknown}}),
              L"以下程序不会保持结束：\r\n\r\nvarnodel.exe (2)：本程序自身\r\nnotepad.exe (3)："
              L"Windows 文件夹中的程序\r\n? (4)：无法读取程序路径");
}

// Counts the rows in the guard dialog's list.
int GuardRows(HWND dialog) {
    return ListView_GetItemCount(::GetDlgItem(dialog, IDC_GUARD_LIST));
}

TEST_F(MainWindowTest, KeepSelectedEndedGuardsWithoutAReportAndTheDialogStopsOneOrAll) {
    system_.processes.at(40).path = L"C:\\Suite\\a.exe";
    system_.processes.at(8).path = L"C:\\Suite\\b.exe";
    MainWindow& window = Open();
    window.Show();
    HWND label = window.KeepEndedLabel();
    ASSERT_NE(label, nullptr);
    // The label stays hidden while no program is guarded.
    EXPECT_FALSE(::IsWindowVisible(label)) << "no guard runs";
    window.UpdateMenuEntries();
    EXPECT_TRUE(
        ::GetMenuState(window.ProcessMenuItems(), MainWindow::kStopKeepingEnded, MF_BYCOMMAND) &
        MF_GRAYED);

    // Rows: 1000, 12, 4, 40, 8.
    Select({3, 4});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kKeepSelectedEnded, 0);
    // Lets posted messages run, so the guard and the label settle before the checks.
    PumpMessages(50);

    EXPECT_EQ(system_.terminationOrder, (std::vector<uint32_t>{40, 8}));
    // Keeping programs ended shows no report at all.
    EXPECT_TRUE(reports_.empty());
    ASSERT_EQ(window.Guard().Programs().size(), 2u);
    EXPECT_TRUE(::IsWindowVisible(label));
    EXPECT_EQ(WindowText(label), L"保持结束：2 个程序，已再次结束 0 次");
    // Between the title and the help label, on the top row.
    const RECT place = ChildPlace(label);
    EXPECT_GE(place.left, ChildPlace(window.TitleLabel()).right);
    EXPECT_LE(place.right, ChildPlace(window.HelpLabel()).left);
    window.UpdateMenuEntries();
    EXPECT_FALSE(
        ::GetMenuState(window.ProcessMenuItems(), MainWindow::kStopKeepingEnded, MF_BYCOMMAND) &
        MF_GRAYED);

    // A click on the label opens the dialog: "停止" for the chosen row, then "全部停止".
    bool acted = false;
    // The second lambda opens the dialog with a release over the label; the first lambda works in
    // the dialog and ends it with IDCANCEL.
    ActOnDialog(
        L"保持结束",
        [&](HWND dialog) {
            EXPECT_EQ(::GetWindow(dialog, GW_OWNER), window.Window());
            ASSERT_EQ(GuardRows(dialog), 2);
            HWND list = ::GetDlgItem(dialog, IDC_GUARD_LIST);
            wchar_t path[64] = {};
            ListView_GetItemText(list, 0, 0, path, 64);
            EXPECT_STREQ(path, L"C:\\Suite\\a.exe");
            // Clears any selection before choosing row 0, so "停止" applies to a.exe alone.
            ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
            ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
            ::SendMessageW(::GetDlgItem(dialog, IDC_GUARD_STOP), BM_CLICK, 0, 0);
            EXPECT_EQ(GuardRows(dialog), 1);
            // The main window's label follows each stop while the dialog is still open.
            EXPECT_EQ(WindowText(label), L"保持结束：1 个程序，已再次结束 0 次");
            ::SendMessageW(::GetDlgItem(dialog, IDC_GUARD_STOP_ALL), BM_CLICK, 0, 0);
            EXPECT_EQ(GuardRows(dialog), 0);
            EXPECT_FALSE(::IsWindowVisible(label));
            // With no rows left, "全部停止" is disabled.
            EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, IDC_GUARD_STOP_ALL)));
            acted = true;
            ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        },
        [&] { ::SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)); });
    EXPECT_TRUE(acted);
    EXPECT_TRUE(window.Guard().Empty());

    // "停止保持结束" from the menu stops every guard at once.
    system_.processes.at(4).path = L"C:\\Suite\\c.exe";
    window.RefreshProcessList();
    // Row 2 is 4 in the reread list, since 1000 and 12 still come before it.
    Select({2});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kKeepSelectedEnded, 0);
    EXPECT_TRUE(::IsWindowVisible(label));
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kStopKeepingEnded, 0);
    EXPECT_FALSE(::IsWindowVisible(label));
    EXPECT_TRUE(window.Guard().Empty());
    EXPECT_TRUE(exitCodes_.empty());
}

// What comes back of a program kept ended is the guard's to end, a moment later when it has not
// looked yet (here it never looks): a report tells it as kept ended, offers nothing for it, and
// none comes for it alone.
TEST_F(MainWindowTest, AReportMadeWhileAProgramIsKeptEndedTellsItsComebacksAsKeptEnded) {
    system_.processes.at(40).path = L"C:\\Suite\\a.exe";
    system_.processes.at(1000).path = L"C:\\Suite\\w.exe";
    // Listed after the ending's start (the fake's time is 1000): they came back.
    const auto comeBack = [this](uint32_t id, const wchar_t* name, const wchar_t* path,
                                 ProcessCreationTime at) {
        FakeProcessServices::Process& process = system_.Add(id, name, path);
        process.creationTime = at;
    };
    // 70 runs a.exe and was created after the fake's time of 1000, so it counts as having come
    // back once 40, also a.exe, is ended.
    comeBack(70, L"a.exe", L"C:\\Suite\\a.exe", 2000);
    MainWindow& window = Open(PrimaryScreenSize(), std::chrono::milliseconds(200));
    window.Show();

    SelectIds({L"40"});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kKeepSelectedEnded, 0);
    // Waits for the watch to end; the short pump after it lets any report the watch brings be
    // shown.
    ASSERT_TRUE(PumpUntil([&] { return !window.IsWatching(); }));
    PumpMessages(50);
    // The comeback 70 is left to the guard, so keeping 40 ended still shows no report.
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(window.Guard().Programs().size(), 1u);

    // Another request, with a process of the guarded program among its set.
    comeBack(71, L"a.exe", L"C:\\Suite\\a.exe", 3000);
    comeBack(60, L"w.exe", L"C:\\Suite\\w.exe", 3000);
    window.RefreshProcessList();
    // Selecting 70 puts a process of the guarded program into the set, next to 1000.
    SelectIds({L"1000", L"70"});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
    ASSERT_TRUE(PumpUntil([&] { return !window.IsWatching() && !reports_.empty(); }));
    ASSERT_EQ(reports_.size(), 1u);
    const EndReport& report = reports_[0];
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    for (const EndReportRow& row : report.rows) rows.emplace_back(row.id, row.result);
    EXPECT_EQ(rows, (std::vector<std::pair<std::wstring, std::wstring>>{{L"60", L"已被重新启动"},
                                                                        {L"71", L"已保持结束"}}));
    // The two ended processes are 1000 and 70.
    EXPECT_EQ(report.summary, L"2 个进程已结束，1 个进程已被重新启动，1 个进程已保持结束。");
    // End-all is still offered, because 60 belongs to a program that is not guarded.
    EXPECT_TRUE(report.offerEndAll);

    // "全部结束" ends what came back of the program not kept ended, and leaves the rest to the
    // guard.
    choices_ = {EndReportChoice::EndAll};
    reports_.clear();
    system_.terminationOrder.clear();
    // 72 of the guarded a.exe and 61 of w.exe come back during this third request.
    comeBack(72, L"a.exe", L"C:\\Suite\\a.exe", 4000);
    comeBack(61, L"w.exe", L"C:\\Suite\\w.exe", 4000);
    window.RefreshProcessList();
    SelectIds({L"60", L"71"});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
    ASSERT_TRUE(PumpUntil([&] { return !window.IsWatching() && !reports_.empty(); }));
    // A second wait covers the watch that the "全部结束" answer starts after the report.
    PumpUntil([&] { return !window.IsWatching(); });
    EXPECT_FALSE(system_.processes.at(61).running);
    // The guard never looks in this test, so 72 still running proves "全部结束" left it alone.
    EXPECT_TRUE(system_.processes.at(72).running);
    EXPECT_EQ(system_.EventsOf(72), std::vector<std::string>{});
    EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(MainWindowTest, CloseEndsTheProgramWithZeroAndLogOffIsNotHeldUp) {
    MainWindow& window = Open();
    Select({0, 1});
    ::SendMessageW(window.Window(), WM_COMMAND, MainWindow::kClose, 0);
    // Close ends the program with code 0 and ends no process, even with rows selected.
    EXPECT_EQ(exitCodes_, std::vector<int>{0});
    EXPECT_TRUE(system_.terminationOrder.empty());
    // A nonzero answer to WM_QUERYENDSESSION lets the session end.
    EXPECT_TRUE(::SendMessageW(window.Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
    ::SendMessageW(window.Window(), WM_CLOSE, 0, 0);
    // WM_CLOSE still destroys the window after the close command, because endProgram here only
    // records the code.
    EXPECT_FALSE(::IsWindow(window.Window()));
}

// The real program, closed the ways a user closes it.
TEST(Program, EndsWithExitCodeZeroWhenClosedOrOnEsc) {
    const std::wstring program = testing::TestBinaryFolder() + L"\\varnodel.exe";
    for (bool byEsc : {false, true}) {
        uint32_t id = 0;
        auto process = testing::StartProcess(L"\"" + program + L"\"", &id);
        ASSERT_TRUE(process);
        ::WaitForInputIdle(process.get(), 10000);
        HWND window = nullptr;
        PumpUntil([&] {
            // Accepts a window of the class only if it belongs to the started process and is
            // shown, so a window of another instance is not mistaken for it.
            window = ::FindWindowW(MainWindow::kClassName, nullptr);
            DWORD owner = 0;
            if (window) ::GetWindowThreadProcessId(window, &owner);
            return window && owner == id && ::IsWindowVisible(window);
        });
        ASSERT_NE(window, nullptr);
        // Esc goes to the list, as a keypress would, and is posted so that the program's own
        // message loop routes it.
        if (byEsc) {
            HWND list = ::FindWindowExW(window, nullptr, WC_LISTVIEWW, nullptr);
            ::PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        } else {
            ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        ASSERT_EQ(::WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0) << byEsc;
        // Starts at 1, so a failed read of the exit code cannot pass as 0.
        DWORD exitCode = 1;
        ::GetExitCodeProcess(process.get(), &exitCode);
        EXPECT_EQ(exitCode, 0u) << byEsc;
    }
}

}  // namespace
}  // namespace varnodel

namespace varnodel {
namespace {

// EnumDesktopWindows callback: compares each top-level window's class name with the main window's,
// and on the first match stores the handle through `found` and returns FALSE to stop the
// enumeration.
BOOL CALLBACK KeepMainWindow(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (std::wstring_view(name) != MainWindow::kClassName) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Returns null while no main window exists on that desktop.
HWND FindMainWindowOnDesktop(HDESK desktop) {
    HWND found = nullptr;
    ::EnumDesktopWindows(desktop, &KeepMainWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Wine's virtual desktop sets the screen size that the program sees.
TEST(Program, KeepsItsSizeAndPlaceOnScreensOfOtherSizes) {
    const std::wstring program = testing::TestBinaryFolder() + L"\\varnodel.exe";
    // Expected frames are the centred origin plus 710x477: for 639x480, left −35 and top 1 give
    // right 675 and bottom 478.
    const struct {
        const wchar_t* desktop;
        const wchar_t* size;
        RECT expected;
    } cases[] = {
        {L"VarnodelNarrow", L"639x480", {-35, 1, 675, 478}},
        {L"VarnodelLaptop", L"1366x768", {328, 145, 1038, 622}},
    };
    for (const auto& c : cases) {
        // Starts explorer with a /desktop=name,size argument, which opens a desktop of that size
        // and runs the program on it.
        auto desktopProcess =
            testing::StartProcess(std::wstring(L"explorer.exe /desktop=") + c.desktop + L"," +
                                  c.size + L" \"" + program + L"\"");
        ASSERT_TRUE(desktopProcess);
        HWND window = nullptr;
        testing::PumpUntil(
            [&] {
                // The desktop is opened on every poll and closed at once, since it may not exist
                // yet.
                HDESK desktop =
                    ::OpenDesktopW(c.desktop, 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
                if (!desktop) return false;
                window = FindMainWindowOnDesktop(desktop);
                ::CloseDesktop(desktop);
                // IsWindowVisible asks about the window's parents too, and from this desktop
                // Wine never calls another desktop's root visible: the window's own style says
                // whether the program has shown it.
                return window && (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
            },
            20000);
        ASSERT_NE(window, nullptr) << c.size;
        RECT frame{};
        ::GetWindowRect(window, &frame);
        EXPECT_TRUE(::EqualRect(&frame, &c.expected))
            << c.size << ": " << frame.left << "," << frame.top << "," << frame.right << ","
            << frame.bottom;
        DWORD programId = 0;
        ::GetWindowThreadProcessId(window, &programId);
        // A handle opened only for SYNCHRONIZE is enough to wait for the program to end.
        UniqueKernelHandle programProcess(::OpenProcess(SYNCHRONIZE, FALSE, programId));
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(::WaitForSingleObject(programProcess.get(), 10000), WAIT_OBJECT_0);
        // The desktop's own process gets five seconds to end after the program does, and is ended
        // by force otherwise, so the next case starts clean.
        if (::WaitForSingleObject(desktopProcess.get(), 5000) != WAIT_OBJECT_0) {
            ::TerminateProcess(desktopProcess.get(), 0);
        }
    }
}

}  // namespace
}  // namespace varnodel
