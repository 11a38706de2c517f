#include "catalogue/program_protection.h"

#include <utility>

#include "platform/file_names.h"

namespace varnodel {

ProgramProtection::ProgramProtection(std::wstring windowsFolder, std::wstring ownProgram)
    : windowsFolder_(std::move(windowsFolder)), ownProgram_(std::move(ownProgram)) {}

Protection ProgramProtection::Of(const std::wstring& path) const {
    // A program that can't be told may well be one of the system's own.
    if (path.empty()) return Protection::PathUnknown;
    if (!ownProgram_.empty() && SameFileName(path, ownProgram_)) return Protection::OwnProgram;
    if (windowsFolder_.empty()) return Protection::WindowsFolderUnknown;
    if (IsFileUnderFolder(path, windowsFolder_)) return Protection::SystemProgram;
    return Protection::None;
}

ProgramProtection ProtectionUnder(ProcessServices& services) {
    return ProgramProtection(services.WindowsFolder(), services.OwnProgramPath());
}

}  // namespace varnodel
