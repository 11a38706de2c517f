// The real program run from a script, as administrators run it: Wine's cmd.exe starts it with its
// output redirected, and reads its exit code. For each form: the result parses and says what
// happened, the exit code matches, no window is created while it runs, and nothing outside the
// named programs is touched.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/result_output.h"
#include "platform/unique_handle.h"
#include "tests/support/bystanders.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "tests/support/program_under_test.h"
#include "tests/support/window_test_support.h"
#include "cli/command_line.h"

namespace varnodel {
namespace {

using nlohmann::json;
using testing::FixtureProcess;
using testing::ProgramUnderTest;

// Window stations (CreateWindowStationW) are closed with CloseWindowStation.
struct WindowStationTraits {
    using Handle = HWINSTA;
    // Null is what CreateWindowStationW returns when it fails, so it is the value these traits
    // treat as no handle.
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::CloseWindowStation(h); }
};
using UniqueWindowStation = UniqueHandle<WindowStationTraits>;

// A folder of the test's own, removed with what it holds.
class TestFolder {
  public:
    // The name joins the temp path with the run tag, so each run gets a folder of its own and two
    // runs don't share one.
    TestFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"varnodel-cli-" + testing::RunTag();
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    // Recorded files go first; then every folder, the test's own root included, is emptied of the
    // files directly in it and removed.
    ~TestFolder() {
        for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
        // With what a run left in them under names of its own; innermost first.
        folders_.insert(folders_.begin(), path_);
        // The root was put at the front, so walking backwards empties and removes the folders made
        // by Folder() before the root, which can only go once they are gone.
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            WIN32_FIND_DATAW found{};
            // The listing also yields "." and ".."; DeleteFileW fails on those and the loop goes
            // on. A folder that is already gone gives no search, and the loop body is skipped.
            const UniqueFindHandle search(::FindFirstFileW((*folder + L"\\*").c_str(), &found));
            for (bool more = static_cast<bool>(search); more;
                 more = ::FindNextFileW(search.get(), &found)) {
                ::DeleteFileW((*folder + L"\\" + found.cFileName).c_str());
            }
            ::RemoveDirectoryW(folder->c_str());
        }
    }
    const std::wstring& Path() const { return path_; }
    // A path in the folder, removed with it.
    std::wstring File(const std::wstring& name) {
        files_.push_back(path_ + L"\\" + name);
        return files_.back();
    }
    // A folder in it, made now, removed with what it holds.
    std::wstring Folder(const std::wstring& name) {
        folders_.push_back(path_ + L"\\" + name);
        ::CreateDirectoryW(folders_.back().c_str(), nullptr);
        return folders_.back();
    }

  private:
    // Fixed at construction; every path handed out by File() and Folder() starts with it.
    std::wstring path_;
    // Paths to delete in the destructor; a name recorded twice is deleted twice, and the second
    // attempt just fails.
    std::vector<std::wstring> files_;
    // Subfolders in the order they were made; the destructor walks them in reverse.
    std::vector<std::wstring> folders_;
};

// What a script saw of one run.
struct ScriptRun {
    // The exit code as cmd.exe reported it, which carries the program's own because cmd runs it as
    // its only command.
    std::optional<DWORD> exitCode;  // none: it didn't end in time, and was ended
    std::string output;
    std::string errors;  // its standard error
    // The classes of the windows that the program's processes had while it ran.
    std::set<std::wstring> windows;

    // nlohmann::json::parse throws when the output isn't JSON, so a run that printed text fails
    // the test with an exception rather than a wrong value.
    json Json() const { return json::parse(output); }
};

// processes is a copy of the ids seen so far; found points into the ScriptRun that collects the
// class names.
struct WindowSearch {
    std::set<uint32_t> processes;
    std::set<std::wstring>* found;
};

// Called by EnumWindows for each top-level window; lParam carries the WindowSearch that
// RunFromScript passed in.
BOOL CALLBACK NoteWindow(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Only windows owned by one of the watched processes count; windows of any other program on
    // the desktop are ignored.
    if (search->processes.contains(owner)) {
        // Class names longer than 63 characters are cut to fit, which is enough for the message
        // box class checked below.
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        search->found->insert(name);
    }
    // Returning TRUE keeps the enumeration going through every window.
    return TRUE;
}

