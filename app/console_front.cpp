// varnodel.com: the console form of varnodel.exe. A shell that is asked for `varnodel` finds the
// .com before the .exe, and waits for a console program: this one starts varnodel.exe from its
// own folder with the same arguments and the same standard handles, waits for it, and exits with
// its exit code. Both share the console, so Ctrl+C reaches the run in varnodel.exe, which ends
// its watch or guard and still writes its result.
//
// It is built without the C and C++ run-time libraries (its own entry point, kernel32 alone):
// it starts in no time and is some 14 KB, so the program is never shipped twice.
#include <windows.h>

#include "platform/unique_handle.h"

namespace {

// The code a console program ended by Ctrl+C exits with.
constexpr DWORD kStoppedByControlC = 0xC000013AUL;
// Nothing was done: as for a refused command line.
constexpr DWORD kNotStarted = 2;
constexpr DWORD kLongestPath = 32768;
constexpr wchar_t kProgramName[] = L"varnodel.exe";

// The child, once started; read by the console event handler, which runs on a thread of its own.
HANDLE volatile g_child = nullptr;
DWORD volatile g_childId = 0;
// Set by a console event that came before the child was running.
LONG volatile g_stopAsked = 0;

wchar_t* Allocate(size_t characters) {
    return static_cast<wchar_t*>(
        ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, characters * sizeof(wchar_t)));
}

size_t Length(const wchar_t* text) {
    size_t length = 0;
    while (text[length]) ++length;
    return length;
}

// Appends `text` at `*end`, which moves past it; the caller sized the buffer.
void Append(wchar_t*& end, const wchar_t* text) {
    while (*text) *end++ = *text++;
    *end = L'\0';
}

void AppendNumber(wchar_t*& end, DWORD number) {
    wchar_t digits[11];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) *end++ = digits[--count];
    *end = L'\0';
}

// One line on the standard error: UTF-16 to a console, which shows it whatever its code page;
// UTF-8 elsewhere, as varnodel.exe writes its result.
void Report(const wchar_t* line) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    const size_t length = Length(line);
    DWORD written = 0;
    DWORD mode = 0;
    if (::GetConsoleMode(error, &mode)) {
        ::WriteConsoleW(error, line, static_cast<DWORD>(length), &written, nullptr);
        ::WriteConsoleW(error, L"\r\n", 2, &written, nullptr);
        return;
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) return;
    char* bytes = static_cast<char*>(::HeapAlloc(::GetProcessHeap(), 0, size + 2u));
    if (!bytes) return;
    ::WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(length), bytes, size, nullptr,
                          nullptr);
    bytes[size] = '\r';
    bytes[size + 1] = '\n';
    ::WriteFile(error, bytes, static_cast<DWORD>(size) + 2, &written, nullptr);
}

// Whether the child is attached to the console, and so hears its events too. A window run never
// attaches; a run without a window does at once. When the console won't say, it is trusted to.
bool ChildOnConsole() {
    DWORD few[16];
    DWORD* ids = few;
    DWORD count = ::GetConsoleProcessList(few, 16);
    if (count > 16) {
        ids = static_cast<DWORD*>(::HeapAlloc(::GetProcessHeap(), 0, count * sizeof(DWORD)));
        count = ids ? ::GetConsoleProcessList(ids, count) : 0;
    }
    bool attached = count == 0;
    for (DWORD i = 0; i < count; ++i) {
        if (ids[i] == g_childId) attached = true;
    }
    if (ids != few && ids) ::HeapFree(::GetProcessHeap(), 0, ids);
    return attached;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const HANDLE child = g_child;
    if (!child) {
        // Not yet running: the main thread sees the flag and doesn't let it run.
        ::InterlockedExchange(&g_stopAsked, 1);
        return TRUE;
    }
    if (ChildOnConsole()) {
        // The child got the same event, ends what it does and writes its result; the main thread
        // waits for it. A closing console ends this process once the handler returns, so the
        // child gets the few seconds the system allows to finish first.
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
            ::WaitForSingleObject(child, 4500);
        }
        return TRUE;
    }
    // The window doesn't hear the console: it stays open, and the console is handed back.
    wchar_t line[128];
    wchar_t* end = line;
    Append(end, L"已停止等待：varnodel.exe（进程 ");
    AppendNumber(end, g_childId);
    Append(end, L"）仍在运行。");
    Report(line);
    ::ExitProcess(kStoppedByControlC);
}

