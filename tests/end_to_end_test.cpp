// The whole program as a user meets it: varnodel.exe started as its own process on Wine's
// virtual desktop, driven only by mouse and keyboard input made on the X display, and watched
// only from outside: its windows, the rows of its lists, its menu, message box and report, the
// colours on the screen, the processes that run and its exit code.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "catalogue/respawn_watch.h"
#include "catalogue/startup_journal.h"
#include "platform/startup/saved_fields.h"
#include "resources/resource_ids.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "tests/support/host_input.h"
#include "tests/support/program_under_test.h"
#include "tests/support/virtual_desktop.h"
#include "tests/support/window_test_support.h"
#include "ui/hyperlink.h"
#include "ui/label.h"
#include "ui/end_report.h"
#include "ui/main_window.h"

namespace varnodel {
namespace {

using testing::ClipboardText;
using testing::FixtureProcess;
using testing::FixtureRing;
using testing::ProgramUnderTest;
using testing::PumpUntil;
using testing::RemoteListView;
using testing::Screenshot;
using testing::UserInput;
using testing::VirtualDesktop;
using Button = UserInput::Button;
using Modifier = UserInput::Modifier;

constexpr const wchar_t* kDesktopName = L"VarnodelEndToEnd";
constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;
// For anything the program does in answer to input; generous, as the machine may be busy.
constexpr DWORD kAnswerMs = 20000;
// For the report, which comes once the watch after an ending is over.
constexpr DWORD kReportWaitMs = static_cast<DWORD>(kRespawnWatchDuration.count()) + 2 * kAnswerMs;
// Names a host path where the test of ending a selection saves a picture of the window with
// its selection and open menu (docs/varnodel.png is made that way).
constexpr const wchar_t* kScreenshotVariable = L"VARNODEL_E2E_SCREENSHOT";
// Names a host path for a picture of the window with the report of a ring that came back
// (docs/end-report.png).
constexpr const wchar_t* kReportScreenshotVariable = L"VARNODEL_E2E_REPORT_SCREENSHOT";
// ... and the dialog "保持结束" over the window, the guard's label showing.
constexpr const wchar_t* kKeepEndedScreenshotVariable = L"VARNODEL_E2E_KEEP_ENDED_SCREENSHOT";

constexpr const wchar_t* kPopupMenuClass = L"#32768";
constexpr const wchar_t* kDialogClass = L"#32770";
// "恢复启动来源…" in the menu on a row.
constexpr int kRestoreStartupSourcesEntry = 9;
constexpr int kMessageTextId = 0xFFFF;  // the static control of a message box's text

// Windows-subsystem builds of the fixture programs, which come without a conhost.exe each.
std::wstring WindowedFixturePath() {
    return testing::TestBinaryFolder() + L"\\varnodel_windowed_fixture.exe";
}
std::wstring WindowedRingMemberPath() {
    return testing::TestBinaryFolder() + L"\\varnodel_windowed_ring_member.exe";
}
std::wstring WindowedGuardianPath() {
    return testing::TestBinaryFolder() + L"\\varnodel_windowed_guardian.exe";
}

POINT Centre(const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

RECT WindowPlace(HWND window) {
    RECT place{};
    ::GetWindowRect(window, &place);
    return place;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// Asks the window for its text, across processes.
std::wstring TextOf(HWND window) {
    const auto length = static_cast<size_t>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    text.resize(static_cast<size_t>(
        ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// What a window search looks for; a part left empty matches any window.
struct WindowSearch {
    std::optional<uint32_t> processId;
    const wchar_t* className;
    bool shownOnly;
    std::optional<std::wstring> title;
    HWND found = nullptr;
};

BOOL CALLBACK KeepWindowOf(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if ((search.processId && owner != *search.processId) ||
        (search.shownOnly && !::IsWindowVisible(window)) || ClassOf(window) != search.className ||
        (search.title && TextOf(window) != *search.title)) {
        return TRUE;
    }
    search.found = window;
    return FALSE;
}

HWND FindTopLevelWindow(WindowSearch search) {
    ::EnumWindows(&KeepWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A top-level window of the process with the class, on this thread's desktop.
HWND WindowOf(uint32_t processId, const wchar_t* className, bool shownOnly) {
    return FindTopLevelWindow({processId, className, shownOnly, std::nullopt});
}
HWND ShownWindowOf(uint32_t processId, const wchar_t* className) {
    return WindowOf(processId, className, true);
}

// The program's report "结束结果", once it shows.
HWND ShownReport(const ProgramUnderTest& program) {
    HWND dialog = ShownWindowOf(program.Id(), kDialogClass);
    return dialog && TextOf(dialog) == kEndReportTitle ? dialog : nullptr;
}

// True once the window's thread has handled what came before: a message sent to it is answered.
bool Answers(HWND window) {
    return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerMs, nullptr) != 0;
}

// The pointer's shape that the foreground window's thread set last. Under Wine a cursor handle
// names a shape only in the process that loaded it, so the program's shapes are told apart by
// comparing its own handles.
HCURSOR PointerShape() {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    return ::GetCursorInfo(&info) ? info.hCursor : nullptr;
}

// The window that has the keyboard focus in the thread of `window`, read from outside.
HWND FocusIn(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// The child window of the class with the text.
HWND ChildWithText(HWND parent, const wchar_t* className, const std::wstring& text) {
    for (HWND child = ::FindWindowExW(parent, nullptr, className, nullptr); child;
         child = ::FindWindowExW(parent, child, className, nullptr)) {
        if (TextOf(child) == text) return child;
    }
    return nullptr;
}

RECT PlaceInParent(HWND child) {
    RECT place = WindowPlace(child);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// The processes of the system, in the order the system gives them.
std::vector<uint32_t> SystemProcessOrder() {
    std::vector<uint32_t> ids;
    for (const testing::ProcessEntry& process : testing::RunningProcesses()) {
        if (process.id != 0) ids.push_back(process.id);
    }
    return ids;
}

// The IDs of `ids` that `others` has too, in the order of `ids`.
std::vector<uint32_t> SharedWith(const std::vector<uint32_t>& ids,
                                 const std::vector<uint32_t>& others) {
    std::vector<uint32_t> shared;
    for (uint32_t id : ids) {
        if (std::find(others.begin(), others.end(), id) != others.end()) shared.push_back(id);
    }
    return shared;
}

std::vector<uint32_t> IdsShown(RemoteListView& list) {
    std::vector<uint32_t> ids;
    for (const std::wstring& text : list.ColumnTexts()) {
        ids.push_back(static_cast<uint32_t>(ProcessIdFromText(text)));
    }
    return ids;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> LinesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L"\r\n", start);
        lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
        if (end == std::wstring::npos) return lines;
        start = end + 2;
    }
}

// A shown top-level window of any process with the class and the title, on this desktop.
HWND ShownWindowTitled(const wchar_t* className, const std::wstring& title) {
    return FindTopLevelWindow({std::nullopt, className, true, title});
}

std::optional<std::wstring> EnvironmentVariable(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2) return std::nullopt;
    return std::wstring(value, length);
}

// Makes a command the handler of https addresses for every process of the Wine prefix, and puts
// back what was there. Wine reads HKEY_CLASSES_ROOT from HKLM\Software\Classes and does not merge
// HKCU\Software\Classes into it, so only the machine's key reaches another process. The old
// command is kept in a value beside it until then, so that a run stopped halfway is undone by
// the next one.
class MachineUrlHandler {
  public:
    static constexpr const wchar_t* kKey = L"Software\\Classes\\https\\shell\\open\\command";
    static constexpr const wchar_t* kSavedValue = L"Varnodel end-to-end test: saved command";

    explicit MachineUrlHandler(const std::wstring& command) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                              nullptr) != ERROR_SUCCESS) {
            return;
        }
        key_.reset(key);
        if (!Read(kSavedValue)) {
            // REG_NONE stands for "there was no command".
            const Value old = Read(nullptr).value_or(Value{REG_NONE, {}});
            if (!Write(kSavedValue, old)) return;
        }
        ready_ = Write(nullptr, Value{REG_SZ, command});
    }
    MachineUrlHandler(const MachineUrlHandler&) = delete;
    MachineUrlHandler& operator=(const MachineUrlHandler&) = delete;
    ~MachineUrlHandler() {
        if (!key_) return;
        const std::optional<Value> saved = Read(kSavedValue);
        if (!saved) return;
        if (saved->type == REG_NONE) {
            ::RegDeleteValueW(key_.get(), nullptr);
        } else {
            Write(nullptr, *saved);
        }
        ::RegDeleteValueW(key_.get(), kSavedValue);
    }

    bool Ready() const { return ready_; }

  private:
    struct Value {
        DWORD type;
        std::wstring text;
    };

    std::optional<Value> Read(const wchar_t* name) const {
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (::RegQueryValueExW(key_.get(), name, nullptr, &type,
                               reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        text.resize(std::min<size_t>(text.find(L'\0'), size / sizeof(wchar_t)));
        return Value{type, text};
    }
    bool Write(const wchar_t* name, const Value& value) {
        return ::RegSetValueExW(key_.get(), name, 0, value.type,
                                reinterpret_cast<const BYTE*>(value.text.c_str()),
                                static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
    }

    UniqueRegistryKey key_;
    bool ready_ = false;
};

// The report after a ring was ended and its guardian brought every member back: the summary
// counts them, and each replacement has its row, named, with the guardian as launcher.
void ExpectRingBroughtBack(const ProgramUnderTest& program, HWND report,
                           const std::vector<uint32_t>& replacements, uint32_t guardian) {
    const std::wstring count = std::to_wstring(replacements.size());
    EXPECT_EQ(TextOf(::GetDlgItem(report, IDC_REPORT_SUMMARY)),
              count + L" 个进程已结束，" + count + L" 个进程已被重新启动。");
    RemoteListView reportRows(program.Handle(), ::GetDlgItem(report, IDC_REPORT_LIST));
    EXPECT_EQ(reportRows.RowCount(), static_cast<int>(replacements.size()));
    const std::wstring launcher =
        L"varnodel_windowed_guardian.exe (" + ProcessIdText(guardian) + L")";
    for (uint32_t id : replacements) {
        SCOPED_TRACE(id);
        const int row = reportRows.RowOf(id);
        ASSERT_GE(row, 0);
        EXPECT_EQ(reportRows.Text(row, 1), L"varnodel_windowed_ring_member.exe");
        EXPECT_EQ(reportRows.Text(row, 2), L"已被重新启动");
        EXPECT_EQ(reportRows.Text(row, 3), launcher);
    }
}

class EndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (testing::RunningUnderWine()) {
            desktop_ = std::make_unique<VirtualDesktop>(kDesktopName, kScreenWidth, kScreenHeight);
        }
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    void SetUp() override {
        if (!testing::RunningUnderWine()) GTEST_SKIP() << "makes its input on Wine's X display";
        ASSERT_TRUE(desktop_ && desktop_->Ready()) << "Wine's virtual desktop did not come up";
        input_ = UserInput(desktop_->Origin());
    }

    // Starts the program on the desktop and waits until it has the keyboard.
    std::unique_ptr<ProgramUnderTest> StartProgram(const std::wstring& arguments = L"",
                                                   bool withoutElevation = false) {
        auto program =
            std::make_unique<ProgramUnderTest>(desktop_->Name(), arguments, withoutElevation);
        if (!program->Ready() ||
            !PumpUntil([&] { return ::GetForegroundWindow() == program->Window(); }, kAnswerMs)) {
            ADD_FAILURE() << "the program's window did not come up";
            return nullptr;
        }
        return program;
    }

    // Opens "恢复启动来源…" from the menu on the process's row; null when it doesn't come.
    HWND OpenRestoreDialog(const ProgramUnderTest& program, RemoteListView& list,
                           uint32_t processId) {
        HWND menu = OpenMenuOnRow(program, list, processId);
        if (!menu || !ChooseMenuEntryWithKeys(menu, kRestoreStartupSourcesEntry)) return nullptr;
        HWND dialog = nullptr;
        PumpUntil(
            [&] {
                dialog = ShownWindowOf(program.Id(), kDialogClass);
                return dialog && TextOf(dialog) == L"恢复启动来源";
            },
            kAnswerMs);
        // The records are read off the dialog's thread; the summary says so meanwhile.
        if (dialog) {
            PumpUntil(
                [&] {
                    return TextOf(::GetDlgItem(dialog, IDC_RESTORE_SUMMARY)) != L"正在读取记录…";
                },
                kAnswerMs);
        }
        return dialog;
    }

    // The state column of the dialog's record of that name; empty when it has none.
    static std::wstring RecordState(const ProgramUnderTest& program, HWND dialog,
                                    const std::wstring& name) {
        RemoteListView records(program.Handle(), ::GetDlgItem(dialog, IDC_RESTORE_LIST));
        const std::vector<std::wstring> names = records.ColumnTexts(1);
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) return {};
        return records.Text(static_cast<int>(found - names.begin()), 4);
    }

    // Turns the wheel over the list until the row shows whole; the middle of its ID cell then.
    std::optional<POINT> ShowRow(RemoteListView& list, int row) {
        for (int turn = 0; turn < 100; ++turn) {
            const std::optional<RECT> place = list.RowRect(row);
            if (!place) return std::nullopt;
            const RECT area = list.RowArea();
            if (place->top >= area.top && place->bottom <= area.bottom) {
                return POINT{place->left + 40, (place->top + place->bottom) / 2};
            }
            const int top = list.TopRow();
            if (!input_.Wheel(Centre(area), place->top < area.top ? -1 : 1) ||
                !PumpUntil([&] { return list.TopRow() != top; }, kAnswerMs)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Clicks the row, scrolled into view first, and waits until the list shows `selected`.
    void ClickRow(RemoteListView& list, int row, Modifier modifier,
                  const std::vector<int>& selected) {
        const std::optional<POINT> at = ShowRow(list, row);
        ASSERT_TRUE(at) << "row " << row << " can't be scrolled into view";
        ASSERT_TRUE(input_.Click(*at, Button::Left, modifier));
        ASSERT_TRUE(PumpUntil([&] { return list.SelectedRows() == selected; }, kAnswerMs))
            << "row " << row << ": " << list.SelectedRows().size() << " rows selected";
    }

    // Right-clicks the point and waits for the program's popup menu to show, painted.
    HWND OpenMenuAt(const ProgramUnderTest& program, POINT at) {
        if (!input_.Click(at, Button::Right)) return nullptr;
        HWND menu = nullptr;
        const COLORREF menuColour = ::GetSysColor(COLOR_MENU);
        PumpUntil(
            [&] {
                menu = ShownWindowOf(program.Id(), kPopupMenuClass);
                return menu && !Screenshot(WindowPlace(menu)).ColoursFound({menuColour}).empty();
            },
            kAnswerMs);
        return menu;
    }

    // Clicks the first or the last entry of the open menu: "结束进程" or "关闭". Text entries are
    // at least a line of the menu font high, more than the 12 pixels used here from either edge.
    bool ChooseMenuEntry(HWND menu, bool first) {
        const RECT place = WindowPlace(menu);
        const POINT at{place.left + 30, first ? place.top + 12 : place.bottom - 12};
        return input_.Click(at) &&
               PumpUntil([&] { return !::IsWindow(menu) || !::IsWindowVisible(menu); }, kAnswerMs);
    }

    // Chooses the open menu's entry with the keyboard, as the entries count without the
    // separators: the first Down press goes to the first entry.
    bool ChooseMenuEntryWithKeys(HWND menu, int entry) {
        for (int press = 0; press < entry; ++press) {
            if (!input_.Press("Down")) return false;
        }
        return input_.Press("Return") &&
               PumpUntil([&] { return !::IsWindow(menu) || !::IsWindowVisible(menu); }, kAnswerMs);
    }

    // Clicks the process's row alone and opens the menu on it.
    HWND OpenMenuOnRow(const ProgramUnderTest& program, RemoteListView& list, uint32_t processId) {
        const int row = list.RowOf(processId);
        EXPECT_GE(row, 0) << processId;
        if (row < 0) return nullptr;
        ClickRow(list, row, Modifier::None, {row});
        if (::testing::Test::HasFatalFailure()) return nullptr;
        const std::optional<POINT> at = ShowRow(list, row);
        return at ? OpenMenuAt(program, *at) : nullptr;
    }

    // Where the title bar's close button is: the middle of the points that hit-test as it, asked
    // every other pixel.
    std::optional<POINT> CloseButton(HWND window) {
        const RECT frame = WindowPlace(window);
        std::optional<RECT> found;
        for (int y = frame.top; y < frame.top + 48; y += 2) {
            for (int x = frame.right - 1; x > frame.right - 80; x -= 2) {
                if (::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
                if (!found) found = RECT{x, y, x, y};
                found->left = std::min<LONG>(found->left, x);
                found->right = std::max<LONG>(found->right, x);
                found->bottom = y;
            }
        }
        if (!found) return std::nullopt;
        return Centre(*found);
    }

    // Selects the rows of the ring's members as a user would, a click on the first and a
    // Shift+click on the last, and ends them with "结束进程".
    void EndRingFromTheMenu(const ProgramUnderTest& program, RemoteListView& list,
                            const std::vector<uint32_t>& members) {
        // The header click reads the list again, in the system's order: there the members,
        // started one after another, stand together, while in text order other IDs may fall
        // between them.
        const std::optional<RECT> header = list.HeaderRect(ProcessTable::kIdColumn);
        ASSERT_TRUE(header);
        ASSERT_TRUE(input_.Click(Centre(*header)));
        std::vector<int> rows;
        ASSERT_TRUE(PumpUntil(
            [&] {
                rows.clear();
                for (uint32_t id : members) rows.push_back(list.RowOf(id));
                return std::find(rows.begin(), rows.end(), -1) == rows.end();
            },
            kAnswerMs));
        std::sort(rows.begin(), rows.end());
        ASSERT_EQ(rows.back() - rows.front() + 1, static_cast<int>(members.size()))
            << "the ring's rows don't stand together";

        ASSERT_NO_FATAL_FAILURE(ClickRow(list, rows.front(), Modifier::None, {rows.front()}));
        ASSERT_NO_FATAL_FAILURE(ClickRow(list, rows.back(), Modifier::Shift, rows));
        const std::optional<POINT> at = ShowRow(list, rows.back());
        ASSERT_TRUE(at);
        HWND menu = OpenMenuAt(program, *at);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(list.SelectedRows(), rows);
        ASSERT_TRUE(ChooseMenuEntry(menu, true));
    }

    std::vector<COLORREF> LinkColoursShown(HWND link) {
        return Screenshot(WindowPlace(link))
            .ColoursFound(
                {Hyperlink::kNormalColour, Hyperlink::kVisitedColour, Hyperlink::kHoverColour});
    }

    // Saves the desktop around the window and its menu or dialog, when the variable names a
    // path for the picture.
    void SaveScreenshotIfAsked(const wchar_t* variable, HWND window, HWND popup) {
        const std::optional<std::wstring> path = EnvironmentVariable(variable);
        if (!path) return;
        RECT area{};
        const RECT windowPlace = WindowPlace(window), popupPlace = WindowPlace(popup);
        ::UnionRect(&area, &windowPlace, &popupPlace);
        ::InflateRect(&area, 16, 16);
        const RECT screen{0, 0, kScreenWidth, kScreenHeight};
        ::IntersectRect(&area, &area, &screen);
        EXPECT_TRUE(Screenshot(area).SaveAsPng(*path));
    }

    static std::unique_ptr<VirtualDesktop> desktop_;
    UserInput input_;
};

std::unique_ptr<VirtualDesktop> EndToEnd::desktop_;

TEST_F(EndToEnd, StartsCentredWithItsCaptionLabelsLinkAndAListInTextOrder) {
    FixtureProcess first(WindowedFixturePath()), second(WindowedFixturePath());
    ASSERT_TRUE(first.Started() && second.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    HWND window = program->Window();

    // Centred on the 1366×768 desktop: ((1366 - 710) / 2, (768 - 477) / 2).
    const RECT frame = WindowPlace(window);
    EXPECT_EQ(frame.left, 328);
    EXPECT_EQ(frame.top, 145);
    EXPECT_EQ(frame.right - frame.left, 710);
    EXPECT_EQ(frame.bottom - frame.top, 477);
    EXPECT_EQ(TextOf(window), kMainWindowCaption);

    const struct {
        const wchar_t* className;
        const wchar_t* text;
        RECT place;
    } controls[] = {
        {Label::kClassName, L"进程信息列表：", {16, 8, 112, 32}},
        {Label::kClassName, L"使用帮助", {544, 8, 592, 32}},
        {Hyperlink::kClassName, L"Fennowick", {608, 8, 688, 32}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(::testing::Message() << c.text);
        HWND control = ChildWithText(window, c.className, c.text);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(::IsWindowVisible(control));
        const RECT place = PlaceInParent(control);
        EXPECT_TRUE(::EqualRect(&place, &c.place)) << place.left << "," << place.top;
    }

    RemoteListView list = program->List();
    const std::vector<std::wstring> ids = list.ColumnTexts();
    EXPECT_GT(ids.size(), 3u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (const FixtureProcess* fixture : {&first, &second}) {
        const int row = list.RowOf(fixture->Id());
        ASSERT_GE(row, 0) << fixture->Id();
        EXPECT_EQ(list.Text(row, ProcessTable::kNameColumn), L"varnodel_windowed_fixture.exe");
        EXPECT_TRUE(SamePath(list.Text(row, ProcessTable::kPathColumn), fixture->Path()))
            << list.Text(row, ProcessTable::kPathColumn);
    }
    EXPECT_EQ(list.SelectedCount(), 0);
}

TEST_F(EndToEnd, EndsExactlyTheRowsSelectedWithCtrlAndShiftClicks) {
    std::vector<std::unique_ptr<FixtureProcess>> fixtures;
    for (int i = 0; i < 10; ++i) {
        fixtures.push_back(std::make_unique<FixtureProcess>(WindowedFixturePath()));
        ASSERT_TRUE(fixtures.back()->Started());
    }
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();

    // A range of neighbouring fixture rows for Shift, three other fixtures for Ctrl.
    std::vector<int> fixtureRows;
    for (const auto& fixture : fixtures) {
        fixtureRows.push_back(list.RowOf(fixture->Id()));
        ASSERT_GE(fixtureRows.back(), 0);
    }
    std::vector<int> sorted = fixtureRows;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> range, run;  // the longest run of neighbours, up to three
    for (int row : sorted) {
        if (!run.empty() && row != run.back() + 1) run.clear();
        run.push_back(row);
        if (run.size() > range.size() && range.size() < 3) range = run;
    }
    ASSERT_GE(range.size(), 2u) << "no two fixture rows stand together";
    // The Ctrl rows stand apart from the range and from one another where the rows allow, so
    // that unselected rows between them must survive too.
    std::vector<int> ctrlRows;
    const auto taken = [&](int row) {
        return std::find(range.begin(), range.end(), row) != range.end() ||
               std::find(ctrlRows.begin(), ctrlRows.end(), row) != ctrlRows.end();
    };
    for (bool apart : {true, false}) {
        for (int row : sorted) {
            if (ctrlRows.size() < 3 && !taken(row) &&
                !(apart && (taken(row - 1) || taken(row + 1)))) {
                ctrlRows.push_back(row);
            }
        }
    }

    ASSERT_NO_FATAL_FAILURE(ClickRow(list, range.front(), Modifier::None, {range.front()}));
    std::vector<int> selected = range;
    ASSERT_NO_FATAL_FAILURE(ClickRow(list, range.back(), Modifier::Shift, selected));
    for (int row : ctrlRows) {
        selected.push_back(row);
        std::sort(selected.begin(), selected.end());
        ASSERT_NO_FATAL_FAILURE(ClickRow(list, row, Modifier::Ctrl, selected));
    }

    // A right click on a selected row keeps the selection and pops the menu up at the pointer.
    const std::optional<POINT> at = ShowRow(list, ctrlRows.back());
    ASSERT_TRUE(at);
    HWND menu = OpenMenuAt(*program, *at);
    ASSERT_NE(menu, nullptr);
    const RECT menuPlace = WindowPlace(menu);
    EXPECT_EQ(menuPlace.left, at->x + 3);
    EXPECT_EQ(menuPlace.top, at->y + 3);
    ASSERT_EQ(list.SelectedRows(), selected);
    SaveScreenshotIfAsked(kScreenshotVariable, program->Window(), menu);
    ASSERT_TRUE(ChooseMenuEntry(menu, true));

    std::vector<const FixtureProcess*> ended, kept;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const bool chosen =
            std::find(selected.begin(), selected.end(), fixtureRows[i]) != selected.end();
        (chosen ? ended : kept).push_back(fixtures[i].get());
    }
    for (const FixtureProcess* fixture : ended) {
        EXPECT_TRUE(fixture->WaitForExit(kAnswerMs)) << fixture->Id();
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::none_of(ended.begin(), ended.end(), [&](const FixtureProcess* fixture) {
                return list.RowOf(fixture->Id()) >= 0;
            });
        },
        kAnswerMs));
    for (const FixtureProcess* fixture : kept) {
        EXPECT_TRUE(fixture->IsRunning()) << fixture->Id();
        EXPECT_GE(list.RowOf(fixture->Id()), 0) << fixture->Id();
    }
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(desktop_->IsRunning());
    EXPECT_GE(list.RowOf(::GetCurrentProcessId()), 0) << "the test itself is listed and runs";
}

TEST_F(EndToEnd, EndsARingOf16ThatRestartOneAnotherAtOnce) {
    FixtureProcess bystander(WindowedFixturePath());
    ASSERT_TRUE(bystander.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    FixtureRing ring(16, 120000, WindowedRingMemberPath());
    ASSERT_TRUE(ring.WaitUntilArmed(60000));
    const std::vector<uint32_t> members = ring.Members();
    RemoteListView list = program->List();
    ASSERT_NO_FATAL_FAILURE(EndRingFromTheMenu(*program, list, members));

    EXPECT_TRUE(PumpUntil([&] { return ring.RunningMembers().empty(); }, kAnswerMs));
    // A member counts a restart before it starts the replacement.
    EXPECT_EQ(ring.Restarts(), 0u);
    EXPECT_EQ(ring.RunningMembers(), std::vector<uint32_t>{});
    EXPECT_TRUE(PumpUntil(
        [&] {
            return std::none_of(members.begin(), members.end(),
                                [&](uint32_t id) { return list.RowOf(id) >= 0; });
        },
        kAnswerMs));
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(bystander.IsRunning());
    EXPECT_GE(list.RowOf(bystander.Id()), 0);
}

TEST_F(EndToEnd, ReportsARingItsGuardianBroughtBackAndEndAllEndsRingAndGuardianTogether) {
    FixtureProcess bystander(WindowedFixturePath());
    ASSERT_TRUE(bystander.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    constexpr uint32_t kRingSize = 6;
    FixtureRing ring(kRingSize, 120000, WindowedRingMemberPath());
    ASSERT_TRUE(ring.StartGuardian(WindowedGuardianPath()));
    ASSERT_TRUE(ring.WaitUntilArmed(60000));
    const std::vector<uint32_t> members = ring.Members();
    const uint32_t guardian = ring.GuardianId();
    RemoteListView list = program->List();
    // The pointer rests on the list, where it shows the arrow, the watch while there is one,
    // and the arrow again when it is over.
    const POINT onList = Centre(list.RowArea());
    ASSERT_TRUE(input_.MoveTo(onList));
    HCURSOR arrow = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (arrow = PointerShape()) != nullptr; }, kAnswerMs));
    ASSERT_NO_FATAL_FAILURE(EndRingFromTheMenu(*program, list, members));
    ASSERT_TRUE(input_.MoveTo(onList));

    // The guardian, left out of the selection, brings the whole ring back; the report comes
    // once the watch is over, with the list read again beneath it.
    HWND report = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (report = ShownReport(*program)) != nullptr; }, kReportWaitMs));
    EXPECT_EQ(::GetWindow(report, GW_OWNER), program->Window());
    EXPECT_FALSE(::IsWindowEnabled(program->Window())) << "the report is modal";
    const std::vector<uint32_t> replacements = ring.RunningMembers();
    ASSERT_EQ(replacements.size(), kRingSize);
    ExpectRingBroughtBack(*program, report, replacements, guardian);
    for (uint32_t id : replacements) EXPECT_GE(list.RowOf(id), 0) << id;
    HWND endAll = ::GetDlgItem(report, IDC_END_ALL);
    ASSERT_TRUE(::IsWindowVisible(endAll));
    EXPECT_EQ(TextOf(endAll), L"全部结束");
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == report; }, kAnswerMs));
    // The start-up sources are read while the report shows.
    RemoteListView sources(program->Handle(), ::GetDlgItem(report, IDC_REPORT_SOURCES));
    EXPECT_TRUE(PumpUntil(
        [&] { return sources.RowCount() > 0 && sources.Text(0, 1) != L"正在读取启动来源…"; },
        kAnswerMs));
    SaveScreenshotIfAsked(kReportScreenshotVariable, program->Window(), report);

    // Tab goes from the list through the details and the start-up sources to the buttons.
    // "禁用并结束" takes the focus only once the sources are read and some are checked: none
    // start the ring here.
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(report, IDC_DISABLE_AND_END)));
    for (const int next : {IDC_REPORT_DETAILS, IDC_REPORT_SOURCES, IDC_END_ALL}) {
        ASSERT_TRUE(input_.Press("Tab"));
        EXPECT_TRUE(
            PumpUntil([&] { return FocusIn(report) == ::GetDlgItem(report, next); }, kAnswerMs))
            << next;
    }
    ASSERT_TRUE(input_.Click(Centre(WindowPlace(endAll))));
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(report); }, kAnswerMs));
    ASSERT_TRUE(input_.MoveTo(onList));
    // Another watch follows; once the pointer shows the arrow again, it is over. (On a machine
    // so slow that the watch ended before the pointer was seen, the wait outlasts it anyway.)
    if (PumpUntil([&] { return PointerShape() != arrow; }, kAnswerMs)) {
        EXPECT_TRUE(PumpUntil([&] { return PointerShape() == arrow; }, kReportWaitMs));
    }
    EXPECT_TRUE(PumpUntil([&] { return ring.RunningMembers().empty() && !ring.GuardianRunning(); },
                          kAnswerMs));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return list.RowOf(guardian) < 0 &&
                   std::none_of(replacements.begin(), replacements.end(),
                                [&](uint32_t id) { return list.RowOf(id) >= 0; });
        },
        kAnswerMs));

    // Ended as one frozen set, nothing brings anything back: the watch ended without a report,
    // or with one that tells of no comeback. Once the program answers, a report would be there,
    // if not shown yet.
    ASSERT_TRUE(Answers(program->Window()));
    HWND again = nullptr;
    if (WindowOf(program->Id(), kDialogClass, false)) {
        ASSERT_TRUE(
            PumpUntil([&] { return (again = ShownReport(*program)) != nullptr; }, kAnswerMs));
    }
    if (again) {
        RemoteListView againRows(program->Handle(), ::GetDlgItem(again, IDC_REPORT_LIST));
        for (const std::wstring& result : againRows.ColumnTexts(2)) {
            EXPECT_NE(result, L"已被重新启动");
        }
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(again, IDC_END_ALL)));
        ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == again; }, kAnswerMs));
        ASSERT_TRUE(input_.Press("Escape"));
        EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(again); }, kAnswerMs));
    }
    EXPECT_EQ(ring.RunningMembers(), std::vector<uint32_t>{});
    EXPECT_FALSE(ring.GuardianRunning());
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(::IsWindowEnabled(program->Window()));
    EXPECT_TRUE(bystander.IsRunning());
    EXPECT_GE(list.RowOf(bystander.Id()), 0);
}

