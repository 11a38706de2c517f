/*
 * Exercises the startup-source catalogue against FakeStartupServices, whose kinds and entries each
 * test adds through AddKind and Add. FileOfCommand turns a command line into the file it starts.
 * FindStartupSources turns the program paths and service names being looked for into
 * StartupSourceRow values, and TurnOffStartupSources consumes exactly those rows.
 * TurnOffStartupSources writes a journal record before each change, makes the change, reads it
 * back and marks the record done. ReadStartupRecords and RestoreStartupRecords later act on those
 * records, weighing the store a record sits in, whether it is machine-wide and whether the running
 * copy is elevated. The text functions pin the wording the user sees for states, places, errors
 * and outcomes.
 */
#include "catalogue/startup_journal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_names.h"
#include "tests/support/fake_startup_services.h"

namespace varnodel {
namespace {

using testing::FakeStartupKind;
using testing::FakeStartupServices;

// The program most tests look for; "%ProgramFiles%\Watch\app.exe" expanded by the fake services is
// expected to equal it.
const std::wstring kApp = L"C:\\Program Files\\Watch\\app.exe";

// Returns the text unchanged, so the cases below test parsing alone and any %name% stays literal.
std::wstring ExpandNothing(const std::wstring& text) {
    return text;
}

TEST(FileOfCommand, ReadsEveryFormTheSystemWritesAsTheSystemReadsIt) {
    using What = StartedFile::What;
    // Defaults describe a program started directly: What::Program with an empty host. Only the
    // rows that look through a host set the last two fields.
    struct Case {
        const wchar_t* command;
        const wchar_t* path;
        // Kept as Program in the no-folder host rows too, such as "rundll32.exe shell32.dll,..."
        // and "cmd.exe /C ...": a host named without a folder is not looked through, so nothing is
        // reported.
        What what = What::Program;
        // Expected to keep the host's spelling from the command, as with "CMD.EXE".
        const wchar_t* host = L"";
    };
    // The bare library in "C:\Windows\System32\rundll32.exe shell32.dll,..." is expected under the
    // host's own folder. The last row nests five cmd.exe /c, and the result is a cmd.exe rather
    // than C:\x.exe, so looking through stops before the chain ends.
    const Case cases[] = {
        {L"\"C:\\Program Files\\x\\x.exe\" --bg", L"C:\\Program Files\\x\\x.exe"},
        {L"C:\\x\\x.exe /s", L"C:\\x\\x.exe"},
        // Unquoted with blanks: each blank tried in turn, as CreateProcess does.
        {L"C:\\Program Files\\x\\x.exe /s", L"C:\\Program Files\\x\\x.exe"},
        {L"C:\\Program Files\\x\\x.exe", L"C:\\Program Files\\x\\x.exe"},
        // Without an extension the system adds ".exe".
        {L"  \"C:\\a b\\run\" -x  ", L"C:\\a b\\run.exe"},
        {L"C:\\Tools\\agent -service", L"C:\\Tools\\agent.exe"},
        {L"\"C:\\unclosed\\x.exe", L"C:\\unclosed\\x.exe"},
        {L"\\??\\C:\\Drivers\\d.exe", L"C:\\Drivers\\d.exe"},
        {L"\\SystemRoot\\System32\\drivers\\x.sys", L"C:\\Windows\\System32\\drivers\\x.sys"},
        {L"system32\\DriverStore\\agent.exe -k", L"C:\\Windows\\system32\\DriverStore\\agent.exe"},
        {L"\\\\server\\share\\x.exe arg", L"\\\\server\\share\\x.exe"},
        {L"C:\\Windows\\explorer.exe", L"C:\\Windows\\explorer.exe"},
        // Hosts of the Windows folder are looked through.
        {L"C:\\Windows\\System32\\cmd.exe /c start \"\" \"C:\\Program Files\\Watch\\app.exe\" -q",
         L"C:\\Program Files\\Watch\\app.exe", What::Program, L"cmd.exe"},
        {L"cmd.exe /C start /min C:\\Tools\\w.exe", L"", What::Program, L""},
        {L"C:\\Windows\\System32\\CMD.EXE /c \"C:\\Tools\\keep.bat\"", L"C:\\Tools\\keep.bat",
         What::Script, L"CMD.EXE"},
        {L"C:\\Windows\\System32\\cmd.exe /k C:\\Tools\\w.exe", L"C:\\Tools\\w.exe", What::Program,
         L"cmd.exe"},
        {L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -NoProfile "
         L"-ExecutionPolicy Bypass -File \"C:\\Tools\\watch me.ps1\" -x",
         L"C:\\Tools\\watch me.ps1", What::Script, L"powershell.exe"},
        {L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -Command Get-Date", L"",
         What::Script, L"powershell.exe"},
        {L"C:\\Windows\\System32\\wscript.exe //B \"C:\\Tools\\keep.vbs\"", L"C:\\Tools\\keep.vbs",
         What::Script, L"wscript.exe"},
        {L"C:\\Windows\\System32\\rundll32.exe C:\\Tools\\hook.dll,Start", L"C:\\Tools\\hook.dll",
         What::Library, L"rundll32.exe"},
        {L"rundll32.exe shell32.dll,Control_RunDLL", L"", What::Program, L""},
        {L"C:\\Windows\\System32\\rundll32.exe shell32.dll,Control_RunDLL",
         L"C:\\Windows\\System32\\shell32.dll", What::Library, L"rundll32.exe"},
        // Names without a folder can't be told apart from any other program of that name.
        {L"x.exe /s", L""},
        {L"\"\"", L""},
        {L"", L""},
        {L"   ", L""},
        {L"\\??\\", L""},
        {L"C:\\Windows\\System32\\cmd.exe /c", L"", What::Program, L"cmd.exe"},
        {L"C:\\Windows\\System32\\cmd.exe /c C:\\Windows\\System32\\cmd.exe /c "
         L"C:\\Windows\\System32"
         L"\\cmd.exe /c C:\\Windows\\System32\\cmd.exe /c C:\\Windows\\System32\\cmd.exe /c "
         L"C:\\x.exe",
         L"C:\\Windows\\System32\\cmd.exe", What::Program, L"cmd.exe"},
    };
    // The command is streamed into each failure, so a broken case is named in the output.
    for (const Case& c : cases) {
        // Passing C:\Windows as the Windows folder is what lets "\SystemRoot\..." and the relative
        // "system32\..." forms resolve.
        const StartedFile started = FileOfCommand(c.command, ExpandNothing, L"C:\\Windows");
        // Compared exactly, so case and folder spelling of the expected path matter here, unlike
        // the FileNameKey comparison later.
        EXPECT_EQ(started.path, c.path) << c.command;
        EXPECT_EQ(started.what, c.what) << c.command;
        EXPECT_EQ(started.host, c.host) << c.command;
    }
    // Real expansion through the fake services: "%ProgramFiles%\Watch\app.exe" must come out as
    // kApp, quotes and " -q" dropped.
    FakeStartupServices services;
    EXPECT_EQ(FileOfCommand(L"\"%ProgramFiles%\\Watch\\app.exe\" -q",
                            [&](const std::wstring& t) { return services.ExpandEnvironment(t); })
                  .path,
              kApp);
    // Without the Windows folder nothing is taken from it.
    EXPECT_EQ(FileOfCommand(L"\\SystemRoot\\x.exe", ExpandNothing).path, L"");
}

// The words a state's facts read as, each kind's additions in their place; the subject where the
// key's words name it.
TEST(StartupStateText, WordsEachKindsFacts) {
    // Builds a state with only the key set, so each case shows just what its kind and its few
    // extra fields add to the words.
    const auto state = [](StartupStateKey key) {
        StartupState facts;
        facts.key = key;
        return facts;
    };
    // Delayed auto-start, stopping and restart-on-failure are expected as three clauses joined in
    // that order.
    StartupState delayed = state(StartupStateKey::ServiceDelayedAutoStart);
    delayed.runState = ServiceRunState::Stopping;
    delayed.restartsOnFailure = true;
    // A service whose start mode is unknown still words its run state, as unknown, before the
    // unreadable-recovery clause.
    StartupState unreadableRecovery = state(StartupStateKey::ServiceStartUnknown);
    unreadableRecovery.recoveryUnreadable = true;
    // With the settings unreadable only the run state and that clause are expected, with no
    // start-mode words.
    StartupState unreadableSettings = state(StartupStateKey::ServiceSettingsUnreadable);
    unreadableSettings.runState = ServiceRunState::Paused;
    StartupState task = state(StartupStateKey::TaskEnabledUnknown);
    // Boot appears twice, but the expected text has only two trigger words, so a repeated trigger
    // is worded once. A restart count of 2 is written with its number.
    task.triggers = {{TaskTrigger::Boot, TaskTrigger::Other, TaskTrigger::Boot}};
    task.restartCount = 2;
    StartupState unknownTriggers = state(StartupStateKey::TaskEnabled);
    // nullopt means the triggers are not known, and it gets its own clause after the enabled
    // state.
    unknownTriggers.triggers = std::nullopt;
    // The subject is put into the words for kinds that name another image, as the two cases below
    // show.
    StartupState debugger = state(StartupStateKey::StartsInsteadOfImage);
    debugger.subject = L"notepad.exe";
    StartupState monitor = state(StartupStateKey::WatchesSilentExitFlagUnset);
    monitor.subject = L"a.exe";
    const std::pair<StartupState, std::wstring> cases[] = {
        {delayed, L"延迟自动启动，正在停止，失败后重新启动"},
        {unreadableRecovery, L"启动方式未知，状态未知，无法读取恢复设置"},
        {unreadableSettings, L"已暂停，无法读取服务设置"},
        {task, L"状态未知，启动时、其他触发，失败后重新启动 2 次"},
        {unknownTriggers, L"已启用，触发器未知"},
        {state(StartupStateKey::RunsOnceAtNextLogonOfAnyone), L"下次有用户登录时启动一次"},
        {debugger, L"启动 notepad.exe 时改为启动此程序"},
        {monitor, L"监视 a.exe 静默退出：GlobalFlag 未启用，不会启动"},
    };
    // The key's name is streamed on failure, since several cases share similar text.
    for (const auto& [facts, words] : cases) {
        EXPECT_EQ(StartupStateText(facts), words) << StartupStateKeyName(facts.key);
    }
}

// A place's words: the view where the two differ, a consumer's filter, an unnamed value.
TEST(StartupLocationText, AddsTheViewOrTheFilter) {
    // A Run entry with no name: its location is shown as given, and its name text is the
    // default-value wording.
    StartupEntry run;
    run.location = L"HKLM\\Run";
    EXPECT_EQ(StartupLocationText(run), L"HKLM\\Run");
    EXPECT_EQ(StartupNameText(run), L"（默认）");
    // Only the Only32 and Only64 views add a suffix; the default view, checked first, adds
    // nothing.
    run.view = StartupRegistryView::Only32;
    EXPECT_EQ(StartupLocationText(run), L"HKLM\\Run（32 位）");
    run.view = StartupRegistryView::Only64;
    EXPECT_EQ(StartupLocationText(run), L"HKLM\\Run（64 位）");
    StartupEntry consumer;
    consumer.kind = StartupKind::WmiConsumer;
    consumer.name = L"Updater";
    consumer.location = L"root\\subscription";
    // For a WMI consumer bound to a filter, the filter named in the state's subject is appended to
    // the location.
    consumer.state.key = StartupStateKey::BoundToFilter;
    consumer.state.subject = L"AtLogon";
    EXPECT_EQ(StartupLocationText(consumer), L"root\\subscription，筛选器：AtLogon");
    EXPECT_EQ(StartupNameText(consumer), L"Updater");
}

TEST(FindStartupSources, ASourceStartedThroughAHostIsTheProgramsAndTheHostIsNeverBlamed) {
    FakeStartupServices services;
    StartupEntry viaCmd;
    viaCmd.name = L"viaCmd";
    // The task starts kApp through cmd.exe's start; the row is expected to carry kApp, not
    // cmd.exe.
    viaCmd.commands = {L"C:\\Windows\\System32\\cmd.exe /c start \"\" \"" + kApp + L"\""};
    services.AddKind(StartupKind::ScheduledTask).Add(viaCmd);
    StartupEntry script;
    script.name = L"script";
    script.state.key = StartupStateKey::RunsAtLogon;
    script.commands = {L"C:\\Windows\\System32\\wscript.exe C:\\Tools\\keep.vbs"};
    services.AddKind(StartupKind::RunValue).Add(script);

    // First set: program paths; second: service names. cmd.exe is asked for too, yet no row blames
    // it, as checked again below.
    const std::vector<StartupSourceRow> rows = FindStartupSources(
        {{kApp, L"C:\\Tools\\keep.vbs", L"C:\\Windows\\System32\\cmd.exe"}, {}}, services);
    // Rows come in the order the kinds were added, so the task precedes the Run value.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].entry.name, L"viaCmd");
    EXPECT_EQ(rows[0].program, kApp);
    EXPECT_TRUE(rows[0].CanTurnOff());
    EXPECT_EQ(rows[1].program, L"C:\\Tools\\keep.vbs");
    EXPECT_TRUE(rows[1].CanTurnOff());
    // The row's state text is the entry's state, then the host note, joined by "；".
    EXPECT_EQ(StartupRowStateText(rows[1]), L"登录时启动；由 wscript.exe 运行的脚本");
    // The host's own program finds none of them.
    EXPECT_TRUE(FindStartupSources({{L"C:\\Windows\\System32\\cmd.exe"}, {}}, services).empty());
}

// Builds an entry whose location and filter subject repeat its name, so each row's texts name its
// own entry. machineWide marks entries that need elevation to change.
StartupEntry Entry(const std::wstring& name, std::vector<std::wstring> commands,
                   bool machineWide = false) {
    StartupEntry entry;
    entry.name = name;
    entry.location = L"位置 " + name;
    entry.state.key = StartupStateKey::BoundToFilter;
    entry.state.subject = name;
    entry.commands = std::move(commands);
    entry.machineWide = machineWide;
    return entry;
}

// Row names in order, for comparing a whole result in one assertion.
std::vector<std::wstring> Names(const std::vector<StartupSourceRow>& rows) {
    std::vector<std::wstring> names;
    for (const StartupSourceRow& row : rows) names.push_back(row.entry.name);
    return names;
}

// Four spellings of one file resolve, through finalPaths, to the same final path; only those rows
// match.
TEST(FindStartupSources, FindsASourceThatNamesTheProgramsFileByAnotherName) {
    FakeStartupServices services;
    const std::wstring program = L"C:\\Program Files\\Pet\\pet.exe";
    const std::wstring shortName = L"C:\\PROGRA~1\\Pet\\PET.EXE";
    const std::wstring otherDrive = L"P:\\Pet\\pet.exe";  // the same volume under another letter
    const std::wstring device = L"\\\\?\\C:\\Program Files\\Pet\\pet.exe";
    for (const std::wstring& path : {program, shortName, otherDrive, device}) {
        // Each spelling maps to the program's final path, so matching goes by the resolved file
        // and not by the text of the path.
        services.finalPaths[path] = program;
    }
    // Same file name in another folder resolves to itself and so is a different file.
    services.finalPaths[L"C:\\Other\\pet.exe"] = L"C:\\Other\\pet.exe";
    FakeStartupKind& run = services.AddKind(StartupKind::RunValue);
    run.Add(Entry(L"short", {shortName + L" --tray"}));
    run.Add(Entry(L"drive", {L"\"" + otherDrive + L"\""}));
    run.Add(Entry(L"device", {device}));
    run.Add(Entry(L"namesake", {L"C:\\Other\\pet.exe"}));
    // No finalPaths entry exists for this path, and it is expected not to match.
    run.Add(Entry(L"unknown", {L"C:\\Gone\\pet.exe"}));

    const std::vector<StartupSourceRow> rows = FindStartupSources({{program}, {}}, services);
    EXPECT_EQ(Names(rows), (std::vector<std::wstring>{L"short", L"drive", L"device"}));
}

TEST(FindStartupSources, FindsEveryKindThatStartsTheProgramAndRefusesTheSystemsOwn) {
    FakeStartupServices services;
    FakeStartupKind& run = services.AddKind(StartupKind::RunValue);
    run.Add(Entry(L"quoted", {L"\"%ProgramFiles%\\watch\\APP.EXE\" --bg"}));
    run.Add(Entry(L"other", {L"C:\\Program Files\\Other\\other.exe"}));
    // Matches C:\Windows\System32\helper.exe across case, but is refused because it lies in the
    // Windows folder.
    run.Add(Entry(L"windows", {L"C:\\WINDOWS\\system32\\helper.exe /x"}));
    FakeStartupKind& services_ = services.AddKind(StartupKind::Service);
    // A machine-wide service that starts kApp itself; expected to be allowed to be turned off when
    // found.
    StartupEntry own = Entry(L"WatchSvc", {L"C:\\Program Files\\Watch\\app.exe -service"}, true);
    own.serviceName = L"WatchSvc";
    services_.Add(own);
    // The launcher's service, named by the report, though it runs another program.
    StartupEntry hosted = Entry(L"Host", {L"C:\\Program Files\\Host\\host.exe"}, true);
    hosted.serviceName = L"Host";
    services_.Add(hosted);
    // The command is replaced below with an svchost line; the row is still found through the name
    // "SCHEDULE" and refused as a system service.
    StartupEntry system = Entry(L"Schedule", {L"%SystemRoot%\\system32\\svchost.exe -k x"}, true);
    system.serviceName = L"Schedule";
    system.commands = {L"C:\\Windows\\system32\\svchost.exe -k netsvcs"};
    services_.Add(system);
    FakeStartupKind& winlogon = services.AddKind(StartupKind::Winlogon);
    // A Winlogon entry starting kApp is found but refused.
    StartupEntry shell = Entry(L"Shell", {kApp}, true);
    winlogon.Add(shell);
    // A kind that fails to read adds a nameless row carrying the error, which cannot be turned
    // off; it comes last, as its kind was added last.
    services.AddKind(StartupKind::ScheduledTask).readError = 0x80004001;

    const std::vector<StartupSourceRow> rows = FindStartupSources(
        {{kApp, L"C:\\Windows\\System32\\helper.exe"}, {L"host", L"SCHEDULE"}}, services);

    ASSERT_EQ(Names(rows), (std::vector<std::wstring>{L"quoted", L"windows", L"WatchSvc", L"Host",
                                                      L"Schedule", L"Shell", L""}));
    EXPECT_EQ(FileNameKey(rows[0].program), FileNameKey(kApp));
    EXPECT_TRUE(rows[0].CanTurnOff());
    EXPECT_EQ(rows[1].refusal, L"程序位于 Windows 文件夹，不可更改");
    EXPECT_TRUE(rows[2].CanTurnOff());
    EXPECT_EQ(rows[3].program, L"C:\\Program Files\\Host\\host.exe");
    EXPECT_TRUE(rows[3].CanTurnOff());
    EXPECT_EQ(rows[4].refusal, L"系统服务，不可更改");
    EXPECT_EQ(StartupRowStateText(rows[4]), L"已绑定到 Schedule；系统服务，不可更改");
    EXPECT_EQ(rows[5].refusal, L"Winlogon 设置，不可更改");
    EXPECT_FALSE(rows[6].CanTurnOff());
    EXPECT_EQ(StartupKindText(rows[6].entry.kind) + L"：" + StartupRowStateText(rows[6]),
              L"计划任务：此系统不支持读取计划任务（0x80004001）");
    // The expected text for each kind and code pair. Some codes appear in decimal after "错误",
    // others in hex, and the same kind can word two codes differently.
    const struct {
        StartupKind kind;
        uint32_t error;
        const wchar_t* text;
    } unreadable[] = {
        {StartupKind::ScheduledTask, 0x80004001u, L"此系统不支持读取计划任务（0x80004001）"},
        {StartupKind::Service, 5, L"需要管理员权限（错误 5）"},
        {StartupKind::WmiConsumer, 0x80041003u, L"需要管理员权限（0x80041003）"},
        {StartupKind::WmiConsumer, 0x8004100Eu, L"此系统没有 WMI 事件订阅（0x8004100E）"},
        {StartupKind::ScheduledTask, 1722, L"提供计划任务的系统服务未运行，无法读取（错误 1722）"},
        {StartupKind::RunValue, 1117, L"无法读取（错误 1117）"},
    };
    for (const auto& c : unreadable) {
        EXPECT_EQ(StartupReadErrorText(c.kind, c.error), c.text) << c.error;
    }

    // Without the Windows folder, nothing can be told apart from the system's own.
    services.windowsFolder.clear();
    for (const StartupSourceRow& row : FindStartupSources({{kApp}, {}}, services)) {
        EXPECT_FALSE(row.CanTurnOff()) << row.entry.name;
    }
}

TEST(FindStartupSources, AServiceOfTheSharedHostIsTheLibraryItLoads) {
    // One svchost.exe process hosts both services: the launcher's services name them.
    FakeStartupServices services;
    // Two services share svchost.exe from the system folder; each is told apart by the library it
    // loads.
    FakeStartupKind& kind = services.AddKind(StartupKind::Service);
    StartupEntry watch =
        Entry(L"WatchSvc", {L"%SystemRoot%\\system32\\svchost.exe -k watch -p"}, true);
    watch.serviceName = L"WatchSvc";
    // Expected back expanded as the row's program, with What::Library and the svchost.exe host in
    // the state text.
    watch.serviceLibrary = L"%ProgramFiles%\\Watch\\watchsvc.dll";
    kind.Add(watch);
    StartupEntry system =
        Entry(L"Schedule", {L"%SystemRoot%\\system32\\svchost.exe -k netsvcs"}, true);
    system.serviceName = L"Schedule";
    // A library under the system folder makes the row a refused system service.
    system.serviceLibrary = L"%SystemRoot%\\system32\\schedsvc.dll";
    kind.Add(system);
    // The same library named by a host that is not the system's is that host's program.
    StartupEntry planted = Entry(L"Planted", {L"C:\\Tools\\svchost.exe -k watch"}, true);
    planted.serviceName = L"Planted";
    planted.serviceLibrary = watch.serviceLibrary;
    kind.Add(planted);

    const std::vector<StartupSourceRow> rows =
        FindStartupSources({{}, {L"WatchSvc", L"Schedule", L"Planted"}}, services);
    ASSERT_EQ(Names(rows), (std::vector<std::wstring>{L"WatchSvc", L"Schedule", L"Planted"}));
    EXPECT_EQ(rows[0].program, L"C:\\Program Files\\Watch\\watchsvc.dll");
    EXPECT_EQ(rows[0].what, StartedFile::What::Library);
    EXPECT_TRUE(rows[0].CanTurnOff());
    EXPECT_EQ(StartupRowStateText(rows[0]), L"已绑定到 WatchSvc；由 svchost.exe 加载的 DLL");
    EXPECT_EQ(rows[1].program, L"C:\\Windows\\system32\\schedsvc.dll");
    EXPECT_EQ(rows[1].refusal, L"系统服务，不可更改");
    EXPECT_EQ(rows[2].program, L"C:\\Tools\\svchost.exe");
    EXPECT_EQ(rows[2].what, StartedFile::What::Program);
}

// One per-user Run entry and one machine-wide Service entry, both starting kApp. Rows() yields
// them user first, so index 0 is the user's and index 1 the machine's throughout.
struct TurnOffWorld {
    FakeStartupServices services;
    // Members are initialised in declaration order, so services exists before AddKind is called on
    // it here.
    FakeStartupKind& run = services.AddKind(StartupKind::RunValue);
    FakeStartupKind& service = services.AddKind(StartupKind::Service);

