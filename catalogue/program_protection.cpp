#include "catalogue/program_protection.h"

#include <utility>

#include "platform/file_names.h"

namespace varnodel {

ProgramProtection::ProgramProtection(std::wstring windowsFolder, std::wstring ownProgram,
                                     FinalPathOf finalPath)
    : windowsFolder_(std::move(windowsFolder)),
      ownProgram_(std::move(ownProgram)),
      finalPath_(std::move(finalPath)) {
    if (finalPath_ && !windowsFolder_.empty()) finalWindowsFolder_ = finalPath_(windowsFolder_);
    if (finalPath_ && !ownProgram_.empty()) finalOwnProgram_ = finalPath_(ownProgram_);
}

Protection ProgramProtection::Of(const std::wstring& path) const {
    if (path.empty()) return Protection::PathUnknown;
    const std::wstring finalPath = finalPath_ ? finalPath_(path) : std::wstring();
    const auto same = [&](const std::wstring& text, const std::wstring& final) {
        return (!text.empty() && SameFileName(path, text)) ||
               (!finalPath.empty() && !final.empty() && SameFileName(finalPath, final));
    };
    if (same(ownProgram_, finalOwnProgram_)) return Protection::OwnProgram;
    if (windowsFolder_.empty()) return Protection::WindowsFolderUnknown;
    if (IsFileUnderFolder(path, windowsFolder_) ||
        (!finalPath.empty() && IsFileUnderFolder(finalPath, finalWindowsFolder_))) {
        return Protection::SystemProgram;
    }
    return Protection::None;
}

}  // namespace varnodel