TEST_F(EndToEnd, EndOnTheCommandLineReportsWhatAGuardianBroughtBackAsTheMenuDoes) {
    // Named by ID and creation time alone, the ended processes are still known by their program
    // when the guardian starts them again.
    constexpr uint32_t kRingSize = 4;
    FixtureRing ring(kRingSize, 120000, WindowedRingMemberPath());
    ASSERT_TRUE(ring.StartGuardian(WindowedGuardianPath()));
    ASSERT_TRUE(ring.WaitUntilArmed(60000));
    const std::vector<uint32_t> members = ring.Members();
    const uint32_t guardian = ring.GuardianId();
    std::wstring arguments = L"--end";
    for (uint32_t id : members) {
        const std::optional<uint64_t> created = testing::ProcessCreationTime(id);
        ASSERT_TRUE(created) << id;
        arguments += L" " + std::to_wstring(id) + L":" + std::to_wstring(*created);
    }
    const auto program = StartProgram(arguments);
    ASSERT_TRUE(program);

    HWND report = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (report = ShownReport(*program)) != nullptr; }, kReportWaitMs));
    const std::vector<uint32_t> replacements = ring.RunningMembers();
    ASSERT_EQ(replacements.size(), kRingSize);
    for (uint32_t id : members) {
        EXPECT_EQ(std::count(replacements.begin(), replacements.end(), id), 0) << id;
    }
    ExpectRingBroughtBack(*program, report, replacements, guardian);
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(report, IDC_END_ALL)));

    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == report; }, kAnswerMs));
    ASSERT_TRUE(input_.Press("Escape"));
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(report); }, kAnswerMs));
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(ring.GuardianRunning());
}