    TurnOffWorld() {
        run.Add(Entry(L"user", {kApp}));
        service.Add(Entry(L"machine", {kApp}, true));
    }
    // Looks only for kApp, with no service names.
    std::vector<StartupSourceRow> Rows() { return FindStartupSources({{kApp}, {}}, services); }
};

TEST(TurnOffStartupSources, RecordsEachChangeBeforeMakingItAndMarksItAfterReadingItBack) {
    TurnOffWorld world;
    // Each pair holds the store flag (true for the machine-wide store) and the record text as seen
    // at a change.
    std::vector<std::pair<bool, std::wstring>> recordsAtChange;
    // Copies every journal record at the moment a kind begins a turn-off, so the test sees what
    // was already on disk.
    const auto snapshot = [&] {
        for (const auto& [key, text] : world.services.journal.records) {
            recordsAtChange.push_back({key.first, text});
        }
    };
    // Both kinds call the snapshot just before they change anything.
    world.run.beforeTurnOff = snapshot;
    world.service.beforeTurnOff = snapshot;

    const std::vector<StartupChange> changes =
        TurnOffStartupSources(world.Rows(), world.services, true);

    ASSERT_EQ(changes.size(), 2u);
    for (const StartupChange& change : changes) {
        EXPECT_EQ(change.result, StartupChangeResult::TurnedOff) << StartupChangeText(change);
    }
    // Each record was on disk, not yet marked done, when its change began; the machine-wide one
    // in the machine-wide store.
    ASSERT_EQ(recordsAtChange.size(), 3u);
    // The first snapshot holds the user's record, in the user store and not yet marked done.
    EXPECT_FALSE(recordsAtChange[0].first);
    EXPECT_FALSE(ParseStartupRecord(recordsAtChange[0].second)->done);
    const std::optional<StartupRecord> machine = ParseStartupRecord(recordsAtChange[2].second);
    EXPECT_TRUE(recordsAtChange[2].first);
    EXPECT_TRUE(machine->machineWide);
    EXPECT_FALSE(machine->done);

    // Unelevated reading still lists both records, and each is expected as done, unrefused and
    // naming kApp.
    const std::vector<StartupRecordRow> records = ReadStartupRecords(world.services, false);
    ASSERT_EQ(records.size(), 2u);
    for (const StartupRecordRow& row : records) {
        EXPECT_TRUE(row.refusal.empty());
        EXPECT_EQ(StartupRecordStateText(row.record), L"完成");
        EXPECT_EQ(row.record.program, kApp);
    }
    // Once both are turned off, nothing starts kApp any more.
    EXPECT_TRUE(world.Rows().empty());
}

TEST(TurnOffStartupSources, ChangesNothingItCannotRecordOrMayNotMake) {
    struct Case {
        const char* what;
        bool elevated;
        // Non-zero makes every journal write fail with that code.
        uint32_t writeError;
        StartupChangeResult userResult;
        StartupChangeResult machineResult;
        const wchar_t* machineText;
    };
    // Unelevated: the user's change goes through and the machine's needs elevation. Journal
    // failure: both changes are skipped, and the code is shown in the text.
    const Case cases[] = {
        {"without the rights", false, 0, StartupChangeResult::TurnedOff,
         StartupChangeResult::NeedsAdministrator, L"需要管理员权限"},
        {"journal can't be written", true, 5, StartupChangeResult::NotRecorded,
         StartupChangeResult::NotRecorded, L"无法记录此更改（错误 5），未更改"},
    };
    for (const Case& c : cases) {
        TurnOffWorld world;
        world.services.journal.writeError = c.writeError;
        const std::vector<StartupChange> changes =
            TurnOffStartupSources(world.Rows(), world.services, c.elevated);
        ASSERT_EQ(changes.size(), 2u) << c.what;
        EXPECT_EQ(changes[0].result, c.userResult) << c.what;
        EXPECT_EQ(changes[1].result, c.machineResult) << c.what;
        EXPECT_EQ(StartupChangeText(changes[1]), c.machineText) << c.what;
        // In neither case may the machine-wide entry have been changed.
        EXPECT_TRUE(world.service.turnedOff.empty()) << c.what;
    }
    // A kind that finds no safe place to keep what it would turn off changes nothing.
    {
        TurnOffWorld world;
        // The kind reports that it cannot keep what it would turn off in a safe place; the machine
        // change is skipped.
        world.service.captureError = kStartupHoldUnsafe;
        const std::vector<StartupChange> changes =
            TurnOffStartupSources(world.Rows(), world.services, true);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(StartupChangeText(changes[1]), L"保存位置不安全，未更改");
        EXPECT_TRUE(world.service.turnedOff.empty());
        // Only the user's record remains; none is left behind for the change that was not made.
        EXPECT_EQ(world.services.journal.records.size(), 1u);
    }
    // A refused row is never handed to its kind.
    FakeStartupServices services;
    FakeStartupKind& winlogon = services.AddKind(StartupKind::Winlogon);
    StartupEntry shell = Entry(L"Shell", {kApp}, true);
    winlogon.Add(shell);
    const std::vector<StartupChange> refused =
        TurnOffStartupSources(FindStartupSources({{kApp}, {}}, services), services, true);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].result, StartupChangeResult::Refused);
    EXPECT_TRUE(winlogon.turnedOff.empty());
    EXPECT_TRUE(services.journal.records.empty());
}

