#include "catalogue/program_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;
using Call = std::pair<std::string, uint32_t>;

constexpr const wchar_t* kOwnPath = L"C:\\Tools\\varnodel.exe";
constexpr const wchar_t* kWindows = L"C:\\Windows";

// A world with a guarded pair that restart each other (a.exe and b.exe), a bystander of another
// program, and a launcher that is a service.
struct GuardWorld {
    GuardWorld() {
        services.listGivesCreationTimes = true;
        services.listsEndedProcesses = false;
        services.windowsFolder = kWindows;
        Add(5, L"launcher.exe", L"C:\\Suite\\launcher.exe", 100);
        Add(11, L"a.exe", L"C:\\Suite\\a.exe", 500, 5);
        Add(12, L"b.exe", L"C:\\Suite\\b.exe", 510, 11);
        Add(20, L"other.exe", L"C:\\Suite\\other.exe", 300);
        services.services = {ServiceProcess{5, L"SuiteUpdate", L"Suite 更新服务"}};
    }
    FakeProcessServices::Process& Add(uint32_t id, const wchar_t* name, const wchar_t* path,
                                      ProcessCreationTime created, uint32_t parent = 0) {
        FakeProcessServices::Process& process = services.Add(id, name, path);
        process.creationTime = created;
        process.parentId = parent;
        return process;
    }
    std::vector<ProgramGuard::LeftOut> GuardPair() {
        return guard.Guard(
            {{11, 500, L"a.exe", L"C:\\Suite\\a.exe"}, {12, 510, L"b.exe", L"c:\\suite\\B.EXE"}},
            ProgramProtection(kWindows, kOwnPath));
    }
    bool Look() { return guard.Look(services, paths); }
    size_t Opens(uint32_t id) const {
        return static_cast<size_t>(
            std::count(services.calls.begin(), services.calls.end(), Call{"open", id}));
    }

    FakeProcessServices services;
    ProcessPathCache paths;
    ProgramGuard guard;
};

TEST(ProgramGuard, GuardsEachProgramOnceAndSaysWhatWasLeftOutAndWhy) {
    GuardWorld world;
    const std::vector<ProgramGuard::LeftOut> leftOut = world.guard.Guard(
        {{11, 500, L"a.exe", L"C:\\Suite\\a.exe"},
         {13, 520, L"a.exe", L"C:\\SUITE\\A.exe"},  // a second copy: the same program
         {2, 50, L"varnodel.exe", kOwnPath},
         {3, 60, L"notepad.exe", L"C:\\Windows\\notepad.exe"},
         {4, 70, L"locked.exe", L""}},
        ProgramProtection(kWindows, kOwnPath));

    ASSERT_EQ(leftOut.size(), 3u);
    EXPECT_EQ(leftOut[0].why, Protection::OwnProgram);
    EXPECT_EQ(leftOut[1].why, Protection::SystemProgram);
    EXPECT_EQ(leftOut[2].why, Protection::PathUnknown);
    EXPECT_EQ(leftOut[2].process.processId, 4u);
    ASSERT_EQ(world.guard.Programs().size(), 1u);
    EXPECT_EQ(world.guard.Programs()[0].path, L"C:\\Suite\\a.exe");
    // Guarding changes nothing by itself: no process is asked anything.
    EXPECT_TRUE(world.services.calls.empty());
}

