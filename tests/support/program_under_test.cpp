#include "tests/support/program_under_test.h"

#include <commctrl.h>

#include <algorithm>

#include "catalogue/process_catalogue.h"
#include "tests/support/fixture_process.h"
#include "tests/support/window_test_support.h"

namespace varnodel::testing {

RemoteListView::RemoteListView(HANDLE process, HWND list) : process_(process), list_(list) {
    memory_ = static_cast<char*>(
        ::VirtualAllocEx(process, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

RemoteListView::~RemoteListView() {
    if (memory_) ::VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
}

int RemoteListView::RowOf(uint32_t processId) {
    const std::wstring wanted = ProcessIdText(processId);
    const int count = static_cast<int>(::SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        if (Text(row) == wanted) return row;
    }
    return -1;
}

bool RemoteListView::Select(uint32_t processId) {
    const int row = RowOf(processId);
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    return row >= 0 && Write(item) &&
           ::SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(memory_));
}

int RemoteListView::SelectedCount() const {
    return static_cast<int>(::SendMessageW(list_, LVM_GETSELECTEDCOUNT, 0, 0));
}

bool RemoteListView::Write(const LVITEMW& item) {
    return memory_ && ::WriteProcessMemory(process_, memory_, &item, sizeof(item), nullptr);
}

std::wstring RemoteListView::Text(int row) {
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = reinterpret_cast<wchar_t*>(memory_ + kTextOffset);
    item.cchTextMax = kTextRoom;
    if (!Write(item)) return L"";
    const auto length = static_cast<size_t>(
        ::SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(memory_)));
    wchar_t text[kTextRoom] = {};
    if (!::ReadProcessMemory(process_, memory_ + kTextOffset, text, sizeof(text), nullptr)) {
        return L"";
    }
    return std::wstring(text, std::min<size_t>(length, kTextRoom - 1));
}

ProgramUnderTest::ProgramUnderTest() : ProgramUnderTest(TestBinaryFolder() + L"\\varnodel.exe") {}

ProgramUnderTest::ProgramUnderTest(const std::wstring& programPath) {
    process_ = StartProcess(L"\"" + programPath + L"\"", &id_);
    PumpUntil(
        [&] {
            window_ = FindMainWindow();
            return window_ && ::IsWindowVisible(window_);
        },
        20000);
    if (window_) list_ = ::FindWindowExW(window_, nullptr, WC_LISTVIEWW, nullptr);
}

ProgramUnderTest::~ProgramUnderTest() {
    if (process_ && ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

void ProgramUnderTest::Post(MainWindow::Command command) const {
    ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

std::optional<DWORD> ProgramUnderTest::WaitForExitCode(DWORD timeoutMs) const {
    DWORD code = 0;
    if (::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process_.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

HWND ProgramUnderTest::FindMainWindow() const {
    for (HWND window = ::FindWindowExW(nullptr, nullptr, MainWindow::kClassName, nullptr); window;
         window = ::FindWindowExW(nullptr, window, MainWindow::kClassName, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == id_) return window;
    }
    return nullptr;
}

}  // namespace varnodel::testing