TEST(TurnOffStartupSources, UndoesWhatTheSystemDidNotKeepOrRefused) {
    struct Case {
        const char* what;
        bool keepsChanges;
        uint32_t turnOffError;
        bool restoreFails;
        const wchar_t* text;
        size_t recordsLeft;
    };
    const Case cases[] = {
        {"accepted, not kept", false, 0, false, L"系统未接受此更改", 0},
        {"refused", true, 1058, false, L"无法禁用（错误 1058）", 0},
        {"not kept, undo fails", false, 0, true,
         L"系统未接受此更改，且未能撤销，可在“恢复启动来源”中恢复", 1},
    };
    for (const Case& c : cases) {
        TurnOffWorld world;
        // keepsChanges false: the turn-off is accepted but reads back as not kept. turnOffError:
        // the kind refuses with that code. restoreFails: the undo fails.
        world.run.keepsChanges = c.keepsChanges;
        world.run.turnOffError = c.turnOffError;
        world.run.restoreFails = c.restoreFails;
        std::vector<StartupSourceRow> rows = world.Rows();
        // Drops the machine row (the last), leaving only the user's.
        rows.pop_back();
        const std::vector<StartupChange> changes =
            TurnOffStartupSources(rows, world.services, true);
        ASSERT_EQ(changes.size(), 1u) << c.what;
        EXPECT_EQ(StartupChangeText(changes[0]), c.text) << c.what;
        // The record is removed once the undo works, and is kept when the undo fails, so it can be
        // restored later.
        EXPECT_EQ(world.services.journal.records.size(), c.recordsLeft) << c.what;
        // Even a refused turn-off is undone, so restored counts one unless the undo itself fails.
        EXPECT_EQ(world.run.restored.size(), c.restoreFails ? 0u : 1u) << c.what;
    }
}

