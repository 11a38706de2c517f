#include "catalogue/program_match.h"

#include <algorithm>

#include "platform/file_names.h"

namespace varnodel {

ProgramMatcher::ProgramMatcher(const std::vector<std::wstring>& programs,
                               ProcessServices& services) {
    for (const std::wstring& path : programs) {
        keys_.push_back(FileNameKey(path));
        finalKeys_.push_back(FinalKeyOf(path, services));
    }
}

std::optional<size_t> ProgramMatcher::Match(
    const std::wstring& path, const std::function<std::wstring()>& finalKeyOfProcess) const {
    if (path.empty()) return std::nullopt;
    const std::wstring key = FileNameKey(path);
    if (const auto found = std::find(keys_.begin(), keys_.end(), key); found != keys_.end()) {
        return static_cast<size_t>(found - keys_.begin());
    }
    const bool anyFinal = std::any_of(finalKeys_.begin(), finalKeys_.end(),
                                      [](const std::wstring& k) { return !k.empty(); });
    if (!anyFinal) return std::nullopt;
    const std::wstring finalKey = finalKeyOfProcess();
    if (finalKey.empty()) return std::nullopt;
    const auto found = std::find(finalKeys_.begin(), finalKeys_.end(), finalKey);
    if (found == finalKeys_.end()) return std::nullopt;
    return static_cast<size_t>(found - finalKeys_.begin());
}

std::wstring FinalKeyOf(const std::wstring& path, ProcessServices& services) {
    const std::wstring final = services.FinalPath(path);
    return final.empty() ? std::wstring() : FileNameKey(final);
}

EndResult LeftAloneAs(Protection protection) {
    switch (protection) {
        case Protection::None:
            break;
        case Protection::OwnProgram:
            return EndResult::OwnProcess;
        case Protection::SystemProgram:
            return EndResult::SystemProgram;
        case Protection::PathUnknown:
            return EndResult::PathUnknown;
        case Protection::WindowsFolderUnknown:
            return EndResult::WindowsFolderUnknown;
    }
    return EndResult::Ended;
}

std::wstring FinalKeyCache::Of(const std::wstring& path, ProcessServices& services) {
    const std::wstring key = FileNameKey(path);
    const auto known = keys_.find(key);
    if (known != keys_.end()) return known->second;
    return keys_.emplace(key, FinalKeyOf(path, services)).first->second;
}

std::vector<ProgramProcess> ProcessesOfPrograms(const std::vector<std::wstring>& programs,
                                                ProcessServices& services, ProcessPathCache& paths,
                                                FinalKeyCache& finalKeys) {
    std::vector<ProgramProcess> found;
    if (programs.empty()) return found;
    const ProgramMatcher matcher(programs, services);
    const std::vector<ProcessRecord> list = services.GetProcessList();
    for (const ProcessRecord& record : list) {
        if (record.processId == 0) continue;
        const std::optional<ProcessCreationTime> created = ListedCreationTime(record, services);
        if (!created) continue;
        std::wstring path = paths.PathOf(record.processId, created, services);
        const std::optional<size_t> program =
            matcher.Match(path, [&] { return finalKeys.Of(path, services); });
        if (!program) continue;
        found.push_back(ProgramProcess{
            ProcessIdentity{record.processId, created, record.exeFile, std::move(path)}, *program});
    }
    paths.KeepOnly(list);
    return found;
}

}  // namespace varnodel
