// The program's command line, read strictly, and what it asks of the process's rights.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process_rights.h"

namespace varnodel {
namespace {

// Joins the arguments onto a program name with single spaces, giving the whole line that the
// length check reads alongside the split arguments.
CommandLine Parse(std::vector<std::wstring> arguments) {
    std::wstring whole = L"varnodel.exe";
    for (const std::wstring& argument : arguments) whole += L" " + argument;
    return ParseCommandLine(arguments, whole);
}

TEST(ParseCommandLine, ReadsTheWindowTheHelpAndTheProcessesToEnd) {
    // No arguments opens the window; --help on its own asks for the usage.
    EXPECT_EQ(Parse({}).mode, CommandLine::Mode::Window);
    EXPECT_EQ(Parse({L"--help"}).mode, CommandLine::Mode::Help);

    // The largest 32-bit ID and the largest 64-bit time are read as they are. "0012" is read as
    // 12, so leading zeros are accepted in an ID.
    const CommandLine end =
        Parse({L"--end", L"4:1", L"4294967295:18446744073709551615", L"0012:133000000000000000"});
    ASSERT_EQ(end.mode, CommandLine::Mode::End) << end.fault;
    ASSERT_EQ(end.processes.size(), 3u);
    EXPECT_EQ(end.processes[0].processId, 4u);
    EXPECT_EQ(end.processes[0].creationTime, ProcessCreationTime{1});
    EXPECT_EQ(end.processes[1].processId, 4294967295u);
    EXPECT_EQ(end.processes[1].creationTime, ProcessCreationTime{18446744073709551615u});
    EXPECT_EQ(end.processes[2].processId, 12u);
    EXPECT_EQ(end.processes[2].creationTime, ProcessCreationTime{133000000000000000u});
}

// Every refusal leaves the mode Refused with no processes, and its fault text contains the given
// part.
TEST(ParseCommandLine, RefusesAnyFaultAndNamesIt) {
    const struct {
        std::vector<std::wstring> arguments;
        const wchar_t* fault;  // a part of what the user is told
    } cases[] = {
        {{L"--kill"}, L"未知的选项：“--kill”"},
        {{L"/end", L"4:1"}, L"未知的选项：“/end”"},
        {{L"4:1"}, L"未知的参数：“4:1”"},
        {{L"--help", L"--end"}, L"--help 后面不能再有参数"},
        {{L"--end"}, L"--end 后面缺少要结束的进程"},
        {{L"--end", L"4:1", L"--help"}, L"未知的选项：“--help”"},
        {{L"--end", L"4"}, L"无法识别的进程：“4”"},
        {{L"--end", L"4:1:2"}, L"无法识别的进程：“4:1:2”"},
        {{L"--end", L":1"}, L"无法识别的进程：“:1”"},
        {{L"--end", L"4:"}, L"无法识别的进程：“4:”"},
        {{L"--end", L"-4:1"}, L"未知的选项：“-4:1”"},
        {{L"--end", L"+4:1"}, L"十进制数"},
        {{L"--end", L" 4:1"}, L"十进制数"},
        {{L"--end", L"4:1x"}, L"十进制数"},
        {{L"--end", L"0x10:1"}, L"十进制数"},
        {{L"--end", L"\xFF14:1"}, L"十进制数"},  // a full-width 4
        {{L"--end", L"4294967296:1"}, L"数值超出范围：“4294967296:1”"},
        {{L"--end", L"0:1"}, L"数值超出范围"},
        {{L"--end", L"4:0"}, L"数值超出范围"},
        {{L"--end", L"4:18446744073709551616"}, L"数值超出范围"},
        {{L"--end", L"4:000000000000000000001"}, L"数值超出范围"},
        {{L"--end", L"4:1", L"4:2"}, L"进程ID 4 出现了不止一次"},
        {{L"--disable"}, L"--disable 后面缺少要禁用的启动来源"},
        {{L"--end", L"4:1", L"--disable"}, L"--disable 后面缺少要禁用的启动来源"},
        {{L"--end", L"--disable", L"run:0041"}, L"--end 后面缺少要结束的进程"},
        {{L"--disable", L"run:0041", L"4:1"}, L"无法识别的启动来源：“4:1”"},
        {{L"--disable", L"nothing:0041"}, L"无法识别的启动来源"},
        {{L"--disable", L"run:041"}, L"无法识别的启动来源"},
        {{L"--disable", L"run:"}, L"无法识别的启动来源"},
        {{L"--disable", L"run:00g1"}, L"无法识别的启动来源"},
        {{L"--disable", L"run:0041", L"--disable", L"run:0042"}, L"选项 --disable 出现了不止一次"},
    };
    // Only the argument count is traced, because the cases hold text a narrow string can't show.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments.size()) + " arguments");
        const CommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.mode, CommandLine::Mode::Refused);
        EXPECT_NE(line.fault.find(c.fault), std::wstring::npos)
            << ::testing::PrintToString(std::string(line.fault.begin(), line.fault.end()));
        EXPECT_TRUE(line.processes.empty());
    }
}

