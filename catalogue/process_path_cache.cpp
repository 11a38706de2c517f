#include "catalogue/process_path_cache.h"

#include <unordered_map>

namespace varnodel {

std::wstring ProcessPathCache::PathOf(uint32_t processId,
                                      std::optional<ProcessCreationTime> creationTime,
                                      ProcessServices& services) {
    // Without a creation time the ID alone could name a later process: nothing is kept.
    if (!creationTime) return services.GetProcessPath(processId);
    const Key key{processId, *creationTime};
    {
        std::lock_guard lock(mutex_);
        const auto kept = paths_.find(key);
        if (kept != paths_.end() &&
            (!kept->second.path.empty() || kept->second.reads >= kReadsOfAnEmptyPath)) {
            return kept->second.path;
        }
    }
    // Read without the lock, so that a slow open holds up no other thread; two threads may then
    // read the same new process once each, which costs a read and nothing else.
    ProcessPathReading reading = services.ReadProcessPath(processId);
    // The ID went to another process after the list was read: the listed one is gone, and the
    // path is another program's.
    if (reading.creationTime && *reading.creationTime != *creationTime) return {};
    std::lock_guard lock(mutex_);
    // Nothing tells whose path it is: given for this look, kept for none. An empty answer claims
    // nothing, and is counted as ever.
    if (!reading.creationTime && !reading.path.empty()) return reading.path;
    Entry& entry = paths_[key];
    ++entry.reads;
    if (entry.path.empty()) entry.path = std::move(reading.path);
    return entry.path;
}

void ProcessPathCache::KeepOnly(const std::vector<ProcessRecord>& list) {
    struct Listed {
        bool timeListed = false;  // false: the list tells the ID only, so what is kept for it stays
        std::optional<ProcessCreationTime> time;
    };
    std::unordered_map<uint32_t, Listed> listed;
    listed.reserve(list.size());
    for (const ProcessRecord& record : list) {
        listed.emplace(record.processId, Listed{record.creationTimeListed, record.creationTime});
    }
    std::lock_guard lock(mutex_);
    std::erase_if(paths_, [&](const auto& kept) {
        const auto [processId, creationTime] = kept.first;
        const auto it = listed.find(processId);
        if (it == listed.end()) return true;
        // Another time, or none yet (a process still being set up), is another process under
        // the same ID.
        return it->second.timeListed && it->second.time != creationTime;
    });
}

size_t ProcessPathCache::Size() const {
    std::lock_guard lock(mutex_);
    return paths_.size();
}

}  // namespace varnodel