TEST(RestoreStartupRecords, PutsBackWhatWasRecordedEvenWhenTheProgramStoppedMidway) {
    TurnOffWorld world;
    const std::vector<StartupSourceRow> before = world.Rows();
    ASSERT_EQ(before.size(), 2u);
    const StartupSourceRow& row = before[0];
    // The program stops after the record is written and the change made, before the mark.
    const StartupRecord record = StartupRecordFor(row, L"on:user", world.services);
    ASSERT_EQ(RecordStartupChange(record, world.services), 0u);
    // The change is made directly on the kind, so the record is never marked done.
    world.run.TurnOff(row.entry, L"on:user");
    // ... and a second time before the change was made at all.
    const StartupRecord unmade = StartupRecordFor(before[1], L"on:machine", world.services);
    ASSERT_EQ(RecordStartupChange(unmade, world.services), 0u);

    const std::vector<StartupRecordRow> rows = ReadStartupRecords(world.services, false);
    ASSERT_EQ(rows.size(), 2u);
    // An unmarked record reads as possibly unfinished.
    EXPECT_EQ(StartupRecordStateText(rows[0].record), L"可能未完成");
    EXPECT_EQ(rows[0].record.name, L"user");

    // The user's record by a copy without elevation, the machine's by an elevated one.
    for (const bool elevated : {false, true}) {
        const std::vector<StartupRestoreOutcome> outcomes = RestoreStartupRecords(
            {elevated ? StartupRecordKey{true, unmade.id} : StartupRecordKey{false, record.id}},
            world.services, elevated);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(StartupRestoreText(outcomes[0]), L"已恢复");
    }
    // Every restored record leaves the journal.
    EXPECT_TRUE(world.services.journal.records.empty());
    // Both entries start kApp again, including the one that was never changed.
    EXPECT_EQ(world.Rows().size(), 2u);
}

