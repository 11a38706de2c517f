// A run without a window over a made-up system: which processes the named programs have, that
// they end as one set with every safeguard, what the result says and the exit code it ends with.
#include "cli/windowless_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/result_output.h"
#include "tests/support/fake_process_services.h"
#include "tests/support/fake_startup_services.h"
#include "cli/result_writer.h"

namespace varnodel {
namespace {

using nlohmann::json;
using testing::FakeProcessServices;
using testing::FakeStartupServices;

// The watch is set to zero; a test that needs a watch phase sets its own length.
CommandLine EndPrograms(std::vector<std::wstring> programs) {
    CommandLine line;
    line.mode = CommandLine::Mode::End;
    line.windowless = true;
    line.programs = std::move(programs);
    line.watch = std::chrono::seconds(0);
    return line;
}

// The wait callback returns at once, so these runs never sleep. The stop callback is left empty,
// the caller is treated as elevated unless told otherwise, and without `startup` no startup
// services are given.
WindowlessOutcome RunOver(const CommandLine& line, FakeProcessServices& services,
                          StartupServices* startup = nullptr, bool elevated = true) {
    return RunWindowless(
        line,
        WindowlessServices{services, startup, elevated, [](std::chrono::milliseconds) {}, {}});
}

// Sorting lets the tests compare ids without depending on the order the outcome lists them in.
std::vector<uint32_t> IdsWith(const WindowlessOutcome& outcome, EndResult result) {
    std::vector<uint32_t> ids;
    for (const ProcessEnding& ending : outcome.processes) {
        if (ending.result == result) ids.push_back(ending.process.processId);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(RunWindowless, EndsEveryProcessOfTheNamedProgramsAsOneSetAndNothingElse) {
    FakeProcessServices services;
    services.Add(10, L"pet.exe", L"C:\\Apps\\Pet.exe");
    // Process 11 has no finalPaths entry, so it can match only through its path written in another
    // case.
    services.Add(11, L"PET.EXE", L"c:\\apps\\PET.EXE");   // the same path, another case
    services.Add(12, L"pet.exe", L"D:\\Alias\\pet.exe");  // the same file by another drive
    services.Add(13, L"other.exe", L"C:\\Apps\\Other.exe");
    services.Add(14, L"pet.exe", L"C:\\Elsewhere\\pet.exe");  // the same name, another program
    services.Add(20, L"sys.exe", L"C:\\windows\\sys.exe");
    services.finalPaths[L"C:\\Apps\\Pet.exe"] = L"\\Device\\V1\\Apps\\Pet.exe";
    services.finalPaths[L"D:\\Alias\\pet.exe"] = L"\\Device\\V1\\Apps\\pet.exe";
    services.finalPaths[L"C:\\Elsewhere\\pet.exe"] = L"\\Device\\V1\\Elsewhere\\pet.exe";
    // Each process gets a distinct creation time, 100 plus its id, so 10 has 110 and 20 has 120.
    for (auto& [id, process] : services.processes) process.creationTime = 100 + id;

    const WindowlessOutcome outcome =
        RunOver(EndPrograms({L"C:\\Apps\\Pet.exe", L"C:\\Windows\\sys.exe"}), services);

    EXPECT_EQ(IdsWith(outcome, EndResult::Ended), (std::vector<uint32_t>{10, 11, 12}));
    // A program under the Windows folder is named, and left alone.
    EXPECT_EQ(IdsWith(outcome, EndResult::SystemProgram), (std::vector<uint32_t>{20}));
    EXPECT_TRUE(services.processes[13].running);
    EXPECT_TRUE(services.processes[14].running);
    EXPECT_TRUE(services.processes[20].running);
    // One frozen set: every one held before the first is ended.
    const auto firstEnd = std::find_if(services.calls.begin(), services.calls.end(),
                                       [](const auto& call) { return call.first == "terminate"; });
    // For each ended process, a ("suspend", id) call must appear in `calls` before the first
    // "terminate". The streamed id names the process that failed.
    for (uint32_t id : {10u, 11u, 12u}) {
        EXPECT_NE(std::find(services.calls.begin(), firstEnd,
                            std::pair<std::string, uint32_t>{"suspend", id}),
                  firstEnd)
            << id;
    }
    // Left running: the system's program.
    EXPECT_EQ(outcome.stillRunning.size(), 1u);
    // The system program, still running, is what makes the exit code kExitLeftRunning.
    EXPECT_EQ(outcome.ExitCode(), kExitLeftRunning);
}

TEST(RunWindowless, EndsNothingWhoseIdentityCantBeConfirmedAndSaysSo) {
    FakeProcessServices services;
    // Add returns a reference, so fields can be set on the new process. The tool's own path is
    // named below in upper case; its process must still be running.
    auto& own = services.Add(services.ownId, L"varnodel.exe", L"C:\\Tools\\varnodel.exe");
    own.creationTime = 5;
    auto& stubborn = services.Add(30, L"pet.exe", L"C:\\Apps\\pet.exe");
    stubborn.critical = std::nullopt;  // the system won't say whether it is critical
    // A process that stays after being ended has to be reported as StillRunning, not Ended.
    services.Add(31, L"pet.exe", L"C:\\Apps\\pet.exe").lingers = true;

    const WindowlessOutcome outcome =
        RunOver(EndPrograms({L"C:\\Apps\\pet.exe", L"C:\\Tools\\VARNODEL.EXE"}), services);
    EXPECT_EQ(IdsWith(outcome, EndResult::CriticalUnknown), (std::vector<uint32_t>{30}));
    EXPECT_EQ(IdsWith(outcome, EndResult::StillRunning), (std::vector<uint32_t>{31}));
    EXPECT_TRUE(IdsWith(outcome, EndResult::Ended).empty());
    EXPECT_TRUE(services.processes[services.ownId].running);
    EXPECT_EQ(outcome.ExitCode(), kExitLeftRunning);
}

TEST(RunWindowless, NothingRunningOfTheNamedProgramIsAllDone) {
    FakeProcessServices services;
    services.Add(13, L"other.exe", L"C:\\Apps\\Other.exe");
    // No process matches, so no endings are listed and the run is all done.
    const WindowlessOutcome outcome = RunOver(EndPrograms({L"C:\\Apps\\Pet.exe"}), services);
    EXPECT_TRUE(outcome.processes.empty());
    EXPECT_EQ(outcome.ExitCode(), kExitDone);
}

TEST(RunWindowless, AStopFromTheCallerEndsTheWatchAndTheGuardAfterTheLookTheyAreAt) {
    FakeProcessServices services;
    services.Add(10, L"pet.exe", L"C:\\Apps\\Pet.exe");
    services.processes[10].creationTime = 110;
    CommandLine line = EndPrograms({L"C:\\Apps\\Pet.exe"});
    line.watch = std::chrono::seconds(5);
    line.keepEnded = std::chrono::seconds(5);
    // Ctrl+C comes during the watch's first wait.
    int waits = 0;
    // The wait callback counts each wait and raises the stop flag that the stop callback reports,
    // so the stop arrives during the first wait.
    bool stopped = false;
    const WindowlessOutcome outcome =
        RunWindowless(line, WindowlessServices{services, nullptr, true,
                                               [&](std::chrono::milliseconds) {
                                                   ++waits;
                                                   stopped = true;
                                               },
                                               [&] { return stopped; }});
    EXPECT_EQ(waits, 1) << "the guard looks once, and waits no more";
    // The stop comes after the ending, so process 10 is still counted as ended.
    EXPECT_EQ(IdsWith(outcome, EndResult::Ended), (std::vector<uint32_t>{10}));
    // The result still says what the guard did.
    EXPECT_TRUE(outcome.keptEndedAsked);
    ASSERT_EQ(outcome.keptEnded.size(), 1u);
    EXPECT_EQ(outcome.ExitCode(), kExitDone);
}

TEST(RunWindowless, ExitCodeSaysWhatIsLeft) {
    const auto ending = [](EndResult result) {
        // Each row uses the same process, id 7 and creation time 1; only the result differs.
        return ProcessEnding{ProcessIdentity{7, 1, L"a.exe", L"C:\\a.exe"}, result};
    };
    StartupChange needsAdministrator;
    needsAdministrator.result = StartupChangeResult::NeedsAdministrator;
    StartupChange turnedOff;
    turnedOff.result = StartupChangeResult::TurnedOff;
    WindowlessOutcome::ComebackOutcome cameBack;
    // cameBack keeps its defaults, which the table expects to count as left running. endedAgain is
    // marked not running and Ended.
    WindowlessOutcome::ComebackOutcome endedAgain;
    endedAgain.running = false;
    endedAgain.result = EndResult::Ended;
    const struct {
        const char* what;
        std::vector<ProcessEnding> processes;
        std::vector<WindowlessOutcome::ComebackOutcome> comebacks;
        std::vector<StartupChange> changes;
        bool elevated;
        int code;
    } cases[] = {
        {"ended, gone, reused",
         {ending(EndResult::Ended), ending(EndResult::Gone), ending(EndResult::IdReused)},
         {},
         {turnedOff},
         false,
         kExitDone},
        {"refused", {ending(EndResult::Critical)}, {}, {}, true, kExitLeftRunning},
        {"denied, elevated", {ending(EndResult::AccessDenied)}, {}, {}, true, kExitLeftRunning},
        {"denied, not elevated",
         {ending(EndResult::AccessDenied)},
         {},
         {},
         false,
         kExitNeedsAdministrator},
        {"came back", {ending(EndResult::Ended)}, {cameBack}, {}, true, kExitLeftRunning},
        {"came back, ended", {ending(EndResult::Ended)}, {endedAgain}, {}, true, kExitDone},
        {"machine-wide source", {}, {}, {needsAdministrator}, false, kExitNeedsAdministrator},
    };
    // Only these four fields are set, so each row's exit code depends on them alone.
    for (const auto& c : cases) {
        WindowlessOutcome outcome;
        outcome.processes = c.processes;
        outcome.comebacks = c.comebacks;
        outcome.changes = c.changes;
        outcome.elevated = c.elevated;
        EXPECT_EQ(outcome.ExitCode(), c.code) << c.what;
    }

    // A kind that couldn't be read was never looked at: never all done.
    const struct {
        uint32_t readError;
        bool elevated;
        int code;
    } unread[] = {
        {0, false, kExitDone},
        {5, false, kExitNeedsAdministrator},
        {0x80070005u, false, kExitNeedsAdministrator},
        {5, true, kExitLeftRunning},
        {1722, false, kExitLeftRunning},  // the service behind it is down
        {0x80041003u, false, kExitNeedsAdministrator},
        {0x8004100Eu, false, kExitDone},  // no event subscriptions on this system at all
        {50, false, kExitDone},
    };
    // Each row has a single ScheduledTask source whose read failed with the given code. The same
    // code can give a different exit code depending on elevation: 5 is kExitNeedsAdministrator
    // unelevated but kExitLeftRunning elevated.
    for (const auto& c : unread) {
        WindowlessOutcome outcome;
        outcome.sourcesListed = true;
        StartupSourceRow row;
        row.entry.kind = StartupKind::ScheduledTask;
        row.readError = c.readError;
        outcome.sources.push_back(row);
        outcome.elevated = c.elevated;
        EXPECT_EQ(outcome.ExitCode(), c.code) << c.readError << " " << c.elevated;
        const json result = json::parse(ResultJson(outcome));
        // A read error of 0 must appear in the JSON as null; any other code appears as its number.
        if (c.readError == 0) {
            EXPECT_TRUE(result["sources"][0]["read_error"].is_null());
        } else {
            EXPECT_EQ(result["sources"][0]["read_error"], c.readError);
        }
    }
}

TEST(RunWindowless, MachineWideSourcesAreLeftAsTheyAreWithoutElevation) {
    FakeProcessServices services;
    FakeStartupServices startup;
    // The two entries differ only in name and machineWide, so the elevation check alone must
    // decide between them.
    auto& run = startup.AddKind(StartupKind::RunValue);
    StartupEntry user;
    user.kind = StartupKind::RunValue;
    user.name = L"Pet";
    user.commands = {L"\"C:\\Apps\\pet.exe\" --start"};
    run.Add(user);
    StartupEntry machine = user;
    machine.name = L"PetMachine";
    machine.machineWide = true;
    run.Add(machine);

    CommandLine line;
    line.mode = CommandLine::Mode::End;
    line.sourcesOf = {L"C:\\Apps\\pet.exe"};
    line.disableSources = true;
    const WindowlessOutcome outcome = RunOver(line, services, &startup, false);

    ASSERT_EQ(outcome.sources.size(), 2u);
    ASSERT_EQ(outcome.changes.size(), 2u);
    EXPECT_EQ(run.turnedOff, std::vector<std::wstring>{L"Pet"});
    EXPECT_EQ(outcome.changes[0].result, StartupChangeResult::TurnedOff);
    EXPECT_FALSE(outcome.changes[0].recordId.empty());
    // The change that turned the entry off must be recorded in the journal exactly once under its
    // record ID, since the restore below is made by that ID.
    EXPECT_EQ(startup.journal.records.count({false, outcome.changes[0].recordId}), 1u);
    EXPECT_EQ(outcome.changes[1].result, StartupChangeResult::NeedsAdministrator);
    // A change refused for lack of elevation gets no record ID.
    EXPECT_TRUE(outcome.changes[1].recordId.empty());
    EXPECT_EQ(outcome.ExitCode(), kExitNeedsAdministrator);

    // Put back by the record's ID; an ID no record has is named.
    CommandLine restore;
    restore.mode = CommandLine::Mode::End;
    // One real record ID and one that no record has; only the first can be restored.
    restore.restore = {outcome.changes[0].recordId, L"1-2-3"};
    const WindowlessOutcome restored = RunOver(restore, services, &startup, false);
    ASSERT_EQ(restored.restores.size(), 1u);
    EXPECT_EQ(restored.restores[0].result, StartupRestoreResult::Restored);
    EXPECT_EQ(run.restored, std::vector<std::wstring>{L"Pet"});
    // Restoring a record removes it from the journal.
    EXPECT_TRUE(startup.journal.records.empty());
    EXPECT_EQ(restored.unknownRecords, std::vector<std::wstring>{L"1-2-3"});
    EXPECT_EQ(restored.ExitCode(), kExitLeftRunning);
}

// A clock that moves on each time it is read, so that an ending's start comes before its end.
class TickingServices : public FakeProcessServices {
  public:
    // Post-increment returns the current time, then advances it. Starting at 1000, the reads give
    // 1000, 1001, 1002 and so on.
    ProcessCreationTime SystemTime() override { return now++; }
};

// pet.exe is named and ended (its end seen at 1001). During the watch two processes come: pet.exe
// again, made to look like the child of innocent.exe (a process can name any parent as it is
// created), and other.exe, which the ended pet started on its way out. Each of the three
// programs has a Run value. Nobody reads a report before the run acts: only pet's are the
// caller's to change.
TEST(RunWindowless, WithNobodyToChooseOnlyTheNamedProgramsSourcesAndProgramsAreChanged) {
    const struct {
        const char* what;
        bool launcherSources;
        bool keepEnded;
        std::vector<std::wstring> turnedOff;
        std::vector<std::wstring> kept;
    } cases[] = {
        {"sources of the named program only", false, false, {L"Pet"}, {}},
        {"launchers' and others' sources asked for by name",
         true,
         false,
         {L"Pet", L"Innocent", L"Other"},
         {}},
        {"kept ended: the named program only", false, true, {L"Pet"}, {L"C:\\Apps\\pet.exe"}},
    };
    // Each case builds its own services, startup sources and clock, so no state carries over
    // between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TickingServices services;
        services.listsEndedProcesses = false;
        services.Add(10, L"pet.exe", L"C:\\Apps\\pet.exe").creationTime = 100;
        services.Add(60, L"innocent.exe", L"C:\\Apps\\innocent.exe").creationTime = 50;
        FakeStartupServices startup;
        auto& run = startup.AddKind(StartupKind::RunValue);
        for (const wchar_t* name : {L"Pet", L"Innocent", L"Other"}) {
            StartupEntry entry;
            entry.name = name;
            entry.commands = {L"\"C:\\Apps\\" + std::wstring(name) + L".exe\""};
            run.Add(entry);
        }
        bool cameBack = false;
        // std::exchange gives back false only on the first call, so the two newcomers are added
        // once. The wait then really sleeps for `interval`, so this test takes real time.
        const auto wait = [&](std::chrono::milliseconds interval) {
            if (!std::exchange(cameBack, true)) {
                auto& again = services.Add(11, L"pet.exe", L"C:\\Apps\\pet.exe");
                // Created at 2000, after pet's end, and naming innocent.exe (60) as its parent.
                again.creationTime = 2000;
                again.parentId = 60;
                auto& other = services.Add(12, L"other.exe", L"C:\\Apps\\other.exe");
                // Created at 1001 with ended pet (10) as its parent.
                other.creationTime = 1001;
                other.parentId = 10;
            }
            std::this_thread::sleep_for(interval);
        };
        CommandLine line = EndPrograms({L"C:\\Apps\\pet.exe"});
        line.watch = std::chrono::seconds(1);
        line.disableSources = true;
        line.disableLauncherSources = c.launcherSources;
        if (c.keepEnded) line.keepEnded = std::chrono::seconds(1);
        // The clock is set just before the run, so the reads during the run start at 1000.
        services.now = 1000;

        const WindowlessOutcome outcome =
            RunWindowless(line, WindowlessServices{services, &startup, true, wait, {}});

        // Both newcomers must be reported as comebacks in every case.
        ASSERT_EQ(outcome.comebacks.size(), 2u);
        // Every source is listed, with its state, whether it is changed or not.
        EXPECT_EQ(outcome.sources.size(), 3u);
        // Which Run values are turned off depends only on whether launcher sources were asked for.
        EXPECT_EQ(run.turnedOff, c.turnedOff);
        std::vector<std::wstring> kept;
        for (const GuardedProgram& program : outcome.keptEnded) kept.push_back(program.path);
        EXPECT_EQ(kept, c.kept);
        // The second pet.exe is ended only when keeping ended programs was asked for. other.exe
        // and innocent.exe are never ended.
        EXPECT_EQ(services.processes[11].running, !c.keepEnded);
        EXPECT_TRUE(services.processes[12].running);
        EXPECT_TRUE(services.processes[60].running);
    }
}

TEST(ResultJson, SaysWhatHappenedInFieldsAScriptReads) {
    WindowlessOutcome outcome;
    outcome.elevated = true;
    // A path that isn't valid UTF-16 still gives valid JSON.
    outcome.processes.push_back(
        ProcessEnding{ProcessIdentity{12, 133000000000000001u, L"pet.exe",
                                      std::wstring(L"C:\\宠物\\pet") + L'\xD800' + L".exe"},
                      EndResult::Ended});
    // An unknown creation time must appear in the JSON as null.
    outcome.processes.push_back(ProcessEnding{ProcessIdentity{13, std::nullopt, L"x.exe", L""},
                                              EndResult::IdentityUnconfirmed});
    WindowlessOutcome::ComebackOutcome comeback;
    comeback.comeback.process.identity = ProcessIdentity{40, 2, L"pet.exe", L"C:\\宠物\\pet.exe"};
    comeback.comeback.launcher =
        DescribedProcess{ProcessIdentity{41, 1, L"guard.exe", L"C:\\g\\guard.exe"}, {}};
    comeback.result = EndResult::Ended;
    comeback.launcherResult = EndResult::Ended;
    comeback.running = false;
    outcome.comebacks.push_back(comeback);
    StartupChange change;
    change.row.entry.kind = StartupKind::RunValue;
    change.row.entry.name = L"\"引号\"\\名";
    change.result = StartupChangeResult::TurnedOff;
    change.recordId = L"1-2-3";
    outcome.changes.push_back(change);

    // The exit code comes out as kExitLeftRunning because one listed process was not ended.
    const json result = json::parse(ResultJson(outcome));
    EXPECT_EQ(result["exit_code"], kExitLeftRunning);
    ASSERT_EQ(result["processes"].size(), 2u);
    EXPECT_EQ(result["processes"][0]["id"], 12);
    EXPECT_EQ(result["processes"][0]["creation_time"], 133000000000000001u);
    EXPECT_EQ(result["processes"][0]["path"], "C:\\宠物\\pet\xEF\xBF\xBD.exe");
    EXPECT_EQ(result["processes"][0]["result"], "ended");
    EXPECT_EQ(result["processes"][0]["result_text"], Utf8(L"已结束"));
    EXPECT_TRUE(result["processes"][1]["creation_time"].is_null());
    EXPECT_EQ(result["processes"][1]["result"], "identity_unconfirmed");
    EXPECT_EQ(result["processes"][1]["result_text"], Utf8(L"无法核对进程身份，未结束"));
    ASSERT_EQ(result["comebacks"].size(), 1u);
    EXPECT_EQ(result["comebacks"][0]["result"], "ended");
    EXPECT_EQ(result["comebacks"][0]["launcher"]["id"], 41);
    EXPECT_EQ(result["comebacks"][0]["launcher"]["path"], "C:\\g\\guard.exe");
    EXPECT_EQ(result["comebacks"][0]["launcher"]["result"], "ended");
    ASSERT_EQ(result["changes"].size(), 1u);
    EXPECT_EQ(result["changes"][0]["record_id"], "1-2-3");
    // Quotes and a backslash in a name must survive JSON escaping unchanged.
    EXPECT_EQ(result["changes"][0]["name"], Utf8(L"\"引号\"\\名"));
    EXPECT_EQ(result["changes"][0]["result"], "turned_off");
    EXPECT_TRUE(result["sources"].empty());
    EXPECT_EQ(result["summary"], Utf8(L"1 个进程已结束，1 个进程未结束。"));

    // The plain-text report must carry the same summary, the result text for the process that was
    // not ended, and the exit code.
    const std::wstring text = ResultText(outcome);
    EXPECT_NE(text.find(L"结束结果：1 个进程已结束，1 个进程未结束。"), std::wstring::npos);
    EXPECT_NE(text.find(L"无法核对进程身份，未结束"), std::wstring::npos);
    EXPECT_NE(text.find(L"退出代码：1"), std::wstring::npos);

    // A refused command line gets its own JSON with kExitRefusedLine and the refusal text.
    const json refused = json::parse(RefusalJson(L"未知的选项：“--x”。"));
    EXPECT_EQ(refused["exit_code"], kExitRefusedLine);
    EXPECT_EQ(refused["refused"], Utf8(L"未知的选项：“--x”。"));
}

TEST(RunWindowless, AProcessListThatCantBeReadIsNeverNothingLeftRunning) {
    FakeProcessServices unreadable;  // both readers failed: the system gives no list at all
    // Nothing was added, which this test uses as a process list that could not be read. That must
    // never count as nothing left running.
    const WindowlessOutcome outcome = RunOver(EndPrograms({L"C:\\pet\\pet.exe"}), unreadable);
    EXPECT_FALSE(outcome.processListRead);
    EXPECT_EQ(outcome.ExitCode(), kExitLeftRunning);
    EXPECT_EQ(json::parse(ResultJson(outcome))["process_list_read"], false);
    EXPECT_NE(ResultText(outcome).find(L"进程列表  无法读取"), std::wstring::npos);

    FakeProcessServices system;
    // A readable list without the named program, by contrast, is all done.
    system.Add(4, L"other.exe", L"C:\\other.exe");
    const WindowlessOutcome read = RunOver(EndPrograms({L"C:\\pet\\pet.exe"}), system);
    EXPECT_TRUE(read.processListRead);
    EXPECT_EQ(read.ExitCode(), kExitDone);
}

TEST(ResultText, NoNameOrPathCanForgeALineOrAField) {
    const struct {
        std::wstring field;
        std::wstring shown;
    } cases[] = {
        {L"C:\\程序\\a b.exe", L"C:\\程序\\a b.exe"},
        {L"x\r\n进程  99  C:\\fake.exe  已结束",
         L"x<U+000D><U+000A>进程<U+0020><U+0020>99<U+0020><U+0020>"
         L"C:\\fake.exe<U+0020><U+0020>已结束"},
        {L"\x1b[2Jv\x7f\x85", L"<U+001B>[2Jv<U+007F><U+0085>"},
        {L"a\u2028b\u2029c\tz", L"a<U+2028>b<U+2029>c<U+0009>z"},
        {L"evil\u202Eexe.txt\u2066\u200F\u061C", L"evil<U+202E>exe.txt<U+2066><U+200F><U+061C>"},
        {L" lead trail ", L"<U+0020>lead trail<U+0020>"},
        {L"<U+000A>", L"<U+003C>U+000A>"},
    };
    // Line breaks, control characters, line and paragraph separators, bidi marks, tabs, spaces at
    // either end and runs of two spaces all become <U+XXXX>. A single inner space stays as it is.
    // A literal "<" is escaped too, so a name cannot pass for an escape.
    for (const auto& c : cases) EXPECT_EQ(TextField(c.field), c.shown);

    WindowlessOutcome outcome;
    StartupSourceRow row;
    row.entry.kind = StartupKind::RunValue;
    row.entry.name = L"Updater\r\n启动来源  伪造";
    row.entry.location = L"HKCU\\Run\u202E";
    outcome.sourcesListed = true;
    outcome.sources.push_back(row);
    const std::wstring text = ResultText(outcome);
    size_t lines = 0;
    // Counts CRLF line ends. The name's own CRLF must not add a line.
    for (size_t at = 0; (at = text.find(L"\r\n", at)) != std::wstring::npos; at += 2) ++lines;
    // The summary, the one source and the exit code.
    EXPECT_EQ(lines, 3u) << Utf8(text);
    // No raw U+202E from the location may reach the report.
    EXPECT_EQ(std::count_if(text.begin(), text.end(), [](wchar_t c) { return c == 0x202E; }), 0);
}

}  // namespace
}  // namespace varnodel
