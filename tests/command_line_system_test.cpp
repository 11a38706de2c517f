// The real program started with a command line: --end ends the named processes and no other,
// a line with any fault is refused with a message box and ends nothing, and the debug privilege
// is enabled where the token holds it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "resources/resource_ids.h"
#include "tests/support/bystanders.h"
#include "tests/support/fixture_process.h"
#include "tests/support/program_under_test.h"
#include "tests/support/window_test_support.h"
#include "cli/command_line.h"
#include "ui/end_report.h"
#include "ui/main_window.h"

namespace varnodel {
namespace {

using testing::Bystanders;
using testing::FixtureProcess;
using testing::ProgramUnderTest;
using testing::PumpUntil;
using testing::RemoteListView;

constexpr int kMessageTextId = 0xFFFF;  // the static control of a message box's text

// What FindDialog is looking for, and where it puts the first window that matches.
struct DialogSearch {
    uint32_t processId;
    const wchar_t* title;
    HWND found = nullptr;
};

// EnumWindows callback: it matches a top-level window of the given process that has the standard
// dialog class "#32770", is visible, and carries exactly the given title.
BOOL CALLBACK FindDialog(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<DialogSearch*>(lParam);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Sixteen characters is enough for "#32770"; a longer class name is cut short and does not
    // match.
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, 16);
    if (owner == search->processId && std::wstring(className) == L"#32770" &&
        ::IsWindowVisible(window) && WindowText(window) == search->title) {
        search->found = window;
        // Returning FALSE stops the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

// The process's shown dialog with the title, once it is there; null after the time.
HWND WaitForDialog(uint32_t processId, const wchar_t* title, DWORD timeoutMs) {
    DialogSearch search{processId, title};
    // The enumeration runs again on every poll, so a dialog that appears late is still found
    // before the time runs out.
    PumpUntil(
        [&] {
            ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

// Builds "id:creationTime", the form --end reads. With a time of 133000000000000000 and an offset
// of 1, the pair names the right ID with a time that is not the process's own.
std::wstring Pair(const FixtureProcess& fixture, uint64_t timeOffset = 0) {
    return std::to_wstring(fixture.Id()) + L":" +
           std::to_wstring(*testing::ProcessCreationTime(fixture.Id()) + timeOffset);
}

// Two pairs match their processes and one does not, so the program must end exactly two processes
// and leave the third alone.
TEST(CommandLineOnTheSystem, EndEndsTheNamedProcessesButNotOneWhoseIdNamesAnotherProcess) {
    const Bystanders bystanders;
    FixtureProcess first, second, renamed;
    ASSERT_TRUE(first.Started() && second.Started() && renamed.Started());
    // The last one's time is not its own: as if its ID had been given to a younger process.
    ProgramUnderTest program(
        L"", L"--end " + Pair(first) + L" " + Pair(second) + L" " + Pair(renamed, 1));
    ASSERT_TRUE(program.Ready());

    EXPECT_TRUE(first.WaitForExit(10000));
    EXPECT_TRUE(second.WaitForExit(10000));
    // The program shows its own report of what it left alone, then stays open.
    const HWND report = WaitForDialog(program.Id(), kEndReportTitle, 30000);
    ASSERT_NE(report, nullptr);
    {
        // The list view belongs to the program's process, so its rows are read through that
        // process's handle.
        RemoteListView rows(program.Handle(), ::GetDlgItem(report, IDC_REPORT_LIST));
        ASSERT_EQ(rows.RowCount(), 1);
        // Only the mismatched process gets a row; column 2 holds the reason it was not ended.
        EXPECT_EQ(rows.Text(0, 0), ProcessIdText(renamed.Id()));
        EXPECT_EQ(rows.Text(0, 2), L"进程 ID 已被新进程使用，未结束");
    }
    EXPECT_EQ(WindowText(::GetDlgItem(report, IDC_REPORT_SUMMARY)),
              L"2 个进程已结束，1 个进程未结束。");
    EXPECT_TRUE(renamed.IsRunning());
    ::PostMessageW(report, WM_COMMAND, IDCANCEL, 0);
    // The report is dismissed with Cancel, and the program must stay open afterwards with the
    // ended process gone from its list.
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(report); }, 10000));
    EXPECT_TRUE(program.IsRunning());
    EXPECT_EQ(program.List().RowOf(first.Id()), -1);
    EXPECT_GE(program.List().RowOf(renamed.Id()), 0);

    // Closing through the main window must give exit code 0, and no bystander process may have
    // been touched.
    program.Post(MainWindow::kClose);
    EXPECT_EQ(program.WaitForExitCode(10000), std::optional<DWORD>(0));
    EXPECT_TRUE(bystanders.AllRunning());
}

// A report is shown even when nothing was left alone, and then only the count of ended processes
// appears.
TEST(CommandLineOnTheSystem, EndReportsEvenWhenEverythingEnded) {
    FixtureProcess named;
    ASSERT_TRUE(named.Started());
    ProgramUnderTest program(L"", L"--end " + Pair(named));
    ASSERT_TRUE(program.Ready());
    EXPECT_TRUE(named.WaitForExit(10000));
    const HWND report = WaitForDialog(program.Id(), kEndReportTitle, 30000);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(WindowText(::GetDlgItem(report, IDC_REPORT_SUMMARY)), L"1 个进程已结束。");
    ::PostMessageW(report, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(report); }, 10000));
    program.Post(MainWindow::kClose);
    EXPECT_EQ(program.WaitForExitCode(10000), std::optional<DWORD>(0));
}

TEST(CommandLineOnTheSystem, ALineWithAnyFaultIsRefusedByNameAndEndsNothing) {
    FixtureProcess named;
    ASSERT_TRUE(named.Started());
    const std::wstring good = Pair(named);
    // The valid pair plus kMaxEndPairs more makes one pair too many, which the expected message
    // counts as 1001.
    std::wstring tooMany = L"--end " + good;
    for (uint32_t i = 1; i <= kMaxEndPairs; ++i)
        tooMany += L" " + std::to_wstring(100000 + i) + L":1";
    // In each case the good pair comes first, so a refused line must still leave that named
    // process running.
    const struct {
        std::wstring arguments;
        const wchar_t* fault;
    } cases[] = {
        {L"--end " + good + L" bogus", L"无法识别的进程：“bogus”"},
        {L"--end " + good + L" --kill", L"未知的选项：“--kill”"},
        {L"--end " + good + L" 4294967296:1", L"数值超出范围：“4294967296:1”"},
        {L"--end " + good + L" " + good, L"出现了不止一次"},
        {tooMany, L"要结束的进程过多：1001 个"},
        {L"--end " + good + std::wstring(kMaxCommandLineChars, L' '), L"命令行过长"},
    };
    for (const auto& c : cases) {
        // The first 20 characters of each line are enough to tell the cases apart in a failure
        // message.
        SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.begin() + 20));
        uint32_t id = 0;
        // Started directly rather than through ProgramUnderTest, since a refused line never
        // reaches the main window.
        const UniqueKernelHandle program =
            testing::StartProcess(ProgramUnderTest::ProgramPath() + L" " + c.arguments, &id);
        ASSERT_TRUE(program);
        const HWND box = WaitForDialog(id, kCommandLineTitle, 30000);
        ASSERT_NE(box, nullptr);
        // The box must both name the fault and show the usage.
        const std::wstring text = WindowText(::GetDlgItem(box, kMessageTextId));
        EXPECT_NE(text.find(c.fault), std::wstring::npos);
        EXPECT_NE(text.find(L"用法："), std::wstring::npos);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_EQ(::WaitForSingleObject(program.get(), 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        ::GetExitCodeProcess(program.get(), &code);
        // A refused line ends the program with code 2, after the box has been closed.
        EXPECT_EQ(code, 2u);
        EXPECT_TRUE(named.IsRunning());
    }
}

TEST(CommandLineOnTheSystem, HelpShowsTheUsage) {
    uint32_t id = 0;
    const UniqueKernelHandle program =
        testing::StartProcess(ProgramUnderTest::ProgramPath() + L" --help", &id);
    ASSERT_TRUE(program);
    const HWND box = WaitForDialog(id, kCommandLineTitle, 30000);
    ASSERT_NE(box, nullptr);
    // With --help, the box holds the usage text exactly, and the program then exits with code 0.
    EXPECT_EQ(WindowText(::GetDlgItem(box, kMessageTextId)), kCommandLineUsage);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(::WaitForSingleObject(program.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(program.get(), &code);
    EXPECT_EQ(code, 0u);
}

// The attributes of the debug privilege in a process's token; none when the token lacks it.
std::optional<DWORD> DebugPrivilegeAttributes(HANDLE process) {
    HANDLE token = nullptr;
    // Failing to open the token is treated the same as lacking the privilege.
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
    const UniqueKernelHandle owned(token);
    LUID debug{};
    ::LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const auto& entry = privileges->Privileges[i];
        // LUIDs have no operator==, so the two halves are compared one by one.
        if (entry.Luid.LowPart == debug.LowPart && entry.Luid.HighPart == debug.HighPart) {
            return entry.Attributes;
        }
    }
    return std::nullopt;
}

TEST(CommandLineOnTheSystem, TheProgramEnablesTheDebugPrivilegeItsTokenHolds) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.Ready());
    const auto ours = DebugPrivilegeAttributes(::GetCurrentProcess());
    const auto its = DebugPrivilegeAttributes(program.Handle());
    // Printed for both tokens, so a failure shows whether the test's own token held the privilege
    // to pass on.
    std::printf(
        "debug privilege: this test's token %s, the program's %s\n",
        ours ? (*ours & SE_PRIVILEGE_ENABLED ? "enabled" : "held, not enabled") : "not held",
        its ? (*its & SE_PRIVILEGE_ENABLED ? "enabled" : "held, not enabled") : "not held");
    ASSERT_TRUE(its.has_value()) << "Wine's token holds every privilege; this one doesn't";
    EXPECT_TRUE(*its & SE_PRIVILEGE_ENABLED);
}

}  // namespace
}  // namespace varnodel