TEST(ProgramGuard, ALookEndsEveryGuardedProcessAsOneFrozenSetAndNothingElse) {
    GuardWorld world;
    world.GuardPair();

    EXPECT_TRUE(world.Look());

    // Both frozen before either is ended, so that neither can start the other again.
    const std::vector<Call> expected = {
        {"open", 11},    {"open", 12},      {"join", 11},      {"join", 12},      {"suspend", 11},
        {"suspend", 12}, {"terminate", 11}, {"terminate", 12}, {"group-end", 11}, {"group-end", 12},
    };
    EXPECT_EQ(world.services.calls, expected);
    EXPECT_TRUE(world.services.processes.at(5).running);
    EXPECT_TRUE(world.services.processes.at(20).running);
    const std::vector<GuardedProgram> programs = world.guard.Programs();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].endedAgain, 1u);
    EXPECT_EQ(programs[0].lastEndedAt, world.services.now);
    // a.exe was started by the service's process, b.exe by a.exe: each older than its child.
    ASSERT_TRUE(programs[0].lastLauncher);
    EXPECT_EQ(programs[0].lastLauncher->identity.processId, 5u);
    EXPECT_EQ(programs[0].lastLauncher->identity.path, L"C:\\Suite\\launcher.exe");
    ASSERT_EQ(programs[0].lastLauncher->services.size(), 1u);
    EXPECT_EQ(programs[0].lastLauncher->services[0].name, L"SuiteUpdate");
    ASSERT_TRUE(programs[1].lastLauncher);
    EXPECT_EQ(programs[1].lastLauncher->identity.processId, 11u);
    EXPECT_EQ(world.guard.EndedAgainTotal(), 2u);

    // Nothing guarded runs: the next look ends nothing and opens nothing.
    world.services.calls.clear();
    EXPECT_FALSE(world.Look());
    EXPECT_TRUE(world.services.calls.empty());

    // A comeback under a new ID is ended at the next look.
    world.Add(30, L"a.exe", L"C:\\Suite\\a.exe", 2000, 5);
    EXPECT_TRUE(world.Look());
    EXPECT_FALSE(world.services.processes.at(30).running);
    EXPECT_EQ(world.guard.Programs()[0].endedAgain, 2u);
}