// A file that can't be opened reads as an empty string, so a missing result shows up as a failed
// comparison, not a crash.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs the program with `arguments` from cmd.exe, its standard output redirected to a file (or
// none, when the arguments name their own) and its standard error to another, and looks at the
// windows of every process that cmd starts while it runs.
ScriptRun RunFromScript(TestFolder& folder, const std::wstring& arguments, DWORD timeoutMs = 60000,
                        bool redirect = true, HANDLE token = nullptr,
                        const std::wstring& desktop = L"") {
    // Output and errors get separate prefixes, so the two names never clash even when both tick
    // counts are equal.
    const std::wstring output =
        folder.File(L"output-" + std::to_wstring(::GetTickCount()) + L".txt");
    const std::wstring errors =
        folder.File(L"errors-" + std::to_wstring(::GetTickCount()) + L".txt");
    // cmd parses the redirections itself, exactly as a script would, and the program inherits the
    // two files as its standard handles.
    std::wstring script = ProgramUnderTest::ProgramPath() + L" " + arguments;
    if (redirect) script += L" > \"" + output + L"\"";
    script += L" 2> \"" + errors + L"\"";
    uint32_t shellId = 0;
    // With /s, cmd strips only the outer pair of quotes and keeps the quoted paths inside intact.
    // DETACHED_PROCESS gives cmd no console, so no console window appears.
    const UniqueKernelHandle shell = testing::StartProcess(
        L"cmd.exe /s /c \"" + script + L"\"", &shellId, DETACHED_PROCESS, desktop, token);
    ScriptRun run;
    // When cmd can't be started, the run comes back with no exit code and empty output.
    if (!shell) return run;
    const DWORD start = ::GetTickCount();
    // Ids build up across polls, so a process that has already exited keeps its id in the set and
    // still gets terminated on timeout.
    std::set<uint32_t> started;
    for (;;) {
        // Polls every 20 ms, which is how often the process list and the windows are looked at; a
        // window that appears and goes between two polls isn't seen.
        const bool ended = ::WaitForSingleObject(shell.get(), 20) == WAIT_OBJECT_0;
        for (const testing::ProcessEntry& entry : testing::RunningProcesses()) {
            // Only direct children of cmd are matched, which is the program itself, as cmd starts
            // it.
            if (entry.parentId == shellId) started.insert(entry.id);
        }
        WindowSearch search{started, &run.windows};
        ::EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&search));
        // The windows are listed once more after cmd has ended, so the final poll still records
        // what was open at the end.
        if (ended) break;
        // Unsigned subtraction stays right across the tick count's wrap: a start of 0xFFFFFF00 and
        // a now of 0x100 give 0x200, that is 512 ms.
        if (::GetTickCount() - start > timeoutMs) {
            for (uint32_t id : started) {
                const UniqueKernelHandle stuck(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
                // Ended with code 99, but exitCode is left empty, so tests see a timeout rather
                // than a code of 99.
                if (stuck) ::TerminateProcess(stuck.get(), 99);
            }
            ::TerminateProcess(shell.get(), 99);
            return run;
        }
    }
    DWORD code = 0;
    ::GetExitCodeProcess(shell.get(), &code);
    run.exitCode = code;
    // Without redirection the arguments name their own result file, which the test reads itself;
    // output stays empty.
    if (redirect) run.output = ReadBytes(output);
    run.errors = ReadBytes(errors);
    return run;
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// The path as a script may write it: upper case, as Windows compares paths.
std::wstring Upper(std::wstring path) {
    ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

// As a set, the comparison ignores order, and a process listed twice collapses to one id.
std::set<uint64_t> Ids(const json& array) {
    std::set<uint64_t> ids;
    for (const json& entry : array) ids.insert(entry["id"].get<uint64_t>());
    return ids;
}

TEST(WindowlessOnTheSystem, EndProgramEndsEveryCopyAndNothingElseWithoutAWindow) {
    TestFolder folder;
    // Non-ASCII characters and a space in the name check that the program's path matching survives
    // Unicode and quoting through cmd.
    const std::wstring pet = folder.File(L"宠物 pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    const testing::Bystanders bystanders;
    // Three copies of the same program, all of which must end, while the bystanders must not.
    FixtureProcess first(pet), second(pet), third(pet);
    ASSERT_TRUE(first.Started() && second.Started() && third.Started());

    const ScriptRun run = RunFromScript(
        folder, L"--end-program " + Quoted(Upper(pet)) + L" --watch 1 --no-window --format json");
    ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitDone)) << run.output;
    // The window classes come from the program's own processes only; an empty set means it opened
    // no window at any poll.
    EXPECT_TRUE(run.windows.empty()) << FromUtf8(run.output).size();
    const json result = run.Json();
    EXPECT_EQ(result["exit_code"], kExitDone);
    // Exactly the three copies, no more, by process id.
    EXPECT_EQ(Ids(result["processes"]), (std::set<uint64_t>{first.Id(), second.Id(), third.Id()}));
    for (const json& process : result["processes"]) {
        EXPECT_EQ(process["result"], "ended");
        EXPECT_EQ(process["result_text"], Utf8(L"已结束"));
        EXPECT_TRUE(process["creation_time"].is_number_unsigned());
        // The reported path may differ in case from the one given, so both sides are upper-cased
        // before comparing.
        EXPECT_EQ(Upper(FromUtf8(process["path"].get<std::string>())), Upper(pet));
    }
    EXPECT_TRUE(result["comebacks"].empty());
    EXPECT_TRUE(result["still_running"].empty());
    EXPECT_TRUE(first.WaitForExit(5000) && second.WaitForExit(5000) && third.WaitForExit(5000));
    // Processes the test didn't name must still be alive after the run.
    EXPECT_TRUE(bystanders.AllRunning());
}