// windowVisible stands for whether anyone can see a window; when it is false, every form runs
// windowless.
CommandLine ParseWithoutWindow(std::vector<std::wstring> arguments, bool windowVisible = true) {
    std::wstring whole = L"varnodel.exe";
    for (const std::wstring& argument : arguments) whole += L" " + argument;
    return ParseCommandLine(arguments, whole, windowVisible);
}

TEST(ParseCommandLine, ReadsTheFormsWithoutAWindow) {
    // Every windowless option at once, in mixed order, with --end after them and --no-window in
    // the middle: the order of the options does not matter.
    const CommandLine all =
        ParseWithoutWindow({L"--end-program", L"C:\\Apps\\pet.exe", L"D:\\Tools\\b.exe", L"--watch",
                            L"0", L"--end-comebacks", L"--keep-ended", L"86400",
                            L"--disable-sources", L"--no-window", L"--output", L"C:\\out.json",
                            L"--format", L"json", L"--end", L"4:1", L"--disable-launcher-sources"});
    ASSERT_EQ(all.mode, CommandLine::Mode::End) << ::testing::PrintToString(all.fault.size());
    EXPECT_TRUE(all.windowless);
    EXPECT_EQ(all.programs, (std::vector<std::wstring>{L"C:\\Apps\\pet.exe", L"D:\\Tools\\b.exe"}));
    // A watch of 0 seconds is read, and is kept apart from no watch at all.
    EXPECT_EQ(all.watch, std::chrono::seconds(0));
    EXPECT_TRUE(all.endComebacks);
    EXPECT_EQ(all.keepEnded, std::chrono::seconds(86400));
    EXPECT_TRUE(all.disableSources);
    EXPECT_TRUE(all.disableLauncherSources);
    EXPECT_EQ(all.output, L"C:\\out.json");
    EXPECT_EQ(all.format, CommandLine::Format::Json);
    EXPECT_EQ(all.processes.size(), 1u);

    const CommandLine defaults =
        ParseWithoutWindow({L"--end-program", L"c:/a.exe", L"--no-window"});
    ASSERT_EQ(defaults.mode, CommandLine::Mode::End);
    // Options left out leave watch empty, launcher sources off, text format and no output file.
    EXPECT_FALSE(defaults.watch);
    EXPECT_FALSE(defaults.disableLauncherSources);
    EXPECT_EQ(defaults.format, CommandLine::Format::Text);
    EXPECT_TRUE(defaults.output.empty());

    // --list-sources on its own is enough to do, and each path that follows is kept.
    const CommandLine list =
        ParseWithoutWindow({L"--list-sources", L"C:\\a.exe", L"C:\\b.exe", L"--no-window"});
    ASSERT_EQ(list.mode, CommandLine::Mode::End);
    EXPECT_EQ(list.sourcesOf.size(), 2u);

    const CommandLine restoreAll = ParseWithoutWindow({L"--restore", L"all", L"--no-window"});
    EXPECT_TRUE(restoreAll.restoreAll);
    const CommandLine restore =
        ParseWithoutWindow({L"--no-window", L"--restore", L"133000000000000000-12345-1", L"7-8-9"});
    ASSERT_EQ(restore.mode, CommandLine::Mode::End);
    EXPECT_EQ(restore.restore.size(), 2u);

    // Where no one can see a window, every form runs without one, --end's too.
    const CommandLine unseen = ParseWithoutWindow({L"--end", L"4:1"}, false);
    ASSERT_EQ(unseen.mode, CommandLine::Mode::End);
    EXPECT_TRUE(unseen.windowless);
    const CommandLine seen = ParseWithoutWindow({L"--end", L"4:1"});
    EXPECT_FALSE(seen.windowless);
    // --help still reads --no-window and --format, and stays in Help mode.
    const CommandLine help = ParseWithoutWindow({L"--help", L"--no-window", L"--format", L"json"});
    EXPECT_EQ(help.mode, CommandLine::Mode::Help);
    EXPECT_TRUE(help.windowless);
}

