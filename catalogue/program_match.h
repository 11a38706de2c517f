#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/program_protection.h"
#include "platform/process_services.h"

namespace varnodel {

// Which of some programs a process runs, compared the one way programs are compared wherever
// they are named by path (kept ended, ended by program): the path as written, ignoring case, or
// else the file the system names at its end, so that neither another drive letter nor a short
// name hides a process of one of the programs.
class ProgramMatcher {
  public:
    // The programs' own files are asked of `services` once, here.
    ProgramMatcher(const std::vector<std::wstring>& programs, ProcessServices& services);

    // The index of the program that a process whose image is at `path` runs; none for none.
    // `finalKeyOfProcess` gives FinalKeyOf the process's file, and is asked only when the path as
    // written names none of the programs.
    std::optional<size_t> Match(const std::wstring& path,
                                const std::function<std::wstring()>& finalKeyOfProcess) const;

  private:
    std::vector<std::wstring> keys_;       // FileNameKey of each program's path
    std::vector<std::wstring> finalKeys_;  // FinalKeyOf each program's path (empty: can't be told)
};

// FileNameKey of how the system names the file at `path`; empty when that can't be told.
std::wstring FinalKeyOf(const std::wstring& path, ProcessServices& services);

// FinalKeyOf the paths asked, each asked of the system once: the processes of one program share
// its path, and a look at the list may ask for hundreds of them.
class FinalKeyCache {
  public:
    std::wstring Of(const std::wstring& path, ProcessServices& services);

  private:
    std::map<std::wstring, std::wstring> keys_;  // by FileNameKey of the path as written
};

// How a process whose program the protection rule protects is reported; Ended for one it
// doesn't.
EndResult LeftAloneAs(Protection protection);

// A running process of one of the programs named by path.
struct ProgramProcess {
    ProcessIdentity process;
    size_t program = 0;  // its index among the programs
};

// The running processes of the programs, from one read of the list, in the list's order: each
// named by ID, creation time, name and path. A process still being set up tells no creation time
// yet and can't be told for sure; it is passed over.
// `finalKeys` keeps what the system said of each file for the caller's next look.
std::vector<ProgramProcess> ProcessesOfPrograms(const std::vector<std::wstring>& programs,
                                                ProcessServices& services, ProcessPathCache& paths,
                                                FinalKeyCache& finalKeys);

}  // namespace varnodel