// Each run here is placed on a desktop of a non-visible window station. EnumWindows lists only the
// caller's desktop, so these runs are judged by exit code and output, not by the window set.
TEST(WindowlessOnTheSystem, WhereNoOneSeesAWindowEveryFormRunsWithoutOne) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
    // A window station of its own is not the visible one, as a service's is not.
    const std::wstring name = L"Varnodel-" + testing::RunTag();
    // Closed with CloseWindowStation when the test ends, through the traits above.
    const UniqueWindowStation station(
        ::CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr));
    ASSERT_TRUE(station);
    // Names a desktop inside that station in the station\desktop form that process startup takes.
    const std::wstring desktop = name + L"\\Default";

    // There is no --no-window here, yet the run must end within 30 s with the refusal code: unlike
    // the message box case at the end of the malformed line test, nothing there holds it open.
    const ScriptRun refused = RunFromScript(
        folder, L"--end-program " + Quoted(pet) + L" --watch soon", 30000, true, nullptr, desktop);
    ASSERT_EQ(refused.exitCode, std::optional<DWORD>(kExitRefusedLine));
    EXPECT_NE(FromUtf8(refused.output).find(L"无法识别的秒数：“soon”"), std::wstring::npos);
    // A refused line must leave the named program running.
    EXPECT_TRUE(running.IsRunning());

    // On the same desktop, and still without --no-window, a valid line ends the one running copy
    // and reports it as JSON.
    const ScriptRun run =
        RunFromScript(folder, L"--end-program " + Quoted(pet) + L" --watch 0 --format json", 30000,
                      true, nullptr, desktop);
    ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitDone)) << run.output;
    const json result = run.Json();
    ASSERT_EQ(result["processes"].size(), 1u);
    EXPECT_EQ(result["processes"][0]["id"], running.Id());
    EXPECT_EQ(result["processes"][0]["result"], "ended");
    EXPECT_TRUE(running.WaitForExit(5000));
}

TEST(WindowlessOnTheSystem, TextGoesToTheFileNamedAndSaysTheReportsWords) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
    const std::wstring file = folder.File(L"结果.txt");

    // With redirect false, cmd doesn't capture standard output, so the text can only reach the
    // test through the file named by --output.
    const ScriptRun run = RunFromScript(
        folder,
        L"--no-window --end-program " + Quoted(pet) + L" --watch 0 --output " + Quoted(file), 60000,
        false);
    ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitDone));
    EXPECT_TRUE(run.windows.empty());
    // The file is read as UTF-8 bytes and decoded, so the Chinese report text can be searched as
    // wide characters.
    std::ifstream stream(file.c_str(), std::ios::binary);
    const std::wstring text = FromUtf8(
        std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
    EXPECT_NE(text.find(L"结束结果：1 个进程已结束。"), std::wstring::npos);
    // The report must name the process by its id.
    EXPECT_NE(text.find(std::to_wstring(running.Id())), std::wstring::npos);
    EXPECT_NE(text.find(L"已结束"), std::wstring::npos);
    EXPECT_NE(text.find(L"退出代码：0"), std::wstring::npos);
    EXPECT_TRUE(running.WaitForExit(5000));
}

// Two fresh rings are run in turn: the first is left to bring its members back, and the second has
// them ended along with the guardian.
TEST(WindowlessOnTheSystem, TheWatchNamesTheGuardianAndEndComebacksEndsBoth) {
    TestFolder folder;
    const std::wstring member = testing::RingMemberProgramPath();
    const testing::Bystanders bystanders;
    {
        // Without --end-comebacks, what came back is left running and said so.
        testing::FixtureRing ring(3);
        // The guardian is the ring's launcher, the one that brings members back after they are
        // ended.
        ASSERT_TRUE(ring.StartGuardian());
        // Waits until the guardian is ready to restart members, so that the run below meets a
        // comeback rather than a race.
        ASSERT_TRUE(ring.WaitUntilArmed(30000));
        const ScriptRun run = RunFromScript(
            folder, L"--end-program " + Quoted(member) + L" --watch 3 --no-window --format json");
        // What came back is still running, so the run exits with the left-running code rather than
        // done.
        ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitLeftRunning)) << run.output;
        EXPECT_TRUE(run.windows.empty());
        const json result = run.Json();
        EXPECT_EQ(result["processes"].size(), 3u);
        ASSERT_FALSE(result["comebacks"].empty());
        for (const json& comeback : result["comebacks"]) {
            EXPECT_EQ(comeback["result"], "came_back");
            // Each comeback must name the guardian as the process that launched it, by id and by
            // path.
            EXPECT_EQ(comeback["launcher"]["id"], ring.GuardianId());
            EXPECT_EQ(Upper(FromUtf8(comeback["launcher"]["path"].get<std::string>())),
                      Upper(testing::GuardianProgramPath()));
        }
        // Without --end-comebacks the guardian itself is left alone.
        EXPECT_TRUE(ring.GuardianRunning());
    }
    {
        // The first ring's destructor ran at the end of the block above, so this one starts fresh.
        testing::FixtureRing ring(3);
        ASSERT_TRUE(ring.StartGuardian());
        ASSERT_TRUE(ring.WaitUntilArmed(30000));
        // Kept before the run, because the guardian is ended during it.
        const uint32_t guardian = ring.GuardianId();
        const ScriptRun run = RunFromScript(folder, L"--end-program " + Quoted(member) +
                                                        L" --watch 3 --end-comebacks --no-window "
                                                        L"--format json");
        ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitDone)) << run.output;
        EXPECT_TRUE(run.windows.empty());
        const json result = run.Json();
        ASSERT_FALSE(result["comebacks"].empty());
        for (const json& comeback : result["comebacks"]) {
            EXPECT_EQ(comeback["result"], "ended");
            EXPECT_EQ(comeback["launcher"]["id"], guardian);
            EXPECT_EQ(comeback["launcher"]["result"], "ended");
        }
        EXPECT_TRUE(result["still_running"].empty());
        // Both the guardian and every member are gone, which is why the exit code is done.
        EXPECT_FALSE(ring.GuardianRunning());
        EXPECT_TRUE(ring.RunningMembers().empty());
    }
    EXPECT_TRUE(bystanders.AllRunning());
}