TEST(ParseCommandLine, RefusesFaultsOfTheFormsWithoutAWindowAndSaysWhereTheRefusalGoes) {
    // Windowless options on a line that opens a window are refused and named, as are missing
    // values, non-full paths, unknown formats, repeats and combinations that need another option.
    const struct {
        std::vector<std::wstring> arguments;
        const wchar_t* fault;
    } cases[] = {
        {{L"--end-program", L"C:\\a.exe"}, L"--end-program 只能用于不打开窗口的运行"},
        {{L"--end", L"4:1", L"--format", L"json"}, L"--format 只能用于不打开窗口的运行"},
        {{L"--no-window"}, L"没有要做的事"},
        {{L"--no-window", L"--end-program"}, L"--end-program 后面缺少程序的完整路径"},
        {{L"--no-window", L"--end-program", L"pet.exe"}, L"程序路径应是完整路径：“pet.exe”"},
        {{L"--no-window", L"--end-program", L"C:pet.exe"}, L"程序路径应是完整路径"},
        {{L"--no-window", L"--end-program", L"\\\\\\x"}, L"程序路径应是完整路径"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--watch"}, L"--watch 后面缺少秒数"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--watch", L"3601"},
         L"无法识别的秒数：“3601”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--watch", L"5s"}, L"无法识别的秒数"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--watch", L"1", L"2"},
         L"未知的参数：“2”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--keep-ended", L"0"},
         L"无法识别的秒数：“0”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--format", L"xml"},
         L"无法识别的格式：“xml”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--output"},
         L"--output 后面缺少结果文件"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--end-comebacks", L"yes"},
         L"未知的参数：“yes”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--no-window"},
         L"选项 --no-window 出现了不止一次"},
        {{L"--no-window", L"--watch", L"3"}, L"需要与 --end-program 或 --end 一起使用"},
        {{L"--no-window", L"--disable-sources"}, L"--disable-sources 需要与"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--disable-launcher-sources"},
         L"--disable-launcher-sources 需要与 --disable-sources 一起使用"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--disable-sources",
          L"--disable-launcher-sources", L"x"},
         L"未知的参数：“x”"},
        {{L"--no-window", L"--restore"}, L"--restore 后面缺少要恢复的记录"},
        {{L"--no-window", L"--restore", L"all", L"7-8"}, L"无法识别的记录ID：“all”"},
        {{L"--no-window", L"--restore", L"x-1"}, L"无法识别的记录ID：“x-1”"},
        {{L"--no-window", L"--restore", L"all", L"--end-program", L"C:\\a.exe"},
         L"--restore 只能单独使用"},
        {{L"--no-window", L"--kill"}, L"未知的选项：“--kill”"},
        {{L"--no-window", L"--list-sources"}, L"--list-sources 后面缺少程序的完整路径"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--keep-ended"},
         L"--keep-ended 后面缺少秒数"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--format"},
         L"--format 后面缺少格式（json 或 text）"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--output", L"a", L"b"},
         L"未知的参数：“b”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe", L"--disable-sources", L"yes"},
         L"未知的参数：“yes”"},
        // A window's line is refused for the first windowless option in the options' own order.
        {{L"--end", L"4:1", L"--end-comebacks", L"--watch", L"1"},
         L"--watch 只能用于不打开窗口的运行"},
        {{L"--help", L"--end-program"}, L"--help 后面不能再有参数"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments.size()) + " arguments");
        const CommandLine line = ParseWithoutWindow(c.arguments);
        EXPECT_EQ(line.mode, CommandLine::Mode::Refused);
        EXPECT_NE(line.fault.find(c.fault), std::wstring::npos)
            << ::testing::PrintToString(std::string(line.fault.begin(), line.fault.end()));
        EXPECT_TRUE(line.processes.empty());
        // A refusal keeps no programs, just as it keeps no processes.
        EXPECT_TRUE(line.programs.empty());
    }

    // The refusal goes where the line says the result goes, however wrong the rest is.
    const CommandLine refused =
        ParseWithoutWindow({L"--end-program", L"pet.exe", L"--output", L"C:\\r.json", L"--format",
                            L"json", L"--no-window"});
    ASSERT_EQ(refused.mode, CommandLine::Mode::Refused);
    EXPECT_TRUE(refused.windowless);
    EXPECT_EQ(refused.output, L"C:\\r.json");
    EXPECT_EQ(refused.format, CommandLine::Format::Json);
    // Where no one sees a window, a refusal shows none either, and neither does a bare start.
    EXPECT_TRUE(ParseWithoutWindow({L"--bogus"}, false).windowless);
    const CommandLine bare = ParseWithoutWindow({}, false);
    EXPECT_EQ(bare.mode, CommandLine::Mode::Refused);
    EXPECT_TRUE(bare.windowless);
}