TEST(RestoreStartupRecords, LeavesAloneWhatChangedSinceAndWhatAnOrdinaryUserCouldHaveWritten) {
    TurnOffWorld world;
    TurnOffStartupSources(world.Rows(), world.services, true);
    ASSERT_EQ(world.services.journal.records.size(), 2u);
    // The user's entry was set again after being turned off, so restoring must not overwrite it.
    world.run.Find(L"user")->replaced = true;

    // A machine-wide record planted in the user's store.
    StartupRecord planted = StartupRecordFor(FindStartupSources({{kApp}, {}}, world.services)[0],
                                             L"on:machine", world.services);
    planted.kind = StartupKind::Service;
    planted.address = L"machine";
    planted.machineWide = true;
    world.services.journal.records[{false, planted.id}] = StartupRecordText(planted);
    // ... and one that says it is the user's own, of the machine's place.
    StartupRecord disguised = planted;
    disguised.id += L"-disguised";
    disguised.name = L"disguised";
    disguised.machineWide = false;
    world.services.journal.records[{false, disguised.id}] = StartupRecordText(disguised);
    // Not a parseable record; it is expected with an empty name.
    world.services.journal.records[{false, L"garbage"}] = L"kind=run\nnot a record";

    std::vector<StartupRecordKey> all;
    for (const StartupRecordRow& row : ReadStartupRecords(world.services, false)) {
        all.push_back({row.record.machineStore, row.record.id});
    }
    // User, machine, planted, disguised and garbage.
    ASSERT_EQ(all.size(), 5u);

    // The user's store as the copy without elevation sees it, the machine's as the elevated one.
    std::vector<std::wstring> texts;
    // Both copies get every key, but each pass keeps only the outcomes for the store that copy
    // handles.
    for (const bool elevated : {false, true}) {
        for (const StartupRestoreOutcome& outcome :
             RestoreStartupRecords(all, world.services, elevated)) {
            if (outcome.row.record.machineStore != elevated) continue;
            texts.push_back(outcome.row.record.name + L"：" + StartupRestoreText(outcome));
        }
    }
    std::sort(texts.begin(), texts.end());
    // "user" appears twice: the real record, left alone because the entry was reset, and the
    // planted one, which kept that name.
    EXPECT_EQ(texts, (std::vector<std::wstring>{
                         L"disguised：记录可被普通用户修改，不予恢复", L"machine：已恢复",
                         L"user：此来源在禁用后已被重新设置，未覆盖",
                         L"user：记录可被普通用户修改，不予恢复", L"：记录无法读取，不予恢复"}));
    // Only the restored record is gone; the machine's entry came back once.
    EXPECT_EQ(world.services.journal.records.size(), 4u);
    EXPECT_EQ(world.service.restored.size(), 1u);

    // A machine-wide store that ordinary users could write is trusted with nothing.
    TurnOffStartupSources(world.Rows(), world.services, true);
    world.services.journal.machineTrusted = false;
    for (const StartupRecordRow& row : ReadStartupRecords(world.services, true)) {
        if (row.record.machineWide) {
            EXPECT_EQ(row.refusal, L"记录可被普通用户修改，不予恢复");
        }
    }
}