// The program's label that shows the guard keeping programs ended.
HWND KeepEndedLabelOf(HWND mainWindow) {
    for (HWND child = ::GetWindow(mainWindow, GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (TextOf(child).starts_with(L"保持结束：")) return child;
    }
    return nullptr;
}

TEST_F(EndToEnd, KeepEndedFromTheReportEndsEveryComebackUntilTheProgramEnds) {
    constexpr uint32_t kPets = 4;
    FixtureRing ring(kPets, 180000, WindowedRingMemberPath());
    ASSERT_TRUE(ring.StartGuardian(WindowedGuardianPath()));
    ASSERT_TRUE(ring.WaitUntilArmed(60000));
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();
    ASSERT_NO_FATAL_FAILURE(EndRingFromTheMenu(*program, list, ring.Members()));

    // The guardian brings the pets back; the report offers to keep them ended.
    HWND report = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (report = ShownReport(*program)) != nullptr; }, kReportWaitMs));
    HWND keep = ::GetDlgItem(report, IDC_KEEP_ENDED);
    ASSERT_TRUE(::IsWindowVisible(keep));
    EXPECT_EQ(TextOf(keep), L"保持结束");
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == report; }, kAnswerMs));
    ASSERT_TRUE(input_.Click(Centre(WindowPlace(keep))));
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(report); }, kAnswerMs));

    // One program (the pets share theirs), shown on the label between the title and the help.
    HWND label = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] { return (label = KeepEndedLabelOf(program->Window())) && ::IsWindowVisible(label); },
        kAnswerMs));
    EXPECT_TRUE(TextOf(label).starts_with(L"保持结束：1 个程序，已再次结束 "));

    // For several seconds, every pet that comes back is ended within about a second: each one
    // seen running is gone again soon after it was created.
    const uint32_t restartsBefore = ring.GuardianRestarts();
    std::map<uint32_t, DWORD> firstSeen;
    DWORD longestMs = 0;
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < 8000) {
        const DWORD now = ::GetTickCount();
        for (uint32_t id : ring.RunningMembers()) {
            firstSeen.emplace(id, now);
            longestMs = std::max<DWORD>(longestMs, now - firstSeen[id]);
        }
        PumpUntil([] { return false; }, 50);
    }
    EXPECT_GT(ring.GuardianRestarts(), restartsBefore) << "nothing came back meanwhile";
    // About a second: a look and the ending. A 32-bit build emulated by qemu looks several times
    // more slowly, and is given more.
    const bool emulated = sizeof(void*) == 4 && EnvironmentVariable(L"VARNODEL_I686_RUNNER") ==
                                                    std::optional<std::wstring>(L"qemu");
    const DWORD limitMs = emulated ? 3000 : 1500;
    EXPECT_LT(longestMs, limitMs) << "a pet ran on under the guard";
    std::printf("pets seen under the guard: %zu, longest seen running: %lu ms (limit %lu ms)\n",
                firstSeen.size(), static_cast<unsigned long>(longestMs),
                static_cast<unsigned long>(limitMs));
    EXPECT_TRUE(PumpUntil([&] { return TextOf(label) != L"保持结束：1 个程序，已再次结束 0 次"; },
                          kAnswerMs));

    // A click on the label opens the dialog "保持结束": the pets' program, ended again and again.
    ASSERT_TRUE(input_.Click(Centre(WindowPlace(label))));
    HWND dialog = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            dialog = ShownWindowOf(program->Id(), kDialogClass);
            return dialog && TextOf(dialog) == L"保持结束";
        },
        kAnswerMs));
    {
        RemoteListView rows(program->Handle(), ::GetDlgItem(dialog, IDC_GUARD_LIST));
        ASSERT_EQ(rows.RowCount(), 1);
        EXPECT_TRUE(rows.Text(0, 0).ends_with(L"\\varnodel_windowed_ring_member.exe"));
        EXPECT_NE(rows.Text(0, 1), L"0");
        // The guardian, or a pet that replaced another one the guard ended alone.
        const std::wstring launcher = rows.Text(0, 3);
        EXPECT_TRUE(launcher.starts_with(L"varnodel_windowed_guardian.exe (") ||
                    launcher.starts_with(L"varnodel_windowed_ring_member.exe ("))
            << ::testing::PrintToString(std::string(launcher.begin(), launcher.end()));
    }
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == dialog; }, kAnswerMs));
    SaveScreenshotIfAsked(kKeepEndedScreenshotVariable, program->Window(), dialog);
    ASSERT_TRUE(input_.Press("Escape"));
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(dialog); }, kAnswerMs));

    // The list stays usable: F5 reads it anew.
    FixtureProcess newcomer(WindowedFixturePath());
    ASSERT_TRUE(newcomer.Started());
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == program->Window(); }, kAnswerMs));
    ASSERT_TRUE(input_.Press("F5"));
    EXPECT_TRUE(PumpUntil([&] { return list.RowOf(newcomer.Id()) >= 0; }, kAnswerMs));

    // Esc ends the program, and the guard with it: it changed nothing, so the pets come back
    // and stay. (Which of them come back depends on who was replacing whom when the guard
    // stopped: a slot a pet was replacing is left to that pet.)
    ASSERT_TRUE(input_.Press("Escape"));
    EXPECT_EQ(program->WaitForExitCode(kAnswerMs), std::optional<DWORD>(0));
    EXPECT_TRUE(PumpUntil([&] { return !ring.RunningMembers().empty(); }, kAnswerMs));
    const std::vector<uint32_t> back = ring.RunningMembers();
    PumpUntil([] { return false; }, 2000);
    for (uint32_t id : back) {
        const std::vector<uint32_t> running = ring.RunningMembers();
        EXPECT_NE(std::find(running.begin(), running.end(), id), running.end()) << id;
    }
    EXPECT_TRUE(ring.GuardianRunning());
    EXPECT_TRUE(newcomer.IsRunning());
}

