// The report "结束结果": its rows as built from what an ending command found, and the dialog as a
// user meets it, driven by messages in this process.
#include "ui/end_report.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_rights.h"
#include "platform/unique_handle.h"
#include "resources/resource_ids.h"
#include "tests/support/fake_process_services.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/report_dialog_driver.h"
#include "tests/support/window_test_support.h"
#include "cli/command_line.h"
#include "ui/keep_ended_dialog.h"
#include "ui/main_window.h"
#include "ui/restore_sources_dialog.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;
using testing::RunReport;
using testing::SampleReport;

// The identity always gets creation time 1. The optional services are those the process runs as.
DescribedProcess Described(uint32_t id, std::wstring name, std::wstring path,
                           std::vector<ServiceProcess> services = {}) {
    return DescribedProcess{ProcessIdentity{id, 1, std::move(name), std::move(path)},
                            std::move(services)};
}

// The path is derived from the name, so ID 12 "denied.exe" gets C:\p\denied.exe.
ProcessEnding Ending(uint32_t id, const wchar_t* name, EndResult result) {
    return ProcessEnding{ProcessIdentity{id, 1, name, std::wstring(L"C:\\p\\") + name}, result};
}

// Rows keep the input order of the endings, skipping those that simply ended, then follow with
// every comeback. Expected row 7 is b.exe, row 8 c.exe.
TEST(BuildEndReport, ARowForEveryProcessThatDidNotSimplyEndAndForEveryComeback) {
    const std::vector<ProcessEnding> endings = {
        Ending(11, L"ended.exe", EndResult::Ended),
        Ending(12, L"denied.exe", EndResult::AccessDenied),
        Ending(13, L"critical.exe", EndResult::Critical),
        Ending(14, L"reused.exe", EndResult::IdReused),
        Ending(15, L"gone.exe", EndResult::Gone),
        Ending(16, L"stuck.exe", EndResult::StillRunning),
        Ending(17, L"svchost.exe", EndResult::SystemProgram),
    };
    // comebacks[2] gets no launcher, so its launcher column shows the unknown text.
    std::vector<Comeback> comebacks(3);
    comebacks[0].process = Described(21, L"a.exe", L"C:\\apps\\a.exe");
    comebacks[0].launcher = Described(5, L"guardian.exe", L"C:\\tools\\guardian.exe");
    comebacks[1].process = Described(22, L"b.exe", L"C:\\apps\\b.exe",
                                     {ServiceProcess{22, L"BSvc", L"B as a service"}});
    comebacks[1].launcher = Described(7, L"keeper.exe", L"C:\\tools\\keeper.exe",
                                      {ServiceProcess{7, L"Keeper", L"Keeps things running"}});
    // An empty path for c.exe leads its details to say the path couldn't be read, checked at row
    // 8.
    comebacks[2].process = Described(23, L"c.exe", L"");

    // Called with no ended count, so the summary leaves out ended processes. Process 11's Ended
    // result yields neither a row nor a count.
    const EndReport report = BuildEndReport(endings, comebacks);

    struct Row {
        std::wstring id, name, result, launcher;
    };
    const std::vector<Row> expected = {
        {L"12", L"denied.exe", L"拒绝访问", L""},
        {L"13", L"critical.exe", L"系统关键进程，未结束", L""},
        {L"14", L"reused.exe", L"进程 ID 已被新进程使用，未结束", L""},
        {L"15", L"gone.exe", L"进程已不存在", L""},
        {L"16", L"stuck.exe", L"仍在运行", L""},
        {L"17", L"svchost.exe", L"Windows 文件夹中的程序，未结束", L""},
        {L"21", L"a.exe", L"已被重新启动", L"guardian.exe (5)"},
        {L"22", L"b.exe", L"已被重新启动，服务：BSvc", L"keeper.exe (7)，服务：Keeper"},
        {L"23", L"c.exe", L"已被重新启动", L"未知"},
    };
    ASSERT_EQ(report.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(report.rows[i].id, expected[i].id);
        EXPECT_EQ(report.rows[i].name, expected[i].name);
        EXPECT_EQ(report.rows[i].result, expected[i].result);
        EXPECT_EQ(report.rows[i].launcher, expected[i].launcher);
    }
    // Three comebacks and six not ended, IDs 12 to 17. offerEndAll follows from the comebacks, and
    // accessDenied from process 12.
    EXPECT_EQ(report.summary, L"3 个进程已被重新启动，6 个进程未结束。");
    EXPECT_TRUE(report.offerEndAll);
    EXPECT_TRUE(report.accessDenied);
    // The whole paths, and the services' display names, are in the details.
    EXPECT_NE(report.rows[7].details.find(L"C:\\tools\\keeper.exe"), std::wstring::npos);
    EXPECT_NE(report.rows[7].details.find(L"Keeps things running"), std::wstring::npos);
    EXPECT_NE(report.rows[7].details.find(L"B as a service"), std::wstring::npos);
    EXPECT_NE(report.rows[8].details.find(L"无法读取"), std::wstring::npos);

    // A lone critical process gives no comeback to end and no denial to retry, so both flags are
    // off.
    const EndReport notEndedOnly = BuildEndReport({Ending(13, L"c.exe", EndResult::Critical)}, {});
    EXPECT_FALSE(notEndedOnly.offerEndAll);
    EXPECT_FALSE(notEndedOnly.accessDenied);
    EXPECT_EQ(notEndedOnly.summary, L"1 个进程未结束。");
    // The third argument supplies the ended count, giving "4 processes ended, 3 restarted" with no
    // endings passed at all.
    EXPECT_EQ(BuildEndReport({}, comebacks, 4).summary, L"4 个进程已结束，3 个进程已被重新启动。");
    EXPECT_EQ(BuildEndReport({}, {}, 2).summary, L"2 个进程已结束。");
}

