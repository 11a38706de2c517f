#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/startup_sources.h"

// The lines an elevated copy of the program is started with, to end what this copy may not and
// turn off what it may not: written here, read by the command line's parser.
namespace varnodel {

// The most processes one command line may name, and its longest length: what the system passes
// on to a program it starts, with room for the program's own path.
inline constexpr size_t kMaxEndPairs = 1000;
inline constexpr size_t kMaxCommandLineChars = 32000;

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

}  // namespace varnodel