// The entries of the popup menu as the keyboard counts them, separators left out.
constexpr int kEndTreesEntry = 3;
constexpr int kSelectAlikeEntry = 4;
constexpr int kShowInFolderEntry = 6;
constexpr int kKeepSelectedEndedEntry = 7;

TEST_F(EndToEnd, KeepSelectedEndedFromTheMenuEndsTheProgramAndEachLaterCopyWithoutAReport) {
    FixtureProcess first(WindowedFixturePath());
    ASSERT_TRUE(first.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();

    HWND menu = OpenMenuOnRow(*program, list, first.Id());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseMenuEntryWithKeys(menu, kKeepSelectedEndedEntry));
    EXPECT_TRUE(first.WaitForExit(kAnswerMs));
    HWND label = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] { return (label = KeepEndedLabelOf(program->Window())) && ::IsWindowVisible(label); },
        kAnswerMs));
    EXPECT_EQ(TextOf(label), L"保持结束：1 个程序，已再次结束 0 次");

    // A copy started later is ended on sight, and so is the one after it.
    for (int copy = 1; copy <= 2; ++copy) {
        FixtureProcess later(WindowedFixturePath());
        ASSERT_TRUE(later.Started());
        EXPECT_TRUE(later.WaitForExit(kAnswerMs)) << copy;
        EXPECT_TRUE(PumpUntil(
            [&] {
                return TextOf(label) ==
                       L"保持结束：1 个程序，已再次结束 " + std::to_wstring(copy) + L" 次";
            },
            kAnswerMs))
            << copy;
    }
    // Everything ended as asked: once the watch is over, no report comes.
    PumpUntil([] { return false; }, static_cast<DWORD>(kRespawnWatchDuration.count()) + 1000);
    EXPECT_EQ(ShownReport(*program), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == program->Window(); }, kAnswerMs));
    ASSERT_TRUE(input_.Press("Escape"));
    EXPECT_EQ(program->WaitForExitCode(kAnswerMs), std::optional<DWORD>(0));
}

