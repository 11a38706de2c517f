/*
 * Keeps a list of programs, by path, whose processes are ended whenever a look finds them running.
 * Guard adds programs that the protection rule lets through, Stop and StopAll remove them, and the
 * readers copy state out under the same mutex. Look copies the keys, paths and refused set under
 * the lock, then reads the list and ends processes without holding it. It takes the lock again to
 * record each outcome against whichever program still has that key. programs_ and keys_ are
 * parallel vectors that every add, erase and clear keeps in the same order, and version_ rises
 * with each change a reader should notice.
 */
#include "catalogue/program_guard.h"

#include <algorithm>
#include <unordered_map>

#include "catalogue/program_match.h"
#include "platform/file_names.h"

namespace varnodel {

std::vector<ProgramGuard::LeftOut> ProgramGuard::Guard(
    const std::vector<ProcessIdentity>& processes, const ProgramProtection& protection) {
    std::vector<LeftOut> leftOut;
    std::lock_guard lock(mutex_);
    for (const ProcessIdentity& process : processes) {
        // Protection is judged per process, so a protected process is reported and its path is
        // never added as a guarded program.
        const Protection why = protection.Of(process.path);
        if (why != Protection::None) {
            // A process ID given more than once in `processes` is reported only once.
            const bool named = std::any_of(leftOut.begin(), leftOut.end(), [&](const LeftOut& l) {
                return l.process.processId == process.processId;
            });
            if (!named) leftOut.push_back(LeftOut{process, why});
            continue;
        }
        // A path whose key is guarded already adds nothing, so duplicates yield one program and
        // its counters are kept.
        if (ProgramOf(process.path)) continue;
        GuardedProgram program;
        program.path = process.path;
        programs_.push_back(std::move(program));
        // The key goes in at the same index as the program, which ProgramOfKey relies on to turn a
        // key's position into a program.
        keys_.push_back(FileNameKey(process.path));
        ++version_;
    }
    return leftOut;
}

GuardedProgram* ProgramGuard::ProgramOf(const std::wstring& path) {
    return ProgramOfKey(FileNameKey(path));
}

// Linear search, and the caller must hold mutex_. The pointer points into programs_ and would
// dangle after any later add or erase, so callers use it only while the lock stays held.
GuardedProgram* ProgramGuard::ProgramOfKey(const std::wstring& key) {
    const auto found = std::find(keys_.begin(), keys_.end(), key);
    if (found == keys_.end()) return nullptr;
    return &programs_[static_cast<size_t>(found - keys_.begin())];
}

void ProgramGuard::Stop(const std::vector<std::wstring>& paths) {
    std::lock_guard lock(mutex_);
    for (const std::wstring& path : paths) {
        const std::wstring key = FileNameKey(path);
        const auto found = std::find(keys_.begin(), keys_.end(), key);
        if (found == keys_.end()) continue;
        // Both vectors are erased at the same offset to keep them aligned. A path that is not
        // guarded is skipped without touching version_.
        programs_.erase(programs_.begin() + (found - keys_.begin()));
        keys_.erase(found);
        ++version_;
    }
}

void ProgramGuard::StopAll() {
    std::lock_guard lock(mutex_);
    // Stopping nothing leaves version_ as it is, so a window comparing versions sees no change.
    if (programs_.empty()) return;
    programs_.clear();
    keys_.clear();
    // The refused set is dropped too, so a program guarded again later retries processes refused
    // before.
    refused_.clear();
    ++version_;
}

bool ProgramGuard::Empty() const {
    std::lock_guard lock(mutex_);
    return programs_.empty();
}

std::vector<GuardedProgram> ProgramGuard::Programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
}

size_t ProgramGuard::EndedAgainTotal() const {
    std::lock_guard lock(mutex_);
    size_t total = 0;
    // Only programs still guarded count, so stopping a program takes its endings out of the total.
    for (const GuardedProgram& program : programs_) total += program.endedAgain;
    return total;
}

uint64_t ProgramGuard::Version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

