// The scheduled-task reader's real code over a stand-in of the Task Scheduler's own interfaces
// (Wine 8 lists neither tasks nor folders), through the whole path the report takes: found,
// turned off, recorded, read back and put back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/startup_journal.h"
#include "platform/startup/startup_task_kind.h"
#include "tests/support/startup_rows.h"
#include "tests/support/fake_startup_services.h"
#include "tests/support/task_scheduler_stand_in.h"

namespace varnodel {
namespace {

using testing::TaskSchedulerStandIn;
using Action = TaskSchedulerStandIn::Action;
using Task = TaskSchedulerStandIn::Task;

// The program every test looks for; kOtherProgram is a second one whose tasks must never be found
// or touched.
const std::wstring kProgram = L"C:\\Program Files\\Vendor\\updater.exe";
const std::wstring kOtherProgram = L"C:\\Program Files\\Other\\other.exe";
// The code a change reports for a task deleted after the walk, wrapped from the Win32 error so it
// compares with the HRESULT-style codes below.
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

using testing::EntryFields;
using testing::FieldsOf;
using testing::KeysOf;

// Each test gets a fresh scheduler and services built over it, so every Find, change and restore
// reads the same task tree the test edits.
class TaskKindThroughTheCatalogue : public ::testing::Test {
  protected:
    // Checked after every test, so a reference the reader takes and never releases fails the test
    // even when every assertion passed.
    void TearDown() override {
        // Every object the reader was handed was released.
        EXPECT_EQ(scheduler->liveObjects.load(), 0);
    }

    // Looks for kProgram unless told otherwise; the second part of the query is always left empty
    // here.
    std::vector<StartupSourceRow> Find(const std::vector<std::wstring>& programs = {kProgram}) {
        return FindStartupSources({programs, {}}, services);
    }