// A value under HKCU's Run key for the length of a test, with its type and bytes as written.
class RunValueForTest {
  public:
    RunValueForTest(std::wstring name, const std::wstring& command)
        : name_(std::move(name)),
          bytes_(reinterpret_cast<const BYTE*>(command.c_str()),
                 reinterpret_cast<const BYTE*>(command.c_str() + command.size() + 1)) {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), REG_SZ, bytes_.data(),
                          static_cast<DWORD>(bytes_.size()));
    }
    RunValueForTest(const RunValueForTest&) = delete;
    RunValueForTest& operator=(const RunValueForTest&) = delete;
    ~RunValueForTest() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str()); }

    const std::wstring& Name() const { return name_; }
    // The value's type and bytes as the registry holds them now; none when it is absent.
    std::optional<std::pair<DWORD, std::vector<BYTE>>> Now() const {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                           &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<BYTE> data(size);
        if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                           &type, data.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        data.resize(size);
        return std::pair{type, data};
    }
    std::pair<DWORD, std::vector<BYTE>> AsWritten() const { return {REG_SZ, bytes_}; }

  private:
    static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring name_;
    std::vector<BYTE> bytes_;
};

TEST_F(EndToEnd, DisableAndEndRemovesTheRunValueThatStartsTheRingAndRestoreBringsItBackExactly) {
    const RunValueForTest run(L"VarnodelEndToEnd" + std::to_wstring(::GetCurrentProcessId()),
                              L"\"" + WindowedRingMemberPath() + L"\" --at-logon");
    ASSERT_EQ(run.Now(), run.AsWritten());
    FixtureProcess bystander(WindowedFixturePath());
    ASSERT_TRUE(bystander.Started());
    constexpr uint32_t kPets = 4;
    FixtureRing ring(kPets, 180000, WindowedRingMemberPath());
    ASSERT_TRUE(ring.StartGuardian(WindowedGuardianPath()));
    ASSERT_TRUE(ring.WaitUntilArmed(60000));
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();
    ASSERT_NO_FATAL_FAILURE(EndRingFromTheMenu(*program, list, ring.Members()));

    // The guardian brings the pets back; the report names the Run value that starts them too,
    // checked, once the sources are read.
    HWND report = nullptr;
    ASSERT_TRUE(
        PumpUntil([&] { return (report = ShownReport(*program)) != nullptr; }, kReportWaitMs));
    HWND disable = ::GetDlgItem(report, IDC_DISABLE_AND_END);
    ASSERT_TRUE(::IsWindowVisible(disable));
    EXPECT_EQ(TextOf(disable), L"禁用并结束");
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowEnabled(disable) != FALSE; }, kAnswerMs));
    {
        RemoteListView sources(program->Handle(), ::GetDlgItem(report, IDC_REPORT_SOURCES));
        const std::vector<std::wstring> names = sources.ColumnTexts(1);
        const auto found = std::find(names.begin(), names.end(), run.Name());
        ASSERT_NE(found, names.end());
        const int row = static_cast<int>(found - names.begin());
        EXPECT_EQ(sources.Text(row, 0), L"启动项");
        EXPECT_EQ(sources.Text(row, 2).rfind(
                      L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0),
                  0u)
            << sources.Text(row, 2);
    }
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == report; }, kAnswerMs));
    ASSERT_TRUE(input_.Click(Centre(WindowPlace(disable))));
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(report); }, kAnswerMs));

    // The value is gone, and the pets and their guardian are ended together.
    EXPECT_TRUE(PumpUntil([&] { return !run.Now(); }, kAnswerMs));
    EXPECT_TRUE(PumpUntil([&] { return ring.RunningMembers().empty() && !ring.GuardianRunning(); },
                          kAnswerMs));

    // Once the watch is over, "恢复启动来源…" lists the change; "恢复" puts the value back as it
    // was, type and bytes.
    PumpUntil([&] { return ShownReport(*program) != nullptr; },
              static_cast<DWORD>(kRespawnWatchDuration.count()) + 1000);
    if (HWND again = ShownReport(*program)) {
        ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == again; }, kAnswerMs));
        ASSERT_TRUE(input_.Press("Escape"));
        ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(again); }, kAnswerMs));
    }
    // The record is the user's own: an elevated copy shows it and leaves it to one that runs
    // with the user's rights alone.
    const bool elevated = static_cast<bool>(testing::TokenWithoutElevation());
    std::unique_ptr<ProgramUnderTest> restorer;
    if (elevated) {
        HWND dialog = OpenRestoreDialog(*program, list, bystander.Id());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(RecordState(*program, dialog, run.Name()),
                  L"请在未以管理员身份运行的 Varnodel 中恢复");
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, IDC_RESTORE)));
        ASSERT_TRUE(input_.Press("Escape"));
        ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(dialog); }, kAnswerMs));
        ASSERT_TRUE(
            PumpUntil([&] { return ::GetForegroundWindow() == program->Window(); }, kAnswerMs));
        ASSERT_TRUE(input_.Press("Escape"));
        EXPECT_EQ(program->WaitForExitCode(kAnswerMs), std::optional<DWORD>(0));
        EXPECT_FALSE(run.Now());
        restorer = StartProgram(L"", true);
        ASSERT_TRUE(restorer);
    }
    ProgramUnderTest& restoring = restorer ? *restorer : *program;
    RemoteListView restoringList = restoring.List();
    HWND dialog = OpenRestoreDialog(restoring, restoringList, bystander.Id());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(RecordState(restoring, dialog, run.Name()), L"完成");
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == dialog; }, kAnswerMs));
    ASSERT_TRUE(input_.Click(Centre(WindowPlace(::GetDlgItem(dialog, IDC_RESTORE)))));
    EXPECT_TRUE(PumpUntil([&] { return run.Now().has_value(); }, kAnswerMs));
    EXPECT_EQ(run.Now(), run.AsWritten());
    EXPECT_TRUE(PumpUntil(
        [&] {
            return TextOf(::GetDlgItem(dialog, IDC_RESTORE_SUMMARY)).find(L"已恢复") !=
                   std::wstring::npos;
        },
        kAnswerMs));
    ASSERT_TRUE(input_.Press("Escape"));
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(dialog); }, kAnswerMs));
    ASSERT_TRUE(
        PumpUntil([&] { return ::GetForegroundWindow() == restoring.Window(); }, kAnswerMs));
    ASSERT_TRUE(input_.Press("Escape"));
    EXPECT_EQ(restoring.WaitForExitCode(kAnswerMs), std::optional<DWORD>(0));
    EXPECT_TRUE(bystander.IsRunning());
}

