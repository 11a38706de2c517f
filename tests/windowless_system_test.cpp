// The real program run from a script, as administrators run it: Wine's cmd.exe starts it with its
// output redirected, and reads its exit code. For each form: the result parses and says what
// happened, the exit code matches, no window is created while it runs, and nothing outside the
// named programs is touched.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
    static Handle Invalid() { return nullptr; }
    static void Close(Handle h) { ::CloseWindowStation(h); }
};
using UniqueWindowStation = UniqueHandle<WindowStationTraits>;

// A folder of the test's own, removed with what it holds.
class TestFolder {
  public:
    TestFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"varnodel-cli-" + testing::RunTag();
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TestFolder() {
        for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
        ::RemoveDirectoryW(path_.c_str());
    }
    // A path in the folder, removed with it.
    std::wstring File(const std::wstring& name) {
        files_.push_back(path_ + L"\\" + name);
        return files_.back();
    }

  private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

// What a script saw of one run.
struct ScriptRun {
    std::optional<DWORD> exitCode;  // none: it didn't end in time, and was ended
    std::string output;
    // The classes of the windows that the program's processes had while it ran.
    std::set<std::wstring> windows;

    json Json() const { return json::parse(output); }
};

struct WindowSearch {
    std::set<uint32_t> processes;
    std::set<std::wstring>* found;
};

BOOL CALLBACK NoteWindow(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (search->processes.contains(owner)) {
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        search->found->insert(name);
    }
    return TRUE;
}

// Runs the program with `arguments` from cmd.exe, its standard output redirected to a file (or
// none, when the arguments name their own), and looks at the windows of every process that cmd
// starts while it runs.
ScriptRun RunFromScript(TestFolder& folder, const std::wstring& arguments, DWORD timeoutMs = 60000,
                        bool redirect = true, HANDLE token = nullptr,
                        const std::wstring& desktop = L"") {
    const std::wstring output =
        folder.File(L"output-" + std::to_wstring(::GetTickCount()) + L".txt");
    std::wstring script = ProgramUnderTest::ProgramPath() + L" " + arguments;
    if (redirect) script += L" > \"" + output + L"\"";
    uint32_t shellId = 0;
    const UniqueKernelHandle shell = testing::StartProcess(
        L"cmd.exe /s /c \"" + script + L"\"", &shellId, DETACHED_PROCESS, desktop, token);
    ScriptRun run;
    if (!shell) return run;
    const DWORD start = ::GetTickCount();
    std::set<uint32_t> started;
    for (;;) {
        const bool ended = ::WaitForSingleObject(shell.get(), 20) == WAIT_OBJECT_0;
        for (const testing::ProcessEntry& entry : testing::RunningProcesses()) {
            if (entry.parentId == shellId) started.insert(entry.id);
        }
        WindowSearch search{started, &run.windows};
        ::EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&search));
        if (ended) break;
        if (::GetTickCount() - start > timeoutMs) {
            for (uint32_t id : started) {
                const UniqueKernelHandle stuck(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
                if (stuck) ::TerminateProcess(stuck.get(), 99);
            }
            ::TerminateProcess(shell.get(), 99);
            return run;
        }
    }
    DWORD code = 0;
    ::GetExitCodeProcess(shell.get(), &code);
    run.exitCode = code;
    if (redirect) {
        std::ifstream file(output.c_str(), std::ios::binary);
        run.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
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

std::set<uint64_t> Ids(const json& array) {
    std::set<uint64_t> ids;
    for (const json& entry : array) ids.insert(entry["id"].get<uint64_t>());
    return ids;
}

TEST(WindowlessOnTheSystem, EndProgramEndsEveryCopyAndNothingElseWithoutAWindow) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"宠物 pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    const testing::Bystanders bystanders;
    FixtureProcess first(pet), second(pet), third(pet);
    ASSERT_TRUE(first.Started() && second.Started() && third.Started());

    const ScriptRun run = RunFromScript(
        folder, L"--end-program " + Quoted(Upper(pet)) + L" --watch 1 --no-window --format json");
    ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitDone)) << run.output;
    EXPECT_TRUE(run.windows.empty()) << FromUtf8(run.output).size();
    const json result = run.Json();
    EXPECT_EQ(result["exit_code"], kExitDone);
    EXPECT_EQ(Ids(result["processes"]), (std::set<uint64_t>{first.Id(), second.Id(), third.Id()}));
    for (const json& process : result["processes"]) {
        EXPECT_EQ(process["result"], "ended");
        EXPECT_EQ(process["result_text"], Utf8(L"已结束"));
        EXPECT_TRUE(process["creation_time"].is_number_unsigned());
        EXPECT_EQ(Upper(FromUtf8(process["path"].get<std::string>())), Upper(pet));
    }
    EXPECT_TRUE(result["comebacks"].empty());
    EXPECT_TRUE(result["still_running"].empty());
    EXPECT_TRUE(first.WaitForExit(5000) && second.WaitForExit(5000) && third.WaitForExit(5000));
    EXPECT_TRUE(bystanders.AllRunning());
}

