/*
 * Starts the program under test and drives its window from outside. ProgramUnderTest starts
 * varnodel.exe, optionally on a named desktop and with an unelevated token, then pumps until that
 * process shows its main window and finds the list view inside it. RemoteListView works a list
 * view that belongs to another process. List-view messages that take pointers need memory in the
 * owner's address space, so it allocates one block there, writes the request structure at its
 * start, sends the message with that address and reads the answer back. Text lands at kTextOffset,
 * and rectangles are mapped to screen coordinates.
 */
#include "tests/support/program_under_test.h"

#include <commctrl.h>

#include <algorithm>

#include "catalogue/process_catalogue.h"
#include "tests/support/fixture_process.h"
#include "tests/support/window_test_support.h"
#include "ui/main_window.h"

namespace varnodel::testing {

namespace {

// Layout of the memory in the program: the item or rectangle first, then the text.
constexpr size_t kMemorySize = 8192;
// The request structure goes at offset 0; 2048 wide characters take 4096 bytes from 1024, ending
// at 5120, within the 8192-byte block.
constexpr size_t kTextOffset = 1024;
constexpr int kTextRoom = 2048;

}  // namespace

RemoteListView::RemoteListView(HANDLE process, HWND list) : process_(process), list_(list) {
    // On failure memory_ stays null, so Write and Read return false and Text gives an empty
    // string, while messages that need no memory still work.
    memory_ = static_cast<char*>(
        ::VirtualAllocEx(process, nullptr, kMemorySize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

RemoteListView::~RemoteListView() {
    // Size 0 with MEM_RELEASE frees the whole block; process_ isn't closed here, so the caller's
    // handle has to stay open as long as this object.
    if (memory_) ::VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
}

bool RemoteListView::Write(const void* data, size_t size, size_t offset) {
    return memory_ && ::WriteProcessMemory(process_, memory_ + offset, data, size, nullptr);
}

bool RemoteListView::Read(void* data, size_t size, size_t offset) {
    return memory_ && ::ReadProcessMemory(process_, memory_ + offset, data, size, nullptr);
}

int RemoteListView::RowCount() const {
    return static_cast<int>(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring RemoteListView::Text(int row, int column) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = reinterpret_cast<wchar_t*>(memory_ + kTextOffset);
    item.cchTextMax = kTextRoom;
    if (!Write(&item, sizeof(item))) return L"";
    const auto length = static_cast<size_t>(
        ::SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(memory_)));
    std::wstring text(std::min<size_t>(length, kTextRoom - 1), L'\0');
    if (!Read(text.data(), text.size() * sizeof(wchar_t), kTextOffset)) return L"";
    return text;
}

std::vector<std::wstring> RemoteListView::ColumnTexts(int column) {
    std::vector<std::wstring> texts;
    const int count = RowCount();
    for (int row = 0; row < count; ++row) texts.push_back(Text(row, column));
    return texts;
}

// Compares each row's text in Text's default column with the ID's text; -1 when no row matches.
int RemoteListView::RowOf(uint32_t processId) {
    const std::wstring wanted = ProcessIdText(processId);
    const int count = RowCount();
    for (int row = 0; row < count; ++row) {
        if (Text(row) == wanted) return row;
    }
    return -1;
}

bool RemoteListView::Select(uint32_t processId) {
    const int row = RowOf(processId);
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    // Only the selected bit is in the mask, so rows already selected stay selected; false when the
    // process has no row.
    item.state = LVIS_SELECTED;
    return row >= 0 && Write(&item, sizeof(item)) &&
           ::SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(memory_));
}

int RemoteListView::SelectedCount() const {
    return static_cast<int>(::SendMessageW(list_, LVM_GETSELECTEDCOUNT, 0, 0));
}

std::vector<int> RemoteListView::SelectedRows() const {
    std::vector<int> rows;
    // Starting from -1 finds the first selected row; the loop ends when the message returns -1.
    for (auto row = static_cast<int>(::SendMessageW(list_, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
         row >= 0;
         row = static_cast<int>(::SendMessageW(list_, LVM_GETNEXTITEM, row, LVNI_SELECTED))) {
        rows.push_back(row);
    }
    return rows;
}

int RemoteListView::TopRow() const {
    return static_cast<int>(::SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
}

std::optional<RECT> RemoteListView::RectAsked(HWND window, UINT message, WPARAM index,
                                              const RECT& request) {
    // The request carries the input: LVM_GETITEMRECT reads the wanted part from left (LVIR_BOUNDS
    // here), and the header's rectangle starts from zeros.
    RECT rect = request;
    if (!Write(&rect, sizeof(rect)) ||
        !::SendMessageW(window, message, index, reinterpret_cast<LPARAM>(memory_)) ||
        !Read(&rect, sizeof(rect))) {
        return std::nullopt;
    }
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::optional<RECT> RemoteListView::RowRect(int row) {
    return RectAsked(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), RECT{LVIR_BOUNDS, 0, 0, 0});
}

std::optional<RECT> RemoteListView::HeaderRect(int column) {
    const auto header = reinterpret_cast<HWND>(::SendMessageW(list_, LVM_GETHEADER, 0, 0));
    if (!header) return std::nullopt;
    return RectAsked(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), RECT{});
}

RECT RemoteListView::RowArea() const {
    RECT area{};
    ::GetClientRect(list_, &area);
    ::MapWindowPoints(list_, nullptr, reinterpret_cast<POINT*>(&area), 2);
    const auto header = reinterpret_cast<HWND>(::SendMessageW(list_, LVM_GETHEADER, 0, 0));
    RECT headerPlace{};
    if (header && ::IsWindowVisible(header) && ::GetWindowRect(header, &headerPlace)) {
        // Moving the top below a visible header keeps points in this area on rows, not on column
        // headings.
        area.top = std::max(area.top, headerPlace.bottom);
    }
    return area;
}

ProgramUnderTest::ProgramUnderTest(const std::wstring& desktop, const std::wstring& arguments,
                                   bool withoutElevation) {
    const UniqueKernelHandle token =
        withoutElevation ? TokenWithoutElevation() : UniqueKernelHandle();
    // When an unelevated token is asked for but there is none, nothing is started and IsRunning
    // stays false.
    if (withoutElevation && !token) return;
    process_ = StartProcess(ProgramPath() + (arguments.empty() ? L"" : L" " + arguments), &id_,
                            DETACHED_PROCESS, desktop, token.get());
    // Waits up to 30000 ms; should time run out with the window found but hidden, window_ is still
    // kept and its list looked up.
    PumpUntil(
        [&] {
            window_ = FindMainWindow();
            return window_ && ::IsWindowVisible(window_);
        },
        30000);
    if (window_) list_ = ::FindWindowExW(window_, nullptr, WC_LISTVIEWW, nullptr);
}

ProgramUnderTest::~ProgramUnderTest() {
    // Only a process that is still running is ended, then waited on for up to 5 seconds.
    if (IsRunning()) {
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

std::wstring ProgramUnderTest::ProgramPath() {
    // Quoted so that the command line stays one argument when the folder holds spaces.
    return L"\"" + TestBinaryFolder() + L"\\varnodel.exe\"";
}

bool ProgramUnderTest::IsRunning() const {
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

void ProgramUnderTest::Post(UINT command) const {
    ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

std::optional<DWORD> ProgramUnderTest::WaitForExitCode(DWORD timeoutMs) const {
    DWORD code = 0;
    // None when the process hasn't exited within the time or its exit code can't be read.
    if (::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process_.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

HWND ProgramUnderTest::FindMainWindow() const {
    // Walks every top-level window of the main window's class and keeps the one owned by the
    // started process, so other running copies of the program are passed over.
    for (HWND window = ::FindWindowExW(nullptr, nullptr, MainWindow::kClassName, nullptr); window;
         window = ::FindWindowExW(nullptr, window, MainWindow::kClassName, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == id_) return window;
    }
    return nullptr;
}

}  // namespace varnodel::testing
