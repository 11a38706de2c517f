#pragma once

#include <string>

#include "platform/process_services.h"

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

// The one rule of what is left alone, for the launchers that "全部结束" ends, the programs kept
// ended and the start-up sources turned off.
class ProgramProtection {
  public:
    // `windowsFolder` empty: unknown; `ownProgram` empty: no program is the program itself.
    ProgramProtection(std::wstring windowsFolder, std::wstring ownProgram);

    Protection Of(const std::wstring& path) const;

  private:
    std::wstring windowsFolder_;
    std::wstring ownProgram_;
};

// The rule for the system the services show: its Windows folder and the program's own path.
ProgramProtection ProtectionUnder(ProcessServices& services);

}  // namespace varnodel