TEST(RestoreStartupRecords, AnElevatedCopyActsOnlyOnRecordsThatAdministratorsAloneCouldWrite) {
    constexpr const wchar_t* kRestored = L"已恢复";
    constexpr const wchar_t* kUntrusted = L"记录可被普通用户修改，不予恢复";
    constexpr const wchar_t* kUsers = L"请在未以管理员身份运行的 Varnodel 中恢复";
    constexpr const wchar_t* kNeedsAdministrator = L"需要管理员权限";
    // Where the record sits: the user's store, or the machine store as trusted or untrusted.
    enum class Store { User, MachineTrusted, MachineUntrusted };
    struct Case {
        bool elevated;
        Store store;
        bool machinePlace;
        const wchar_t* text;
    };
    // Example: unelevated with a trusted machine store and a machine place needs elevation.
    // Elevated with a record in the user's store for a user place is sent to the unelevated copy.
    const Case cases[] = {
        {false, Store::User, false, kRestored},
        {false, Store::User, true, kUntrusted},
        {false, Store::MachineTrusted, false, kRestored},
        {false, Store::MachineTrusted, true, kNeedsAdministrator},
        {false, Store::MachineUntrusted, false, kRestored},
        {false, Store::MachineUntrusted, true, kUntrusted},
        {true, Store::User, false, kUsers},
        {true, Store::User, true, kUntrusted},
        {true, Store::MachineTrusted, false, kRestored},
        {true, Store::MachineTrusted, true, kRestored},
        {true, Store::MachineUntrusted, false, kUntrusted},
        {true, Store::MachineUntrusted, true, kUntrusted},
    };
    for (const Case& c : cases) {
        // Names the case in failure output, since the case texts repeat.
        const std::string what = ::testing::PrintToString(c.elevated) + " " +
                                 std::to_string(static_cast<int>(c.store)) + " " +
                                 ::testing::PrintToString(c.machinePlace);
        TurnOffWorld world;
        world.services.journal.machineTrusted = c.store == Store::MachineTrusted;
        const std::vector<StartupSourceRow> rows = world.Rows();
        ASSERT_EQ(rows.size(), 2u);
        const StartupSourceRow& row = rows[c.machinePlace ? 1 : 0];
        FakeStartupKind& kind = c.machinePlace ? world.service : world.run;
        // Makes the change directly, then writes a done record into the chosen store without
        // RecordStartupChange, so the store can be picked per case.
        kind.TurnOff(row.entry, L"");
        StartupRecord record = StartupRecordFor(row, L"on:" + row.entry.address, world.services);
        record.done = true;
        const bool machineStore = c.store != Store::User;
        world.services.journal.records[{machineStore, record.id}] = StartupRecordText(record);

        // The one record is listed whatever the elevation; the outcome is decided at restore.
        const std::vector<StartupRecordRow> read = ReadStartupRecords(world.services, c.elevated);
        ASSERT_EQ(read.size(), 1u) << what;
        const std::vector<StartupRestoreOutcome> outcomes =
            RestoreStartupRecords({{machineStore, record.id}}, world.services, c.elevated);
        ASSERT_EQ(outcomes.size(), 1u) << what;
        EXPECT_EQ(StartupRestoreText(outcomes[0]), c.text) << what;
        // Refused or not allowed: nothing put back, the record kept.
        const bool restored = std::wstring(c.text) == kRestored;
        EXPECT_EQ(kind.restored.size(), restored ? 1u : 0u) << what;
        EXPECT_EQ(world.services.journal.records.size(), restored ? 0u : 1u) << what;
    }
}