// Records written into the user's own store by an ordinary process, as one that wants an
// elevated copy to act for it would: one of a machine-wide Run value, one of a shortcut that
// names a file outside the Startup folders. Both are shown refused, and "恢复" changes nothing.
TEST_F(EndToEnd, RecordsPlantedInTheUsersStoreAreShownRefusedAndRestoreChangesNothing) {
    constexpr const wchar_t* kJournalKey = L"Software\\Varnodel\\StartupRecords";
    constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring tag = L"VarnodelPlanted" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring command = L"\"" + WindowedFixturePath() + L"\"";
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring outside = std::wstring(temp) + tag + L".lnk";

    StartupRecord machineRun;
    machineRun.id = tag + L"-run";
    machineRun.kind = StartupKind::RunValue;
    machineRun.address = JoinAddressFields({L"HKLM", L"64", kRunKey, tag});
    machineRun.name = tag;
    machineRun.location = std::wstring(L"HKLM\\") + kRunKey;
    machineRun.program = WindowedFixturePath();
    machineRun.saved =
        SavedFields()
            .Add(L"record", L"registry-value")
            .Add(L"root", L"HKLM")
            .Add(L"view", L"64")
            .Add(L"key", kRunKey)
            .Add(L"value", tag)
            .AddNumber(L"type", REG_SZ)
            .Add(L"data", HexOfBytes(reinterpret_cast<const uint8_t*>(command.c_str()),
                                     (command.size() + 1) * sizeof(wchar_t)))
            .Encode();
    machineRun.machineWide = false;  // as the planter would have it
    machineRun.recordedAt = 1;
    machineRun.done = true;
    StartupRecord shortcut = machineRun;
    shortcut.id = tag + L"-shortcut";
    shortcut.kind = StartupKind::StartupShortcut;
    shortcut.address = JoinAddressFields({L"user", outside});
    shortcut.name = tag + L".lnk";
    shortcut.location = temp;
    shortcut.saved = SavedFields()
                         .Add(L"record", L"startup-shortcut")
                         .Add(L"scope", L"user")
                         .Add(L"original", outside)
                         .Add(L"hold", std::wstring(temp) + L"x\\" + tag + L".lnk")
                         .AddNumber(L"size", 0)
                         .Add(L"sha256", std::wstring(64, L'0'))
                         .Encode();
    for (const StartupRecord* record : {&machineRun, &shortcut}) {
        const std::wstring text = StartupRecordText(*record);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kJournalKey, record->id.c_str(), REG_SZ,
                                    text.c_str(),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    struct Cleanup {
        std::vector<std::wstring> ids;
        std::wstring value;
        ~Cleanup() {
            for (const std::wstring& id : ids) {
                ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Varnodel\\StartupRecords",
                                     id.c_str());
            }
            HKEY run = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, &run) == ERROR_SUCCESS) {
                ::RegDeleteValueW(run, value.c_str());
                ::RegCloseKey(run);
            }
        }
    } cleanup{{machineRun.id, shortcut.id}, tag};
    const auto machineValueExists = [&] {
        HKEY run = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                            &run) != ERROR_SUCCESS) {
            return false;
        }
        const bool exists = ::RegQueryValueExW(run, tag.c_str(), nullptr, nullptr, nullptr,
                                               nullptr) == ERROR_SUCCESS;
        ::RegCloseKey(run);
        return exists;
    };

    FixtureProcess bystander(WindowedFixturePath());
    ASSERT_TRUE(bystander.Started());
    // Both copies: the elevated one (the tests run so under Wine) and one without elevation.
    for (const bool withoutElevation : {false, true}) {
        if (withoutElevation && !testing::TokenWithoutElevation()) continue;
        const auto program = StartProgram(L"", withoutElevation);
        ASSERT_TRUE(program);
        RemoteListView list = program->List();
        HWND dialog = OpenRestoreDialog(*program, list, bystander.Id());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(RecordState(*program, dialog, machineRun.name),
                  L"记录可被普通用户修改，不予恢复");
        EXPECT_EQ(RecordState(*program, dialog, shortcut.name), L"记录无法读取，不予恢复");
        // Nothing can be checked, so "恢复" stays off; pressed all the same, it does nothing.
        ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == dialog; }, kAnswerMs));
        ASSERT_TRUE(input_.Press("space"));
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, IDC_RESTORE)));
        ASSERT_TRUE(input_.Click(Centre(WindowPlace(::GetDlgItem(dialog, IDC_RESTORE)))));
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_RESTORE, BN_CLICKED), 0);
        PumpUntil([] { return false; }, 1000);
        EXPECT_FALSE(machineValueExists());
        EXPECT_EQ(::GetFileAttributesW(outside.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(RecordState(*program, dialog, machineRun.name),
                  L"记录可被普通用户修改，不予恢复");
        ASSERT_TRUE(input_.Press("Escape"));
        ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(dialog); }, kAnswerMs));
        ASSERT_TRUE(
            PumpUntil([&] { return ::GetForegroundWindow() == program->Window(); }, kAnswerMs));
        ASSERT_TRUE(input_.Press("Escape"));
        EXPECT_EQ(program->WaitForExitCode(kAnswerMs), std::optional<DWORD>(0));
    }
    // The records are still there, as planted.
    for (const std::wstring& id : cleanup.ids) {
        EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kJournalKey, id.c_str(), RRF_RT_REG_SZ, nullptr,
                                 nullptr, nullptr),
                  ERROR_SUCCESS);
    }
}

