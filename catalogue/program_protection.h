#pragma once

#include <functional>
#include <string>

#include "platform/process_services.h"
#include "platform/startup/startup_services.h"

namespace varnodel {

// Why a program is left alone: never ended as a launcher, guarded, or its start-up sources
// changed.
enum class Protection {
    None,
    OwnProgram,            // the program itself
    SystemProgram,         // under the Windows folder
    PathUnknown,           // its path can't be read
    WindowsFolderUnknown,  // any program might be one of the system's
};

// How the system names a file whatever path leads to it (FinalFilePath); empty when it can't be
// told.
using FinalPathOf = std::function<std::wstring(const std::wstring& path)>;

// The one rule of what is left alone, for the launchers that "全部结束" ends, the programs kept
// ended and the start-up sources turned off. A path is the program itself, or under the Windows
// folder, when either the path as written or the file it leads to is: neither another drive
// letter, nor a short name, nor a "\\?\" prefix hides a program from the rule.
class ProgramProtection {
  public:
    // `windowsFolder` empty: unknown; `ownProgram` empty: no program is the program itself.
    ProgramProtection(std::wstring windowsFolder, std::wstring ownProgram,
                      FinalPathOf finalPath = nullptr);

    Protection Of(const std::wstring& path) const;

  private:
    std::wstring windowsFolder_;
    std::wstring finalWindowsFolder_;
    std::wstring ownProgram_;
    std::wstring finalOwnProgram_;
    FinalPathOf finalPath_;
};

// The rule for the system the services show: its Windows folder, the program's own path and the
// files' own names. The rule asks the services while it lives.
ProgramProtection ProtectionUnder(ProcessServices& services);
// The same for the start-up sources, which name no program of their own.
ProgramProtection ProtectionUnder(StartupServices& services);

}  // namespace varnodel
