#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/program_protection.h"
#include "platform/process_services.h"

namespace varnodel {

// FileNameKey of how the system names the file at `path`; empty when that can't be told.
std::wstring FinalKeyOf(const std::wstring& path, ProcessServices& services);

// FinalKeyOf the paths asked, each asked of the system once while it is asked at every look: the
// processes of one program share its path, a look at the list may ask for hundreds of them, and
// a guard looks four times a second.
class FinalKeyCache {
  public:
    std::wstring Of(const std::wstring& path, ProcessServices& services);
    // Forgets the paths not asked since the last call, so that a path no listed process has any
    // longer is asked of the system again when one has it again.
    void KeepAskedOnly();

  private:
    struct Known {
        std::wstring key;
        bool asked = false;
    };
    std::unordered_map<std::wstring, Known> keys_;  // by the path as written
};

// Which of some programs a process runs, compared the one way programs are compared wherever
// they are named by path (kept ended, ended by program): the path as written, ignoring case, or
// else the file the system names at its end, so that neither another drive letter nor a short
// name hides a process of one of the programs.
class ProgramMatcher {
  public:
    // The programs' own files are asked of `finalKeys`, here.
    ProgramMatcher(const std::vector<std::wstring>& programs, ProcessServices& services,
                   FinalKeyCache& finalKeys);

    // The index of the program that a process whose image is at `path` runs; none for none.
    // `finalKeyOfProcess` gives FinalKeyOf the process's file, and is asked only when the path as
    // written names none of the programs.
    std::optional<size_t> Match(const std::wstring& path,
                                const std::function<std::wstring()>& finalKeyOfProcess) const;

  private:
    std::vector<std::wstring> keys_;       // FileNameKey of each program's path
    std::vector<std::wstring> finalKeys_;  // FinalKeyOf each program's path (empty: can't be told)
};

// How a process whose program the protection rule protects is reported; Ended for one it
// doesn't.
EndResult LeftAloneAs(Protection protection);

// A running process of one of the programs named by path.
struct ProgramProcess {
    ProcessIdentity process;
    size_t program = 0;            // its index among the programs
    uint32_t parentProcessId = 0;  // as the list gave it
};

// The list as one look read it, and the creation time read for each of its processes, in the
// list's order (none: ID 0, or still being set up).
struct ListRead {
    std::vector<ProcessRecord> list;
    std::vector<std::optional<ProcessCreationTime>> created;
};

// The running processes of the programs, from one read of the list, in the list's order: each
// named by ID, creation time, name and path. A process still being set up tells no creation time
// yet and can't be told for sure; it is passed over.
// `finalKeys` keeps what the system said of each file, the programs' included, for the caller's
// next look; `read`, when given, gets the list that was read.
std::vector<ProgramProcess> ProcessesOfPrograms(const std::vector<std::wstring>& programs,
                                                ProcessServices& services, ProcessPathCache& paths,
                                                FinalKeyCache& finalKeys, ListRead* read = nullptr);

}  // namespace varnodel