    // Declared before services: members are initialised in declaration order, so the scheduler
    // exists when services is built from its Source().
    std::shared_ptr<TaskSchedulerStandIn> scheduler = std::make_shared<TaskSchedulerStandIn>();
    testing::OneKindStartupServices services{CreateScheduledTaskStartupKind(scheduler->Source())};
};

TEST_F(TaskKindThroughTheCatalogue, TasksOfAProgramAreTurnedOffRecordedAndPutBackAsTheyWere) {
    // The first action has an empty path and the logon trigger is given twice; the expected
    // reading below counts only the program's action and names each trigger kind once. running = 1
    // lets the test see that turning off also stops the running instance.
    Task& running = scheduler->AddTask(
        L"\\Vendor\\Update",
        {.running = 1,
         .actions = {{L"", L""}, {kProgram, L"/silent --at logon"}},
         .triggers = {TASK_TRIGGER_LOGON, TASK_TRIGGER_DAILY, TASK_TRIGGER_LOGON},
         .restartCount = 3});
    // Five folders down, hidden and with the program in quotes: the walk must still reach it, and
    // the quoted path must still match kProgram.
    Task& hidden =
        scheduler->AddTask(L"\\Vendor\\A\\B\\C\\D\\Hidden",
                           {.hidden = true, .actions = {{L"\"" + kProgram + L"\"", L""}}});
    // Already disabled, yet still found and still turned off and recorded like the others.
    Task& disabled =
        scheduler->AddTask(L"\\Disabled", {.enabled = false, .actions = {{kProgram, L"/once"}}});
    // Same folder, other program: must be neither found nor changed.
    Task& other = scheduler->AddTask(L"\\Vendor\\Other", {.actions = {{kOtherProgram, L""}}});

    const std::vector<StartupSourceRow> found = Find();
    // Three tasks run kProgram; `other` is the only one left out.
    ASSERT_EQ(found.size(), 3u);
    for (const StartupSourceRow& row : found) {
        // The refusal is printed when CanTurnOff is false, so a failure says why.
        EXPECT_TRUE(row.CanTurnOff()) << ::testing::PrintToString(row.refusal);
        EXPECT_EQ(row.program, kProgram);
    }
    // Read as the documentation describes the task: the COM handler runs no program, each
    // kind of trigger is named once.
    // A folder's own tasks before its subfolders'.
    EXPECT_EQ(found[0].entry.address, L"\\Disabled");
    // A task with no triggers is still read; its state text says disabled and that it has no
    // triggers.
    EXPECT_EQ(StartupStateText(found[0].entry.state), L"已禁用，无触发器");
    // Update's state lists logon then daily, once each though logon was given twice, then the
    // restart count 3. Its command line is rebuilt with the program quoted before the arguments,
    // and the empty action adds nothing.
    EXPECT_EQ(FieldsOf(found[1].entry),
              (EntryFields{L"\\Vendor\\Update",
                           L"\\Vendor\\Update",
                           L"\\Vendor",
                           L"已启用，登录时、每天，失败后重新启动 3 次",
                           {kProgram, L"\"" + kProgram + L"\" /silent --at logon"},
                           true}));
    // Last, because \Vendor's own task Update is listed before anything in its subfolder A.
    EXPECT_EQ(found[2].entry.address, L"\\Vendor\\A\\B\\C\\D\\Hidden");

    // Each of the three rows must turn off; a failure prints the change's text.
    for (const StartupChange& change : TurnOffStartupSources(found, services, true)) {
        EXPECT_EQ(change.result, StartupChangeResult::TurnedOff)
            << ::testing::PrintToString(StartupChangeText(change));
    }
    // Turning off both disables the task and stops its running instance: running falls from 1 to
    // 0.
    EXPECT_FALSE(running.enabled);
    EXPECT_EQ(running.running, 0);
    EXPECT_FALSE(hidden.enabled);
    EXPECT_FALSE(disabled.enabled);
    // The other program's task is left enabled.
    EXPECT_TRUE(other.enabled);
    // A fresh walk still finds all three, each now in the TaskDisabled state.
    for (const StartupSourceRow& row : Find()) {
        EXPECT_EQ(row.entry.state.key, StartupStateKey::TaskDisabled) << row.entry.address;
    }

    // One record per task turned off, each marked done and kept in the machine store.
    const std::vector<StartupRecordRow> records = ReadStartupRecords(services, true);
    ASSERT_EQ(records.size(), 3u);
    for (const StartupRecordRow& record : records) {
        EXPECT_TRUE(record.refusal.empty()) << ::testing::PrintToString(record.refusal);
        EXPECT_TRUE(record.record.done);
        EXPECT_TRUE(record.record.machineStore);
    }

    // Restores by the keys just read back; each must report Restored.
    for (const StartupRestoreOutcome& outcome :
         RestoreStartupRecords(KeysOf(records), services, true)) {
        EXPECT_EQ(outcome.result, StartupRestoreResult::Restored)
            << ::testing::PrintToString(StartupRestoreText(outcome));
    }
    // A fresh reading matches the first field for field: tasks enabled before are enabled again,
    // and the task already disabled before stays disabled.
    EXPECT_EQ(FieldsOf(Find()), FieldsOf(found));
    EXPECT_FALSE(disabled.enabled);
    EXPECT_EQ(running.running, 0);  // enabled again, it waits for its triggers
    // Records that were acted on are removed from the journal.
    EXPECT_TRUE(services.journal.records.empty());

    // Put back already: nothing is left to act on, and nothing changes.
    EXPECT_TRUE(RestoreStartupRecords(KeysOf(records), services, true).empty());
    EXPECT_EQ(FieldsOf(Find()), FieldsOf(found));
}

TEST_F(TaskKindThroughTheCatalogue, AChangeThatFailsLeavesTheTaskAsItWasAndSaysWhy) {
    // Each case breaks the scheduler in one way after the walk and before the change, with the
    // error the change must report.
    const struct {
        const char* what;
        std::function<void(TaskSchedulerStandIn&)> beforeChange;
        uint32_t error;
    } cases[] = {
        {"the scheduler refuses to disable it",
         [](TaskSchedulerStandIn& s) { s.enableError = E_ACCESSDENIED; },
         static_cast<uint32_t>(E_ACCESSDENIED)},
        {"it is deleted between the walk and the change",
         [](TaskSchedulerStandIn& s) { s.Delete(L"\\Vendor\\Update"); },
         static_cast<uint32_t>(kNotFound)},
        {"the scheduler can't be reached any more",
         [](TaskSchedulerStandIn& s) { s.connectError = E_ACCESSDENIED; },
         static_cast<uint32_t>(E_ACCESSDENIED)},
    };
    // Each case builds its own scheduler and services, so a deleted task or injected error does
    // not carry over. The fixture's scheduler is replaced too, so TearDown checks the last case's
    // objects.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        scheduler = std::make_shared<TaskSchedulerStandIn>();
        // The fixture's services were built over the first scheduler, so each case uses its own
        // `ours`.
        testing::OneKindStartupServices ours(CreateScheduledTaskStartupKind(scheduler->Source()));
        scheduler->AddTask(L"\\Vendor\\Update", {.running = 1, .actions = {{kProgram, L""}}});
        scheduler->AddTask(L"\\Vendor\\Other", {.actions = {{kOtherProgram, L""}}});
        const std::vector<StartupSourceRow> found = FindStartupSources({{kProgram}, {}}, ours);
        ASSERT_EQ(found.size(), 1u);

        // The fault lands after the row was read, so the change acts on a row that no longer
        // matches the scheduler.
        row.beforeChange(*scheduler);
        const std::vector<StartupChange> changes = TurnOffStartupSources(found, ours, true);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].result, StartupChangeResult::Failed);
        EXPECT_EQ(changes[0].error, row.error);
        // False: nothing was half done, so there was nothing to undo.
        EXPECT_FALSE(changes[0].undoFailed);
        // The fixed prefix with the system's own text for the error inside the brackets.
        EXPECT_EQ(StartupChangeText(changes[0]),
                  L"无法禁用（" + SystemErrorText(row.error) + L"）");
        // A failed change leaves no record behind.
        EXPECT_TRUE(ours.journal.records.empty());
        // When the task is still there (every case but the deletion), it is still enabled and its
        // instance still running.
        if (const Task* task = scheduler->Find(L"\\Vendor\\Update")) {
            EXPECT_TRUE(task->enabled);
            EXPECT_EQ(task->running, 1);
        }
        EXPECT_TRUE(scheduler->Find(L"\\Vendor\\Other")->enabled);
        // Objects are released on the failing paths too.
        EXPECT_EQ(scheduler->liveObjects.load(), 0);
    }
}

