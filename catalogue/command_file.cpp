#include "catalogue/command_file.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <utility>

#include "platform/file_names.h"

namespace varnodel {

namespace {

constexpr std::wstring_view kObjectManagerPrefix = L"\\??\\";
// The object manager's name of the Windows folder.
constexpr std::wstring_view kSystemRootPrefix = L"\\SystemRoot\\";
// cmd.exe's own command that starts the rest in a window of its own.
constexpr std::wstring_view kStartCommand = L"start";
// How many hosts deep a command is looked through: cmd.exe running cmd.exe running ...
constexpr int kMaxHostDepth = 4;

bool EndsWithExecutableExtension(std::wstring_view text) {
    static constexpr std::wstring_view kExtensions[] = {L".exe", L".com", L".bat", L".cmd",
                                                        L".scr"};
    for (std::wstring_view extension : kExtensions) {
        if (text.size() >= extension.size() &&
            SameFileName(text.substr(text.size() - extension.size()), extension)) {
            return true;
        }
    }
    return false;
}

void TrimBlanks(std::wstring_view& text) {
    while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
    return text.size() >= start.size() && SameFileName(text.substr(0, start.size()), start);
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && SameFileName(text.substr(text.size() - end.size()), end);
}

// The first argument of `text` as the C runtime splits it (quotes kept out), and the rest.
std::wstring_view TakeArgument(std::wstring_view& text) {
    TrimBlanks(text);
    std::wstring_view argument;
    if (!text.empty() && text.front() == L'"') {
        const size_t close = text.find(L'"', 1);
        argument = text.substr(1, close == std::wstring_view::npos ? text.npos : close - 1);
        text.remove_prefix(close == std::wstring_view::npos ? text.size() : close + 1);
    } else {
        const size_t blank = text.find_first_of(L" \t");
        argument = text.substr(0, blank);
        text.remove_prefix(blank == std::wstring_view::npos ? text.size() : blank);
    }
    return argument;
}

bool HasExtension(std::wstring_view path) {
    return FileNameOf(path).find(L'.') != std::wstring_view::npos;
}

// A path as the system finds it: under the Windows folder for "\SystemRoot\..." and
// "system32\...", with ".exe" added where a program has no extension; empty when it can't be
// found without a current folder.
// found without a current folder.
std::wstring FullPathOf(std::wstring_view path, std::wstring_view windowsFolder, bool program) {
    std::wstring full;
    if (StartsWithNoCase(path, kSystemRootPrefix)) {
        if (windowsFolder.empty()) return {};
        full = std::wstring(windowsFolder) + L"\\" +
               std::wstring(path.substr(kSystemRootPrefix.size()));
    } else if (StartsWithNoCase(path, L"system32\\") || StartsWithNoCase(path, L"syswow64\\")) {
        if (windowsFolder.empty()) return {};
        full = std::wstring(windowsFolder) + L"\\" + std::wstring(path);
    } else {
        full = std::wstring(path);
    }
    if (!IsFullPath(full)) return {};
    if (program && !HasExtension(full)) full += L".exe";
    return full;
}

// The program part of a command: the quoted executable, or the shortest unquoted run before a
// blank that names one; the rest of the command after it.
std::wstring_view ProgramPart(std::wstring_view& text) {
    TrimBlanks(text);
    if (!text.empty() && text.front() == L'"') return TakeArgument(text);
    std::wstring_view program = text.substr(0, text.find(L' '));
    for (size_t space = text.find(L' '); space != std::wstring_view::npos;
         space = text.find(L' ', space + 1)) {
        if (EndsWithExecutableExtension(text.substr(0, space))) {
            program = text.substr(0, space);
            break;
        }
    }
    if (!EndsWithExecutableExtension(program) && EndsWithExecutableExtension(text)) program = text;
    text.remove_prefix(program.size());
    return program;
}

StartedFile FileOfCommandText(std::wstring_view text, std::wstring_view windowsFolder, int depth);

// What a host of the Windows folder runs, given the arguments after its own name; none when
// the host is none of those looked through.
std::optional<StartedFile> RunByHost(std::wstring_view host, std::wstring_view arguments,
                                     std::wstring_view windowsFolder, int depth) {
    StartedFile started;
    started.host = std::wstring(host);
    if (SameFileName(host, L"cmd.exe")) {
        // Everything after /c or /k is the command; "start" takes options and a quoted title.
        for (;;) {
            std::wstring_view before = arguments;
            const std::wstring_view argument = TakeArgument(arguments);
            if (argument.empty()) return started;
            if (SameFileName(argument, L"/c") || SameFileName(argument, L"/k")) break;
            if (before == arguments) return started;
        }
        TrimBlanks(arguments);
        const std::wstring_view afterStart =
            arguments.substr(std::min(arguments.size(), kStartCommand.size()));
        if (StartsWithNoCase(arguments, kStartCommand) &&
            (afterStart.starts_with(L' ') || afterStart.starts_with(L'\t'))) {
            arguments.remove_prefix(kStartCommand.size());
            TrimBlanks(arguments);
            if (!arguments.empty() && arguments.front() == L'"') TakeArgument(arguments);
            TrimBlanks(arguments);
            while (!arguments.empty() && arguments.front() == L'/') TakeArgument(arguments);
        }
        StartedFile inner = FileOfCommandText(arguments, windowsFolder, depth + 1);
        inner.host = started.host;
        if (inner.what == StartedFile::What::Program &&
            (EndsWithNoCase(inner.path, L".bat") || EndsWithNoCase(inner.path, L".cmd"))) {
            inner.what = StartedFile::What::Script;
        }
        return inner;
    }
    if (SameFileName(host, L"powershell.exe") || SameFileName(host, L"pwsh.exe")) {
        started.what = StartedFile::What::Script;
        while (!arguments.empty()) {
            const std::wstring_view argument = TakeArgument(arguments);
            if (argument.empty()) break;
            if (SameFileName(argument, L"-File") || SameFileName(argument, L"-f")) {
                started.path = FullPathOf(TakeArgument(arguments), windowsFolder, false);
                break;
            }
        }
        return started;
    }
    if (SameFileName(host, L"wscript.exe") || SameFileName(host, L"cscript.exe")) {
        started.what = StartedFile::What::Script;
        while (!arguments.empty()) {
            const std::wstring_view argument = TakeArgument(arguments);
            if (argument.empty()) break;
            if (argument.front() == L'/') continue;  // the host's own options, "//B" and "/nologo"
            started.path = FullPathOf(argument, windowsFolder, false);
            break;
        }
        return started;
    }
    if (SameFileName(host, L"rundll32.exe")) {
        started.what = StartedFile::What::Library;
        std::wstring_view argument = TakeArgument(arguments);
        argument = argument.substr(0, argument.find(L','));
        // A library named without a folder is the system folder's.
        std::wstring library(argument);
        if (!library.empty() && library.find(L'\\') == std::wstring::npos &&
            !windowsFolder.empty()) {
            library = std::wstring(windowsFolder) + L"\\System32\\" + library;
        }
        started.path = FullPathOf(library, windowsFolder, false);
        return started;
    }
    return std::nullopt;
}

StartedFile FileOfCommandText(std::wstring_view text, std::wstring_view windowsFolder, int depth) {
    TrimBlanks(text);
    // Service images of drivers and some others carry the object manager's prefix.
    if (text.starts_with(kObjectManagerPrefix)) text.remove_prefix(kObjectManagerPrefix.size());
    const std::wstring_view program = ProgramPart(text);
    StartedFile started;
    started.path = FullPathOf(program, windowsFolder, true);
    if (started.path.empty() || depth >= kMaxHostDepth || windowsFolder.empty() ||
        !IsFileUnderFolder(started.path, windowsFolder)) {
        return started;
    }
    if (auto hosted = RunByHost(FileNameOf(started.path), text, windowsFolder, depth)) {
        return std::move(*hosted);
    }
    return started;
}

}  // namespace

StartedFile FileOfCommand(std::wstring_view command,
                          const std::function<std::wstring(const std::wstring&)>& expand,
                          std::wstring_view windowsFolder) {
    const std::wstring expanded = expand ? expand(std::wstring(command)) : std::wstring(command);
    return FileOfCommandText(expanded, windowsFolder, 0);
}

std::wstring FullPathOfFile(std::wstring_view path, std::wstring_view windowsFolder) {
    return FullPathOf(path, windowsFolder, false);
}

}  // namespace varnodel
