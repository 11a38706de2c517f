// varnodel.com, the console form, typed in Wine's cmd.exe as a user types `varnodel`: cmd waits
// for it and gets varnodel.exe's exit code, whether the output goes to a file or to the console;
// without varnodel.exe beside it, it says so and starts nothing.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/result_output.h"
#include "platform/unique_handle.h"
#include "tests/support/fixture_process.h"
#include "cli/command_line.h"

namespace varnodel {
namespace {

// The folder the test programs and the product are built into.
std::wstring BuildFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// A folder of the test's own, removed with what it holds.
class TestFolder {
  public:
    TestFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"varnodel-com-" + testing::RunTag();
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TestFolder() {
        for (const std::wstring& file : files_) ::DeleteFileW(file.c_str());
        ::RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& Path() const { return path_; }
    // A path in the folder, removed with it.
    std::wstring File(const std::wstring& name) {
        files_.push_back(path_ + L"\\" + name);
        return files_.back();
    }

  private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

std::string Contents(const std::wstring& file) {
    std::ifstream stream(file.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

struct ShellRun {
    std::optional<DWORD> exitCode;  // none: it didn't end in time, and was ended
    std::string output;             // the standard output, when redirected
    std::string errors;             // the standard error
};

// Runs `line` in cmd.exe, as typed at a prompt: cmd gets a console of its own without a window,
// which varnodel.com and varnodel.exe share. The standard error goes to a file, the standard
// output too when `redirect`; otherwise to the console.
ShellRun FromShell(TestFolder& folder, const std::wstring& line, bool redirect) {
    static int runs = 0;
    const std::wstring tag = std::to_wstring(++runs);
    const std::wstring output = folder.File(L"out-" + tag + L".txt");
    const std::wstring errors = folder.File(L"err-" + tag + L".txt");
    std::wstring script = line + L" 2> " + Quoted(errors);
    if (redirect) script += L" > " + Quoted(output);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t started = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    const UniqueKernelHandle shell =
        testing::StartProcess(L"cmd.exe /s /c \"" + script + L"\"", nullptr, CREATE_NO_WINDOW);
    ShellRun run;
    if (!shell) return run;
    if (::WaitForSingleObject(shell.get(), 60000) != WAIT_OBJECT_0) {
        ::TerminateProcess(shell.get(), 99);
        return run;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(shell.get(), &code);
    run.exitCode = code;
    // Wine's host of the shell's console may outlive the shell, holding the test's output open.
    for (const testing::ProcessEntry& entry : testing::RunningProcesses()) {
        if (entry.parentId == ::GetCurrentProcessId() && entry.fileName == L"conhost.exe") {
            testing::EndProcessCreatedSince(entry.id, started);
        }
    }
    run.output = Contents(output);
    run.errors = Contents(errors);
    return run;
}

TEST(ConsoleFront, TheShellWaitsAndGetsEachExitCodeWithOrWithoutRedirection) {
    TestFolder folder;
    const std::wstring front = Quoted(BuildFolder() + L"\\varnodel.com");
    const std::wstring nobody = Quoted(folder.Path() + L"\\nobody.exe");
    const struct {
        const char* what;
        std::wstring arguments;
        DWORD exitCode;
    } cases[] = {
        // Nothing runs the program, so nothing is left: done.
        {"done", L"--end-program " + nobody + L" --watch 1 --no-window --format json", kExitDone},
        // A record ID that no record has is something left undone.
        {"left", L"--restore 1-2-3-4-5 --no-window --format json", kExitLeftRunning},
        {"refused", L"--no-window --format json --end-program nobody.exe", kExitRefusedLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShellRun redirected = FromShell(folder, front + L" " + c.arguments, true);
        ASSERT_EQ(redirected.exitCode, std::optional<DWORD>(c.exitCode)) << redirected.output;
        // Written in full before the shell went on: the front waited for the program.
        const nlohmann::json result = nlohmann::json::parse(redirected.output);
        EXPECT_EQ(result["exit_code"], c.exitCode);
        EXPECT_TRUE(redirected.errors.empty()) << redirected.errors;

        const ShellRun console = FromShell(folder, front + L" " + c.arguments, false);
        EXPECT_EQ(console.exitCode, std::optional<DWORD>(c.exitCode));
        EXPECT_TRUE(console.output.empty());
    }
    // Every argument reaches the program as it was typed, quotes and blanks included.
    const std::wstring file = folder.File(L"结果 file.json");
    const ShellRun named =
        FromShell(folder,
                  front + L"  --end-program " + nobody + L" --watch 0 --no-window   --output " +
                      Quoted(file) + L" --format json",
                  false);
    EXPECT_EQ(named.exitCode, std::optional<DWORD>(kExitDone));
    const nlohmann::json result = nlohmann::json::parse(Contents(file));
    EXPECT_EQ(result["exit_code"], kExitDone);
}

TEST(ConsoleFront, WithoutTheProgramBesideItItSaysSoAndExitsWithTwo) {
    TestFolder folder;
    const std::wstring lone = folder.File(L"varnodel.com");
    ASSERT_TRUE(::CopyFileW((BuildFolder() + L"\\varnodel.com").c_str(), lone.c_str(), FALSE));
    const std::wstring result = folder.File(L"result.json");
    // The current folder holds varnodel.exe: never taken in place of the one beside the front.
    const ShellRun run = FromShell(folder,
                                   L"cd /d " + Quoted(BuildFolder()) + L" && " + Quoted(lone) +
                                       L" --help --no-window --output " + Quoted(result),
                                   true);
    EXPECT_EQ(run.exitCode, std::optional<DWORD>(2u));
    const std::wstring said = FromUtf8(run.errors);
    EXPECT_NE(said.find(L"找不到“" + folder.Path() + L"\\varnodel.exe”"), std::wstring::npos)
        << run.errors;
    EXPECT_EQ(said.find(L'\n'), said.size() - 1) << "one line";
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(::GetFileAttributesW(result.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing ran";
}

}  // namespace
}  // namespace varnodel