// Here the guardian keeps bringing members back while the program keeps ending them for the time
// asked, then exits on its own.
TEST(WindowlessOnTheSystem, KeepEndedEndsWhatComesBackForTheTimeAskedThenExits) {
    TestFolder folder;
    testing::FixtureRing ring(3);
    ASSERT_TRUE(ring.StartGuardian());
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    // Measured around the whole run, cmd included.
    const DWORD start = ::GetTickCount();
    const ScriptRun run =
        RunFromScript(folder, L"--end-program " + Quoted(testing::RingMemberProgramPath()) +
                                  L" --watch 0 --keep-ended 3 --no-window --format json");
    const DWORD took = ::GetTickCount() - start;
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_TRUE(run.windows.empty());
    // At least the three seconds asked; the upper bound only catches a run that doesn't stop.
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 20000u);
    const json result = run.Json();
    EXPECT_EQ(result["exit_code"], *run.exitCode);
    ASSERT_EQ(result["kept_ended"].size(), 1u);
    // The guardian brought the set back at least once; the guard ended every one it found.
    EXPECT_GE(result["kept_ended"][0]["ended_again"].get<int>(), 3);
    EXPECT_FALSE(result["kept_ended"][0].contains("refused"));
    // The exit code and the still_running list must agree: left-running if and only if something
    // is listed there.
    EXPECT_EQ(*run.exitCode == kExitLeftRunning, !result["still_running"].empty());
    EXPECT_TRUE(ring.GuardianRunning()) << "the guard ends the program, never its launcher";
}

// A Run value of the test's own under HKEY_CURRENT_USER, removed when the test ends.
class RunValue {
  public:
    // The size counts the closing null: a 10-character command gives (10 + 1) * 2 = 22 bytes.
    // REG_EXPAND_SZ keeps %USERNAME% unexpanded in the stored bytes.
    RunValue(std::wstring name, const std::wstring& command) : name_(std::move(name)) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          nullptr);
        ::RegSetValueExW(key_, name_.c_str(), 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    // Deleting a value that the program already removed just fails; the key is closed either way.
    ~RunValue() {
        ::RegDeleteValueW(key_, name_.c_str());
        ::RegCloseKey(key_);
    }
    // Its type and bytes; none when it is gone.
    std::optional<std::pair<DWORD, std::vector<BYTE>>> Read() const {
        // The first query only learns type and size; the second fills a buffer of exactly that
        // size. Any failure status, such as a missing value, gives nullopt.
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, &size) != 0) {
            return std::nullopt;
        }
        std::vector<BYTE> bytes(size);
        ::RegQueryValueExW(key_, name_.c_str(), nullptr, &type, bytes.data(), &size);
        return std::pair{type, bytes};
    }

  private:
    // The per-user Run key; the program lists its values as logon sources.
    static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring name_;
    HKEY key_ = nullptr;
};