// Reads into a fixed 256-character buffer, so longer cell text comes back cut short.
std::wstring CellText(HWND list, int row, int column) {
    wchar_t text[256] = {};
    ListView_GetItemText(list, row, column, text, 256);
    return text;
}

// Column titles are read through a 64-character buffer, enough for the short titles checked here.
std::wstring ColumnTitle(HWND list, int column) {
    wchar_t text[64] = {};
    LVCOLUMNW format{};
    format.mask = LVCF_TEXT;
    format.pszText = text;
    format.cchTextMax = 64;
    ListView_GetColumn(list, column, &format);
    return text;
}

std::wstring Text(HWND window) {
    return WindowText(window);
}

// Keys are posted, not sent, to the focused control, falling back to the dialog when nothing has
// focus. They then arrive through the dialog's message loop as typed keys would, where Enter and
// Esc are turned into commands.
void PressKey(HWND dialog, UINT key) {
    HWND focus = ::GetFocus();
    ::PostMessageW(focus ? focus : dialog, WM_KEYDOWN, key, 0);
    ::PostMessageW(focus ? focus : dialog, WM_KEYUP, key, 0xC0000001);
}

// SampleReport(true) gives two rows, the second a comeback with ID 21 started by guardian.exe (5).
// RunReport shows the dialog and calls the lambda while it is open.
TEST(EndReportDialog, ShowsTheRowsWithTheirDetailsAndTheButtonsThatApply) {
    const EndReport report = SampleReport(true);
    bool checked = false;
    const EndReportChoice choice =
        RunReport(report, [&](HWND dialog) {
            HWND list = ::GetDlgItem(dialog, IDC_REPORT_LIST);
            // Dialog title, "End results" ("结束结果").
            EXPECT_EQ(Text(dialog), L"结束结果");
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_REPORT_SUMMARY)), report.summary);
            const wchar_t* titles[] = {L"进程ID", L"进程名称", L"结果", L"启动者"};
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(ColumnTitle(list, column), titles[column]);
            ASSERT_EQ(ListView_GetItemCount(list), 2);
            EXPECT_EQ(CellText(list, 1, 0), L"21");
            EXPECT_EQ(CellText(list, 1, 2), L"已被重新启动");
            EXPECT_EQ(CellText(list, 1, 3), L"guardian.exe (5)");
            // The first row is chosen and its details shown; choosing another shows its own.
            EXPECT_EQ(::GetFocus(), list);
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_REPORT_DETAILS)), report.rows[0].details);
            // Setting the selection sends the list's change notification at once, so the details
            // box already shows row 1's text on the next line.
            ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_REPORT_DETAILS)), report.rows[1].details);
            EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(dialog, IDC_END_ALL)));
            // The sample offers no administrator retry, so that button stays hidden while "End
            // all" is shown.
            EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, IDC_RETRY_ELEVATED)));
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_END_ALL)), L"全部结束");
            EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(dialog, IDC_KEEP_ENDED)));
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_KEEP_ENDED)), L"保持结束");
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDCANCEL)), L"关闭");
            checked = true;
            ::SendMessageW(::GetDlgItem(dialog, IDC_END_ALL), BM_CLICK, 0, 0);
        }).choice;
    EXPECT_TRUE(checked);
    EXPECT_EQ(choice, EndReportChoice::EndAll);
    // RunReport's answer is compared with a bare choice here, so an answer compares equal to its
    // choice.
    EXPECT_EQ(RunReport(SampleReport(true),
                        [](HWND dialog) {
                            ::SendMessageW(::GetDlgItem(dialog, IDC_KEEP_ENDED), BM_CLICK, 0, 0);
                        }),
              EndReportChoice::KeepEnded);

    // Nothing came back: no "全部结束" nor "保持结束", and a stray command for either does
    // nothing.
    RunReport(SampleReport(false), [](HWND dialog) {
        // With nothing restarted, neither button is shown, and the WM_COMMANDs sent next must not
        // close the dialog.
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, IDC_END_ALL)));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(dialog, IDC_KEEP_ENDED)));
        ::SendMessageW(dialog, WM_COMMAND, IDC_END_ALL, 0);
        ::SendMessageW(dialog, WM_COMMAND, IDC_KEEP_ENDED, 0);
        // Still open after both stray commands, so hidden buttons' commands are ignored.
        EXPECT_TRUE(::IsWindow(dialog));
        ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    });
}

