#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/respawn_watch.h"
#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;

constexpr ProcessCreationTime kSince = 1000;         // when the ending command started
constexpr ProcessCreationTime kEndConfirmed = 1250;  // when the ended were seen gone

// A world after an ending command: the ended programs a.exe (ID 10) and b.exe (ID 20), a
// guardian (ID 5) that was there before, and bystanders.
struct AfterEnding {
    AfterEnding() {
        services.Add(5, L"guardian.exe", L"C:\\tools\\guardian.exe").creationTime = 100;
        services.Add(6, L"old-a.exe", L"C:\\apps\\A.EXE").creationTime = 200;  // before the command
        ended = {
            ProcessEnding{{10, 300, L"a.exe", L"C:\\apps\\a.exe"}, EndResult::Ended, kEndConfirmed},
            ProcessEnding{
                {20, 400, L"b.exe", L"C:\\apps\\b.exe"}, EndResult::Ended, kEndConfirmed}};
    }

    // A process started at `created` by `parent`.
    FakeProcessServices::Process& Start(uint32_t id, std::wstring name, std::wstring path,
                                        ProcessCreationTime created, uint32_t parent) {
        auto& process = services.Add(id, std::move(name), std::move(path));
        process.creationTime = created;
        process.parentId = parent;
        return process;
    }

    void Remove(uint32_t id) {
        services.processes.erase(id);
        std::erase(services.listOrder, id);
    }

    std::vector<uint32_t> ComebackIds(const RespawnWatch& watch) const {
        std::vector<uint32_t> ids;
        for (const Comeback& comeback : watch.Comebacks()) {
            ids.push_back(comeback.process.identity.processId);
        }
        return ids;
    }

    FakeProcessServices services;
    ProcessPathCache paths;
    std::vector<ProcessEnding> ended;
};

TEST(RespawnWatch, FindsTheSameProgramAndChildrenOfEndedProcessesStartedSinceTheCommand) {
    AfterEnding world;
    world.Start(30, L"a.exe", L"c:\\APPS\\a.exe", 1100, 5);        // same program, other case
    world.Start(31, L"child.exe", L"C:\\x\\child.exe", 1200, 20);  // child of an ended one
    world.Start(32, L"other.exe", L"C:\\x\\other.exe", 1300, 5);   // unrelated
    world.Start(33, L"a.exe", L"", 1400, 5);                       // path unknown: can't tell
    RespawnWatch watch(world.ended, kSince, world.paths);

    EXPECT_TRUE(watch.Poll(world.services));

    EXPECT_EQ(world.ComebackIds(watch), (std::vector<uint32_t>{30, 31}));
    const std::vector<Comeback> comebacks = watch.Comebacks();
    EXPECT_EQ(comebacks[0].process.identity.path, L"c:\\APPS\\a.exe");
    EXPECT_EQ(comebacks[0].process.identity.creationTime, ProcessCreationTime{1100});
    ASSERT_TRUE(comebacks[0].launcher);
    EXPECT_EQ(comebacks[0].launcher->identity.processId, 5u);
    EXPECT_EQ(comebacks[0].launcher->identity.name, L"guardian.exe");
    EXPECT_EQ(comebacks[0].launcher->identity.path, L"C:\\tools\\guardian.exe");
    EXPECT_EQ(comebacks[0].launcher->identity.creationTime, ProcessCreationTime{100});
    // Its parent is gone, but it was one of the ended processes, which still has a name.
    ASSERT_TRUE(comebacks[1].launcher);
    EXPECT_EQ(comebacks[1].launcher->identity.name, L"b.exe");

    // Nothing new on the next look; a process that is gone again is no longer reported.
    EXPECT_FALSE(watch.Poll(world.services));
    world.Remove(31);
    EXPECT_FALSE(watch.Poll(world.services));
    EXPECT_EQ(world.ComebackIds(watch), (std::vector<uint32_t>{30}));
}

TEST(RespawnWatch, AParentYoungerThanTheChildIsNoLauncher) {
    // The child's parent ID has since been given to a process started after the child.
    AfterEnding world;
    world.Start(40, L"a.exe", L"C:\\apps\\a.exe", 1100, 41);
    world.Start(41, L"newcomer.exe", L"C:\\x\\n.exe", 1150, 5);
    world.Start(50, L"b.exe", L"C:\\apps\\b.exe", 1200, 99);  // parent long gone
    RespawnWatch watch(world.ended, kSince, world.paths);
    ASSERT_TRUE(watch.Poll(world.services));

    const std::vector<Comeback> comebacks = watch.Comebacks();
    ASSERT_EQ(comebacks.size(), 2u);
    EXPECT_FALSE(comebacks[0].launcher);
    EXPECT_FALSE(comebacks[1].launcher);
}