TEST(ProgramGuard, AProcessTheSystemWontLetGoIsReportedOnceAndNotTriedAgain) {
    struct Case {
        const char* name;
        void (*arrange)(FakeProcessServices::Process&);
        EndResult result;
    };
    const Case cases[] = {
        {"critical", [](FakeProcessServices::Process& p) { p.critical = true; },
         EndResult::Critical},
        {"not known whether critical",
         [](FakeProcessServices::Process& p) { p.critical = std::nullopt; },
         EndResult::CriticalUnknown},
        {"access denied", [](FakeProcessServices::Process& p) { p.canOpen = false; },
         EndResult::AccessDenied},
        {"can't be ended", [](FakeProcessServices::Process& p) { p.canTerminate = false; },
         EndResult::NotEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardWorld world;
        c.arrange(world.services.processes.at(11));
        world.GuardPair();

        EXPECT_TRUE(world.Look());
        EXPECT_TRUE(world.services.processes.at(11).running);
        EXPECT_FALSE(world.services.processes.at(11).suspended) << "left frozen";
        EXPECT_FALSE(world.services.processes.at(12).running);
        std::vector<GuardedProgram> programs = world.guard.Programs();
        ASSERT_TRUE(programs[0].lastRefused);
        EXPECT_EQ(programs[0].lastRefused->result, c.result);
        EXPECT_EQ(programs[0].lastRefused->process.processId, 11u);
        EXPECT_EQ(programs[0].endedAgain, 0u);

        // Looked at again and again, it is not asked again, and nothing changes.
        const uint64_t version = world.guard.Version();
        for (int look = 0; look < 5; ++look) EXPECT_FALSE(world.Look());
        EXPECT_EQ(world.Opens(11), 1u);
        EXPECT_EQ(world.guard.Version(), version);

        // Once it has gone, a process given its ID is tried afresh.
        world.services.processes.erase(11);
        world.services.listOrder.erase(
            std::find(world.services.listOrder.begin(), world.services.listOrder.end(), 11u));
        EXPECT_FALSE(world.Look());
        world.Add(11, L"a.exe", L"C:\\Suite\\a.exe", 3000, 5);
        EXPECT_TRUE(world.Look());
        EXPECT_FALSE(world.services.processes.at(11).running);
    }
}

TEST(ProgramGuard, NeverEndsTheProgramsOwnProcessNorOneStillBeingSetUp) {
    GuardWorld world;
    world.GuardPair();
    // The program's own ID with a guarded path (a copy of it started as a.exe, say), and a
    // process the list shows before it tells its creation time.
    world.services.ownId = 11;
    world.Add(40, L"b.exe", L"C:\\Suite\\b.exe", 0).creationTime = std::nullopt;

    EXPECT_TRUE(world.Look());

    EXPECT_TRUE(world.services.processes.at(11).running);
    EXPECT_EQ(world.Opens(11), 0u);
    EXPECT_TRUE(world.services.processes.at(40).running);
    EXPECT_FALSE(world.services.processes.at(12).running);
}

TEST(ProgramGuard, AnotherPathToAGuardedProgramDoesNotFreeIt) {
    // The guarded a.exe started through another drive letter for its volume, and by its short
    // name; b.exe is another file.
    GuardWorld world;
    world.services.finalPaths = {{L"C:\\Suite\\a.exe", L"\\Device\\V2\\Suite\\a.exe"},
                                 {L"Y:\\Suite\\a.exe", L"\\Device\\V2\\Suite\\a.exe"},
                                 {L"C:\\SUITE~1\\a.exe", L"\\Device\\V2\\Suite\\a.exe"},
                                 {L"C:\\Suite\\b.exe", L"\\Device\\V2\\Suite\\b.exe"}};
    world.guard.Guard({{11, 500, L"a.exe", L"C:\\Suite\\a.exe"}},
                      ProgramProtection(kWindows, kOwnPath));
    world.services.processes.at(11).path = L"Y:\\Suite\\a.exe";
    world.Add(13, L"a.exe", L"C:\\SUITE~1\\a.exe", 600);

    EXPECT_TRUE(world.Look());

    EXPECT_FALSE(world.services.processes.at(11).running);
    EXPECT_FALSE(world.services.processes.at(13).running);
    EXPECT_TRUE(world.services.processes.at(12).running);
    EXPECT_EQ(world.guard.Programs().front().endedAgain, 2u);
}

TEST(ProgramGuard, AsksTheSystemForAFilesNameOncePerPathWhileALookAsksForIt) {
    GuardWorld world;
    world.services.finalPaths = {{L"C:\\Suite\\a.exe", L"\\Device\\V2\\Suite\\a.exe"},
                                 {L"C:\\Suite\\other.exe", L"\\Device\\V2\\Suite\\other.exe"}};
    world.guard.Guard({{11, 500, L"a.exe", L"C:\\Suite\\a.exe"}},
                      ProgramProtection(kWindows, kOwnPath));
    const auto asksFor = [&](const wchar_t* path) {
        return std::count(world.services.finalPathAsks.begin(), world.services.finalPathAsks.end(),
                          path);
    };

    EXPECT_TRUE(world.Look());
    EXPECT_FALSE(world.Look());
    EXPECT_FALSE(world.Look());
    // The program's file and each other listed process's, once over all three looks.
    EXPECT_EQ(asksFor(L"C:\\Suite\\a.exe"), 1);
    EXPECT_EQ(asksFor(L"C:\\Suite\\other.exe"), 1);
    EXPECT_EQ(world.services.finalPathAsks.size(), 4u);  // a.exe, launcher, b.exe, other.exe

    // Once no process has the path, a later one that has it is asked about anew: the file there
    // may have changed meanwhile.
    world.services.listOrder.erase(
        std::find(world.services.listOrder.begin(), world.services.listOrder.end(), 20u));
    EXPECT_FALSE(world.Look());
    world.Add(21, L"other.exe", L"C:\\Suite\\other.exe", 900);
    EXPECT_FALSE(world.Look());
    EXPECT_EQ(asksFor(L"C:\\Suite\\other.exe"), 2);
    EXPECT_TRUE(world.services.processes.at(21).running);
}

TEST(ProgramGuard, StoppedProgramsAreLeftToRun) {
    GuardWorld world;
    world.GuardPair();
    world.guard.Stop({L"C:\\SUITE\\A.EXE"});
    ASSERT_EQ(world.guard.Programs().size(), 1u);

    EXPECT_TRUE(world.Look());
    EXPECT_TRUE(world.services.processes.at(11).running);
    EXPECT_FALSE(world.services.processes.at(12).running);

    world.guard.StopAll();
    EXPECT_TRUE(world.guard.Empty());
    world.Add(31, L"b.exe", L"C:\\Suite\\b.exe", 4000);
    EXPECT_FALSE(world.Look());
    EXPECT_TRUE(world.services.processes.at(31).running);
}

}  // namespace
}  // namespace varnodel