TEST(WindowlessOnTheSystem, WhereNoOneSeesAWindowEveryFormRunsWithoutOne) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
    // A window station of its own is not the visible one, as a service's is not.
    const std::wstring name = L"Varnodel-" + testing::RunTag();
    const UniqueWindowStation station(
        ::CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr));
    ASSERT_TRUE(station);
    const std::wstring desktop = name + L"\\Default";

    const ScriptRun refused = RunFromScript(
        folder, L"--end-program " + Quoted(pet) + L" --watch soon", 30000, true, nullptr, desktop);
    ASSERT_EQ(refused.exitCode, std::optional<DWORD>(kExitRefusedLine));
    EXPECT_NE(FromUtf8(refused.output).find(L"无法识别的秒数：“soon”"), std::wstring::npos);
    EXPECT_TRUE(running.IsRunning());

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

    const ScriptRun run = RunFromScript(
        folder,
        L"--no-window --end-program " + Quoted(pet) + L" --watch 0 --output " + Quoted(file), 60000,
        false);
    ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitDone));
    EXPECT_TRUE(run.windows.empty());
    std::ifstream stream(file.c_str(), std::ios::binary);
    const std::wstring text = FromUtf8(
        std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
    EXPECT_NE(text.find(L"结束结果：1 个进程已结束。"), std::wstring::npos);
    EXPECT_NE(text.find(std::to_wstring(running.Id())), std::wstring::npos);
    EXPECT_NE(text.find(L"已结束"), std::wstring::npos);
    EXPECT_NE(text.find(L"退出代码：0"), std::wstring::npos);
    EXPECT_TRUE(running.WaitForExit(5000));
}

TEST(WindowlessOnTheSystem, TheWatchNamesTheGuardianAndEndComebacksEndsBoth) {
    TestFolder folder;
    const std::wstring member = testing::RingMemberProgramPath();
    const testing::Bystanders bystanders;
    {
        // Without --end-comebacks, what came back is left running and said so.
        testing::FixtureRing ring(3);
        ASSERT_TRUE(ring.StartGuardian());
        ASSERT_TRUE(ring.WaitUntilArmed(30000));
        const ScriptRun run = RunFromScript(
            folder, L"--end-program " + Quoted(member) + L" --watch 3 --no-window --format json");
        ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitLeftRunning)) << run.output;
        EXPECT_TRUE(run.windows.empty());
        const json result = run.Json();
        EXPECT_EQ(result["processes"].size(), 3u);
        ASSERT_FALSE(result["comebacks"].empty());
        for (const json& comeback : result["comebacks"]) {
            EXPECT_EQ(comeback["result"], "came_back");
            EXPECT_EQ(comeback["launcher"]["id"], ring.GuardianId());
            EXPECT_EQ(Upper(FromUtf8(comeback["launcher"]["path"].get<std::string>())),
                      Upper(testing::GuardianProgramPath()));
        }
        EXPECT_TRUE(ring.GuardianRunning());
    }
    {
        testing::FixtureRing ring(3);
        ASSERT_TRUE(ring.StartGuardian());
        ASSERT_TRUE(ring.WaitUntilArmed(30000));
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
        EXPECT_FALSE(ring.GuardianRunning());
        EXPECT_TRUE(ring.RunningMembers().empty());
    }
    EXPECT_TRUE(bystanders.AllRunning());
}

TEST(WindowlessOnTheSystem, KeepEndedEndsWhatComesBackForTheTimeAskedThenExits) {
    TestFolder folder;
    testing::FixtureRing ring(3);
    ASSERT_TRUE(ring.StartGuardian());
    ASSERT_TRUE(ring.WaitUntilArmed(30000));
    const DWORD start = ::GetTickCount();
    const ScriptRun run =
        RunFromScript(folder, L"--end-program " + Quoted(testing::RingMemberProgramPath()) +
                                  L" --watch 0 --keep-ended 3 --no-window --format json");
    const DWORD took = ::GetTickCount() - start;
    ASSERT_TRUE(run.exitCode.has_value());
    EXPECT_TRUE(run.windows.empty());
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 20000u);
    const json result = run.Json();
    EXPECT_EQ(result["exit_code"], *run.exitCode);
    ASSERT_EQ(result["kept_ended"].size(), 1u);
    // The guardian brought the set back at least once; the guard ended every one it found.
    EXPECT_GE(result["kept_ended"][0]["ended_again"].get<int>(), 3);
    EXPECT_FALSE(result["kept_ended"][0].contains("refused"));
    EXPECT_EQ(*run.exitCode == kExitLeftRunning, !result["still_running"].empty());
    EXPECT_TRUE(ring.GuardianRunning()) << "the guard ends the program, never its launcher";
}

