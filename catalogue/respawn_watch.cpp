/*
 * Watches for processes that appear after a set of processes was ended and look like those coming
 * back. Each Poll reads the list, records each ID's parent, name and creation time in seen_, and
 * forgets IDs no longer listed. A process created after since_ counts as a comeback when an ended
 * process may have started it or when its path is the same file as an ended one's. found_ keeps
 * each comeback once with its launcher and services, and Comebacks returns those still listed at
 * the last poll. ComebacksAndLaunchersToEnd turns them into a set to end plus launchers the
 * protection rule leaves alone.
 */
#include "catalogue/respawn_watch.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "catalogue/program_match.h"
#include "catalogue/program_protection.h"
#include "platform/file_names.h"

namespace varnodel {

namespace {

bool SameProcess(const ProcessIdentity& a, const ProcessIdentity& b) {
    // The creation time is compared too, because an ID alone can name a later process.
    return a.processId == b.processId && a.creationTime == b.creationTime;
}

// Whether the ended process can have started a process created at `childCreated` that names
// `parentId` as its parent: only before it was seen gone. Windows soon hands a freed ID out again,
// and what the new holder starts names the same parent ID.
bool MayHaveStarted(const ProcessEnding& ended, uint32_t parentId,
                    ProcessCreationTime childCreated) {
    // Without a confirmed end time no child is attributed. For example, with ID 40 confirmed gone
    // at 500, a child naming parent 40 created at 480 qualifies, while one created at 520 does
    // not.
    return ended.process.processId == parentId && ended.endConfirmedAt &&
           childCreated <= *ended.endConfirmedAt;
}

}  // namespace

std::optional<DescribedProcess> LauncherOf(uint32_t parentId, const std::wstring& parentName,
                                           std::optional<ProcessCreationTime> parentCreated,
                                           ProcessCreationTime childCreated,
                                           ProcessPathCache& paths, ProcessServices& services) {
    // A parent created at or after the child means the parent ID was reused, so there is no
    // launcher.
    if (!parentCreated || *parentCreated >= childCreated) return std::nullopt;
    // Services are left empty for the caller to fill from one read of the service list.
    return DescribedProcess{ProcessIdentity{parentId, parentCreated, parentName,
                                            paths.PathOf(parentId, parentCreated, services)},
                            {}};
}

std::vector<ServiceProcess> ServicesOf(uint32_t processId,
                                       const std::vector<ServiceProcess>& running) {
    std::vector<ServiceProcess> found;
    for (const ServiceProcess& service : running) {
        if (service.processId == processId) found.push_back(service);
    }
    return found;
}

RespawnWatch::RespawnWatch(std::vector<ProcessEnding> ended, ProcessCreationTime since,
                           ProcessPathCache& paths)
    : ended_(std::move(ended)), since_(since), paths_(&paths) {}

RespawnWatch::Seen& RespawnWatch::Look(const ProcessRecord& record, ProcessServices& services) {
    auto it = seen_.find(record.processId);
    // A process keeps its parent and its name; when either changed, the ID names another one.
    if (it != seen_.end() && it->second.parentId == record.parentProcessId &&
        it->second.name == record.exeFile) {
        // One still being created may not tell its creation time yet.
        if (!it->second.creationTime) {
            // Only a missing time is filled in; a known one is kept.
            it->second.creationTime = ListedCreationTime(record, services);
        }
        return it->second;
    }
    // A new ID, or one whose parent or name changed, gets a fresh entry that replaces the old.
    Seen seen{record.parentProcessId, record.exeFile, ListedCreationTime(record, services)};
    return seen_.insert_or_assign(record.processId, std::move(seen)).first->second;
}

std::wstring RespawnWatch::PathOf(uint32_t processId, const Seen& seen, ProcessServices& services) {
    return paths_->PathOf(processId, seen.creationTime, services);
}

bool RespawnWatch::CameBack(uint32_t processId, Seen& seen, ProcessServices& services) {
    for (const ProcessEnding& ended : ended_) {
        // The creation time is dereferenced unchecked because Poll calls this only for processes
        // whose time is known.
        if (MayHaveStarted(ended, seen.parentId, *seen.creationTime)) return true;
    }
    const std::wstring path = PathOf(processId, seen, services);
    // When the path can't be read, only the parent link can make it a comeback.
    if (path.empty()) return false;
    return std::any_of(ended_.begin(), ended_.end(), [&](const ProcessEnding& ended) {
        // Ended processes with no path are never compared by file.
        return !ended.process.path.empty() && SameFileName(ended.process.path, path);
    });
}

std::optional<DescribedProcess> RespawnWatch::LauncherOf(uint32_t parentId,
                                                         ProcessCreationTime childCreated,
                                                         ProcessServices& services) const {
    const auto parent = seen_.find(parentId);
    if (parent != seen_.end()) {
        // The listed parent is tried first. If its times rule it out, the ended processes are
        // tried next.
        if (auto launcher =
                varnodel::LauncherOf(parentId, parent->second.name, parent->second.creationTime,
                                     childCreated, *paths_, services)) {
            return launcher;
        }
    }
    // Started by an ended process on its way out: the launcher is gone but still has a name.
    for (const ProcessEnding& ended : ended_) {
        if (MayHaveStarted(ended, parentId, childCreated)) {
            return DescribedProcess{ended.process, {}};
        }
    }
    return std::nullopt;
}

bool RespawnWatch::Poll(ProcessServices& services) {
    const std::vector<ProcessRecord> records = services.GetProcessList();
    std::vector<Seen*> listed;
    listed.reserve(records.size());
    for (const ProcessRecord& record : records) {
        listed.push_back(record.processId == 0 ? nullptr : &Look(record, services));
    }
    // Forget processes that are gone, so that a reused ID is looked at afresh.
    std::unordered_set<uint32_t> listedIds;
    listedIds.reserve(records.size());
    for (const ProcessRecord& record : records) listedIds.insert(record.processId);
    std::erase_if(seen_, [&](const auto& entry) { return !listedIds.contains(entry.first); });
    paths_->KeepOnly(records);

    // Every flag is cleared and then set again for those still listed, so Comebacks drops ones
    // that have gone.
    for (Found& found : found_) found.running = false;
    std::vector<size_t> fresh;
    for (size_t i = 0; i < records.size(); ++i) {
        Seen* seen = listed[i];
        // A process still being created may be listed without its name yet: the next look
        // finds it whole.
        if (!seen || seen->name.empty() || !seen->creationTime || *seen->creationTime <= since_) {
            continue;
        }
        const uint32_t processId = records[i].processId;
        const ProcessIdentity identity{processId, seen->creationTime, seen->name, {}};
        auto known = std::find_if(found_.begin(), found_.end(), [&](const Found& found) {
            return SameProcess(found.comeback.process.identity, identity);
        });
        // A comeback found before is only marked running; its launcher and services are not read
        // again.
        if (known != found_.end()) {
            known->running = true;
            continue;
        }
        if (!CameBack(processId, *seen, services)) continue;
        Comeback comeback;
        comeback.process.identity = identity;
        // The identity is compared without a path; the path is added only once the process is a
        // new comeback.
        comeback.process.identity.path = PathOf(processId, *seen, services);
        comeback.launcher = LauncherOf(seen->parentId, *seen->creationTime, services);
        found_.push_back(Found{std::move(comeback)});
        fresh.push_back(found_.size() - 1);
    }
    if (fresh.empty()) return false;

    // The service list is read once per poll, and only when there is something new.
    const std::vector<ServiceProcess> running = services.GetServiceProcesses();
    for (size_t index : fresh) {
        Comeback& comeback = found_[index].comeback;
        comeback.process.services = ServicesOf(comeback.process.identity.processId, running);
        if (comeback.launcher) {
            comeback.launcher->services =
                ServicesOf(comeback.launcher->identity.processId, running);
        }
    }
    return true;
}

std::vector<Comeback> RespawnWatch::Comebacks() const {
    std::vector<Comeback> comebacks;
    for (const Found& found : found_) {
        if (found.running) comebacks.push_back(found.comeback);
    }
    return comebacks;
}

ComebackEnding ComebacksAndLaunchersToEnd(const std::vector<Comeback>& comebacks,
                                          ProcessServices& services) {
    const auto listed = [](const std::vector<ProcessIdentity>& list, uint32_t processId) {
        return std::any_of(list.begin(), list.end(), [&](const ProcessIdentity& identity) {
            return identity.processId == processId;
        });
    };
    std::vector<ProcessIdentity> toEnd;
    for (const Comeback& comeback : comebacks) {
        // Comebacks are deduplicated by process ID.
        if (!listed(toEnd, comeback.process.identity.processId)) {
            toEnd.push_back(comeback.process.identity);
        }
    }

    const uint32_t ownId = services.CurrentProcessId();
    const ProgramProtection protection = ProtectionUnder(services);
    std::vector<ProcessEnding> leftAlone;
    for (const Comeback& comeback : comebacks) {
        if (!comeback.launcher) continue;
        const ProcessIdentity& launcher = comeback.launcher->identity;
        // A launcher already set to end, as a comeback or as an earlier launcher, or already left
        // alone, is not judged again.
        const bool known = listed(toEnd, launcher.processId) ||
                           std::any_of(leftAlone.begin(), leftAlone.end(), [&](const auto& e) {
                               return e.process.processId == launcher.processId;
                           });
        if (known) continue;
        // The current process is recognized by ID before the path rule runs.
        const EndResult why = launcher.processId == ownId
                                  ? EndResult::OwnProcess
                                  : LeftAloneAs(protection.Of(launcher.path));
        // LeftAloneAs gives Ended only for an unprotected path.
        if (why == EndResult::Ended) {
            toEnd.push_back(launcher);
        } else {
            leftAlone.push_back(ProcessEnding{launcher, why});
        }
    }

    return ComebackEnding{std::move(toEnd), std::move(leftAlone)};
}

}  // namespace varnodel