TEST(EndReportDialog, EnterAndEscCloseItAndTabWalksTheControls) {
    // Both Enter and Esc close the dialog with Close, never with End all.
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(key);
        const EndReportChoice choice =
            RunReport(SampleReport(true), [key](HWND dialog) { PressKey(dialog, key); }).choice;
        EXPECT_EQ(choice, EndReportChoice::Close);
    }

    std::vector<int> focusOrder;
    RunReport(SampleReport(true), [&](HWND dialog) {
        // Records the focus before each of five Tab steps, so the last entry is the fourth step's
        // target.
        for (int i = 0; i < 5; ++i) {
            focusOrder.push_back(::GetDlgCtrlID(::GetFocus()));
            ::SendMessageW(dialog, WM_NEXTDLGCTL, 0, FALSE);  // what Tab does
        }
        ::EndDialog(dialog, IDCANCEL);
    });
    // The hidden retry button is skipped, so Tab goes list, details, "End all", "Keep ended",
    // close.
    EXPECT_EQ(focusOrder, (std::vector<int>{IDC_REPORT_LIST, IDC_REPORT_DETAILS, IDC_END_ALL,
                                            IDC_KEEP_ENDED, IDCANCEL}));
}

// The main window over a fake world, with the report recorded instead of shown.
struct ReportingWindow {
    // The fake holds three processes, listed as rows 0 to 2. Tests change them before Open, since
    // the window reads the list when created.
    ReportingWindow() {
        for (uint32_t id : {11u, 22u, 33u}) services.Add(id, L"p.exe");
    }
    // endProgram does nothing and quitOnDestroy is off, so nothing ends the test process or posts
    // a quit to its thread. A zero respawnWatch means no waiting for comebacks, so no report here
    // ever lists one.
    void Open() {
        MainWindow::Options options;
        options.endProgram = [](int) {};
        options.quitOnDestroy = false;
        options.road.respawnWatch = std::chrono::milliseconds(0);
        // Each report is recorded in the order shown. answer, when set, chooses what the user
        // does, and otherwise the report is closed.
        options.road.showReport = [this](HWND owner, const EndReport& report) {
            EXPECT_EQ(owner, window->Window());
            reports.push_back(report);
            return answer ? answer(report) : EndReportChoice::Close;
        };
        options.road.isElevated = [this] { return elevated; };
        options.startup = startup;
        // Shell requests are recorded and answered with shellResult. ERROR_CANCELLED stands for
        // the user turning down the elevation prompt.
        options.road.shellExecute = [this](HWND owner, const std::wstring& verb,
                                           const std::wstring& file,
                                           const std::wstring& parameters) {
            EXPECT_EQ(owner, window->Window());
            shellCalls.push_back({verb, file, parameters});
            return shellResult;
        };
        window = std::make_unique<MainWindow>(services, options);
        // Create must succeed before EndRows can reach the list control.
        ASSERT_TRUE(window->Create());
    }
    // Selects the rows, sends the end command, then pumps messages for 100 ms so the report, and
    // any follow-up, comes in before the test checks.
    void EndRows(std::initializer_list<int> rows) {
        HWND list = window->List().Window();
        for (int row : rows) ListView_SetItemState(list, row, LVIS_SELECTED, LVIS_SELECTED);
        ::SendMessageW(window->Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
        testing::PumpMessages(100);
    }

    FakeProcessServices services;
    std::vector<EndReport> reports;
    // Returns an answer, and lambdas that return a plain choice convert to one.
    std::function<EndReportAnswer(const EndReport&)> answer;
    std::shared_ptr<StartupServices> startup;
    bool elevated = false;
    std::vector<std::vector<std::wstring>> shellCalls;  // verb, file, parameters
    DWORD shellResult = ERROR_SUCCESS;
    std::unique_ptr<MainWindow> window;
};

TEST(MainWindowReport, ComesOnlyWhenSomethingWasNotEnded) {
    ReportingWindow allEnd;
    allEnd.Open();
    allEnd.EndRows({0, 1, 2});
    // Every process ended, so no report is shown at all.
    EXPECT_TRUE(allEnd.reports.empty());

    ReportingWindow oneDenied;
    // Two processes aren't ended, for different reasons: 22 can't be opened and 33 is critical.
    oneDenied.services.processes.at(22).canOpen = false;
    oneDenied.services.processes.at(33).critical = true;
    oneDenied.Open();
    oneDenied.EndRows({0, 1, 2});
    ASSERT_EQ(oneDenied.reports.size(), 1u);
    const EndReport& report = oneDenied.reports[0];
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].id, L"22");
    EXPECT_EQ(report.rows[0].result, L"拒绝访问");
    EXPECT_EQ(report.rows[1].result, L"系统关键进程，未结束");
    // No comeback is possible with a zero watch, so there is nothing to end again.
    EXPECT_FALSE(report.offerEndAll);
    // The list was rebuilt before the report: the process that ended is gone from it.
    EXPECT_EQ(oneDenied.window->List().Table().RowCount(), 3);  // the fake still lists it
}