// The paths an unattended, elevated run would open: a result file must be a full path to a file,
// a program must be on a drive of this machine.
TEST(ParseCommandLine, RefusesEmptyRelativeDeviceAndNetworkPaths) {
    // Each output case is added after this valid run, so only the tail decides the outcome.
    const std::vector<std::wstring> ends = {L"--no-window", L"--end-program", L"C:\\a.exe"};
    const auto with = [&](std::vector<std::wstring> more) {
        std::vector<std::wstring> arguments = ends;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const struct {
        std::vector<std::wstring> arguments;
        // A null fault marks a line that must be accepted in End mode.
        const wchar_t* fault;  // none: the line is read
    } cases[] = {
        {with({L"--output", L""}), L"--output 后面的结果文件不能为空"},
        {{L"--help", L"--no-window", L"--output", L""}, L"--output 后面的结果文件不能为空"},
        {with({L"--output", L"out.json"}), L"结果文件应是完整路径：“out.json”"},
        {with({L"--output", L"C:out.json"}), L"结果文件应是完整路径"},
        {with({L"--output", L"\\out.json"}), L"结果文件应是完整路径"},
        {{L"--help", L"--no-window", L"--output", L"out.txt"}, L"结果文件应是完整路径"},
        {with({L"--output", L"\\\\.\\C:\\out.json"}), L"结果文件不能是设备"},
        {with({L"--output", L"//?/GLOBALROOT/Device/Null"}), L"//?/GLOBALROOT/Device/Null"},
        {with({L"--output", L"C:\\Temp\\NUL"}), L"结果文件不能是设备：“C:\\Temp\\NUL”"},
        {with({L"--output", L"C:\\Temp\\con .txt"}), L"结果文件不能是设备"},
        {with({L"--output", L"C:\\Temp\\LPT\u00B9"}), L"结果文件不能是设备"},
        {with({L"--output", L"C:/Results/r.json"}), nullptr},
        {with({L"--output", L"\\\\server\\share\\r.json"}), nullptr},
        {with({L"--output", L"C:\\Temp\\console.txt"}), nullptr},
        {{L"--no-window", L"--end-program", L"\\\\.\\pipe\\a.exe"},
         L"程序路径不能是设备或网络位置：“\\\\.\\pipe\\a.exe”"},
        {{L"--no-window", L"--end-program", L"C:\\a.exe",
          L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a.exe"},
         L"程序路径不能是设备或网络位置"},
        {{L"--no-window", L"--end-program", L"\\\\server\\share\\a.exe"},
         L"程序路径不能是设备或网络位置"},
        {{L"--no-window", L"--end-program", L"//server/share/a.exe"}, L"//server/share/a.exe"},
        {{L"--no-window", L"--list-sources", L"\\\\?\\UNC\\server\\share\\a.exe"},
         L"程序路径不能是设备或网络位置"},
        {{L"--no-window", L"--list-sources", L"C:\\Tools\\aux.exe"},
         L"程序路径不能是设备或网络位置"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments.size()) +
                     " arguments: " + ::testing::PrintToString(c.arguments.back().size()));
        const CommandLine line = ParseWithoutWindow(c.arguments);
        if (!c.fault) {
            EXPECT_EQ(line.mode, CommandLine::Mode::End)
                << ::testing::PrintToString(std::string(line.fault.begin(), line.fault.end()));
            continue;
        }
        EXPECT_EQ(line.mode, CommandLine::Mode::Refused);
        EXPECT_NE(line.fault.find(c.fault), std::wstring::npos)
            << ::testing::PrintToString(std::string(line.fault.begin(), line.fault.end()));
        // A refused line keeps neither programs nor listed sources.
        EXPECT_TRUE(line.programs.empty());
        EXPECT_TRUE(line.sourcesOf.empty());
    }
}

TEST(ParseCommandLine, RefusesTooManyProcessesAndAnOverlongLine) {
    std::vector<std::wstring> arguments = {L"--end"};
    // Exactly kMaxEndPairs pairs are read; one more is refused, and the message counts 1001.
    for (uint32_t id = 1; id <= kMaxEndPairs; ++id)
        arguments.push_back(std::to_wstring(id) + L":1");
    EXPECT_EQ(Parse(arguments).mode, CommandLine::Mode::End);
    arguments.push_back(L"99999:1");
    const CommandLine tooMany = Parse(arguments);
    EXPECT_EQ(tooMany.mode, CommandLine::Mode::Refused);
    EXPECT_NE(tooMany.fault.find(L"要结束的进程过多：1001 个"), std::wstring::npos);

    // The whole line is checked for length even when no arguments were split from it.
    const std::wstring overlong(kMaxCommandLineChars + 1, L'x');
    const CommandLine line = ParseCommandLine({}, overlong);
    EXPECT_EQ(line.mode, CommandLine::Mode::Refused);
    EXPECT_NE(line.fault.find(L"命令行过长"), std::wstring::npos);
}

TEST(ElevatedRetryLines, AreReadBackAsTheSameProcessesAndLeaveOutUnknownTimes) {
    // The third process has no known creation time, so it can't be named safely and is left off
    // the line.
    const std::vector<ProcessIdentity> processes = {
        {4, 134000000000000001u, L"a.exe", L""},
        {0xFFFFFFFEu, 1, L"b.exe", L""},
        {77, std::nullopt, L"unknown.exe", L""},
    };
    const std::wstring arguments =
        ElevatedRetryLines(processes, {}, L"C:\\Program Files\\varnodel.exe").argumentLines.at(0);
    // IDs and times are written in decimal: 0xFFFFFFFE becomes 4294967294.
    EXPECT_EQ(arguments, L"--end 4:134000000000000001 4294967294:1");

    // Splitting again with a quoted program path that contains a space must give back the same
    // pairs.
    const std::wstring whole = L"\"C:\\Program Files\\varnodel.exe\" " + arguments;
    const CommandLine line = ParseCommandLine(SplitCommandLine(whole), whole);
    ASSERT_EQ(line.mode, CommandLine::Mode::End) << ::testing::PrintToString(line.fault.size());
    ASSERT_EQ(line.processes.size(), 2u);
    EXPECT_EQ(line.processes[0].processId, 4u);
    EXPECT_EQ(line.processes[0].creationTime, ProcessCreationTime{134000000000000001u});
    EXPECT_EQ(line.processes[1].processId, 0xFFFFFFFEu);
}

TEST(ElevatedRetryLines, NameSourcesThatAreReadBackAsTheSameSourcesAfterTheProcesses) {
    // A name with quotes, spaces and Chinese characters must come back unchanged after it is
    // written and read again.
    const std::vector<std::pair<StartupKind, std::wstring>> sources = {
        {StartupKind::RunValue, L"HKLM\\64\\Run\\名称 \"引号\" 空格"},
        {StartupKind::Service, L"WatchSvc"},
        {StartupKind::Service, L""},  // nothing to name
    };
    const std::wstring whole =
        L"varnodel.exe " +
        ElevatedRetryLines({{4, 9, L"", L""}}, sources, L"varnodel.exe").argumentLines.at(0);
    const CommandLine line = ParseCommandLine(SplitCommandLine(whole), whole);
    ASSERT_EQ(line.mode, CommandLine::Mode::End);
    ASSERT_EQ(line.processes.size(), 1u);
    // The source with an empty name is dropped, so only the first two come back.
    EXPECT_EQ(line.sources, (std::vector<std::pair<StartupKind, std::wstring>>(
                                sources.begin(), sources.begin() + 2)));
    // No source with an address to name: no --disable.
    EXPECT_EQ(ElevatedRetryLines({{4, 9, L"", L""}}, {{StartupKind::Service, L""}}, L"varnodel.exe")
                  .argumentLines,
              std::vector<std::wstring>{L"--end 4:9"});
    // The sources alone, when no process is left to end.
    const CommandLine alone = Parse({L"--disable", L"service:0041"});
    ASSERT_EQ(alone.mode, CommandLine::Mode::End);
    EXPECT_TRUE(alone.processes.empty());
    EXPECT_EQ(alone.sources[0].second, L"A");
}

// A token as the test arranges it; counts what is asked of it.
struct FakeToken final : ProcessToken {
    bool holdsDebug = false;
    int enables = 0;
    // Holds only the debug privilege, and only when holdsDebug is set.
    bool HoldsPrivilege(const wchar_t* name) override {
        return holdsDebug && std::wstring(name) == SE_DEBUG_NAME;
    }
    // Counts every attempt to enable, including ones that fail.
    bool EnablePrivilege(const wchar_t* name) override {
        ++enables;
        return HoldsPrivilege(name);
    }
    // Elevation is reported as unknown.
    std::optional<bool> IsElevated() override { return std::nullopt; }
};

TEST(EnableDebugPrivilegeIfHeld, EnablesItOnlyWhereTheTokenHoldsIt) {
    FakeToken administrator;
    administrator.holdsDebug = true;
    // With the privilege held, it is enabled exactly once.
    EXPECT_TRUE(EnableDebugPrivilegeIfHeld(administrator));
    EXPECT_EQ(administrator.enables, 1);

    FakeToken user;
    // Without the privilege, no attempt to enable is made, so the check comes first.
    EXPECT_FALSE(EnableDebugPrivilegeIfHeld(user));
    EXPECT_EQ(user.enables, 0) << "a token without the privilege is left as it is";
}

}  // namespace
}  // namespace varnodel