TEST(WindowlessOnTheSystem, ListsTurnsOffAndPutsBackARunValueByteForByte) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    const std::wstring name = L"VarnodelCli " + testing::RunTag();
    // An expandable value holding a variable means a restore that expands or retypes it wouldn't
    // compare equal to before.
    const RunValue value(name, Quoted(pet) + L" --from-run %USERNAME%");
    const auto before = value.Read();
    ASSERT_TRUE(before.has_value());

    const ScriptRun listed =
        RunFromScript(folder, L"--list-sources " + Quoted(pet) + L" --no-window --format json");
    ASSERT_EQ(listed.exitCode, std::optional<DWORD>(kExitDone)) << listed.output;
    EXPECT_TRUE(listed.windows.empty());
    const json sources = listed.Json()["sources"];
    const auto ours = std::find_if(sources.begin(), sources.end(), [&](const json& source) {
        return source["name"] == Utf8(name);
    });
    ASSERT_NE(ours, sources.end()) << listed.output;
    EXPECT_EQ((*ours)["kind"], "run");
    EXPECT_EQ((*ours)["state"], Utf8(L"登录时启动"));
    EXPECT_EQ((*ours)["state_key"], "runs_at_logon");
    EXPECT_TRUE((*ours)["can_turn_off"].get<bool>());
    // Type and bytes are compared together, so even a retyped value with the same text would fail.
    EXPECT_EQ(value.Read(), before) << "listing changes nothing";

    const ScriptRun disabled = RunFromScript(
        folder, L"--list-sources " + Quoted(pet) + L" --disable-sources --no-window --format json");
    ASSERT_EQ(disabled.exitCode, std::optional<DWORD>(kExitDone)) << disabled.output;
    const json changes = disabled.Json()["changes"];
    ASSERT_EQ(changes.size(), 1u) << disabled.output;
    EXPECT_EQ(changes[0]["action"], "disable");
    EXPECT_EQ(changes[0]["result"], "turned_off");
    // The record id is what names the turned-off value to a later --restore.
    ASSERT_TRUE(changes[0]["record_id"].is_string());
    // Turning off removes the value from the Run key itself.
    EXPECT_FALSE(value.Read().has_value());

    const std::string record = changes[0]["record_id"];
    const std::wstring restore = L"--restore " + FromUtf8(record) + L" --no-window --format json";
    // The record is the user's own: an elevated copy names it and leaves it to one that runs
    // with the user's rights alone.
    const UniqueKernelHandle user = testing::TokenWithoutElevation();
    // When the test can get no token without elevation, the refused step is skipped and the
    // restore below runs with the test's own token.
    if (user) {
        const ScriptRun refused = RunFromScript(folder, restore);
        ASSERT_EQ(refused.exitCode, std::optional<DWORD>(kExitLeftRunning)) << refused.output;
        const json left = refused.Json()["changes"];
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]["result"], "refused");
        EXPECT_EQ(left[0]["result_text"], Utf8(L"请在未以管理员身份运行的 Varnodel 中恢复"));
        EXPECT_FALSE(value.Read().has_value());
    }
    // A null token runs cmd with the test's own rights; otherwise with the unelevated token, as
    // the user would run it.
    const ScriptRun restored = RunFromScript(folder, restore, 60000, true, user.get());
    ASSERT_EQ(restored.exitCode, std::optional<DWORD>(kExitDone)) << restored.output;
    EXPECT_TRUE(restored.windows.empty());
    const json put = restored.Json()["changes"];
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0]["action"], "restore");
    EXPECT_EQ(put[0]["result"], "restored");
    EXPECT_EQ(put[0]["record_id"], record);
    // The restored value must equal the original in type and every byte, the closing null
    // included.
    EXPECT_EQ(value.Read(), before);
}

TEST(WindowlessOnTheSystem, AMalformedLineIsRefusedInTheOutputWithNothingChanged) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
    // Each case gives a line, a part of the refusal text expected, and whether the refusal is
    // looked for in the JSON or in the plain text.
    const struct {
        std::wstring arguments;
        const wchar_t* fault;
        bool json;
    } cases[] = {
        {L"--no-window --end-program " + Quoted(pet) + L" --watch soon", L"无法识别的秒数：“soon”",
         false},
        {L"--no-window --end-program " + Quoted(pet) + L" --kill", L"未知的选项：“--kill”", false},
        {L"--no-window --format json --end-program pet.exe", L"程序路径应是完整路径", true},
        {L"--no-window --format json --end-program " + Quoted(pet) + L" --restore all",
         L"--restore 只能单独使用", true},
    };
    // One running copy serves every case, since each refusal must leave it running.
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.fault));
        const ScriptRun run = RunFromScript(folder, c.arguments);
        // Every refusal must exit with the refused line code and open no window, because
        // --no-window is given.
        ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitRefusedLine));
        EXPECT_TRUE(run.windows.empty());
        // In JSON form the refusal text is the "refused" field; in text form it appears in the
        // output along with the usage.
        if (c.json) {
            const json result = run.Json();
            EXPECT_EQ(result["exit_code"], kExitRefusedLine);
            EXPECT_NE(FromUtf8(result["refused"].get<std::string>()).find(c.fault),
                      std::wstring::npos);
        } else {
            const std::wstring text = FromUtf8(run.output);
            EXPECT_NE(text.find(c.fault), std::wstring::npos) << run.output;
            EXPECT_NE(text.find(L"用法："), std::wstring::npos);
        }
        EXPECT_TRUE(running.IsRunning());
    }
    // The usage goes to the output too.
    const ScriptRun help = RunFromScript(folder, L"--help --no-window");
    // The usage must be exactly the usage string followed by CRLF, written to standard output.
    EXPECT_EQ(help.exitCode, std::optional<DWORD>(kExitDone));
    EXPECT_EQ(FromUtf8(help.output), std::wstring(kCommandLineUsage) + L"\r\n");
    EXPECT_TRUE(help.windows.empty());
    // On a desktop someone sees, without --no-window, a refusal is a message box, and the
    // window list above sees it: its empty lists mean no window.
    const ScriptRun boxed = RunFromScript(folder, L"--end-program " + Quoted(pet), 5000);
    // No --no-window here, so the refusal shows a message box that waits; the run outlasts its 5 s
    // and is ended, leaving no exit code.
    EXPECT_FALSE(boxed.exitCode.has_value());
    // #32770 is the class of the dialog that a message box is, seen by the same window list that
    // stayed empty in the runs above.
    EXPECT_TRUE(boxed.windows.contains(L"#32770"));
    EXPECT_TRUE(running.IsRunning());
}