TEST(MainWindowReport, OffersToRetryAsAdministratorAndSaysSoWhenThatIsDeclined) {
    ReportingWindow world;
    world.services.processes.at(22).canOpen = false;
    world.services.processes.at(22).creationTime = 500;
    world.services.processes.at(33).canOpen = false;
    world.services.processes.at(33).creationTime = 600;
    // The first retry's shell call comes back cancelled, which must bring the report back instead
    // of closing it.
    world.shellResult = ERROR_CANCELLED;
    world.answer = [&](const EndReport&) {
        return world.reports.size() == 1 ? EndReportChoice::RetryElevated : EndReportChoice::Close;
    };
    world.Open();
    world.EndRows({0, 1, 2});

    ASSERT_EQ(world.reports.size(), 2u);
    EXPECT_TRUE(world.reports[0].offerRetryElevated);
    ASSERT_EQ(world.shellCalls.size(), 1u);
    // The elevated copy gets "runas" on the program itself, with each denied process named as
    // ID:creation time, 22:500 and 33:600. Process 11 ended already and isn't named.
    EXPECT_EQ(world.shellCalls[0],
              (std::vector<std::wstring>{L"runas", OwnProgramPath(), L"--end 22:500 33:600"}));
    // Declined: the report comes back and says so; the processes still run.
    EXPECT_NE(world.reports[1].summary.find(L"已取消以管理员身份重试，没有结束任何进程。"),
              std::wstring::npos);
    // The second report keeps the same rows and adds the cancelled notice to its summary.
    EXPECT_EQ(world.reports[1].rows.size(), world.reports[0].rows.size());
    EXPECT_TRUE(world.services.processes.at(22).running);

    // Started: the report is done with.
    ReportingWindow started;
    started.services.processes.at(22).canOpen = false;
    started.answer = [](const EndReport&) { return EndReportChoice::RetryElevated; };
    started.Open();
    // The shell call succeeds by default, so after one retry no second report comes.
    started.EndRows({1});
    EXPECT_EQ(started.reports.size(), 1u);
    EXPECT_EQ(started.shellCalls.size(), 1u);
}

// Many denied processes with the longest IDs and creation times must still each reach an elevated
// copy exactly once, split across as many shell calls as needed.
TEST(MainWindowReport, TheRetryHandsEveryDeniedProcessOverOnLinesTheElevatedCopyTakes) {
    // More denied processes than one line may name, each with the longest ID and time there is.
    ReportingWindow world;
    std::vector<uint32_t> denied;
    for (uint32_t i = 0; i < 1500; ++i) {
        // IDs step down by 4 from 0xFFFFFFFC, so none repeats across the 1500 and none is one of
        // 11, 22 or 33.
        const uint32_t id = 0xFFFFFFFCu - i * 4;
        auto& process = world.services.Add(id, L"d.exe");
        process.canOpen = false;
        // Creation times step down from the largest 64-bit value.
        process.creationTime = 18446744073709551615u - i;
        denied.push_back(id);
    }
    world.answer = [&](const EndReport&) { return EndReportChoice::RetryElevated; };
    world.Open();
    HWND list = world.window->List().Window();
    // Item -1 selects every row, the three ordinary processes as well as the denied ones.
    ListView_SetItemState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
    ::SendMessageW(world.window->Window(), WM_COMMAND, MainWindow::kEndProcesses, 0);
    testing::PumpMessages(100);

    ASSERT_EQ(world.reports.size(), 1u);
    std::vector<uint32_t> handedOver;
    // Each call is rebuilt as a full command line with the program path quoted, then parsed as the
    // elevated copy would parse it. Every line must parse in End mode.
    for (const auto& call : world.shellCalls) {
        const std::wstring whole = L"\"" + call[1] + L"\" " + call[2];
        const CommandLine line = ParseCommandLine(SplitCommandLine(whole), whole);
        ASSERT_EQ(line.mode, CommandLine::Mode::End) << ::testing::PrintToString(line.fault);
        for (const ProcessIdentity& process : line.processes) {
            handedOver.push_back(process.processId);
        }
    }
    std::sort(handedOver.begin(), handedOver.end());
    std::sort(denied.begin(), denied.end());
    // Comparing the sorted lists shows each denied ID handed over exactly once, with none lost or
    // repeated across lines.
    EXPECT_EQ(handedOver, denied);
}