namespace varnodel {
namespace {

TEST(ElevatedRetryLines, CarryTheLargestSetOnLinesTheElevatedCopyTakesSourcesFirst) {
    // The longest program path there is, and more than one line holds: 1,500 processes with the
    // longest IDs and times, 60 long places, and one place no line can hold.
    const std::wstring program = L"C:\\" + std::wstring(250, L'p') + L".exe";
    // 1500 processes with the largest IDs and times, counting down, plus one with no time that
    // can't be named.
    std::vector<ProcessIdentity> processes;
    for (uint32_t i = 0; i < 1500; ++i) {
        processes.push_back({0xFFFFFFFFu - i, 18446744073709551615u - i, L"", L""});
    }
    processes.push_back({8, std::nullopt, L"", L""});  // can't be named
    std::vector<std::pair<StartupKind, std::wstring>> sources;
    // Sixty sources of more than 2000 characters each: more than one line can hold, so they must
    // be split across several.
    for (int i = 0; i < 60; ++i) {
        sources.emplace_back(StartupKind::RunValue,
                             L"HKLM\\64\\Run\\" + std::to_wstring(i) + std::wstring(2000, L'名'));
    }
    // A single 9000-character name no line can hold; it is returned in tooLong instead of being
    // written.
    sources.emplace_back(StartupKind::Service, std::wstring(9000, L's'));

    const ElevatedRetry retry = ElevatedRetryLines(processes, sources, program);
    EXPECT_EQ(retry.tooLong, (std::vector<std::pair<StartupKind, std::wstring>>{sources.back()}));
    std::vector<std::pair<StartupKind, std::wstring>> carried;
    std::vector<ProcessIdentity> named;
    for (const std::wstring& arguments : retry.argumentLines) {
        const std::wstring whole = L"\"" + program + L"\" " + arguments;
        // With the quoted program path in front, each line stays within kMaxCommandLineChars.
        EXPECT_LE(whole.size(), kMaxCommandLineChars);
        const CommandLine line = ParseCommandLine(SplitCommandLine(whole), whole);
        ASSERT_EQ(line.mode, CommandLine::Mode::End) << ::testing::PrintToString(line.fault);
        // Nothing is ended before every source is handed over.
        if (!line.sources.empty()) {
            // Any line that carries sources comes before every line that names a process.
            EXPECT_TRUE(named.empty());
        }
        carried.insert(carried.end(), line.sources.begin(), line.sources.end());
        named.insert(named.end(), line.processes.begin(), line.processes.end());
    }
    // All sources but the one that is too long arrive in their original order.
    EXPECT_EQ(carried, (std::vector<std::pair<StartupKind, std::wstring>>(sources.begin(),
                                                                          sources.end() - 1)));
    // The 1500 named processes arrive in order, and the unnamed one with ID 8 is left out.
    ASSERT_EQ(named.size(), 1500u);
    for (size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(named[i].processId, processes[i].processId);
        EXPECT_EQ(named[i].creationTime, processes[i].creationTime);
    }

    // What fits goes whole, on one line.
    const ElevatedRetry small =
        ElevatedRetryLines({{22, 500, L"", L""}}, {{StartupKind::Service, L"A"}}, program);
    // A small set fits on one line, with the processes first and --disable after them.
    EXPECT_EQ(small.argumentLines,
              (std::vector<std::wstring>{L"--end 22:500 --disable service:0041"}));
    // Nothing to end and nothing to disable gives no lines at all.
    EXPECT_TRUE(ElevatedRetryLines({}, {}, program).argumentLines.empty());
}

}  // namespace
}  // namespace varnodel