// A folder that can't be listed hides only what is in it; a root that can't be listed is the
// whole kind unreadable, said in one row.
TEST_F(TaskKindThroughTheCatalogue, AFolderThatDeniesListingIsPassedOverAndTheRestIsFound) {
    // Locked holds a task of its own and a subfolder with another; denying the listing of Locked
    // hides both.
    scheduler->AddTask(L"\\A\\First", {.actions = {{kProgram, L"1"}}});
    scheduler->AddTask(L"\\B\\Locked\\Inside", {.actions = {{kProgram, L"2"}}});
    scheduler->AddTask(L"\\B\\Locked\\Deeper\\Below", {.actions = {{kProgram, L"3"}}});
    scheduler->AddTask(L"\\C\\Last", {.actions = {{kProgram, L"4"}}});
    scheduler->DenyListing(L"\\B\\Locked");

    std::vector<std::wstring> addresses;
    for (const StartupSourceRow& row : Find()) addresses.push_back(row.entry.address);
    // The tasks in A and C, on either side of the locked folder, are still found, in walk order.
    EXPECT_EQ(addresses, (std::vector<std::wstring>{L"\\A\\First", L"\\C\\Last"}));

    // With the root denied, nothing at all can be listed.
    scheduler->DenyListing(L"\\");
    const std::vector<StartupSourceRow> rows = Find();
    // One row stands for the whole kind, carrying the access-denied error and nothing to turn off.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entry.kind, StartupKind::ScheduledTask);
    EXPECT_EQ(rows[0].readError, static_cast<uint32_t>(E_ACCESSDENIED));
    EXPECT_FALSE(rows[0].CanTurnOff());
}

// Put back only while it runs what it ran when turned off: the commands recorded then are
// compared with a fresh reading.
TEST_F(TaskKindThroughTheCatalogue, ATaskGivenOtherCommandsSinceIsLeftDisabled) {
    // Each case replaces the task's actions after it is turned off and before it is restored.
    const struct {
        const char* what;
        std::vector<Action> since;
        StartupRestoreResult result;
    } cases[] = {
        {"another program", {{kOtherProgram, L"/silent"}}, StartupRestoreResult::ChangedSince},
        {"other arguments", {{kProgram, L"/everything"}}, StartupRestoreResult::ChangedSince},
        {"a second program",
         {{kProgram, L"/silent"}, {kOtherProgram, L""}},
         StartupRestoreResult::ChangedSince},
        {"a COM handler added",
         {{L"", L""}, {kProgram, L"/silent"}},
         StartupRestoreResult::Restored},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Task& task = scheduler->AddTask(L"\\Vendor\\Update", {.actions = {{kProgram, L"/silent"}}});
        const std::vector<StartupSourceRow> found = Find();
        ASSERT_EQ(found.size(), 1u);
        // Index 0 is the only change, since exactly one row was found.
        ASSERT_EQ(TurnOffStartupSources(found, services, true)[0].result,
                  StartupChangeResult::TurnedOff);

        // Edits the task directly, as another program would while it was off.
        task.actions = row.since;
        const std::vector<StartupRestoreOutcome> outcomes =
            RestoreStartupRecords(KeysOf(ReadStartupRecords(services, true)), services, true);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, row.result);
        const bool restored = row.result == StartupRestoreResult::Restored;
        // Restored turns it back on; ChangedSince leaves it disabled.
        EXPECT_EQ(task.enabled, restored);
        if (!restored) {
            EXPECT_EQ(StartupRestoreText(outcomes[0]), L"此来源在禁用后已被重新设置，未覆盖");
        }
        // A record not acted on stays to be looked at again.
        EXPECT_EQ(services.journal.records.size(), restored ? 0u : 1u);
        // Cleared so the next case starts with an empty journal.
        services.journal.records.clear();
    }
}

// As many tasks and folders as the largest trees seen on real systems: every program once.
TEST_F(TaskKindThroughTheCatalogue, AWideAndDeepTreeIsWalkedWhole) {
    // 50 folders, 5 deep, 10 tasks in each.
    std::vector<std::wstring> programs = testing::AddTaskTree(*scheduler, 10, 5, 10);
    // Ten tasks in each of 50 folders: 500 tasks, one program each.
    ASSERT_EQ(programs.size(), 500u);

    // All 500 programs are asked for at once.
    const std::vector<StartupSourceRow> rows = Find(programs);
    ASSERT_EQ(rows.size(), programs.size());
    std::vector<std::wstring> found;
    for (const StartupSourceRow& row : rows) found.push_back(row.program);
    // Both are sorted, so only which programs were found and how often is compared; equality shows
    // each was found exactly once, whatever the walk order.
    std::sort(found.begin(), found.end());
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(found, programs);
}

}  // namespace
}  // namespace varnodel