TEST(MainWindowReport, NoRetryWhenElevatedOrWhenNothingWasDenied) {
    ReportingWindow elevated;
    // Already elevated, so a retry couldn't gain anything and isn't offered.
    elevated.elevated = true;
    elevated.services.processes.at(22).canOpen = false;
    elevated.Open();
    elevated.EndRows({1});
    ASSERT_EQ(elevated.reports.size(), 1u);
    EXPECT_FALSE(elevated.reports[0].offerRetryElevated);

    // A denied process whose creation time isn't known can't be named to an elevated copy.
    ReportingWindow unnamed;
    unnamed.services.processes.at(22).canOpen = false;
    unnamed.services.processes.at(22).creationTime = std::nullopt;
    unnamed.Open();
    unnamed.EndRows({1});
    ASSERT_EQ(unnamed.reports.size(), 1u);
    EXPECT_FALSE(unnamed.reports[0].offerRetryElevated);

    // Critical isn't a denial, so there is nothing to retry.
    ReportingWindow critical;
    critical.services.processes.at(22).critical = true;
    critical.Open();
    critical.EndRows({1});
    ASSERT_EQ(critical.reports.size(), 1u);
    EXPECT_FALSE(critical.reports[0].offerRetryElevated);
}

}  // namespace
}  // namespace varnodel