// A Run value of the test's own under HKEY_CURRENT_USER, removed when the test ends.
class RunValue {
  public:
    RunValue(std::wstring name, const std::wstring& command) : name_(std::move(name)) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          nullptr);
        ::RegSetValueExW(key_, name_.c_str(), 0, REG_EXPAND_SZ,
                         reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
    ~RunValue() {
        ::RegDeleteValueW(key_, name_.c_str());
        ::RegCloseKey(key_);
    }
    // Its type and bytes; none when it is gone.
    std::optional<std::pair<DWORD, std::vector<BYTE>>> Read() const {
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key_, name_.c_str(), nullptr, &type, nullptr, &size) != 0) {
            return std::nullopt;
        }
        std::vector<BYTE> bytes(size);
        ::RegQueryValueExW(key_, name_.c_str(), nullptr, &type, bytes.data(), &size);
        return std::pair{type, bytes};
    }

  private:
    static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring name_;
    HKEY key_ = nullptr;
};

TEST(WindowlessOnTheSystem, ListsTurnsOffAndPutsBackARunValueByteForByte) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    const std::wstring name = L"VarnodelCli " + testing::RunTag();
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
    EXPECT_TRUE((*ours)["can_turn_off"].get<bool>());
    EXPECT_EQ(value.Read(), before) << "listing changes nothing";

    const ScriptRun disabled = RunFromScript(
        folder, L"--list-sources " + Quoted(pet) + L" --disable-sources --no-window --format json");
    ASSERT_EQ(disabled.exitCode, std::optional<DWORD>(kExitDone)) << disabled.output;
    const json changes = disabled.Json()["changes"];
    ASSERT_EQ(changes.size(), 1u) << disabled.output;
    EXPECT_EQ(changes[0]["action"], "disable");
    EXPECT_EQ(changes[0]["result"], "turned_off");
    ASSERT_TRUE(changes[0]["record_id"].is_string());
    EXPECT_FALSE(value.Read().has_value());

    const std::string record = changes[0]["record_id"];
    const std::wstring restore = L"--restore " + FromUtf8(record) + L" --no-window --format json";
    // The record is the user's own: an elevated copy names it and leaves it to one that runs
    // with the user's rights alone.
    const UniqueKernelHandle user = testing::TokenWithoutElevation();
    if (user) {
        const ScriptRun refused = RunFromScript(folder, restore);
        ASSERT_EQ(refused.exitCode, std::optional<DWORD>(kExitLeftRunning)) << refused.output;
        const json left = refused.Json()["changes"];
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]["result"], "refused");
        EXPECT_EQ(left[0]["result_text"], Utf8(L"请在未以管理员身份运行的 Varnodel 中恢复"));
        EXPECT_FALSE(value.Read().has_value());
    }
    const ScriptRun restored = RunFromScript(folder, restore, 60000, true, user.get());
    ASSERT_EQ(restored.exitCode, std::optional<DWORD>(kExitDone)) << restored.output;
    EXPECT_TRUE(restored.windows.empty());
    const json put = restored.Json()["changes"];
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0]["action"], "restore");
    EXPECT_EQ(put[0]["result"], "restored");
    EXPECT_EQ(put[0]["record_id"], record);
    EXPECT_EQ(value.Read(), before);
}

TEST(WindowlessOnTheSystem, AMalformedLineIsRefusedInTheOutputWithNothingChanged) {
    TestFolder folder;
    const std::wstring pet = folder.File(L"pet.exe");
    ASSERT_TRUE(::CopyFileW(testing::FixtureProgramPath().c_str(), pet.c_str(), FALSE));
    FixtureProcess running(pet);
    ASSERT_TRUE(running.Started());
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
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.fault));
        const ScriptRun run = RunFromScript(folder, c.arguments);
        ASSERT_EQ(run.exitCode, std::optional<DWORD>(kExitRefusedLine));
        EXPECT_TRUE(run.windows.empty());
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
    EXPECT_EQ(help.exitCode, std::optional<DWORD>(kExitDone));
    EXPECT_EQ(FromUtf8(help.output), std::wstring(kCommandLineUsage) + L"\r\n");
    EXPECT_TRUE(help.windows.empty());
    // On a desktop someone sees, without --no-window, a refusal is a message box, and the
    // window list above sees it: its empty lists mean no window.
    const ScriptRun boxed = RunFromScript(folder, L"--end-program " + Quoted(pet), 5000);
    EXPECT_FALSE(boxed.exitCode.has_value());
    EXPECT_TRUE(boxed.windows.contains(L"#32770"));
    EXPECT_TRUE(running.IsRunning());
}

}  // namespace
}  // namespace varnodel