TEST(RespawnWatch, ANewProcessNamingAnEndedIdAsParentIsItsChildOnlyIfCreatedBeforeTheEnd) {
    // After b.exe (ID 20) was seen gone, a browser was given its ID and started a helper; a.exe
    // (ID 10) had started a child of its own before its end was confirmed.
    AfterEnding world;
    world.Start(20, L"browser.exe", L"C:\\web\\browser.exe", 1300, 5);
    world.Start(31, L"helper.exe", L"C:\\web\\helper.exe", 1400, 20);
    world.Start(32, L"child.exe", L"C:\\x\\child.exe", kEndConfirmed, 10);
    RespawnWatch watch(world.ended, kSince, world.paths);

    EXPECT_TRUE(watch.Poll(world.services));

    EXPECT_EQ(world.ComebackIds(watch), (std::vector<uint32_t>{32}));
    const std::vector<Comeback> comebacks = watch.Comebacks();
    ASSERT_EQ(comebacks.size(), 1u);
    ASSERT_TRUE(comebacks[0].launcher);
    EXPECT_EQ(comebacks[0].launcher->identity.name, L"a.exe");
    // Nothing of the browser's is ended by "全部结束".
    for (const ProcessIdentity& process :
         ComebacksAndLaunchersToEnd(comebacks, world.services).toEnd) {
        EXPECT_NE(process.processId, 20u);
        EXPECT_NE(process.processId, 31u);
    }
}

TEST(RespawnWatch, AReusedIdIsLookedAtAfresh) {
    AfterEnding world;
    world.Start(60, L"x.exe", L"C:\\x\\x.exe", 1100, 5);
    RespawnWatch watch(world.ended, kSince, world.paths);
    EXPECT_FALSE(watch.Poll(world.services));

    // ID 60 now names a new process of an ended program.
    world.Remove(60);
    EXPECT_FALSE(watch.Poll(world.services));
    world.Start(60, L"a.exe", L"C:\\apps\\a.exe", 1500, 5);
    EXPECT_TRUE(watch.Poll(world.services));
    EXPECT_EQ(world.ComebackIds(watch), (std::vector<uint32_t>{60}));
}

TEST(RespawnWatch, AProcessCaughtWhileItStartsIsReportedWhole) {
    // A process still being created may be listed without a name yet, and may not yet answer
    // for its creation time or its path; each look that finds it so must leave it to the next.
    // Whether the list gives the creation time or the process is asked, it is read again; an
    // empty path is asked again at the next look.
    for (const bool listGivesTimes : {false, true}) {
        SCOPED_TRACE(listGivesTimes ? "the list gives times" : "the list gives none");
        AfterEnding world;
        world.services.listGivesCreationTimes = listGivesTimes;
        auto& nameless = world.Start(80, L"", L"C:\\apps\\a.exe", 1100, 5);
        auto& timeless = world.Start(81, L"a.exe", L"C:\\apps\\a.exe", 1100, 5);
        timeless.creationTime.reset();
        auto& pathless = world.Start(82, L"b.exe", L"", 1100, 5);
        RespawnWatch watch(world.ended, kSince, world.paths);
        EXPECT_FALSE(watch.Poll(world.services));

        nameless.name = L"a.exe";
        timeless.creationTime = 1100;
        pathless.path = L"C:\\apps\\b.exe";
        EXPECT_TRUE(watch.Poll(world.services));
        EXPECT_EQ(world.ComebackIds(watch), (std::vector<uint32_t>{80, 81, 82}));
        for (const Comeback& comeback : watch.Comebacks()) {
            EXPECT_FALSE(comeback.process.identity.name.empty());
            EXPECT_FALSE(comeback.process.identity.path.empty());
        }
        EXPECT_EQ(world.services.creationTimeLookups.empty(), listGivesTimes);
    }
}

TEST(RespawnWatch, NamesTheServicesOfTheLauncherAndOfTheProcessThatCameBack) {
    AfterEnding world;
    world.Start(70, L"a.exe", L"C:\\apps\\a.exe", 1100, 5);
    world.Start(71, L"b.exe", L"C:\\apps\\b.exe", 1100, 5);
    world.services.services = {ServiceProcess{5, L"Keeper", L"Keeps things running"},
                               ServiceProcess{71, L"BService", L"B as a service"}};
    RespawnWatch watch(world.ended, kSince, world.paths);
    ASSERT_TRUE(watch.Poll(world.services));

    const std::vector<Comeback> comebacks = watch.Comebacks();
    ASSERT_EQ(comebacks.size(), 2u);
    ASSERT_TRUE(comebacks[0].launcher);
    ASSERT_EQ(comebacks[0].launcher->services.size(), 1u);
    EXPECT_EQ(comebacks[0].launcher->services[0].displayName, L"Keeps things running");
    EXPECT_TRUE(comebacks[0].process.services.empty());
    ASSERT_EQ(comebacks[1].process.services.size(), 1u);
    EXPECT_EQ(comebacks[1].process.services[0].name, L"BService");
}

// "全部结束" as the program composes it: the processes that came back and their launchers ended
// as one set, the launchers left alone reported after them.
EndOutcome EndAll(const std::vector<Comeback>& comebacks, ProcessServices& services) {
    const ComebackEnding ending = ComebacksAndLaunchersToEnd(comebacks, services);
    EndOutcome outcome = EndProcessSet(ending.toEnd, services);
    outcome.processes.insert(outcome.processes.end(), ending.leftAlone.begin(),
                             ending.leftAlone.end());
    return outcome;
}