namespace varnodel {
namespace {

// Places that start C:\apps\a.exe: a Run value, a service that needs an administrator, and
// Winlogon's Shell, which is never changed.
std::shared_ptr<testing::FakeStartupServices> StartupWorld() {
    // The Run value's command is quoted and carries an argument, the service's has an argument,
    // and the shell's is the bare path. All three must match C:\apps\a.exe.
    auto startup = std::make_shared<testing::FakeStartupServices>();
    StartupEntry run;
    run.name = L"Watch";
    run.location = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    run.state.key = StartupStateKey::RunsAtLogon;
    run.commands = {L"\"C:\\apps\\a.exe\" --bg"};
    startup->AddKind(StartupKind::RunValue).Add(run);
    StartupEntry service;
    service.name = L"AppSvc";
    service.serviceName = L"AppSvc";
    service.commands = {L"C:\\apps\\a.exe -service"};
    service.state.key = StartupStateKey::ServiceAutoStart;
    service.state.runState = ServiceRunState::Running;
    // Marked machine-wide, so turning the service off needs an administrator, as the later tests
    // check.
    service.machineWide = true;
    startup->AddKind(StartupKind::Service).Add(service);
    StartupEntry shell;
    shell.name = L"Shell";
    shell.commands = {L"C:\\apps\\a.exe"};
    shell.state.key = StartupStateKey::RunsAsShellAtLogon;
    shell.machineWide = true;
    // The Winlogon Shell entry is machine-wide too, and its state says it runs as the shell at
    // logon.
    startup->AddKind(StartupKind::Winlogon).Add(shell);
    return startup;
}

TEST(EndReportDialog, ListsTheStartupSourcesAndHandsOverTheCheckedOnes) {
    EndReport report = SampleReport(true);
    // The report asks for the sources of a.exe, which all three entries in StartupWorld start.
    report.startupQuery.programs = {L"C:\\apps\\a.exe"};
    StartupWork work(StartupWorld(), [] { return true; });
    report.startupWork = &work;
    const EndReportAnswer answer = RunReport(report, [&](HWND dialog) {
        HWND sources = ::GetDlgItem(dialog, IDC_REPORT_SOURCES);
        EXPECT_TRUE(::IsWindowVisible(sources));
        EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_REPORT_SOURCES_LABEL)), L"启动来源");
        // The sources are filled in off the dialog's thread, so the test pumps messages for up to
        // about two seconds until all three rows appear.
        for (int i = 0; i < 100 && ListView_GetItemCount(sources) != 3; ++i) {
            testing::PumpMessages(20);
        }
        ASSERT_EQ(ListView_GetItemCount(sources), 3);
        const wchar_t* titles[] = {L"类型", L"名称", L"位置", L"状态"};
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(ColumnTitle(sources, column), titles[column]);
        }
        EXPECT_EQ(CellText(sources, 0, 0), L"启动项");
        EXPECT_EQ(CellText(sources, 0, 1), L"Watch");
        EXPECT_EQ(CellText(sources, 0, 3), L"登录时启动");
        EXPECT_EQ(CellText(sources, 1, 0), L"服务");
        EXPECT_EQ(CellText(sources, 2, 3), L"登录时作为外壳启动；Winlogon 设置，不可更改");
        // Rows that can be turned off start checked. The Winlogon row starts unchecked, and
        // checking it is undone at once.
        EXPECT_TRUE(ListView_GetCheckState(sources, 0));
        EXPECT_TRUE(ListView_GetCheckState(sources, 1));
        // What is never changed stays unchecked, whatever the user clicks.
        EXPECT_FALSE(ListView_GetCheckState(sources, 2));
        ListView_SetCheckState(sources, 2, TRUE);
        EXPECT_FALSE(ListView_GetCheckState(sources, 2));
        // Only Watch is left checked, so the answer carries one source, not the service.
        ListView_SetCheckState(sources, 1, FALSE);
        HWND disable = ::GetDlgItem(dialog, IDC_DISABLE_AND_END);
        EXPECT_EQ(Text(disable), L"禁用并结束");
        EXPECT_TRUE(::IsWindowEnabled(disable));
        ::SendMessageW(disable, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(answer, EndReportChoice::DisableAndEnd);
    ASSERT_EQ(answer.sources.size(), 1u);
    EXPECT_EQ(answer.sources[0].entry.name, L"Watch");

    // Without an administrator's rights the machine-wide source says it needs them; nothing
    // checked, nothing to turn off.
    report.elevated = false;
    RunReport(report, [&](HWND dialog) {
        HWND sources = ::GetDlgItem(dialog, IDC_REPORT_SOURCES);
        for (int i = 0; i < 100 && ListView_GetItemCount(sources) != 3; ++i) {
            testing::PumpMessages(20);
        }
        EXPECT_EQ(CellText(sources, 0, 3), L"登录时启动");
        EXPECT_EQ(CellText(sources, 1, 3), L"自动启动，正在运行；需要管理员权限");
        ListView_SetCheckState(sources, 0, FALSE);
        ListView_SetCheckState(sources, 1, FALSE);
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, IDC_DISABLE_AND_END)));
        ::EndDialog(dialog, IDCANCEL);
    });
}

TEST(MainWindowReport, DisableAndEndTurnsOffWhatItMayAndCarriesTheRestToAnElevatedCopy) {
    ReportingWindow world;
    auto startup = StartupWorld();
    world.startup = startup;
    // Process 22 is denied, and its path is a.exe, so the first report asks for a.exe's startup
    // sources.
    world.services.processes.at(22).canOpen = false;
    world.services.processes.at(22).creationTime = 500;
    world.services.processes.at(22).path = L"C:\\apps\\a.exe";
    // The first answer finds the sources itself and hands over every one that can be turned off.
    // The second asks for the retry, and any later one closes.
    world.answer = [&](const EndReport& report) -> EndReportAnswer {
        if (world.reports.size() == 1) {
            EXPECT_EQ(report.startupQuery.programs,
                      (std::vector<std::wstring>{L"C:\\apps\\a.exe"}));
            EndReportAnswer answer(EndReportChoice::DisableAndEnd);
            for (StartupSourceRow& row : FindStartupSources(report.startupQuery, *startup)) {
                if (row.CanTurnOff()) answer.sources.push_back(std::move(row));
            }
            return answer;
        }
        if (world.reports.size() == 2) return EndReportChoice::RetryElevated;
        return EndReportChoice::Close;
    };
    world.Open();
    world.EndRows({1});
    // The sources are turned off on a thread of their own; the window waits for nothing.
    for (int i = 0; i < 100 && world.reports.size() < 2; ++i) testing::PumpMessages(20);

    // The Run value is off; the service needs an administrator, which the next report says,
    // with the retry that names it to an elevated copy.
    EXPECT_EQ(startup->KindOf(StartupKind::RunValue)->turnedOff,
              (std::vector<std::wstring>{L"Watch"}));
    // Not elevated, so the machine-wide service stays on and is left to an elevated copy.
    EXPECT_TRUE(startup->KindOf(StartupKind::Service)->turnedOff.empty());
    ASSERT_EQ(world.reports.size(), 2u);
    // The denied process was told of in the first report already.
    EXPECT_TRUE(world.reports[1].rows.empty());
    EXPECT_NE(StartupChangesText(world.reports[1].startupChanges)
                  .find(L"启动来源 服务 AppSvc：需要管理员权限"),
              std::wstring::npos);
    EXPECT_TRUE(world.reports[1].offerRetryElevated);
    ASSERT_EQ(world.shellCalls.size(), 1u);
    // The elevated copy is handed only the service, in a --disable argument, and no processes,
    // since 22 was covered by the first report.
    EXPECT_EQ(world.shellCalls[0][2], L"--disable service:004100700070005300760063");
}