// The file's identity on its volume: which file a name leads to.
std::optional<uint64_t> FileIdOf(const std::wstring& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the id tells
    // whether a new file took the name.
    const UniqueFileHandle file(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
    // High and low halves join into one number: high 1 and low 2 give 0x100000002. Without the
    // volume serial, ids are comparable only on one volume.
    return (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file before writing; no sharing is allowed while it is
    // open.
    const UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // True only when every byte was written.
    return file &&
           ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A token that can't be opened counts as not elevated.
bool RunsElevated() {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
    const UniqueKernelHandle token(opened);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation),
                                 &size) &&
           elevation.TokenIsElevated;
}

// A junction (a mount point) at `link`, an empty folder, to `target`; false where the file
// system makes none.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    // The link must already be an empty folder; opening a folder needs backup semantics, and the
    // reparse flag opens it rather than anything it leads to.
    const UniqueFileHandle folder(
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) return false;
    const std::wstring substitute = L"\\??\\" + target;
    const auto bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The mount point's reparse data: its tag, its size, the offsets and lengths of the two
    // names (substitute and print), and the names, each ended by a null.
    std::vector<uint8_t> data(16 + 2 * (bytes + sizeof(wchar_t)));
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD fields[] = {static_cast<WORD>(data.size() - 8),         0,    0, bytes,
                           static_cast<WORD>(bytes + sizeof(wchar_t)), bytes};
    std::memcpy(data.data(), &tag, sizeof(tag));
    std::memcpy(data.data() + 4, fields, sizeof(fields));
    // The names start right after the 16-byte header; the two-byte gaps after each are zeros from
    // the vector's own start-up value, which serve as the nulls.
    std::memcpy(data.data() + 16, substitute.data(), bytes);
    std::memcpy(data.data() + 16 + bytes + sizeof(wchar_t), substitute.data(), bytes);
    DWORD returned = 0;
    // Success needs both the control call and the link now showing the reparse point attribute.
    return ::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                             static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr) &&
           (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder as Wine's drive Z: shows it: the same folder reached through the link that Wine's
// drive letters are (dosdevices\z: leads to the host's root). Empty outside Wine.
std::wstring ThroughWinesDriveZ(const std::wstring& folder) {
    using UnixNameFn = char*(CDECL*)(LPCWSTR);
    // The function is looked up at run time, so the test runs unchanged on Windows, where kernel32
    // doesn't export it and the result is empty.
    const auto unixName = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    // The function gives the host's path for a Windows path, in a buffer on the process heap.
    char* name = unixName(folder.c_str());
    if (!name) return {};
    std::wstring path = L"Z:" + FromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    // A host path /tmp/x becomes Z:\tmp\x, the same folder reached through drive Z.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// What someone who can write the result file's folder may have put at its name or on its way.
// A file or a link at the name is replaced by a new file, never written into; a link on the way,
// a folder at the name or a folder that isn't there refuses the run before anything is ended; a
// file another process holds without sharing its deletion leaves the result beside it.
TEST(WindowlessOnTheSystem, TheResultFileIsNeverWrittenThroughWhatStandsAtItsName) {
    // Each case arranges something at or on the way to the result file's name, runs one end with
    // --output there, and checks the outcome against the file ids taken before and after.
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    // Taken once; it decides below whether a warning about the folder is expected.
    const bool elevated = RunsElevated();
    enum class Outcome { Replaced, Refused, KeptBeside };
    // Returned by each case's arrange step; held stays open for as long as the Arranged value
    // lives.
    struct Arranged {
        std::wstring output;    // the --output path; empty: the system can't make this case
        std::wstring target;    // where the result would land, reached without any link
        std::wstring other;     // a hard link's other name, or a file that must keep "earlier"
        UniqueFileHandle held;  // held open by "another process" while the run goes
    };
    const struct {
        const char* name;
        std::function<Arranged()> arrange;
        Outcome outcome;
        const wchar_t* said;  // a part of the standard error's line
    } cases[] = {
        {"a planted file",
         [&] {
             // A plain file already at the name; the run must put a new file there rather than
             // write into this one.
             const std::wstring target = folder.File(L"planted.txt");
             WriteBytes(target, "earlier");
             return Arranged{target, target, {}, {}};
         },
         Outcome::Replaced, nullptr},
        {"a hard link to another file",
         [&] {
             const std::wstring other = folder.File(L"other.txt");
             const std::wstring target = folder.File(L"hard-link.txt");
             WriteBytes(other, "earlier");
             ::CreateHardLinkW(target.c_str(), other.c_str(), nullptr);
             // Writing into the shared file would change other too, so other must still read
             // "earlier" afterwards.
             return Arranged{target, target, other, {}};
         },
         Outcome::Replaced, nullptr},
        {"a directory symbolic link on the way",
         [&] {
             const std::wstring real = folder.Folder(L"real-s");
             const std::wstring link = folder.Path() + L"\\link-s";
             // Making a symbolic link may need rights the test lacks; then made is false and the
             // case is skipped.
             const bool made =
                 ::CreateSymbolicLinkW(link.c_str(), real.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
                 (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) &&
                 ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
             // Registers the link's name so the destructor removes it; the folder itself isn't
             // made here, since the name is already taken.
             if (made) folder.Folder(L"link-s");
             return Arranged{made ? link + L"\\r.txt" : L"", real + L"\\r.txt", {}, {}};
         },
         Outcome::Refused, L"链接或联接点"},
        {"a junction on the way",
         [&] {
             const std::wstring real = folder.Folder(L"real-j");
             const std::wstring link = folder.Folder(L"link-j");
             // A junction on a file system that doesn't support one leaves made false, and the
             // case is skipped.
             const bool made = MakeJunction(link, real);
             return Arranged{made ? link + L"\\r.txt" : L"", real + L"\\r.txt", {}, {}};
         },
         Outcome::Refused, L"链接或联接点"},
        {"Wine's drive link on the way",
         [&] {
             const std::wstring real = folder.Folder(L"real-z");
             // Outside Wine, alias is empty and the case is skipped.
             const std::wstring alias = ThroughWinesDriveZ(real);
             return Arranged{alias.empty() ? L"" : alias + L"\\r.txt", real + L"\\r.txt", {}, {}};
         },
         Outcome::Refused, L"链接或联接点"},
        {"a folder at the name",
         [&] {
             // The name ends in .txt but is a folder; the file beneath it is where a write into
             // the folder would land.
             const std::wstring target = folder.Folder(L"a-folder.txt");
             return Arranged{target, target + L"\\never.txt", {}, {}};
         },
         Outcome::Refused, L"是文件夹或设备"},
        {"a folder that isn't there",
         [&] {
             // Nothing is made, so the file id is nullopt before and must still be nullopt after.
             const std::wstring target = folder.Path() + L"\\missing\\r.txt";
             return Arranged{target, target, {}, {}};
         },
         Outcome::Refused, L"无法打开结果文件"},
        {"a file held without delete sharing",
         [&] {
             const std::wstring target = folder.File(L"held.txt");
             WriteBytes(target, "earlier");
             // Shares only reading, so the program can neither replace nor delete the file while
             // this handle is open.
             UniqueFileHandle held(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
             // The handle moves into Arranged, so it stays open through the run below.
             return Arranged{target, target, target, std::move(held)};
         },
         Outcome::KeptBeside, L"结果已写到"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept alive to the end of the iteration, which keeps the held case's handle open during
        // the run.
        Arranged arranged = c.arrange();
        // An empty output path means the system couldn't make this case.
        if (arranged.output.empty()) {
            std::printf("[     NOTE ] %s: the system makes no such link here\n", c.name);
            continue;
        }
        // The target's file id before the run, or nullopt when nothing is there.
        const std::optional<uint64_t> before = FileIdOf(arranged.target);
        // A fresh copy per case, since each successful case ends it.
        FixtureProcess running(pet);
        ASSERT_TRUE(running.Started());
        // Redirect is off: the result goes only where --output says, and only standard error comes
        // back to the test.
        const ScriptRun run = RunFromScript(folder,
                                            L"--no-window --end-program " + Quoted(pet) +
                                                L" --watch 0 --output " + Quoted(arranged.output),
                                            60000, false);
        const std::wstring errors = FromUtf8(run.errors);
        if (c.said) {
            EXPECT_NE(errors.find(c.said), std::wstring::npos) << run.errors;
        }
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(run.exitCode, std::optional<DWORD>(kExitRefusedLine));
            // A refusal is exactly one line on standard error.
            EXPECT_EQ(std::count(errors.begin(), errors.end(), L'\n'), 1) << run.errors;
            EXPECT_TRUE(running.IsRunning()) << "refused before anything is ended";
            // An unchanged id, or a name that is still absent, shows nothing was written.
            EXPECT_EQ(FileIdOf(arranged.target), before) << "and nothing is written";
            continue;
        }
        EXPECT_EQ(run.exitCode, std::optional<DWORD>(kExitDone)) << run.errors;
        EXPECT_TRUE(running.WaitForExit(5000));
        // Elevated, a folder that this test's user owns is one others can write.
        EXPECT_EQ(errors.find(L"警告") != std::wstring::npos, elevated) << run.errors;
        std::wstring result = FromUtf8(ReadBytes(arranged.target));
        if (c.outcome == Outcome::Replaced) {
            // A different id means the name now leads to a new file.
            EXPECT_NE(FileIdOf(arranged.target), before) << "a new file took the name";
        } else {
            EXPECT_EQ(ReadBytes(arranged.target), "earlier");
            // The line names the file the result went to instead.
            const size_t start = errors.find(L"结果已写到“");
            ASSERT_NE(start, std::wstring::npos) << run.errors;
            const size_t from = start + std::wstring(L"结果已写到“").size();
            // The path sits between the corner quotes that follow the marker text.
            const std::wstring kept = errors.substr(from, errors.find(L'”', from) - from);
            // The file kept beside lies in the test's folder, so the folder's destructor sweeps it
            // away even though it was never recorded.
            EXPECT_EQ(Upper(kept.substr(0, folder.Path().size())), Upper(folder.Path()));
            result = FromUtf8(ReadBytes(kept));
        }
        EXPECT_NE(result.find(L"结束结果：1 个进程已结束。"), std::wstring::npos) << Utf8(result);
        if (!arranged.other.empty()) {
            // For the held case, other is the target itself, which must still read "earlier".
            EXPECT_EQ(ReadBytes(arranged.other), "earlier");
        }
    }
}

// A line that is refused does nothing, and leaves the file it names as it was: a fault of the
// line, an empty or relative result file, a program named by a device's or the network's path.
TEST(WindowlessOnTheSystem, ARefusedLineLeavesTheOutputFileAsItWas) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
    // Known content that every refused line must leave untouched.
    const std::wstring earlier = folder.File(L"earlier.json");
    ASSERT_TRUE(WriteBytes(earlier, "{\"exit_code\": 0}"));
    // A bare name, so it would land in the current directory if the program wrote it.
    const std::wstring relative = L"varnodel-relative-" + testing::RunTag() + L".json";
    const std::wstring output = L" --output " + Quoted(earlier);
    const struct {
        std::wstring arguments;
        const wchar_t* fault;
    } cases[] = {
        {L"--end-program " + Quoted(pet) + L" --watch soon" + output, L"无法识别的秒数"},
        {L"--end-program \\\\.\\pipe\\pet.exe" + output, L"程序路径不能是设备或网络位置"},
        {L"--end-program \\\\?\\GLOBALROOT\\Device\\Null" + output,
         L"程序路径不能是设备或网络位置"},
        {L"--list-sources \\\\server\\share\\pet.exe" + output, L"程序路径不能是设备或网络位置"},
        {L"--end-program " + Quoted(pet) + L" --output \"\"", L"结果文件不能为空"},
        {L"--end-program " + Quoted(pet) + L" --output " + relative, L"结果文件应是完整路径"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.arguments));
        // --no-window keeps each refusal from showing a message box that would hold the run until
        // its timeout.
        const ScriptRun run = RunFromScript(folder, L"--no-window " + c.arguments);
        EXPECT_EQ(run.exitCode, std::optional<DWORD>(kExitRefusedLine));
        // Refusals may be written to either stream, so the text is searched in both joined.
        EXPECT_NE(FromUtf8(run.output + run.errors).find(c.fault), std::wstring::npos)
            << run.output << run.errors;
        EXPECT_EQ(ReadBytes(earlier), "{\"exit_code\": 0}");
        // The relative name must not have been created by any case.
        EXPECT_FALSE(Exists(relative));
        EXPECT_TRUE(running.IsRunning());
    }
    ::DeleteFileW(relative.c_str());
}

// A result that can't be written is a fault of the run, whatever the run did.
TEST(WindowlessOnTheSystem, AResultThatCantBeWrittenExitsWithTwoAndSaysSo) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
    // A standard output the program may not write: a file open for reading only.
    const std::wstring readOnly = folder.File(L"read-only.txt");
    const std::wstring errors = folder.File(L"errors.txt");
    ASSERT_TRUE(WriteBytes(readOnly, ""));
    // Inheritable, so the child receives these handles as its standard output and error.
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    // Opened for reading only, so any write by the program to its standard output fails.
    const UniqueFileHandle output(::CreateFileW(readOnly.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                                OPEN_EXISTING, 0, nullptr));
    const UniqueFileHandle error(::CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                               &inherited, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(output && error);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Without this flag, CreateProcessW would ignore the handles set below.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    std::wstring line = ProgramUnderTest::ProgramPath() + L" --no-window --end-program " +
                        Quoted(pet) + L" --watch 0";
    PROCESS_INFORMATION started{};
    // The command line buffer must be writable, as CreateProcessW may change it; inheritance is on
    // so the handles pass to the child.
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                 nullptr, nullptr, &startup, &started));
    const UniqueKernelHandle process(started.hProcess), thread(started.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    // The run itself succeeded, but a result that can't be written still exits with the refused
    // line code.
    EXPECT_EQ(code, DWORD{kExitRefusedLine});
    // The program was ended before the write failed, so the failure says nothing about what the
    // run did.
    EXPECT_TRUE(running.WaitForExit(5000)) << "the run itself was done";
    EXPECT_NE(FromUtf8(ReadBytes(errors)).find(L"无法写出结果"), std::wstring::npos)
        << ReadBytes(errors);
}

}  // namespace
}  // namespace varnodel
