/*
 * Runs commands of the Unix host from inside a Wine process and drives X input through them.
 * RunOnHost writes a shell script into the temp folder, starts it under timeout(1) with
 * CreateProcessW, and polls for a status file that the script writes only after the command has
 * ended. It then reads the captured output and deletes all three files. UserInput turns moves,
 * clicks, wheel turns and keys into xdotool arguments, offset by the desktop's origin, and runs
 * each through RunOnHost, reporting failures on standard error.
 */
#include "tests/support/host_input.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/system_function.h"

namespace varnodel::testing {

namespace {

// Two passes: the first asks for the length in UTF-16 units, the second converts into a string of
// that length; empty input returns early because a zero length makes the call fail.
std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size);
    return result;
}

std::wstring TempPath() {
    wchar_t temp[MAX_PATH] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    // The path comes back with a trailing backslash, which is why RunOnHost appends file names
    // directly; on failure the length is 0 and the result empty.
    return std::wstring(temp, length);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
    UniqueFile file(::_wfopen(path.c_str(), L"rb"));
    // None only when the file can't be opened; an existing empty file gives an empty string.
    if (!file) return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
        text.append(buffer, read);
    return text;
}

}  // namespace

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

std::string UnixPath(const std::wstring& windowsPath) {
    using UnixFileNameFn = char*(CDECL*)(const wchar_t*);
    const auto unixFileName =
        SystemFunction<UnixFileNameFn>(L"kernel32.dll", "wine_get_unix_file_name");
    if (!unixFileName) return {};
    char* name = unixFileName(windowsPath.c_str());
    if (!name) return {};
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);  // allocated by Wine from the process heap
    return result;
}

// Each embedded quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool RunningUnderWine() {
    using VersionFn = const char*(CDECL*)();
    // Only Wine's ntdll exports this function, so finding it is the test.
    return SystemFunction<VersionFn>(L"ntdll.dll", "wine_get_version") != nullptr;
}

std::optional<HostCommandResult> RunOnHost(const std::string& shellCommand, DWORD timeoutMs) {
    static std::atomic<int> counter{0};
    // Process ID and counter give each call its own files, also across test processes running at
    // the same time.
    const std::wstring base = TempPath() + L"varnodel-host-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    const std::wstring script = base + L".sh", output = base + L".out", status = base + L".status";
    const std::string unixScript = UnixPath(script), unixOutput = UnixPath(output),
                      unixStatus = UnixPath(status);
    // Outside Wine, or when a path has no Unix name, no script can be started.
    if (unixScript.empty() || unixOutput.empty() || unixStatus.empty()) return std::nullopt;

    // The status is written under another name and then renamed, so that it is whole once seen.
    const std::string text = "exec >" + ShellQuoted(unixOutput) + " 2>&1 </dev/null\n(\n" +
                             shellCommand + "\n)\necho $? >" + ShellQuoted(unixStatus + ".part") +
                             " && mv " + ShellQuoted(unixStatus + ".part") + " " +
                             ShellQuoted(unixStatus) + "\n";
    {
        // The script sends standard output and error to the output file and reads from /dev/null;
        // the command runs in a subshell, so an exit inside it still reaches the status line, and
        // $? is the subshell's status.
        UniqueFile file(::_wfopen(script.c_str(), L"wb"));
        if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
            return std::nullopt;
        }
    }

    // timeout(1) stops the command, and whatever it started, should it hang.
    std::wstring line = L"/usr/bin/timeout -k 5 " + std::to_wstring(timeoutMs / 1000 + 1) +
                        L" /bin/sh \"" + FromUtf8(unixScript) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // Wine runs a Unix program outside its own processes: it gives no process handle to wait on
    // and leaves the thread handle unset, so neither is closed here.
    const bool launched = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                           nullptr, nullptr, &startup, &started) != FALSE;

    std::optional<HostCommandResult> result;
    const DWORD start = ::GetTickCount();
    // Polls every 10 ms for timeoutMs plus 2000 ms, past timeout(1)'s own limit: 30000 ms gives 31
    // s before the command is stopped and 32 s of waiting here. If the launch failed, the loop is
    // skipped and the result stays none.
    while (launched && ::GetTickCount() - start < timeoutMs + 2000) {
        if (const auto written = ReadWholeFile(status)) {
            result =
                HostCommandResult{std::atoi(written->c_str()), ReadWholeFile(output).value_or("")};
            break;
        }
        ::Sleep(10);
    }
    // All three files are removed whether or not the command finished.
    for (const std::wstring& file : {script, output, status}) ::DeleteFileW(file.c_str());
    return result;
}

std::string UserInput::PointerTo(POINT at) const {
    // Adds the desktop's origin: origin {100, 50} and point {10, 20} give "mousemove 110 70".
    return "mousemove " + std::to_string(origin_.x + at.x) + " " + std::to_string(origin_.y + at.y);
}

bool UserInput::Run(const std::string& arguments) {
    const auto result = RunOnHost("xdotool " + arguments);
    // Success needs an exit status of 0; otherwise the arguments go to standard error with the
    // output, or with "did not finish" when there is no result.
    if (result && result->status == 0) return true;
    std::fprintf(stderr, "xdotool %s: %s\n", arguments.c_str(),
                 result ? result->output.c_str() : "did not finish");
    return false;
}

bool UserInput::MoveTo(POINT at) {
    return Run(PointerTo(at));
}

bool UserInput::Click(POINT at, Button button, Modifier modifier) {
    const char* key = modifier == Modifier::Ctrl    ? "ctrl"
                      : modifier == Modifier::Shift ? "shift"
                                                    : "";
    // The enum values are X button numbers, written out as they are: Left gives "click 1", Right
    // "click 3".
    const std::string click = "click " + std::to_string(static_cast<int>(button));
    if (*key == '\0') return Run(PointerTo(at) + " " + click);
    // The pointer is in place before the key goes down, so no enter event comes in between.
    return Run(PointerTo(at) + " keydown " + key + " " + click + " keyup " + key);
}

bool UserInput::Wheel(POINT at, int notches) {
    if (notches == 0) return MoveTo(at);
    // Notches -3 give button 4 clicked three times, with the pointer moved over the point first.
    const int button = notches > 0 ? 5 : 4;  // X reports the wheel as buttons 4 (up) and 5
    const int count = notches > 0 ? notches : -notches;
    return Run(PointerTo(at) + " click --repeat " + std::to_string(count) + " " +
               std::to_string(button));
}

bool UserInput::Press(const std::string& keys) {
    return Run("key " + keys);
}

}  // namespace varnodel::testing