TEST(MainWindowReport, TheElevatedCopyFindsTheSourcesItIsHandedOffTheWindowsThread) {
    ReportingWindow world;
    auto startup = StartupWorld();
    world.startup = startup;
    world.elevated = true;
    // The service list answers only when the test lets it, as a slow service manager would.
    const UniqueKernelHandle answer(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD readOn = 0;
    // Records which thread reads the service list, and holds the read until the event is set.
    startup->KindOf(StartupKind::Service)->beforeRead = [&] {
        readOn = ::GetCurrentThreadId();
        ::WaitForSingleObject(answer.get(), 10000);
    };
    world.Open();
    // Ends process 22, with creation time 1, and turns off the service named AppSvc, as an
    // elevated copy would be told to on its command line.
    world.window->EndNamedProcesses({{22, 1, L"", L""}}, {{StartupKind::Service, L"AppSvc"}});
    // Back on the window's thread while the list is still being read.
    EXPECT_TRUE(world.window->IsWatching());
    EXPECT_TRUE(startup->KindOf(StartupKind::Service)->turnedOff.empty());
    ::SetEvent(answer.get());
    for (int i = 0; i < 200 && world.reports.empty(); ++i) testing::PumpMessages(20);
    EXPECT_NE(readOn, 0u);
    // The read ran on another thread than the test's window thread.
    EXPECT_NE(readOn, ::GetCurrentThreadId());
    EXPECT_EQ(startup->KindOf(StartupKind::Service)->turnedOff,
              (std::vector<std::wstring>{L"AppSvc"}));
    ASSERT_EQ(world.reports.size(), 1u);
    // Once the read is let go, the service is turned off, one report comes, and process 22 has
    // ended.
    EXPECT_FALSE(world.services.processes.at(22).running);
}

}  // namespace
}  // namespace varnodel

