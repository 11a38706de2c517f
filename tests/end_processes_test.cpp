/*
 * Tests ending processes chosen by list rows, against a fake process service that records every
 * call it receives. ThreeProcesses fills a table with three processes through RefreshProcessList.
 * End then maps rows to the identities recorded at the last refresh and passes them to
 * EndProcessSet. The resulting EndOutcome holds one result per process in row order and says
 * whether the program's own process was among them. Cases change the fake's flags before or after
 * a refresh, so the list and the live process disagree the way an odd process or system would.
 * Other tests cover the program's own ID, settling identities with one list read, and filling
 * names with NameNamedProcesses.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "catalogue/row_selection.h"
#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;
using Call = std::pair<std::string, uint32_t>;
using Events = std::vector<std::string>;

// Three processes listed as rows 0, 1 and 2, as the list shows them after a refresh.
struct ThreeProcesses {
    // Every test builds a fresh world, so the fake's call record starts empty. The refresh here
    // leaves no entry in it, since the expected calls below begin with "open".
    ThreeProcesses() {
        // Listed by the system out of order; the rows are in ID order.
        for (uint32_t id : {33u, 11u, 22u}) services.Add(id, L"p.exe", L"C:\\p\\p.exe");
        // Refreshing here gives every case rows to select. A case that needs the list to record a
        // particular value sets it and refreshes again itself.
        Refresh();
    }
    // Each call re-reads the fake into the table. Changing the fake after the last refresh is how
    // a case makes the recorded identity differ from the process that now holds the ID.
    void Refresh() { RefreshProcessList(table, services); }
    // Rows name processes by table position. The identities come from the table as it stood at the
    // last refresh, not from the fake's current state.
    EndOutcome End(const std::vector<int>& rows) {
        return EndProcessSet(ProcessesOfRows(table, rows), services);
    }
    // at() throws for an ID the fake doesn't hold, so a mistyped ID fails the test instead of
    // adding an empty process.
    FakeProcessServices::Process& Process(uint32_t id) { return services.processes.at(id); }

    FakeProcessServices services;
    ProcessTable table;
};

// The expected calls run in phases: all opens, then all joins, suspends and terminations, then the
// group ends. So the set is frozen as a whole before anything ends, and the group is ended only
// after every termination.
TEST(EndProcessesOfRows, EndsTheRowsAsOneFrozenSetInRowOrder) {
    // However the rows come, and however often: each process is opened, frozen and ended once,
    // in the order of the rows, and all are frozen before the first is ended.
    const std::vector<Call> expected = {
        {"open", 11},      {"open", 22},      {"open", 33},      {"join", 11},
        {"join", 22},      {"join", 33},      {"suspend", 11},   {"suspend", 22},
        {"suspend", 33},   {"terminate", 11}, {"terminate", 22}, {"terminate", 33},
        {"group-end", 11}, {"group-end", 22}, {"group-end", 33},
    };
    // The last two orders repeat rows, five and six entries for three processes. The expected list
    // still has one open per ID, so duplicates collapse and only ID order counts.
    for (const std::vector<int>& rows :
         {std::vector<int>{0, 1, 2}, {2, 0, 1}, {2, 0, 2, 1, 0}, {1, 1, 2, 2, 0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(rows));
        ThreeProcesses world;
        // The fake was given 33, 11, 22, and row 0 shows 11. This confirms the table sorts by ID
        // before any rows are turned into processes.
        ASSERT_EQ(world.table.CellText(0), L"11");

        const EndOutcome outcome = world.End(rows);

        EXPECT_EQ(world.services.calls, expected);
        // terminationOrder records the order in which processes actually stopped, separately from
        // the order in which calls were made.
        EXPECT_EQ(world.services.terminationOrder, (std::vector<uint32_t>{11, 22, 33}));
        // No ownId is set on the fake, so no row can be the program's own process.
        EXPECT_FALSE(outcome.ownProcessSelected);
    }
}

// What happens to the middle one of three selected processes when it, or the system, is odd in
// one way. The other two are ended whatever the case.
struct MiddleProcessCase {
    const char* name;
    std::function<void(ThreeProcesses&)> arrange;
    Events events;  // what the middle process sees, in order
    // Whether process 22 is still running after the command, which for the cases left untouched is
    // the opposite of ended.
    bool runsAfter;
    // The result expected at index 1 of the outcome, the middle row.
    EndResult result;
};

// arrange runs after the constructor's refresh. Values set before a second Refresh are what the
// list recorded; values set after it are what the live process now shows.
const MiddleProcessCase kMiddleProcessCases[] = {
    {"ordinary",
     [](ThreeProcesses&) {},
     {"suspend", "terminate", "group-end"},
     false,
     EndResult::Ended},
    {"creation time unchanged",
     [](ThreeProcesses& w) {
         // The list records 500 and the process keeps it, so the recorded identity matches and the
         // process is ended normally.
         w.Process(22).creationTime = 500;
         w.Refresh();
     },
     {"suspend", "terminate", "group-end"},
     false,
     EndResult::Ended},
    {"ID given to a younger process",
     [](ThreeProcesses& w) {
         // The list records 500, then the live process shows 501: a later start under the same ID.
         // It gets no events and keeps running.
         w.Process(22).creationTime = 500;
         w.Refresh();
         w.Process(22).creationTime = 501;
     },
     {},
     true,
     EndResult::IdReused},
    {"creation time not known when listed",
     [](ThreeProcesses& w) {
         // The list recorded no time. The live 501 can't be compared, yet the process still ends,
         // because its path stays the one listed.
         w.Process(22).creationTime = std::nullopt;
         w.Refresh();
         w.Process(22).creationTime = 501;
     },
     {"suspend", "terminate", "group-end"},
     false,
     EndResult::Ended},
    {"creation time not known when listed, its ID given to another program",
     [](ThreeProcesses& w) {
         // Same unknown listed time, but the path now differs from the listed one, so nothing
         // confirms the identity and the process is left alone.
         w.Process(22).creationTime = std::nullopt;
         w.Refresh();
         w.Process(22).creationTime = 501;
         w.Process(22).path = L"C:\\web\\browser.exe";
     },
     {},
     true,
     EndResult::IdentityUnconfirmed},
    {"creation time not known when listed, its program unreadable through the handle",
     [](ThreeProcesses& w) {
         // With no listed time and a path the handle can't read, there is nothing to compare, so
         // the result is IdentityUnconfirmed.
         w.Process(22).creationTime = std::nullopt;
         w.Refresh();
         w.Process(22).handleReadsPath = false;
     },
     {},
     true,
     EndResult::IdentityUnconfirmed},
    {"creation time confirmed by the list, not by the handle",
     [](ThreeProcesses& w) {
         // The handle can't give the time, so it is checked against a list read instead, as the
         // test at 280 shows. The time there still matches 500.
         w.Process(22).creationTime = 500;
         w.Refresh();
         w.Process(22).handleReadsCreationTime = false;
     },
     {"suspend", "terminate", "group-end"},
     false,
     EndResult::Ended},
    {"creation time that only the list can read names a younger process",
     [](ThreeProcesses& w) {
         // The list read used in place of the handle shows 501 against the recorded 500, so the ID
         // counts as reused.
         w.Process(22).creationTime = 500;
         w.Refresh();
         w.Process(22).creationTime = 501;
         w.Process(22).handleReadsCreationTime = false;
     },
     {},
     true,
     EndResult::IdReused},
    {"creation time that nothing can read now",
     [](ThreeProcesses& w) {
         // The list recorded a time, but neither the handle nor a list read can give one now, so
         // the identity can't be confirmed.
         w.Process(22).creationTime = 500;
         w.Refresh();
         w.Process(22).creationTime = std::nullopt;
     },
     {},
     true,
     EndResult::IdentityUnconfirmed},
    {"critical",
     [](ThreeProcesses& w) { w.Process(22).critical = true; },
     {},
     true,
     EndResult::Critical},
    {"not known whether critical",
     [](ThreeProcesses& w) { w.Process(22).critical = std::nullopt; },
     {},
     true,
     EndResult::CriticalUnknown},
    {"can't be opened",
     [](ThreeProcesses& w) { w.Process(22).canOpen = false; },
     {},
     true,
     EndResult::AccessDenied},
    {"gone before the command",
     [](ThreeProcesses& w) { w.Process(22).running = false; },
     {},
     false,
     EndResult::Gone},
    {"frozen but can't be ended",
     [](ThreeProcesses& w) { w.Process(22).canTerminate = false; },
     {"suspend", "terminate", "group-end", "resume"},
     true,
     EndResult::NotEnded},
    {"can't be frozen",
     [](ThreeProcesses& w) { w.Process(22).canSuspend = false; },
     {"suspend", "terminate", "group-end"},
     false,
     EndResult::Ended},
    {"can't be frozen nor ended",
     [](ThreeProcesses& w) {
         w.Process(22).canSuspend = false;
         w.Process(22).canTerminate = false;
     },
     {"suspend", "terminate", "group-end"},
     true,
     EndResult::NotEnded},
    {"can't join the group",
     [](ThreeProcesses& w) { w.Process(22).canJoinGroup = false; },
     {"suspend", "terminate"},
     false,
     EndResult::Ended},
    {"says it ends but keeps running",
     [](ThreeProcesses& w) { w.Process(22).lingers = true; },
     {"suspend", "terminate", "group-end"},
     true,
     EndResult::StillRunning},
    {"no group to be had",
     [](ThreeProcesses& w) { w.services.groupsAvailable = false; },
     {"suspend", "terminate"},
     false,
     EndResult::Ended},
};

// Only process 22 is made odd in each case. The checks confirm that 11 and 33 end regardless, and
// that the outcome keeps its row order.
TEST(EndProcessesOfRows, MiddleProcessOfThree) {
    for (const MiddleProcessCase& c : kMiddleProcessCases) {
        SCOPED_TRACE(c.name);
        ThreeProcesses world;
        // Runs the case's setup on a fresh world, including any refresh it needs.
        c.arrange(world);

        // Every row is selected, so the odd process is always the middle one of a set of three.
        const EndOutcome outcome = world.End({0, 1, 2});

        // The expected events never hold "open" or "join", even in the ordinary case. EventsOf
        // leaves those calls out, and the lists compare only freezing, ending, resuming and the
        // group end.
        EXPECT_EQ(world.services.EventsOf(22), c.events);
        EXPECT_EQ(world.Process(22).running, c.runsAfter);
        // One that was ended is on its way out, frozen or not; any other must run on.
        if (c.result != EndResult::StillRunning) {
            EXPECT_FALSE(world.Process(22).running && world.Process(22).suspended) << "left frozen";
        }
        // Holds in every case, including a critical, denied or lingering middle process and no
        // group at all.
        for (uint32_t other : {11u, 33u}) EXPECT_FALSE(world.Process(other).running) << other;
        EXPECT_FALSE(outcome.ownProcessSelected);
        // One result per process, in row order; only the middle one can be anything but ended.
        ASSERT_EQ(outcome.processes.size(), 3u);
        // The middle entry must be process 22, which shows that results are not reordered by
        // outcome.
        EXPECT_EQ(outcome.processes[1].process.processId, 22u);
        EXPECT_EQ(outcome.processes[1].result, c.result);
        EXPECT_EQ(outcome.processes[0].result, EndResult::Ended);
        EXPECT_EQ(outcome.processes[2].result, EndResult::Ended);
    }
}

// The program's own process is made ID 22. It must be reported through ownProcessSelected, not
// ended, while the rest of the set still ends.
TEST(EndProcessesOfRows, OwnProcessIsLeftForTheCallerAndTheOthersEnded) {
    ThreeProcesses world;
    world.services.ownId = 22;

    const EndOutcome outcome = world.End({0, 1, 2});

    EXPECT_TRUE(outcome.ownProcessSelected);
    // No call at all names 22, not even an open, so the own process is dropped before any step
    // touches it.
    for (const Call& call : world.services.calls) EXPECT_NE(call.second, 22u) << call.first;
    EXPECT_EQ(world.services.terminationOrder, (std::vector<uint32_t>{11, 33}));

    // Listed but not selected: nothing to report.
    ThreeProcesses other;
    other.services.ownId = 22;
    // Rows 0 and 2 are 11 and 33. The own process is listed but not selected, so the flag stays
    // false and 22 keeps running.
    EXPECT_FALSE(other.End({0, 2}).ownProcessSelected);
    EXPECT_TRUE(other.Process(22).running);
}

TEST(EndProcessSet, TheOwnIdIsOwnOnlyWithTheProgramsOwnCreationTime) {
    struct Case {
        const char* name;
        // The creation time in the identity handed to EndProcessSet; nullopt names the ID alone.
        std::optional<ProcessCreationTime> named;
        // The fake's real creation time for the program's own process, ID 22; nullopt means it
        // can't be read.
        std::optional<ProcessCreationTime> own;
        EndResult result;
        bool ownProcessSelected;
    };
    // Traced: named 400 against own 500 means the ID once belonged to an earlier process, so the
    // result is IdReused and not own. An unreadable own time can't prove ownership, so the result
    // is IdentityUnconfirmed. An identity with no time named is taken as own.
    const Case cases[] = {
        {"own time", 500, 500, EndResult::OwnProcess, true},
        {"no time named", std::nullopt, 500, EndResult::OwnProcess, true},
        {"an earlier holder's time", 400, 500, EndResult::IdReused, false},
        {"own time unknown", 400, std::nullopt, EndResult::IdentityUnconfirmed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessServices services;
        // Add returns a reference to the fake's process, so the creation time is set on the stored
        // entry.
        services.Add(11, L"p.exe").creationTime = 300;
        services.Add(22, L"varnodel.exe").creationTime = c.own;
        services.ownId = 22;

        // The identities are given directly, without a table, with empty paths. Process 11 matches
        // its time 300 and must end.
        const EndOutcome outcome = EndProcessSet(
            {{11, 300, L"p.exe", L""}, {22, c.named, L"varnodel.exe", L""}}, services);

        // The program goes on either way; the other process of the set is ended.
        EXPECT_EQ(outcome.ownProcessSelected, c.ownProcessSelected);
        ASSERT_EQ(outcome.processes.size(), 2u);
        EXPECT_EQ(outcome.processes[1].result, c.result);
        EXPECT_EQ(outcome.processes[0].result, EndResult::Ended);
        // Even where 22 isn't counted as own (IdReused, unconfirmed), no call reaches it, so the
        // own ID is never opened.
        for (const Call& call : services.calls) EXPECT_NE(call.second, 22u) << call.first;
    }
}

TEST(EndProcessSet, IdentitiesTheHandlesCantTellAreSettledByOneListReadAfterEveryOpen) {
    FakeProcessServices services;
    // The creation times are 111, 122 and 133, matching the identities named below.
    for (uint32_t id : {11u, 22u, 33u}) services.Add(id, L"p.exe").creationTime = 100 + id;
    // 11 and 33 have handles that can't give a time, so both need the list. 22's handle reads 122
    // itself.
    services.processes.at(11).handleReadsCreationTime = false;
    services.processes.at(33).handleReadsCreationTime = false;
    services.listGivesCreationTimes = true;
    // Between the command and the ending, 33's ID went to a younger process.
    services.processes.at(33).creationTime = 900;

    const EndOutcome outcome =
        EndProcessSet({{11, 111, L"", L""}, {22, 122, L"", L""}, {33, 133, L"", L""}}, services);

    // One list read settles both 11 and 33, so the read is shared across all opens rather than
    // made once per process.
    EXPECT_EQ(services.listReads, 1u);
    ASSERT_EQ(outcome.processes.size(), 3u);
    EXPECT_EQ(outcome.processes[0].result, EndResult::Ended);
    EXPECT_EQ(outcome.processes[1].result, EndResult::Ended);
    // The list shows 900 for 33 against the named 133, so 33 is left with no events and keeps
    // running. 11 matches 111 and is ended.
    EXPECT_EQ(outcome.processes[2].result, EndResult::IdReused);
    EXPECT_EQ(services.EventsOf(33), Events{});
    EXPECT_TRUE(services.processes.at(33).running);
}

// One list read names only the processes listed with the creation time they were named with.
TEST(NameNamedProcesses, NamesOnlyWhatTheListShowsWithTheNamedTime) {
    FakeProcessServices services;
    services.Add(11, L"a.exe", L"C:\\a.exe").creationTime = 111;
    services.Add(22, L"b.exe", L"C:\\b.exe").creationTime = 999;  // a younger holder of 22
    std::vector<ProcessIdentity> named = {
        {11, 111, L"", L""}, {22, 122, L"", L""}, {33, 133, L"", L""}, {44, 144, L"d.exe", L"D"}};

    // Traced: 11 is listed with 111 and gets its name and path. 22 is listed with 999, not 122,
    // and stays blank. 33 isn't listed and stays blank. 44 already had a name and keeps it.
    NameNamedProcesses(named, services);

    EXPECT_EQ(services.listReads, 1u);
    EXPECT_EQ(named[0].name, L"a.exe");
    EXPECT_EQ(named[0].path, L"C:\\a.exe");
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(named[i].name, L"") << i;
        EXPECT_EQ(named[i].path, L"") << i;
    }
    EXPECT_EQ(named[3].name, L"d.exe");  // named already
    EXPECT_EQ(named[3].path, L"D");
}

}  // namespace
}  // namespace varnodel
