#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/startup_sources.h"

namespace varnodel {

// The most processes one command line may name, and its longest length: what the system passes
// on to a program it starts, with room for the program's own path.
inline constexpr size_t kMaxEndPairs = 1000;
inline constexpr size_t kMaxCommandLineChars = 32000;

inline constexpr const wchar_t* kCommandLineTitle = L"Varnodel 命令行";
extern const wchar_t* const kCommandLineUsage;

struct CommandLine {
    enum class Mode { Window, End, Help, Refused };
    Mode mode = Mode::Window;
    // For End: the processes to end, each named by ID and creation time, and the start-up
    // sources to turn off first, each named by kind and address.
    std::vector<ProcessIdentity> processes;
    std::vector<std::pair<StartupKind, std::wstring>> sources;
    // For Refused: what is wrong, in the user's words.
    std::wstring fault;
};

// Reads the program's arguments (the program's own name not among them); `whole` is the command
// line as the system gave it, for its length. Strict: anything it doesn't know refuses the line.
//   (none)                          the window, as always
//   --end ID:TIME [ID:TIME ...]     end those processes, then the window; ID decimal, TIME the
//                                   creation time as a decimal FILETIME count
//   [--end ...] --disable KIND:HEX [KIND:HEX ...]
//                                   turn those start-up sources off first; KIND as records name
//                                   it, HEX the address's UTF-16 units, four hex digits each
//   --help                          the usage
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments, std::wstring_view whole);

// The arguments that name the sources for --disable; empty when there are none.
std::wstring DisableArguments(const std::vector<std::pair<StartupKind, std::wstring>>& sources);

// What a retry as administrator hands to elevated copies of the program: the arguments of each
// copy to start, in order, and the sources whose address alone is longer than a line may be.
struct ElevatedRetry {
    std::vector<std::wstring> argumentLines;
    std::vector<std::pair<StartupKind, std::wstring>> tooLong;
};

// Names every process (with a creation time) and source on as few lines as fit, each one that
// ParseCommandLine takes when the system puts `program`, quoted, before it: one line when all
// fit; else lines of sources first, so that nothing is ended before what starts it is off, then
// lines of processes.
ElevatedRetry ElevatedRetryLines(const std::vector<ProcessIdentity>& processes,
                                 const std::vector<std::pair<StartupKind, std::wstring>>& sources,
                                 const std::wstring& program);

// The program's arguments from the system's command line; the program's own name not among them.
std::vector<std::wstring> SplitCommandLine(const std::wstring& whole);

}  // namespace varnodel