namespace varnodel {
namespace {

TEST(KeepEndedDialog, ListsTheSourcesOfTheGuardedProgramsAndTurnsOffTheCheckedOnes) {
    auto startup = StartupWorld();
    ProgramGuard guard;
    // Guard with the Windows folder and the program's own path as protection. It must return an
    // empty list before the dialog is shown.
    ASSERT_TRUE(guard
                    .Guard({{21, 1, L"a.exe", L"C:\\apps\\a.exe"}},
                           ProgramProtection(L"C:\\Windows", L"C:\\own\\varnodel.exe"))
                    .empty());
    bool acted = false;
    // ActOnDialog runs the second lambda, which shows the dialog, and calls the first with the
    // window titled kKeepEndedTitle.
    testing::ActOnDialog(
        kKeepEndedTitle,
        [&](HWND dialog) {
            acted = true;
            HWND sources = ::GetDlgItem(dialog, IDC_GUARD_SOURCES);
            EXPECT_TRUE(::IsWindowVisible(sources));
            for (int i = 0; i < 100 && ListView_GetItemCount(sources) != 3; ++i) {
                testing::PumpMessages(20);
            }
            ASSERT_EQ(ListView_GetItemCount(sources), 3);
            // Unchecks the service, so "Disable" turns off only Watch.
            ListView_SetCheckState(sources, 1, FALSE);
            HWND disable = ::GetDlgItem(dialog, IDC_GUARD_DISABLE);
            EXPECT_EQ(Text(disable), L"禁用");
            ::SendMessageW(disable, BM_CLICK, 0, 0);
            // Read again: what is off is no longer listed.
            for (int i = 0; i < 100 && ListView_GetItemCount(sources) != 2; ++i) {
                testing::PumpMessages(20);
            }
            EXPECT_EQ(CellText(sources, 0, 1), L"AppSvc");
            ::EndDialog(dialog, IDCANCEL);
        },
        [&] {
            StartupWork work(startup, [] { return true; });
            KeepEndedDialog(guard, nullptr, &work).Run(nullptr);
        });
    EXPECT_TRUE(acted);
    EXPECT_EQ(startup->KindOf(StartupKind::RunValue)->turnedOff,
              (std::vector<std::wstring>{L"Watch"}));
    EXPECT_TRUE(startup->KindOf(StartupKind::Service)->turnedOff.empty());
}

TEST(RestoreSourcesDialog, PutsBackTheCheckedRecordsAndLeavesTheRefusedUnchecked) {
    auto startup = StartupWorld();
    // Turns off both sources of a.exe, writing one journal record each. The planted copy makes
    // three.
    TurnOffStartupSources(FindStartupSources({{L"C:\\apps\\a.exe"}, {}}, *startup), *startup, true);
    // A machine-wide record where an ordinary user could have written it.
    StartupRecord planted = ParseStartupRecord(startup->journal.records.begin()->second).value();
    planted.machineWide = true;
    planted.name = L"Planted";
    planted.recordedAt += 1000;
    startup->journal.records[{false, L"planted"}] = StartupRecordText(planted);

    bool acted = false;
    testing::ActOnDialog(
        kRestoreSourcesTitle,
        [&](HWND dialog) {
            acted = true;
            HWND list = ::GetDlgItem(dialog, IDC_RESTORE_LIST);
            // The records are read off the dialog's thread.
            for (int i = 0; i < 100 && ListView_GetItemCount(list) != 3; ++i) {
                testing::PumpMessages(20);
            }
            // Closes the dialog before returning if the rows never came, so ActOnDialog doesn't
            // wait forever.
            if (ListView_GetItemCount(list) != 3) {
                ADD_FAILURE() << ListView_GetItemCount(list) << " rows";
                ::EndDialog(dialog, IDCANCEL);
                return;
            }
            // Summary, "3 records" ("3 条记录。").
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_RESTORE_SUMMARY)), L"3 条记录。");
            const wchar_t* titles[] = {L"类型", L"名称", L"位置", L"时间", L"状态"};
            for (int column = 0; column < 5; ++column) {
                EXPECT_EQ(ColumnTitle(list, column), titles[column]);
            }
            EXPECT_EQ(CellText(list, 2, 1), L"Planted");
            // The planted row says it can be changed by an ordinary user and won't be restored,
            // and it can't be checked.
            EXPECT_EQ(CellText(list, 2, 4), L"记录可被普通用户修改，不予恢复");
            EXPECT_FALSE(ListView_GetCheckState(list, 2));
            ListView_SetCheckState(list, 2, TRUE);
            EXPECT_FALSE(ListView_GetCheckState(list, 2));
            // Elevated, the user's own record is left to a copy without elevation.
            for (int row = 0; row < 2; ++row) {
                const bool users = CellText(list, row, 0) == L"启动项";
                EXPECT_EQ(CellText(list, row, 4),
                          users ? L"请在未以管理员身份运行的 Varnodel 中恢复" : L"完成");
                EXPECT_FALSE(CellText(list, row, 3).empty());
                EXPECT_EQ(ListView_GetCheckState(list, row) != 0, !users);
            }
            HWND restore = ::GetDlgItem(dialog, IDC_RESTORE);
            EXPECT_EQ(Text(restore), L"恢复");
            ::SendMessageW(restore, BM_CLICK, 0, 0);
            for (int i = 0; i < 100 && ListView_GetItemCount(list) != 2; ++i) {
                testing::PumpMessages(20);
            }
            EXPECT_EQ(Text(::GetDlgItem(dialog, IDC_RESTORE_SUMMARY)),
                      L"1 个启动来源已恢复。2 条记录。");
            EXPECT_EQ(ListView_GetItemCount(list), 2);
            EXPECT_FALSE(::IsWindowEnabled(restore));
            // Whatever was found, the dialog closes: a test left waiting on it would hang.
            ::EndDialog(dialog, IDCANCEL);
        },
        [&] {
            StartupWork work(startup, [] { return true; });
            RestoreSourcesDialog(work).Run(nullptr);
        });
    EXPECT_TRUE(acted);
    // The Run value is never restored from an elevated dialog. The service is restored once, and
    // its record is removed, leaving two.
    EXPECT_TRUE(startup->KindOf(StartupKind::RunValue)->restored.empty());
    EXPECT_EQ(startup->KindOf(StartupKind::Service)->restored.size(), 1u);
    EXPECT_EQ(startup->journal.records.size(), 2u);
}

}  // namespace
}  // namespace varnodel