TEST_F(EndToEnd, DeleteF5CtrlACtrlCAndShiftF10WorkInTheList) {
    FixtureProcess kept(WindowedFixturePath()), ended(WindowedFixturePath());
    ASSERT_TRUE(kept.Started() && ended.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();

    // Delete ends the selected row's process.
    const int endedRow = list.RowOf(ended.Id());
    ASSERT_GE(endedRow, 0);
    ASSERT_NO_FATAL_FAILURE(ClickRow(list, endedRow, Modifier::None, {endedRow}));
    ASSERT_TRUE(input_.Press("Delete"));
    EXPECT_TRUE(ended.WaitForExit(kAnswerMs));
    EXPECT_TRUE(PumpUntil([&] { return list.RowOf(ended.Id()) < 0; }, kAnswerMs));
    EXPECT_TRUE(kept.IsRunning());

    // F5 reads the list again: a process started since shows up.
    FixtureProcess later(WindowedFixturePath());
    ASSERT_TRUE(later.Started());
    ASSERT_LT(list.RowOf(later.Id()), 0);
    ASSERT_TRUE(input_.Press("F5"));
    EXPECT_TRUE(PumpUntil([&] { return list.RowOf(later.Id()) >= 0; }, kAnswerMs));

    // Ctrl+A selects every row, and Ctrl+C copies them all, one line a row.
    ASSERT_TRUE(input_.Press("ctrl+a"));
    ASSERT_TRUE(PumpUntil([&] { return list.SelectedCount() == list.RowCount(); }, kAnswerMs));
    const int rows = list.RowCount();
    ::OpenClipboard(nullptr);
    ::EmptyClipboard();
    ::CloseClipboard();
    ASSERT_TRUE(input_.Press("ctrl+c"));
    std::optional<std::wstring> copied;
    ASSERT_TRUE(PumpUntil([&] { return (copied = ClipboardText()).has_value(); }, kAnswerMs));
    const std::vector<std::wstring> lines = LinesOf(*copied);
    EXPECT_EQ(lines.size(), static_cast<size_t>(rows));
    const int keptRow = list.RowOf(kept.Id());
    ASSERT_GE(keptRow, 0);
    ASSERT_LT(static_cast<size_t>(keptRow), lines.size());
    EXPECT_EQ(lines[static_cast<size_t>(keptRow)],
              ProcessIdText(kept.Id()) + L"\tvarnodel_windowed_fixture.exe\t" +
                  list.Text(keptRow, ProcessTable::kPathColumn));
    EXPECT_TRUE(SamePath(list.Text(keptRow, ProcessTable::kPathColumn), kept.Path()));

    // Shift+F10 opens the menu from the keyboard, and Esc closes it again.
    ASSERT_TRUE(input_.Press("shift+F10"));
    HWND menu = nullptr;
    EXPECT_TRUE(
        PumpUntil([&] { return (menu = ShownWindowOf(program->Id(), kPopupMenuClass)) != nullptr; },
                  kAnswerMs));
    ASSERT_TRUE(input_.Press("Escape"));
    EXPECT_TRUE(PumpUntil([&] { return !menu || !::IsWindowVisible(menu); }, kAnswerMs));

    // Selecting all ended nothing; a click selects one row again.
    ASSERT_NO_FATAL_FAILURE(ClickRow(list, keptRow, Modifier::None, {keptRow}));
    EXPECT_TRUE(kept.IsRunning());
    EXPECT_TRUE(later.IsRunning());
    EXPECT_TRUE(program->IsRunning());
}

TEST_F(EndToEnd, EndProcessTreeFromTheMenuAndShiftDeleteEndWholeTrees) {
    FixtureProcess bystander(WindowedFixturePath());
    FixtureProcess first(testing::TreeNodeProgramPath(), L"--depth 2 --children 2");
    FixtureProcess second(testing::TreeNodeProgramPath(), L"--depth 1 --children 3");
    ASSERT_TRUE(bystander.Started() && first.Started() && second.Started());
    const std::vector<uint32_t> firstTree = testing::ProcessTreeBelow(first.Id());
    const std::vector<uint32_t> secondTree = testing::ProcessTreeBelow(second.Id());
    ASSERT_EQ(firstTree.size(), 7u);
    ASSERT_EQ(secondTree.size(), 4u);
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();
    const auto running = [](const std::vector<uint32_t>& tree) {
        return static_cast<int>(std::count_if(tree.begin(), tree.end(), [](uint32_t id) {
            return testing::ParentProcessId(id).has_value();
        }));
    };

    // "结束进程树" on the first tree's root ends all seven; the other tree stays.
    HWND menu = OpenMenuOnRow(*program, list, first.Id());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseMenuEntryWithKeys(menu, kEndTreesEntry));
    EXPECT_TRUE(PumpUntil([&] { return running(firstTree) == 0; }, kAnswerMs));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return std::none_of(firstTree.begin(), firstTree.end(),
                                [&](uint32_t id) { return list.RowOf(id) >= 0; });
        },
        kAnswerMs));
    EXPECT_EQ(running(secondTree), 4);

    // Shift+Delete on the second root ends its tree.
    const int secondRow = list.RowOf(second.Id());
    ASSERT_GE(secondRow, 0);
    ASSERT_NO_FATAL_FAILURE(ClickRow(list, secondRow, Modifier::None, {secondRow}));
    ASSERT_TRUE(input_.Press("shift+Delete"));
    EXPECT_TRUE(PumpUntil([&] { return running(secondTree) == 0; }, kAnswerMs));
    EXPECT_TRUE(bystander.IsRunning());
    EXPECT_GE(list.RowOf(bystander.Id()), 0);
    EXPECT_TRUE(program->IsRunning());
}

TEST_F(EndToEnd, SelectSamePathSelectsEveryCopyAndOpenFileLocationShowsItsFolder) {
    std::vector<std::unique_ptr<FixtureProcess>> copies;
    for (int i = 0; i < 3; ++i) {
        copies.push_back(std::make_unique<FixtureProcess>(WindowedFixturePath()));
        ASSERT_TRUE(copies.back()->Started());
    }
    // Another program in the same folder.
    FixtureProcess neighbour(testing::TreeNodeProgramPath());
    ASSERT_TRUE(neighbour.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();

    HWND menu = OpenMenuOnRow(*program, list, copies[1]->Id());
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseMenuEntryWithKeys(menu, kSelectAlikeEntry));
    std::vector<int> copyRows;
    for (const auto& copy : copies) copyRows.push_back(list.RowOf(copy->Id()));
    std::sort(copyRows.begin(), copyRows.end());
    EXPECT_TRUE(PumpUntil([&] { return list.SelectedRows() == copyRows; }, kAnswerMs))
        << list.SelectedCount() << " rows selected";

    // "打开文件位置" shows the folder of the row the menu was opened on.
    const std::wstring folder = testing::TestBinaryFolder();
    const std::wstring folderName = folder.substr(folder.find_last_of(L'\\') + 1);
    ASSERT_EQ(ShownWindowTitled(L"ExplorerWClass", folderName), nullptr);
    const int row = list.RowOf(copies[2]->Id());
    const std::optional<POINT> at = ShowRow(list, row);
    ASSERT_TRUE(at);
    menu = OpenMenuAt(*program, *at);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseMenuEntryWithKeys(menu, kShowInFolderEntry));
    HWND shown = nullptr;
    EXPECT_TRUE(PumpUntil(
        [&] { return (shown = ShownWindowTitled(L"ExplorerWClass", folderName)) != nullptr; },
        kAnswerMs));
    if (shown) {
        DWORD browserId = 0;
        ::GetWindowThreadProcessId(shown, &browserId);
        EXPECT_NE(browserId, program->Id());
        ::PostMessageW(shown, WM_CLOSE, 0, 0);
        EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(shown); }, kAnswerMs));
        // A file browser of its own goes with its window; the desktop's explorer stays.
        if (browserId != desktop_->ProcessId()) {
            UniqueKernelHandle browser(
                ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, browserId));
            if (browser && ::WaitForSingleObject(browser.get(), 5000) != WAIT_OBJECT_0) {
                ::TerminateProcess(browser.get(), 1);
            }
        }
    }
    for (const auto& copy : copies) EXPECT_TRUE(copy->IsRunning());
    EXPECT_TRUE(neighbour.IsRunning());
    EXPECT_TRUE(program->IsRunning());
}

