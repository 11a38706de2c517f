// The "结束进程" command on real processes: the real main window over the real system, and the
// real program ending itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/main_window.h"
#include "tests/support/bystanders.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/system_window.h"
#include "tests/support/window_test_support.h"

namespace varnodel {
namespace {

using testing::Bystanders;
using testing::FixtureProcess;
using testing::FixtureRing;
using testing::ProgramUnderTest;
using testing::RemoteListView;
using testing::SystemWindow;

DWORD WINAPI ReturnAtOnce(void*) {
    return 0;
}

// The ID of a thread that was started and has ended; the ID is free again.
uint32_t StartAndEndThread() {
    DWORD threadId = 0;
    UniqueKernelHandle thread(::CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, &threadId));
    if (!thread) return 0;
    ::WaitForSingleObject(thread.get(), INFINITE);
    return threadId;
}

// Starts a process with `start` that is given the ID of `ended`, a process that has ended; null
// when that doesn't happen within the time (counted once the ID is free). Under Wine, processes
// and threads draw IDs from one table. A freed ID goes to the end of a queue, and once the table
// is full, IDs come out of the queue again, oldest first. The system lets go of an ended process,
// and of the threads and the console host that came with it, about a second after its end; from
// then on only our handle holds its ID. So: wait, end a thread, close the handle, and the ID is
// queued just after that thread's. Short-lived threads are then started until the thread's ID
// comes round; the next process started gets the wanted ID. Should another ID slip in between, a
// round in which a thread gets the wanted ID shows which one comes out just before it.
std::unique_ptr<FixtureProcess> StartInPlaceOf(
    std::unique_ptr<FixtureProcess> ended,
    const std::function<std::unique_ptr<FixtureProcess>()>& start, DWORD timeoutMs) {
    const uint32_t wanted = ended->Id();
    ::Sleep(1500);
    uint32_t before = StartAndEndThread();
    ended.reset();
    const DWORD startTime = ::GetTickCount();
    uint32_t previous = 0;
    while (::GetTickCount() - startTime < timeoutMs) {
        const uint32_t threadId = StartAndEndThread();
        if (threadId == 0) return nullptr;
        if (threadId == wanted) {
            before = previous;
        } else if (before != 0 && threadId == before) {
            auto started = start();
            if (started->Id() == wanted) return started;
            before = 0;  // something else came between; learn it again
        }
        previous = threadId;
    }
    return nullptr;
}

std::unique_ptr<FixtureProcess> StartFixtureInPlaceOf(std::unique_ptr<FixtureProcess> first,
                                                      DWORD timeoutMs) {
    first->Exit();
    return StartInPlaceOf(
        std::move(first), [] { return std::make_unique<FixtureProcess>(); }, timeoutMs);
}

bool AllGone(const std::vector<uint32_t>& processIds, DWORD timeoutMs) {
    return testing::PumpUntil(
        [&] {
            const auto running = testing::RunningProcesses();
            return std::none_of(processIds.begin(), processIds.end(), [&](uint32_t id) {
                return std::any_of(running.begin(), running.end(),
                                   [&](const testing::ProcessEntry& e) { return e.id == id; });
            });
        },
        timeoutMs);
}

// First of the tests: the fewer processes have come and gone in the session, the shorter the
// queue of free IDs that a reused ID has to come round in.
TEST(EndProcessesOnTheSystem, RowWhoseIdWasReusedLeavesTheNewProcessRunning) {
    const Bystanders bystanders;
    auto first = std::make_unique<FixtureProcess>();
    ASSERT_TRUE(first->Started());
    const uint32_t reusedId = first->Id();
    SystemWindow window;
    ASSERT_TRUE(window.created);
    ASSERT_GE(window.RowOf(reusedId), 0);

    const std::unique_ptr<FixtureProcess> second = StartFixtureInPlaceOf(std::move(first), 10000);
    if (!second) GTEST_SKIP() << "ID " << reusedId << " wasn't given out again within 10 s";

    // The list still shows the first process's row, with its creation time.
    ASSERT_TRUE(window.Select({reusedId}));
    window.EndSelected();

    EXPECT_TRUE(second->IsRunning());
    // The rebuilt list knows the new process; its own row ends it.
    ASSERT_TRUE(window.Select({reusedId}));
    window.EndSelected();
    EXPECT_TRUE(second->WaitForExit(2000));
    EXPECT_TRUE(bystanders.AllRunning());
}

// Second of the tests, for the same reason as the first.
TEST(EndProcessesOnTheSystem, TreeEndsExactlyTheTreeNotAnOlderProcessWhoseParentIdWasReused) {
    const Bystanders bystanders;
    // A launcher starts a worker and ends; its ID then goes to the new tree's root, so that the
    // worker names the root as its parent, though the root is younger than it.
    auto launcher =
        std::make_unique<FixtureProcess>(testing::TreeNodeProgramPath(), L"--depth 1 --children 1");
    ASSERT_TRUE(launcher->Started());
    const uint32_t launcherId = launcher->Id();
    const std::vector<uint32_t> below = testing::ProcessTreeBelow(launcherId);
    ASSERT_EQ(below.size(), 2u);
    const uint32_t workerId = below[0] == launcherId ? below[1] : below[0];
    UniqueKernelHandle worker(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, workerId));
    ASSERT_TRUE(worker);
    // The worker shares the launcher's exit event, so the launcher is ended from outside.
    struct EndsWorker {
        HANDLE worker;
        ~EndsWorker() { ::TerminateProcess(worker, 1); }
    } endsWorker{worker.get()};
    ASSERT_TRUE(::TerminateProcess(launcher->Handle(), 1));
    ASSERT_TRUE(launcher->WaitForExit(5000));