// The command line after the program's own name, as the system reads that name: quoted up to the
// closing quote, else up to the first blank. What follows is handed on unchanged.
const wchar_t* ArgumentsOf(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    }
    while (*line && *line != L' ' && *line != L'\t') ++line;
    return line;
}

// A copy of a standard handle that the child inherits; none when there is none. The original may
// not be inheritable, and a value the child doesn't hold might name another of its handles later.
HANDLE InheritableCopy(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

DWORD Run() {
    // varnodel.exe beside this file: never the current folder's or one on the PATH.
    wchar_t* const program = Allocate(kLongestPath + 16);
    if (!program) return kNotStarted;
    const DWORD length = ::GetModuleFileNameW(nullptr, program, kLongestPath);
    if (length == 0 || length >= kLongestPath) return kNotStarted;
    wchar_t* name = program + length;
    while (name > program && name[-1] != L'\\' && name[-1] != L'/') --name;
    wchar_t* end = name;
    Append(end, kProgramName);

    const wchar_t* const arguments = ArgumentsOf(::GetCommandLineW());
    wchar_t* const line = Allocate(Length(program) + Length(arguments) + 4);
    if (!line) return kNotStarted;
    end = line;
    Append(end, L"\"");
    Append(end, program);
    Append(end, L"\"");
    // `"x\varnodel.com"--help` splits as a name and an argument; the copy's quoted name needs the
    // blank to end.
    if (*arguments && *arguments != L' ' && *arguments != L'\t') Append(end, L" ");
    Append(end, arguments);

    const varnodel::UniqueKernelHandle input(InheritableCopy(STD_INPUT_HANDLE));
    const varnodel::UniqueKernelHandle output(InheritableCopy(STD_OUTPUT_HANDLE));
    const varnodel::UniqueKernelHandle error(InheritableCopy(STD_ERROR_HANDLE));
    STARTUPINFOW given{};
    given.cb = sizeof(given);
    ::GetStartupInfoW(&given);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | (given.dwFlags & STARTF_USESHOWWINDOW);
    startup.wShowWindow = given.wShowWindow;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();

    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program, line, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &started)) {
        const DWORD why = ::GetLastError();
        wchar_t* const text = Allocate(Length(program) + 64);
        if (text) {
            end = text;
            if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) {
                Append(end, L"找不到“");
                Append(end, program);
                Append(end, L"”，它应与 varnodel.com 在同一文件夹中。");
            } else {
                Append(end, L"无法启动“");
                Append(end, program);
                Append(end, L"”（错误 ");
                AppendNumber(end, why);
                Append(end, L"）。");
            }
            Report(text);
        }
        return kNotStarted;
    }
    const varnodel::UniqueKernelHandle child(started.hProcess);
    const varnodel::UniqueKernelHandle thread(started.hThread);
    if (::InterlockedCompareExchange(&g_stopAsked, 0, 0) != 0) {
        // Stopped before it ran: it has done nothing.
        ::TerminateProcess(child.get(), kStoppedByControlC);
        return kStoppedByControlC;
    }
    // Made known once it runs, so that the handler never leaves it suspended.
    ::ResumeThread(thread.get());
    g_childId = started.dwProcessId;
    g_child = child.get();
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD code = kNotStarted;
    ::GetExitCodeProcess(child.get(), &code);
    return code;
}

}  // namespace

// The entry point, in place of the run-time library's.
extern "C" [[noreturn]] void ConsoleFrontStart() {
    ::ExitProcess(Run());
}
