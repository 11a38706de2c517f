#pragma once

#include <functional>
#include <string>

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

// How the system names a file whatever path leads to it: another drive letter for its volume,
// a short name or a "\\?\" prefix give the same name; empty when it can't be told.
using FinalPathOf = std::function<std::wstring(const std::wstring& path)>;

// The one rule of what is left alone. A path counts as the program itself or as under the
// Windows folder when either its text or the file it leads to says so: no way of writing a path
// hides a program from the rule.
class ProgramProtection {
  public:
    // `windowsFolder` empty: unknown; `ownProgram` empty: no program is the program itself.
    ProgramProtection(std::wstring windowsFolder, std::wstring ownProgram, FinalPathOf finalPath);

    Protection Of(const std::wstring& path) const;

  private:
    std::wstring windowsFolder_;
    std::wstring finalWindowsFolder_;
    std::wstring ownProgram_;
    std::wstring finalOwnProgram_;
    FinalPathOf finalPath_;
};

}  // namespace varnodel