    const std::unique_ptr<FixtureProcess> root = StartInPlaceOf(
        std::move(launcher),
        [] {
            return std::make_unique<FixtureProcess>(testing::TreeNodeProgramPath(),
                                                    L"--depth 2 --children 2");
        },
        10000);
    if (!root) GTEST_SKIP() << "ID " << launcherId << " wasn't given out again within 10 s";
    ASSERT_EQ(testing::ParentProcessId(workerId), std::optional<uint32_t>(root->Id()));
    const std::vector<uint32_t> tree = testing::ProcessTreeBelow(root->Id(), {workerId});
    ASSERT_EQ(tree.size(), 7u);  // the root, two children, four grandchildren

    SystemWindow window;
    ASSERT_TRUE(window.created);
    ASSERT_TRUE(window.Select({root->Id()}));
    window.EndSelectedTrees();

    EXPECT_TRUE(AllGone(tree, 5000));
    EXPECT_EQ(::WaitForSingleObject(worker.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the older process was ended";
    EXPECT_EQ(window.RowOf(root->Id()), -1);
    EXPECT_GE(window.RowOf(workerId), 0);
    EXPECT_EQ(window.SelectedCount(), 0);
    EXPECT_TRUE(window.endCodes.empty());
    EXPECT_TRUE(bystanders.AllRunning());
}

TEST(EndProcessesOnTheSystem, TreeThatRestartsItsChildrenEndsWithNoSurvivor) {
    const Bystanders bystanders;
    SystemWindow window;
    ASSERT_TRUE(window.created);
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        const uint64_t since = testing::SystemTimeNow();
        FixtureProcess root(testing::TreeNodeProgramPath(), L"--depth 2 --children 3 --restart");
        ASSERT_TRUE(root.Started());
        const std::vector<uint32_t> tree = testing::ProcessTreeBelow(root.Id());
        ASSERT_EQ(tree.size(), 13u);
        // Ending a grandchild alone is undone: its parent brings it back. (A child ended alone
        // would leave its children behind as orphans, in no tree any more.)
        const auto grandchild = std::find_if(tree.begin(), tree.end(), [&](uint32_t id) {
            return id != root.Id() && testing::ParentProcessId(id) != root.Id();
        });
        ASSERT_NE(grandchild, tree.end());
        // Only a process started during this trial: the ID may have gone to another since.
        ASSERT_TRUE(testing::EndProcessCreatedSince(*grandchild, since));
        ASSERT_TRUE(testing::PumpUntil(
            [&] {
                const std::vector<uint32_t> now = testing::ProcessTreeBelow(root.Id());
                return now.size() == 13u &&
                       std::find(now.begin(), now.end(), *grandchild) == now.end();
            },
            5000));

        window.Refresh();
        ASSERT_TRUE(window.Select({root.Id()}));
        window.EndSelectedTrees();

        // A replacement started in the last moment would show up within this time.
        ::Sleep(500);
        EXPECT_EQ(testing::TreeNodesRunningSince(since), std::vector<uint32_t>{});
        EXPECT_TRUE(window.endCodes.empty());
        EXPECT_TRUE(bystanders.AllRunning());
    }
}

TEST(EndProcessesOnTheSystem, RingReplacesAMemberEndedAlone) {
    // The ring is a real defender: ending one member on its own is undone at once.
    FixtureRing ring(6);
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    const uint32_t victim = ring.Members()[2];
    UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, victim));
    ASSERT_TRUE(process);
    ASSERT_TRUE(::TerminateProcess(process.get(), 1));

    EXPECT_TRUE(testing::PumpUntil([&] { return ring.Members()[2] != victim; }, 5000));
    EXPECT_GE(ring.Restarts(), 1u);
    EXPECT_EQ(ring.RunningMembers().size(), 6u);
}

