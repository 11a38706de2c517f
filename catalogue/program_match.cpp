/*
 * Matches running processes to a set of program paths. ProgramMatcher holds, for each program, the
 * key of its path as written and the key of the file the system resolves it to.
 * ProcessesOfPrograms reads the list once, gets each process's path through the path cache and
 * asks the matcher. The matcher resolves the process's own file only when the written path misses
 * and some program resolved. FinalKeyCache keeps resolutions between calls, and each call ends by
 * pruning both caches to what was listed or asked.
 */
#include "catalogue/program_match.h"

#include <algorithm>

#include "platform/file_names.h"

namespace varnodel {

ProgramMatcher::ProgramMatcher(const std::vector<std::wstring>& programs, ProcessServices& services,
                               FinalKeyCache& finalKeys) {
    for (const std::wstring& path : programs) {
        keys_.push_back(FileNameKey(path));
        // Asking the cache here also marks the programs' own paths as asked, so they survive the
        // KeepAskedOnly at the end of the same call.
        finalKeys_.push_back(finalKeys.Of(path, services));
    }
}

std::optional<size_t> ProgramMatcher::Match(
    const std::wstring& path, const std::function<std::wstring()>& finalKeyOfProcess) const {
    if (path.empty()) return std::nullopt;
    const std::wstring key = FileNameKey(path);
    if (const auto found = std::find(keys_.begin(), keys_.end(), key); found != keys_.end()) {
        return static_cast<size_t>(found - keys_.begin());
    }
    // When no program's file resolved, resolving the process's file could not match, so the
    // callback, and the system call behind it, is skipped.
    const bool anyFinal = std::any_of(finalKeys_.begin(), finalKeys_.end(),
                                      [](const std::wstring& k) { return !k.empty(); });
    if (!anyFinal) return std::nullopt;
    const std::wstring finalKey = finalKeyOfProcess();
    // An empty final key means unknown. Returning here keeps it from matching a program whose
    // final key is empty as well.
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
    // Only None reaches here.
    return EndResult::Ended;
}

std::wstring FinalKeyCache::Of(const std::wstring& path, ProcessServices& services) {
    auto known = keys_.find(path);
    // The result is cached even when empty, so a failed resolution is not retried while the path
    // keeps being asked.
    if (known == keys_.end()) known = keys_.emplace(path, Known{FinalKeyOf(path, services)}).first;
    known->second.asked = true;
    return known->second.key;
}

void FinalKeyCache::KeepAskedOnly() {
    // Entries not asked since the previous call go first, then the survivors' flags are reset. A
    // path stays cached only while every successive call asks for it.
    std::erase_if(keys_, [](const auto& known) { return !known.second.asked; });
    for (auto& [path, known] : keys_) known.asked = false;
}

std::vector<ProgramProcess> ProcessesOfPrograms(const std::vector<std::wstring>& programs,
                                                ProcessServices& services, ProcessPathCache& paths,
                                                FinalKeyCache& finalKeys, ListRead* read) {
    std::vector<ProgramProcess> found;
    if (programs.empty()) return found;
    const ProgramMatcher matcher(programs, services, finalKeys);
    std::vector<ProcessRecord> list = services.GetProcessList();
    // Sized only when the caller wants the read back. A skipped process keeps an empty time, so
    // the times line up with the list by index.
    std::vector<std::optional<ProcessCreationTime>> times(read ? list.size() : 0);
    for (size_t i = 0; i < list.size(); ++i) {
        const ProcessRecord& record = list[i];
        if (record.processId == 0) continue;
        const std::optional<ProcessCreationTime> created = ListedCreationTime(record, services);
        if (read) times[i] = created;
        if (!created) continue;
        std::wstring path = paths.PathOf(record.processId, created, services);
        const std::optional<size_t> program =
            matcher.Match(path, [&] { return finalKeys.Of(path, services); });
        if (!program) continue;
        found.push_back(ProgramProcess{
            ProcessIdentity{record.processId, created, record.exeFile, std::move(path)}, *program,
            record.parentProcessId});
    }
    // Pruned after the loop so entries asked during this read survive.
    paths.KeepOnly(list);
    finalKeys.KeepAskedOnly();
    if (read) *read = ListRead{std::move(list), std::move(times)};
    return found;
}

}  // namespace varnodel