TEST(StartupRecordText, KeepsEveryTextAsItWasAndRefusesWhatItDidNotWrite) {
    StartupRecord record;
    record.kind = StartupKind::SilentProcessExit;
    // Constructing from a wchar_t pointer stops at the first NUL, so "d" is dropped and the
    // address ends at "="; push_back then adds one NUL at the end.
    record.address = L"a\\b\nc\r\\n=\0d";
    record.address.push_back(L'\0');
    record.name = L"名称 \"引号\"";
    // A long value ending in a newline and a backslash.
    record.saved = std::wstring(10000, L'x') + L"\n\\";
    record.machineWide = true;
    // The largest uint64_t value must survive the round trip.
    record.recordedAt = 18446744073709551615ull;
    record.done = true;
    const std::optional<StartupRecord> back = ParseStartupRecord(StartupRecordText(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, record.kind);
    EXPECT_EQ(back->address, record.address);
    EXPECT_EQ(back->name, record.name);
    EXPECT_EQ(back->saved, record.saved);
    EXPECT_EQ(back->recordedAt, record.recordedAt);
    EXPECT_TRUE(back->machineWide);
    EXPECT_TRUE(back->done);

    // Rejected: empty text, an unknown kind, an unknown escape "\q", a machine flag other than 0
    // or 1, and a missing saved line.
    for (const wchar_t* text :
         {L"", L"kind=nothing\naddress=a\nmachine=0\nsaved=",
          L"kind=run\naddress=a\\q\nmachine=0\nsaved=", L"kind=run\naddress=a\nmachine=2\nsaved=",
          L"kind=run\naddress=a\nmachine=0"}) {
        EXPECT_FALSE(ParseStartupRecord(text)) << text;
    }
}

}  // namespace
}  // namespace varnodel