TEST(EndProcessesOnTheSystem, RingOf24IsEndedWithoutAnyReplacement) {
    const Bystanders bystanders;
    SystemWindow window;
    ASSERT_TRUE(window.created);
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        FixtureRing ring(24);
        ASSERT_TRUE(ring.WaitUntilArmed(60000));
        const std::vector<uint32_t> members = ring.Members();
        window.window.RefreshProcessList();
        ASSERT_TRUE(window.Select(members));
        ASSERT_EQ(window.SelectedCount(), 24);

        window.EndSelected();

        // A replacement started in the last moment would show up within this time.
        ::Sleep(300);
        EXPECT_EQ(ring.RunningMembers(), std::vector<uint32_t>{});
        EXPECT_EQ(ring.Restarts(), 0u);
        EXPECT_EQ(window.SelectedCount(), 0);
        EXPECT_TRUE(window.endCodes.empty());
        EXPECT_TRUE(bystanders.AllRunning());
    }
}

TEST(EndProcessesOnTheSystem, OwnRowEndsTheProgramOnceAfterTheOthers) {
    const Bystanders bystanders;
    FixtureProcess first, second;
    ASSERT_TRUE(first.Started() && second.Started());
    SystemWindow window;
    ASSERT_TRUE(window.created);
    std::vector<bool> othersRunningAtEnd;
    window.onEnd = [&] { othersRunningAtEnd = {first.IsRunning(), second.IsRunning()}; };
    ASSERT_TRUE(window.Select({first.Id(), ::GetCurrentProcessId(), second.Id()}));

    window.EndSelected();

    EXPECT_EQ(window.endCodes, std::vector<int>{0});
    EXPECT_EQ(othersRunningAtEnd, (std::vector<bool>{false, false}));
    EXPECT_TRUE(bystanders.AllRunning());
}

TEST(EndProcessesOnTheSystem, NoRowSelectedEndsNothingAndRebuildsTheList) {
    FixtureProcess listed;
    ASSERT_TRUE(listed.Started());
    SystemWindow window;
    ASSERT_TRUE(window.created);
    FixtureProcess later;  // started after the list was read
    ASSERT_TRUE(later.Started());
    ASSERT_EQ(window.RowOf(later.Id()), -1);
    ASSERT_EQ(window.SelectedCount(), 0);

    window.EndSelected();

    EXPECT_TRUE(listed.IsRunning());
    EXPECT_TRUE(later.IsRunning());
    EXPECT_GE(window.RowOf(later.Id()), 0);
    EXPECT_EQ(window.SelectedCount(), 0);
    EXPECT_TRUE(window.endCodes.empty());
}

TEST(EndProcessesOnTheSystem, ProgramEndsItselfWithCodeZeroAfterTheOthers) {
    const Bystanders bystanders;
    FixtureProcess first, second;
    ASSERT_TRUE(first.Started() && second.Started());
    ProgramUnderTest program;
    ASSERT_TRUE(program.Ready());
    {
        RemoteListView list = program.List();
        ASSERT_TRUE(list.Select(first.Id()));
        ASSERT_TRUE(list.Select(program.Id()));
        ASSERT_TRUE(list.Select(second.Id()));
        ASSERT_EQ(list.SelectedCount(), 3);
    }

    program.Post(MainWindow::kEndProcesses);

    EXPECT_EQ(program.WaitForExitCode(10000), std::optional<DWORD>(0));
    // Ended before the program ended itself.
    EXPECT_FALSE(first.IsRunning());
    EXPECT_FALSE(second.IsRunning());
    EXPECT_TRUE(bystanders.AllRunning());
}

TEST(EndProcessesOnTheSystem, CloseEndsTheProgramWithCodeZeroAndNothingElse) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Started());
    ProgramUnderTest program;
    ASSERT_TRUE(program.Ready());
    {
        RemoteListView list = program.List();
        ASSERT_TRUE(list.Select(fixture.Id()));
        ASSERT_TRUE(list.Select(program.Id()));
    }

    program.Post(MainWindow::kClose);

    EXPECT_EQ(program.WaitForExitCode(10000), std::optional<DWORD>(0));
    EXPECT_TRUE(fixture.IsRunning());
}

}  // namespace
}  // namespace varnodel