TEST_F(EndToEnd, AColumnHeaderClickSwitchesToSystemOrderAndAnotherBackToTextOrder) {
    FixtureProcess fixture(WindowedFixturePath());
    ASSERT_TRUE(fixture.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();

    const int columns[] = {ProcessTable::kNameColumn, ProcessTable::kIdColumn};
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click);
        // A selected row, which the list loses when it is read again.
        ASSERT_NO_FATAL_FAILURE(ClickRow(list, 0, Modifier::None, {0}));
        const std::optional<RECT> header = list.HeaderRect(columns[click]);
        ASSERT_TRUE(header);
        ASSERT_TRUE(input_.Click(Centre(*header)));
        ASSERT_TRUE(PumpUntil([&] { return list.SelectedCount() == 0; }, kAnswerMs));

        const std::vector<uint32_t> shown = IdsShown(list);
        EXPECT_NE(std::find(shown.begin(), shown.end(), fixture.Id()), shown.end());
        EXPECT_NE(std::find(shown.begin(), shown.end(), program->Id()), shown.end());
        if (click == 0) {
            const std::vector<uint32_t> system = SystemProcessOrder();
            EXPECT_EQ(SharedWith(shown, system), SharedWith(system, shown));
        } else {
            const std::vector<std::wstring> ids = list.ColumnTexts();
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        }
    }
}

TEST_F(EndToEnd, TheHelpLabelShowsTheUsageHelpAndEnterClosesIt) {
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    HWND label = ChildWithText(program->Window(), Label::kClassName, L"使用帮助");
    ASSERT_NE(label, nullptr);

    ASSERT_TRUE(input_.Click(Centre(WindowPlace(label))));
    HWND box = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] { return (box = ShownWindowOf(program->Id(), kDialogClass)) != nullptr; }, kAnswerMs));
    EXPECT_EQ(TextOf(box), kUsageHelpTitle);
    // The usage help unchanged, then the keys after a blank line.
    EXPECT_EQ(TextOf(::GetDlgItem(box, kMessageTextId)),
              std::wstring(kUsageHelpText) + L"\r\n\r\n" + kKeysHelpText);
    EXPECT_EQ(::GetWindow(box, GW_OWNER), program->Window());
    EXPECT_FALSE(::IsWindowEnabled(program->Window())) << "the box is modal";

    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == box; }, kAnswerMs));
    ASSERT_TRUE(input_.Press("Return"));
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(box); }, kAnswerMs));
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(::IsWindowEnabled(program->Window()));
}

TEST_F(EndToEnd, TheLinkChangesColourUnderThePointerAndOpensTheAddressWhenPressed) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring recordFile =
        std::wstring(temp) + L"varnodel-e2e-link-" + std::to_wstring(::GetCurrentProcessId());
    ::DeleteFileW(recordFile.c_str());
    // The program, and the handler that the shell starts for it, inherit the variable.
    ::SetEnvironmentVariableW(L"VARNODEL_RECORD_FILE", recordFile.c_str());
    const std::wstring recorder = L"\"" + testing::TestBinaryFolder() + L"\\record_url.exe\"";
    MachineUrlHandler handler(recorder + L" \"%1\"");
    ASSERT_TRUE(handler.Ready());

    const auto program = StartProgram();
    ASSERT_TRUE(program);
    HWND link = ChildWithText(program->Window(), Hyperlink::kClassName, L"Fennowick");
    ASSERT_NE(link, nullptr);
    const RECT place = WindowPlace(link);
    const POINT onLink = Centre(place);
    const POINT offLink{place.left - 40, onLink.y};
    const auto shows = [&](COLORREF colour) {
        return PumpUntil([&] { return LinkColoursShown(link) == std::vector{colour}; }, kAnswerMs);
    };

    ASSERT_TRUE(input_.MoveTo(offLink));
    EXPECT_TRUE(shows(Hyperlink::kNormalColour));
    ASSERT_TRUE(input_.MoveTo(onLink));
    EXPECT_TRUE(shows(Hyperlink::kHoverColour));
    ASSERT_TRUE(input_.MoveTo(offLink));
    EXPECT_TRUE(shows(Hyperlink::kNormalColour));

    ASSERT_TRUE(input_.Click(onLink));
    std::wstring recorded;
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::FILE* file = ::_wfopen(recordFile.c_str(), L"rb");
            if (!file) return false;
            wchar_t line[512] = {};
            const size_t read = std::fread(line, sizeof(wchar_t), 511, file);
            std::fclose(file);
            recorded.assign(line, read);
            return recorded == recorder + L" \"" + kHomePageAddress + L"\"\n";
        },
        kAnswerMs))
        << recorded;
    EXPECT_TRUE(shows(Hyperlink::kHoverColour)) << "the pointer is still on it";
    ASSERT_TRUE(input_.MoveTo(offLink));
    EXPECT_TRUE(shows(Hyperlink::kVisitedColour));
    ::DeleteFileW(recordFile.c_str());
}

TEST_F(EndToEnd, EscTheCloseButtonAltF4AndTheMenusCloseEndTheProgramWithCodeZero) {
    FixtureProcess fixture(WindowedFixturePath());
    ASSERT_TRUE(fixture.Started());
    const struct {
        const char* name;
        std::function<void(ProgramUnderTest&)> close;
    } ways[] = {
        {"Esc", [&](ProgramUnderTest&) { ASSERT_TRUE(input_.Press("Escape")); }},
        {"close button",
         [&](ProgramUnderTest& program) {
             const std::optional<POINT> button = CloseButton(program.Window());
             ASSERT_TRUE(button);
             ASSERT_TRUE(input_.Click(*button));
         }},
        {"Alt+F4", [&](ProgramUnderTest&) { ASSERT_TRUE(input_.Press("alt+F4")); }},
        {"menu",
         [&](ProgramUnderTest& program) {
             RemoteListView list = program.List();
             const std::optional<POINT> at = ShowRow(list, 0);
             ASSERT_TRUE(at);
             HWND menu = OpenMenuAt(program, *at);
             ASSERT_NE(menu, nullptr);
             ASSERT_TRUE(ChooseMenuEntry(menu, false));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const auto program = StartProgram();
        ASSERT_TRUE(program);
        ASSERT_NO_FATAL_FAILURE(way.close(*program));
        EXPECT_EQ(program->WaitForExitCode(kAnswerMs), std::optional<DWORD>(0));
    }
    EXPECT_TRUE(fixture.IsRunning());
}

TEST_F(EndToEnd, EscDuringTheWatchEndsTheProgramAtOnceWithCodeZero) {
    FixtureProcess bystander(WindowedFixturePath());
    FixtureProcess ended(WindowedFixturePath());
    ASSERT_TRUE(bystander.Started() && ended.Started());
    const auto program = StartProgram();
    ASSERT_TRUE(program);
    RemoteListView list = program->List();
    const int row = list.RowOf(ended.Id());
    ASSERT_GE(row, 0);
    ASSERT_NO_FATAL_FAILURE(ClickRow(list, row, Modifier::None, {row}));
    const std::optional<POINT> at = ShowRow(list, row);
    ASSERT_TRUE(at);
    HWND menu = OpenMenuAt(*program, *at);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ChooseMenuEntry(menu, true));
    ASSERT_TRUE(ended.WaitForExit(kAnswerMs));

    // The watch now runs for 5 s; Esc must not wait for it.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(input_.Press("Escape"));
    const auto halfTheWatch = static_cast<DWORD>(kRespawnWatchDuration.count() / 2);
    EXPECT_EQ(program->WaitForExitCode(halfTheWatch), std::optional<DWORD>(0));
    std::printf("Esc during the watch: the program was gone after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - pressed)
                                           .count()));
    EXPECT_TRUE(bystander.IsRunning());
}

}  // namespace
}  // namespace varnodel
