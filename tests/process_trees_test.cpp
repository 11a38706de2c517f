#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "catalogue/process_ending.h"
#include "catalogue/row_selection.h"
#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;

ProcessIdentity Root(uint32_t id, std::optional<ProcessCreationTime> created) {
    return ProcessIdentity{id, created, L"", L""};
}

// A launcher 100 with children, grandchildren and a great-grandchild; 105 names 100 as parent
// but is older than it, so its parent was an earlier holder of ID 100; 106's age can't be read;
// 200 and its child stand beside the tree.
struct Family {
    Family() {
        Add(100, 1, 50);
        Add(101, 100, 60);
        Add(102, 100, 50);  // created within the same tick of the clock as its parent
        Add(103, 101, 70);
        Add(104, 103, 80);
        Add(105, 100, 40);
        Add(106, 100, std::nullopt);
        Add(200, 1, 30);
        Add(201, 200, 90);
    }
    void Add(uint32_t id, uint32_t parent, std::optional<ProcessCreationTime> created) {
        auto& process = services.Add(id, L"p" + std::to_wstring(id) + L".exe",
                                     L"C:\\p\\p" + std::to_wstring(id) + L".exe");
        process.parentId = parent;
        process.creationTime = created;
    }
    std::vector<uint32_t> TreeOf(std::vector<ProcessIdentity> roots) {
        std::vector<uint32_t> ids;
        for (const ProcessIdentity& p : ProcessTreesOf(roots, services.GetProcessList(), services))
            ids.push_back(p.processId);
        return ids;
    }

    FakeProcessServices services;
};

TEST(ProcessTreesOf, TakesDescendantsNoOlderThanTheirParentAndNothingElse) {
    const struct {
        const char* name;
        std::vector<ProcessIdentity> roots;
        std::vector<uint32_t> tree;
    } cases[] = {
        {"whole tree from its root", {Root(100, 50)}, {100, 101, 102, 103, 104}},
        {"a root's time unknown: the list's is taken",
         {Root(100, std::nullopt)},
         {100, 101, 102, 103, 104}},
        {"a subtree", {Root(101, 60)}, {101, 103, 104}},
        {"a root inside another root's tree comes once",
         {Root(103, 70), Root(100, 50)},
         {103, 100, 104, 101, 102}},
        {"the row named an earlier holder of the ID", {Root(100, 45)}, {100}},
        {"a root that is gone", {Root(999, 5)}, {999}},
        {"a leaf", {Root(104, 80)}, {104}},
        {"the same root twice", {Root(201, 90), Root(201, 90)}, {201}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Family family;
        EXPECT_EQ(family.TreeOf(c.roots), c.tree);
    }
}

TEST(ProcessTreesOf, ParentsNamingEachOtherDoNotLoop) {
    Family family;
    family.Add(300, 301, 10);
    family.Add(301, 300, 10);
    family.Add(302, 302, 10);  // its own parent, as the system's first processes are
    EXPECT_EQ(family.TreeOf({Root(300, 10)}), (std::vector<uint32_t>{300, 301}));
    EXPECT_EQ(family.TreeOf({Root(302, 10)}), (std::vector<uint32_t>{302}));
}

TEST(ProcessTreesOf, AChildTheListShowsStillBeingSetUpIsTaken) {
    // 106's time can't be read. Where the list itself gives times, that means it is still being
    // set up, by 100 now: a descendant. Asked of the process alone, it may be any process that
    // can't be read, and is left alone.
    for (bool listGivesTimes : {true, false}) {
        SCOPED_TRACE(listGivesTimes);
        Family family;
        family.services.listGivesCreationTimes = listGivesTimes;
        const std::vector<uint32_t> tree = family.TreeOf({Root(100, 50)});
        EXPECT_EQ(std::find(tree.begin(), tree.end(), 106u) != tree.end(), listGivesTimes);
        EXPECT_EQ(std::find(tree.begin(), tree.end(), 105u), tree.end());
    }
}

TEST(ProcessTreesOf, DescendantsAreNamedByTheirCreationTimeNameAndPath) {
    Family family;
    const auto tree =
        ProcessTreesOf({Root(101, 60)}, family.services.GetProcessList(), family.services);
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[1].processId, 103u);
    EXPECT_EQ(tree[1].creationTime, ProcessCreationTime{70});
    EXPECT_EQ(tree[1].name, L"p103.exe");
    EXPECT_EQ(tree[1].path, L"C:\\p\\p103.exe");
}

TEST(EndProcessTrees, EndsTheTreeOfTheRowsAsOneFrozenSetWithEverySafeguard) {
    Family family;
    FakeProcessServices& services = family.services;
    services.processes.at(103).critical = true;  // left alone; its child still goes
    services.ownId = 104;                        // the caller ends itself last
    ProcessTable table;
    RefreshProcessList(table, services);
    int row = -1;
    for (int r = 0; r < table.RowCount(); ++r) {
        if (table.CellText(r) == L"100") row = r;
    }
    ASSERT_GE(row, 0);

    const EndOutcome outcome = EndProcessSet(
        ProcessTreesOf(ProcessesOfRows(table, {row}), services.GetProcessList(), services),
        services);

    std::vector<std::pair<uint32_t, EndResult>> results;
    for (const ProcessEnding& e : outcome.processes) {
        results.emplace_back(e.process.processId, e.result);
    }
    EXPECT_EQ(results, (std::vector<std::pair<uint32_t, EndResult>>{{100, EndResult::Ended},
                                                                    {101, EndResult::Ended},
                                                                    {102, EndResult::Ended},
                                                                    {103, EndResult::Critical},
                                                                    {104, EndResult::OwnProcess}}));
    EXPECT_TRUE(outcome.ownProcessSelected);
    EXPECT_EQ(services.terminationOrder, (std::vector<uint32_t>{100, 101, 102}));
    // Every member is frozen before the first is ended.
    const auto firstTerminate =
        std::find_if(services.calls.begin(), services.calls.end(),
                     [](const auto& call) { return call.first == "terminate"; });
    const auto suspends = std::count_if(services.calls.begin(), firstTerminate,
                                        [](const auto& call) { return call.first == "suspend"; });
    EXPECT_EQ(suspends, 3);
    for (uint32_t id : {103u, 104u, 105u, 106u, 200u, 201u}) {
        EXPECT_TRUE(services.processes.at(id).running) << id;
    }
}

TEST(EndProcessTrees, NothingSelectedReadsNothingAndEndsNothing) {
    Family family;
    ProcessTable table;
    RefreshProcessList(table, family.services);
    const std::vector<ProcessIdentity> roots = ProcessesOfRows(table, {});
    EXPECT_TRUE(roots.empty());
    EXPECT_TRUE(ProcessTreesOf(roots, family.services.GetProcessList(), family.services).empty());
    EXPECT_TRUE(family.services.calls.empty());
}

}  // namespace
}  // namespace varnodel