// The end of what came back together with its launchers.
struct EndAllCase {
    const char* name;
    std::wstring launcherPath;
    bool launcherIsOwnProcess;
    bool launcherCritical;
    EndResult launcherResult;
};

TEST(EndAll, EndsThemAsOneSetAndLeavesProtectedLaunchersAlone) {
    const EndAllCase cases[] = {
        {"ordinary launcher", L"C:\\tools\\guardian.exe", false, false, EndResult::Ended},
        {"under the Windows folder", L"C:\\WINDOWS\\system32\\svchost.exe", false, false,
         EndResult::SystemProgram},
        {"the Windows folder's own programs", L"c:\\windows\\explorer.exe", false, false,
         EndResult::SystemProgram},
        {"a folder that only starts alike", L"C:\\Windows2\\g.exe", false, false, EndResult::Ended},
        {"path unknown", L"", false, false, EndResult::PathUnknown},
        {"critical", L"C:\\tools\\guardian.exe", false, true, EndResult::Critical},
        {"the program itself", L"C:\\tools\\varnodel.exe", true, false, EndResult::OwnProcess},
    };
    for (const EndAllCase& c : cases) {
        SCOPED_TRACE(c.name);
        AfterEnding world;
        world.services.processes.at(5).path = c.launcherPath;
        world.services.processes.at(5).critical = c.launcherCritical;
        if (c.launcherIsOwnProcess) world.services.ownId = 5;
        world.Start(30, L"a.exe", L"C:\\apps\\a.exe", 1100, 5);
        world.Start(31, L"b.exe", L"C:\\apps\\b.exe", 1100, 5);
        RespawnWatch watch(world.ended, kSince, world.paths);
        ASSERT_TRUE(watch.Poll(world.services));

        const EndOutcome outcome = EndAll(watch.Comebacks(), world.services);

        // The launcher, shared by both, is named once.
        ASSERT_EQ(outcome.processes.size(), 3u);
        EXPECT_EQ(outcome.processes[0].result, EndResult::Ended);
        EXPECT_EQ(outcome.processes[1].result, EndResult::Ended);
        EXPECT_EQ(outcome.processes[2].process.processId, 5u);
        EXPECT_EQ(outcome.processes[2].result, c.launcherResult);
        EXPECT_FALSE(outcome.ownProcessSelected);
        EXPECT_EQ(world.services.processes.at(5).running, c.launcherResult != EndResult::Ended);
        EXPECT_TRUE(world.services.processes.at(6).running) << "a bystander was ended";
        // All that is ended is frozen before the first is ended.
        std::vector<std::string> order;
        for (const auto& call : world.services.calls) {
            if (call.first == "suspend" || call.first == "terminate") order.push_back(call.first);
        }
        const auto firstEnd = std::find(order.begin(), order.end(), "terminate");
        EXPECT_NE(firstEnd, order.begin());
        EXPECT_EQ(std::find(firstEnd, order.end(), "suspend"), order.end())
            << ::testing::PrintToString(order);
    }
}

TEST(ComebacksAndLaunchersToEnd, WithTheWindowsFolderUnknownNoLauncherIsEnded) {
    // Any launcher might then be one of the system's own.
    AfterEnding world;
    world.services.windowsFolder.clear();
    world.Start(30, L"a.exe", L"C:\\apps\\a.exe", 1100, 5);
    RespawnWatch watch(world.ended, kSince, world.paths);
    ASSERT_TRUE(watch.Poll(world.services));

    const ComebackEnding ending = ComebacksAndLaunchersToEnd(watch.Comebacks(), world.services);

    ASSERT_EQ(ending.toEnd.size(), 1u);
    EXPECT_EQ(ending.toEnd[0].processId, 30u);
    ASSERT_EQ(ending.leftAlone.size(), 1u);
    EXPECT_EQ(ending.leftAlone[0].process.processId, 5u);
}

TEST(EndAll, AnIdThatNowNamesAnotherProcessIsLeftAlone) {
    AfterEnding world;
    world.Start(30, L"a.exe", L"C:\\apps\\a.exe", 1100, 5);
    RespawnWatch watch(world.ended, kSince, world.paths);
    ASSERT_TRUE(watch.Poll(world.services));
    // Between the report and the command, both the process and its launcher were replaced.
    world.services.processes.at(30).creationTime = 1900;
    world.services.processes.at(5).creationTime = 1800;

    const EndOutcome outcome = EndAll(watch.Comebacks(), world.services);

    ASSERT_EQ(outcome.processes.size(), 2u);
    EXPECT_EQ(outcome.processes[0].result, EndResult::IdReused);
    EXPECT_EQ(outcome.processes[1].result, EndResult::IdReused);
    EXPECT_TRUE(world.services.processes.at(30).running);
    EXPECT_TRUE(world.services.processes.at(5).running);
}

}  // namespace
}  // namespace varnodel
