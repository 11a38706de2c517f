// Processes that come back after "结束进程", on the real system: the watch in the main window of
// this process, the report it brings, "全部结束", and the real program closed while it watches.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "platform/process_rights.h"
#include "tests/support/bystanders.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/system_folder_copy.h"
#include "tests/support/system_window.h"
#include "tests/support/test_service.h"
#include "tests/support/window_test_support.h"
#include "ui/main_window.h"

namespace varnodel {
namespace {

using testing::Bystanders;
using testing::FixtureProcess;
using testing::FixtureRing;
using testing::ProgramUnderTest;
using testing::PumpUntil;
using testing::SystemWindow;

constexpr auto kShortWatch = std::chrono::milliseconds(2000);
constexpr DWORD kReportWaitMs = 30000;  // the watch, the machine being busy, and some

std::wstring FileNameOf(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

const EndReportRow* RowOf(const EndReport& report, uint32_t processId) {
    for (const EndReportRow& row : report.rows) {
        if (row.id == ProcessIdText(processId)) return &row;
    }
    return nullptr;
}

TEST(RespawnOnTheSystem, AProgramStartedAgainIsReportedWithItsLauncherAndEndedByEndAll) {
    const Bystanders bystanders;
    auto first = std::make_unique<FixtureProcess>();
    ASSERT_TRUE(first->Started());
    SystemWindow window(kShortWatch);
    ASSERT_TRUE(window.created);
    ASSERT_TRUE(window.Select({first->Id()}));

    window.EndSelected();
    ASSERT_TRUE(first->WaitForExit(5000));
    // This test brings the program back, as a guardian would: it is the launcher.
    FixtureProcess again;
    ASSERT_TRUE(again.Started());

    // The window stays usable while it watches, and its pointer says so.
    EXPECT_TRUE(window.window.IsWatching());
    window.Refresh();
    EXPECT_GE(window.RowOf(again.Id()), 0);
    EXPECT_TRUE(window.reports.empty());
    EXPECT_TRUE(::SendMessageW(window.window.Window(), WM_SETCURSOR,
                               reinterpret_cast<WPARAM>(window.window.List().Window()),
                               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_APPSTARTING));

    window.onReport = [](const EndReport&) { return EndReportChoice::EndAll; };
    ASSERT_TRUE(PumpUntil([&] { return !window.reports.empty(); }, kReportWaitMs));
    const EndReport& report = window.reports[0];
    const EndReportRow* row = RowOf(report, again.Id());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->result, L"已被重新启动");
    const std::wstring ownName = FileNameOf(OwnProgramPath());
    EXPECT_EQ(row->launcher, ownName + L" (" + ProcessIdText(::GetCurrentProcessId()) + L")");
    EXPECT_NE(row->details.find(again.Path()), std::wstring::npos) << "the whole path";
    EXPECT_TRUE(report.offerEndAll);

    // "全部结束" ended it; the launcher, this very process, was left alone and says so.
    EXPECT_TRUE(again.WaitForExit(5000));
    ASSERT_TRUE(PumpUntil([&] { return window.reports.size() == 2; }, kReportWaitMs));
    const EndReportRow* launcherRow = RowOf(window.reports[1], ::GetCurrentProcessId());
    ASSERT_NE(launcherRow, nullptr);
    EXPECT_EQ(launcherRow->result, L"本程序自身，未结束");
    EXPECT_EQ(window.reports[1].rows.size(), 1u);
    EXPECT_FALSE(window.window.IsWatching());
    EXPECT_EQ(window.RowOf(again.Id()), -1);
    EXPECT_TRUE(window.endCodes.empty());
    EXPECT_TRUE(bystanders.AllRunning());
}

// The rows of a report that say the process came back, by process ID.
std::vector<const EndReportRow*> ComebackRows(const EndReport& report) {
    std::vector<const EndReportRow*> rows;
    for (const EndReportRow& row : report.rows) {
        if (row.result.starts_with(L"已被重新启动")) rows.push_back(&row);
    }
    return rows;
}

std::wstring LauncherText(const std::wstring& program, uint32_t processId) {
    return FileNameOf(program) + L" (" + ProcessIdText(processId) + L")";
}

TEST(RespawnOnTheSystem, ARingBroughtBackByItsGuardianIsEndedWithTheGuardianByEndAll) {
    const Bystanders bystanders;
    FixtureRing ring(6);
    ASSERT_TRUE(ring.StartGuardian());
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    SystemWindow window(kShortWatch);
    ASSERT_TRUE(window.Select(ring.Members()));
    window.onReport = [](const EndReport&) { return EndReportChoice::EndAll; };

    window.EndSelected();

    ASSERT_TRUE(PumpUntil([&] { return !window.reports.empty(); }, kReportWaitMs));
    const std::vector<const EndReportRow*> back = ComebackRows(window.reports[0]);
    EXPECT_EQ(back.size(), 6u);
    for (const EndReportRow* row : back) {
        EXPECT_EQ(row->launcher, LauncherText(testing::GuardianProgramPath(), ring.GuardianId()))
            << row->id;
    }
    EXPECT_EQ(back.size(), window.reports[0].rows.size()) << "something else was reported";

    // "全部结束" ended the ring with its guardian; the next watch found nothing to report.
    ASSERT_TRUE(PumpUntil([&] { return !window.window.IsWatching(); }, kReportWaitMs));
    testing::PumpMessages(200);
    EXPECT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(ring.RunningMembers().empty());
    UniqueKernelHandle guardian(::OpenProcess(SYNCHRONIZE, FALSE, ring.GuardianId()));
    EXPECT_TRUE(!guardian || ::WaitForSingleObject(guardian.get(), 5000) == WAIT_OBJECT_0);
    EXPECT_TRUE(bystanders.AllRunning());
    EXPECT_TRUE(window.endCodes.empty());
}

TEST(RespawnOnTheSystem, AGuardianUnderTheWindowsFolderIsNamedButNeverEnded) {
    const testing::SystemFolderCopy copy(testing::GuardianProgramPath());
    ASSERT_TRUE(copy.Made());
    FixtureRing ring(3);
    ASSERT_TRUE(ring.StartGuardian(copy.Path()));
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    const uint32_t guardianId = ring.GuardianId();
    SystemWindow window(kShortWatch);
    ASSERT_TRUE(window.Select(ring.Members()));
    window.onReport = [&](const EndReport&) {
        return window.reports.size() == 1 ? EndReportChoice::EndAll : EndReportChoice::Close;
    };

    window.EndSelected();

    ASSERT_TRUE(PumpUntil([&] { return window.reports.size() == 2; }, 2 * kReportWaitMs));
    for (const EndReportRow* row : ComebackRows(window.reports[0])) {
        EXPECT_EQ(row->launcher, LauncherText(copy.Path(), guardianId)) << row->id;
    }
    // "全部结束" ended the members only, so the guardian brought them back once more, and it is
    // named as left alone.
    const EndReportRow* guardianRow = RowOf(window.reports[1], guardianId);
    ASSERT_NE(guardianRow, nullptr);
    EXPECT_EQ(guardianRow->result, L"Windows 文件夹中的程序，未结束");
    EXPECT_EQ(ComebackRows(window.reports[1]).size(), 3u);
    UniqueKernelHandle guardian(::OpenProcess(SYNCHRONIZE, FALSE, guardianId));
    ASSERT_TRUE(guardian);
    EXPECT_EQ(::WaitForSingleObject(guardian.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(RespawnOnTheSystem, AServiceThatRestartsItsChildIsNamedAsLauncher) {
    testing::TestService service;
    ASSERT_TRUE(service.Running());
    const uint32_t child = service.ChildId();
    ASSERT_NE(child, 0u);
    SystemWindow window(kShortWatch);
    ASSERT_TRUE(window.Select({child}));

    window.EndSelected();

    ASSERT_TRUE(PumpUntil([&] { return !window.reports.empty(); }, kReportWaitMs));
    const std::vector<const EndReportRow*> back = ComebackRows(window.reports[0]);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->id, ProcessIdText(service.ChildId()));
    EXPECT_EQ(back[0]->launcher,
              LauncherText(testing::ServiceFixtureProgramPath(), service.ProcessId()) +
                  L"，服务：" + service.Name());
    EXPECT_NE(back[0]->details.find(service.DisplayName()), std::wstring::npos);
}

TEST(RespawnOnTheSystem, NothingComesBackNoReport) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    SystemWindow window(kShortWatch);
    ASSERT_TRUE(window.Select({fixture.Id()}));
    window.EndSelected();
    EXPECT_TRUE(fixture.WaitForExit(5000));
    ASSERT_TRUE(PumpUntil([&] { return !window.window.IsWatching(); }, kReportWaitMs));
    testing::PumpMessages(200);
    EXPECT_TRUE(window.reports.empty());
}

TEST(RespawnOnTheSystem, ClosingTheProgramWhileItWatchesEndsItAtOnce) {
    const Bystanders bystanders;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    ProgramUnderTest program;
    ASSERT_TRUE(program.Ready());
    ASSERT_TRUE(program.List().Select(fixture.Id()));

    program.Post(MainWindow::kEndProcesses);
    ASSERT_TRUE(fixture.WaitForExit(5000));
    const auto closed = std::chrono::steady_clock::now();
    ::PostMessageW(program.Window(), WM_CLOSE, 0, 0);

    // Before the watch would have ended by itself. On the bare X display Wine waits up to 2 s
    // for the X server to take a closed window away, so the tight check is the end-to-end
    // suite's, on Wine's virtual desktop.
    EXPECT_EQ(program.WaitForExitCode(static_cast<DWORD>(kRespawnWatchDuration.count())),
              std::optional<DWORD>(0));
    std::printf("closed during the watch: the program was gone after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - closed)
                                           .count()));
    EXPECT_TRUE(bystanders.AllRunning());
}

}  // namespace
}  // namespace varnodel
