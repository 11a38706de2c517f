#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/elevated_retry.h"
#include "catalogue/startup_sources.h"

namespace varnodel {

inline constexpr const wchar_t* kCommandLineTitle = L"Varnodel 命令行";
extern const wchar_t* const kCommandLineUsage;

// The exit codes of a run without a window, as --help and the README give them.
enum ExitCode : int {
    kExitDone = 0,                // all that was asked is done, and nothing named is left running
    kExitLeftRunning = 1,         // something named is left running: it came back, or was refused
    kExitRefusedLine = 2,         // the command line was refused: nothing was done
    kExitNeedsAdministrator = 3,  // a part of it needs an administrator's rights: not done
};

// The longest a watch or a guard may be asked to run, in seconds.
inline constexpr unsigned kMaxWatchSeconds = 3600;
inline constexpr unsigned kMaxKeepEndedSeconds = 86400;

struct CommandLine {
    // End: the line asks for something to be done: processes or programs ended, start-up
    // sources listed, turned off or put back.
    enum class Mode { Window, End, Help, Refused };
    enum class Format { Text, Json };
    Mode mode = Mode::Window;
    // --end: the processes to end, each named by ID and creation time; --disable: the start-up
    // sources to turn off first, each named by kind and address.
    std::vector<ProcessIdentity> processes;
    std::vector<std::pair<StartupKind, std::wstring>> sources;
    // --end-program: the programs, by full path, whose running processes are all ended.
    std::vector<std::wstring> programs;
    // --list-sources: the programs, by full path, whose start-up sources are listed.
    std::vector<std::wstring> sourcesOf;
    // --disable-sources: the sources found of the named programs are turned off.
    bool disableSources = false;
    // --disable-launcher-sources: so are those of launchers and of other programs that came back.
    bool disableLauncherSources = false;
    // --restore: the records to put back, by ID; or every one.
    std::vector<std::wstring> restore;
    bool restoreAll = false;
    // --watch: how long to watch for what was ended coming back; none: the window's five seconds.
    std::optional<std::chrono::seconds> watch;
    // --end-comebacks: what came back is ended with its launchers, as "全部结束" does.
    bool endComebacks = false;
    // --keep-ended: how long the programs of what was ended are kept ended.
    std::optional<std::chrono::seconds> keepEnded;
    // Without a window (--no-window, or where no one can see one): the result goes to `output`
    // (--output; empty: the standard output) in `format` (--format), never to a window.
    bool windowless = false;
    std::wstring output;
    Format format = Format::Text;
    // For Refused: what is wrong, in the user's words.
    std::wstring fault;
};

// Reads the program's arguments (the program's own name not among them); `whole` is the command
// line as the system gave it, for its length; `windowVisible`: whether anyone can see a window
// the program shows. Strict: anything it doesn't know refuses the line. A refused line still
// tells where its refusal goes, as far as the line says. The forms are those of the usage text.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments, std::wstring_view whole,
                             bool windowVisible = true);

// The program's arguments from the system's command line; the program's own name not among them.
std::vector<std::wstring> SplitCommandLine(const std::wstring& whole);

}  // namespace varnodel