bool ProgramGuard::Look(ProcessServices& services, ProcessPathCache& paths) {
    std::vector<std::wstring> keys;
    std::vector<std::wstring> programPaths;
    std::set<ProcessKey> refused;
    {
        std::lock_guard lock(mutex_);
        // With nothing guarded, the look reads no list and reports no change.
        if (keys_.empty()) return false;
        // Copies are taken so the list read and the ending run without the lock. Guard or Stop may
        // change the programs meanwhile, which the key lookup after ending allows for.
        keys = keys_;
        for (const GuardedProgram& program : programs_) programPaths.push_back(program.path);
        refused = refused_;
    }
    ListRead read;
    std::vector<ProgramProcess> ofPrograms =
        ProcessesOfPrograms(programPaths, services, paths, finalKeys_, &read);
    const uint32_t ownId = services.CurrentProcessId();

    std::unordered_map<uint32_t, const ProcessRecord*> byId;
    std::set<ProcessKey> listed;
    for (size_t i = 0; i < read.list.size(); ++i) {
        const ProcessRecord& record = read.list[i];
        if (record.processId == 0) continue;
        byId.emplace(record.processId, &record);
        // One still being set up tells neither its time nor its path yet: the next look will.
        if (read.created[i]) listed.insert(ProcessKey{record.processId, *read.created[i]});
    }
    std::vector<ProcessIdentity> found;
    std::vector<std::wstring> programKeys;  // the guarded program of each found
    std::vector<uint32_t> parents;
    for (ProgramProcess& process : ofPrograms) {
        // The creation time is dereferenced unchecked because ProcessesOfPrograms returns only
        // processes whose creation time it read.
        const ProcessKey key{process.process.processId, *process.process.creationTime};
        // The guard's own process is skipped, and so is one refused before, matched by ID and
        // creation time so that a reused ID is not skipped.
        if (key.first == ownId || refused.contains(key)) continue;
        found.push_back(std::move(process.process));
        // The matcher's index is into programPaths, which was built in programs_ order, so it also
        // indexes the copied keys.
        programKeys.push_back(keys[process.program]);
        parents.push_back(process.parentProcessId);
    }

    if (found.empty()) {
        std::lock_guard lock(mutex_);
        // What was refused and has gone since is forgotten, so that a reused ID is tried again.
        std::erase_if(refused_, [&](const ProcessKey& key) { return !listed.contains(key); });
        return false;
    }

    // Everything found in this look is handed over as one set.
    const EndOutcome outcome = EndProcessSet(found, services);

    // Launchers: the parent as the list showed it (LauncherOf), with its services.
    std::vector<std::optional<DescribedProcess>> launchers(found.size());
    std::vector<ServiceProcess> running;
    bool servicesRead = false;
    for (size_t i = 0; i < found.size(); ++i) {
        const auto parent = byId.find(parents[i]);
        // A parent ID missing from this look's list gets no launcher.
        if (parent == byId.end()) continue;
        // LauncherOf gives none when the parent's creation time is unknown or not earlier than the
        // child's. For example, a parent created at 100 and a child at 150 give a launcher, while
        // a parent at 200 means its ID was reused and gives none.
        launchers[i] = LauncherOf(parents[i], parent->second->exeFile,
                                  ListedCreationTime(*parent->second, services),
                                  *found[i].creationTime, paths, services);
        if (!launchers[i]) continue;
        if (!servicesRead) {
            // The service list is read at most once per look, and only when some launcher was
            // found.
            running = services.GetServiceProcesses();
            servicesRead = true;
        }
        launchers[i]->services = ServicesOf(parents[i], running);
    }

    // Read before the lock is taken; every ending of this look gets this same time.
    const ProcessCreationTime now = services.SystemTime();
    bool changed = false;
    std::lock_guard lock(mutex_);
    std::erase_if(refused_, [&](const ProcessKey& key) { return !listed.contains(key); });
    for (const ProcessEnding& ending : outcome.processes) {
        // Outcomes are matched back to found by process ID. An ID not in found yields an index
        // equal to found.size(), which is skipped.
        const auto index =
            static_cast<size_t>(std::find_if(found.begin(), found.end(),
                                             [&](const ProcessIdentity& p) {
                                                 return p.processId == ending.process.processId;
                                             }) -
                                found.begin());
        if (index >= found.size()) continue;
        // Stopped meanwhile: nothing more to count.
        GuardedProgram* program = ProgramOfKey(programKeys[index]);
        if (!program) continue;
        switch (ending.result) {
            case EndResult::Ended:
                ++program->endedAgain;
                program->lastEndedAt = now;
                program->lastLauncher = launchers[index];
                changed = true;
                break;
            case EndResult::Gone:
            case EndResult::IdReused:
                // It went by itself, or its ID names another process now: the next look sees.
                break;
            // Any other result marks the process refused by ID and creation time, so later looks
            // skip it until it leaves the list.
            default:
                refused_.insert(ProcessKey{ending.process.processId, *ending.process.creationTime});
                program->lastRefused = ending;
                changed = true;
                break;
        }
    }
    // Looks that saw only Gone or IdReused leave version_ alone and return false.
    if (changed) ++version_;
    return changed;
}

}  // namespace varnodel
