/*
 * Decides whether a path is the program's own file, lies under the Windows folder, or is left to
 * be acted on. The constructor normalizes both reference paths with PlainPath and resolves each
 * once through finalPath_. Of compares a path both as written and as resolved against them. The
 * ProtectionUnder overloads build the rule from services captured by reference, so those services
 * must outlive it.
 */
#include "catalogue/program_protection.h"

#include <utility>

#include "platform/file_names.h"

namespace varnodel {

ProgramProtection::ProgramProtection(std::wstring windowsFolder, std::wstring ownProgram,
                                     FinalPathOf finalPath)
    : windowsFolder_(PlainPath(windowsFolder)),
      ownProgram_(PlainPath(ownProgram)),
      finalPath_(std::move(finalPath)) {
    // Empty reference paths are not resolved, so their resolved forms stay empty and never match.
    if (finalPath_ && !windowsFolder_.empty()) finalWindowsFolder_ = finalPath_(windowsFolder_);
    if (finalPath_ && !ownProgram_.empty()) finalOwnProgram_ = finalPath_(ownProgram_);
}

Protection ProgramProtection::Of(const std::wstring& written) const {
    // A program that can't be told may well be one of the system's own.
    if (written.empty()) return Protection::PathUnknown;
    const std::wstring path = PlainPath(written);
    const std::wstring finalPath = finalPath_ ? finalPath_(path) : std::wstring();
    const bool finalKnown = !finalPath.empty();
    // The own-program test comes first, so it still applies when the Windows folder is unknown and
    // wins when the program lies under that folder.
    if ((!ownProgram_.empty() && SameFileName(path, ownProgram_)) ||
        (finalKnown && !finalOwnProgram_.empty() && SameFileName(finalPath, finalOwnProgram_))) {
        return Protection::OwnProgram;
    }
    // With no Windows folder known, every path that is not the program itself is left alone.
    if (windowsFolder_.empty()) return Protection::WindowsFolderUnknown;
    if (IsFileUnderFolder(path, windowsFolder_) ||
        (finalKnown && IsFileUnderFolder(finalPath, finalWindowsFolder_))) {
        return Protection::SystemProgram;
    }
    return Protection::None;
}

ProgramProtection ProtectionUnder(ProcessServices& services) {
    return ProgramProtection(
        services.WindowsFolder(), services.OwnProgramPath(),
        [&services](const std::wstring& path) { return services.FinalPath(path); });
}

ProgramProtection ProtectionUnder(StartupServices& services) {
    // No own program is given, so Of never reports OwnProgram for this rule.
    return ProgramProtection(services.WindowsFolder(), {}, [&services](const std::wstring& path) {
        return services.FinalPath(path);
    });
}

}  // namespace varnodel
