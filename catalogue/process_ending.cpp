#include "catalogue/process_ending.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_names.h"

namespace varnodel {

namespace {

struct Target {
    size_t entry;  // index into the outcome's processes
    std::unique_ptr<OpenedProcess> process;
    bool identityOpen = false;  // the handle couldn't confirm the named creation time
    bool suspended = false;
    bool terminated = false;
};

EndResult ResultOfFailedOpen(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::AccessDenied:
            return EndResult::AccessDenied;
        case OpenFailure::Gone:
            return EndResult::Gone;
        case OpenFailure::None:
        case OpenFailure::Other:
            break;
    }
    return EndResult::OpenFailed;
}

// Opens the process, or says why it must be left alone. `identityOpen` is set when the handle
// can't read the creation time that the process was named with: the caller settles it.
std::unique_ptr<OpenedProcess> OpenProcessToEnd(const ProcessIdentity& identity,
                                                ProcessServices& services, EndResult& result,
                                                bool& identityOpen) {
    OpenAttempt attempt = services.TryOpenForEnding(identity.processId);
    if (!attempt.process) {
        result = ResultOfFailedOpen(attempt.failure);
        return nullptr;
    }
    if (identity.creationTime) {
        const auto current = attempt.process->CreationTime();
        // The ID has been given to another process since it was named.
        if (current && *identity.creationTime != *current) {
            result = EndResult::IdReused;
            return nullptr;
        }
        identityOpen = !current;
    } else {
        // Named without one (a row read while its process was being set up): only its program,
        // read through the handle, tells that the ID still names the process that was listed:
        // its whole path, or, where the list could give no path yet (a tree member still being
        // created), the file name the list gave.
        const std::wstring path = attempt.process->ImagePath();
        const std::wstring_view fileName = FileNameOf(path);
        const bool listedProgram =
            !identity.path.empty()
                ? SameFileName(path, identity.path)
                : !identity.name.empty() && SameFileName(fileName, identity.name);
        // A tree member that the list showed being set up, before it had a name, shows no more
        // than that: it is the child its confirmed parent is starting now, and left running it
        // would start the tree again.
        const bool listedBeingSetUp = identity.path.empty() && identity.name.empty();
        if (!listedBeingSetUp && (path.empty() || !listedProgram)) {
            result = EndResult::IdentityUnconfirmed;
            return nullptr;
        }
    }
    const std::optional<bool> critical = attempt.process->IsCritical();
    if (!critical) {
        result = EndResult::CriticalUnknown;
        return nullptr;
    }
    if (*critical) {
        result = EndResult::Critical;
        return nullptr;
    }
    return std::move(attempt.process);
}

// Settles the identity of each process whose handle couldn't confirm it, from one read of the
// list made after every handle is open: while a handle is open, no other process can be given
// its ID.
void SettleIdentities(std::vector<Target>& targets, EndOutcome& outcome,
                      ProcessServices& services) {
    if (std::none_of(targets.begin(), targets.end(),
                     [](const Target& target) { return target.identityOpen; })) {
        return;
    }
    const std::vector<ProcessRecord> list = services.GetProcessList();
    std::erase_if(targets, [&](Target& target) {
        if (!target.identityOpen) return false;
        ProcessEnding& ending = outcome.processes[target.entry];
        const auto listed = std::find_if(list.begin(), list.end(), [&](const ProcessRecord& r) {
            return r.processId == ending.process.processId;
        });
        const std::optional<ProcessCreationTime> time =
            listed == list.end() ? std::nullopt : ListedCreationTime(*listed, services);
        if (time && *time == *ending.process.creationTime) return false;
        ending.result = time ? EndResult::IdReused : EndResult::IdentityUnconfirmed;
        return true;
    });
}

constexpr auto kExitWait = std::chrono::milliseconds(1000);

}  // namespace

std::vector<ProcessEnding> EndOutcome::EndedProcesses() const {
    std::vector<ProcessEnding> ended;
    for (const ProcessEnding& ending : processes) {
        if (ending.result == EndResult::Ended) ended.push_back(ending);
    }
    return ended;
}

EndOutcome EndProcessSet(const std::vector<ProcessIdentity>& processes, ProcessServices& services) {
    EndOutcome outcome;
    outcome.startTime = services.SystemTime();
    const uint32_t ownId = services.CurrentProcessId();
    std::optional<std::optional<ProcessCreationTime>> ownCreationTime;  // read when needed

    std::vector<Target> targets;
    for (const ProcessIdentity& identity : processes) {
        // ID 0 would name the caller; no process can be asked for by it.
        if (identity.processId == 0) continue;
        // Two rows can name one process: "7" and "007", say.
        const bool repeated = std::any_of(
            outcome.processes.begin(), outcome.processes.end(),
            [&](const ProcessEnding& e) { return e.process.processId == identity.processId; });
        if (repeated) continue;
        outcome.processes.push_back(ProcessEnding{identity, EndResult::Ended});
        ProcessEnding& ending = outcome.processes.back();
        if (identity.processId == ownId) {
            if (!ownCreationTime) ownCreationTime = services.CurrentProcessCreationTime();
            // A copy of the program can be handed the ID of a process that has just ended.
            if (!identity.creationTime || identity.creationTime == *ownCreationTime) {
                outcome.ownProcessSelected = true;
                ending.result = EndResult::OwnProcess;
            } else {
                ending.result =
                    *ownCreationTime ? EndResult::IdReused : EndResult::IdentityUnconfirmed;
            }
            continue;
        }
        bool identityOpen = false;
        if (auto process = OpenProcessToEnd(identity, services, ending.result, identityOpen)) {
            targets.push_back(
                Target{outcome.processes.size() - 1, std::move(process), identityOpen});
        }
    }
    SettleIdentities(targets, outcome, services);
    if (targets.empty()) return outcome;

    // A group also ends whatever a member starts between now and the end.
    auto group = services.CreateGroup();
    if (group) {
        for (Target& target : targets) group->Add(*target.process);
    }
    for (Target& target : targets) target.suspended = target.process->Suspend();
    for (Target& target : targets) target.terminated = target.process->Terminate();
    if (group) group->TerminateAll();

    // Never leave a process frozen that is still alive.
    for (Target& target : targets) {
        if (!target.terminated && target.suspended && !target.process->WaitForExit(0)) {
            target.process->Resume();
        }
    }

    // Let the ended processes go before the list is read again, so that none is listed while
    // it is still on its way out.
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    for (Target& target : targets) {
        ProcessEnding& ending = outcome.processes[target.entry];
        bool gone = false;
        if (!target.terminated) {
            // The group may have ended it all the same.
            gone = target.process->WaitForExit(0);
            ending.result = gone ? EndResult::Ended : EndResult::NotEnded;
        } else {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            gone = target.process->WaitForExit(
                static_cast<uint32_t>(std::max<long long>(left.count(), 0)));
            ending.result = gone ? EndResult::Ended : EndResult::StillRunning;
        }
        // Read after the wait: it was gone by then, so it started nothing later.
        if (gone) ending.endConfirmedAt = services.SystemTime();
    }
    return outcome;
}

void NameNamedProcesses(std::vector<ProcessIdentity>& processes, ProcessServices& services) {
    const bool anyUnnamed = std::any_of(processes.begin(), processes.end(),
                                        [](const ProcessIdentity& p) { return p.name.empty(); });
    if (!anyUnnamed) return;
    std::unordered_map<uint32_t, const ProcessRecord*> byId;
    const std::vector<ProcessRecord> list = services.GetProcessList();
    for (const ProcessRecord& record : list) byId.emplace(record.processId, &record);
    for (ProcessIdentity& process : processes) {
        if (!process.name.empty()) continue;
        const auto listed = byId.find(process.processId);
        if (listed == byId.end()) continue;
        // A process with the ID but another time is another process: it gets no name of ours.
        if (process.creationTime &&
            ListedCreationTime(*listed->second, services) != process.creationTime) {
            continue;
        }
        process.name = listed->second->exeFile;
        process.path = services.GetProcessPath(process.processId);
    }
}

std::vector<ProcessIdentity> ProcessTreesOf(const std::vector<ProcessIdentity>& roots,
                                            const std::vector<ProcessRecord>& list,
                                            ProcessServices& services) {
    // The list's entries by their parent's ID; ID 0 is no process, and the system's first
    // processes name themselves or ID 0 as parent.
    std::unordered_map<uint32_t, std::vector<const ProcessRecord*>> children;
    std::unordered_map<uint32_t, const ProcessRecord*> byId;
    for (const ProcessRecord& record : list) {
        if (record.processId == 0) continue;
        byId.emplace(record.processId, &record);
        if (record.parentProcessId != record.processId) {
            children[record.parentProcessId].push_back(&record);
        }
    }

    struct Member {
        uint32_t processId;
        std::optional<ProcessCreationTime> creationTime;
    };
    std::vector<ProcessIdentity> tree;
    std::unordered_set<uint32_t> taken;
    std::vector<Member> toVisit;
    for (const ProcessIdentity& root : roots) {
        if (!taken.insert(root.processId).second) continue;
        tree.push_back(root);
        const auto listed = byId.find(root.processId);
        if (listed == byId.end()) continue;
        const auto listedTime = ListedCreationTime(*listed->second, services);
        // The row named a process that has gone since; its ID's new holder is none of ours.
        if (root.creationTime && listedTime && *root.creationTime != *listedTime) continue;
        toVisit.push_back(
            Member{root.processId, root.creationTime ? root.creationTime : listedTime});
    }
    for (size_t next = 0; next < toVisit.size(); ++next) {
        const Member member = toVisit[next];
        const auto found = children.find(member.processId);
        if (found == children.end() || !member.creationTime) continue;
        for (const ProcessRecord* child : found->second) {
            if (taken.contains(child->processId)) continue;
            const auto childTime = ListedCreationTime(*child, services);
            // A process that the list shows with a creation time still to come is being set up
            // right now, by a parent that runs now: the member, younger than it.
            const bool beingCreated = child->creationTimeListed && !childTime;
            // Equal times count as younger: the system's clock for creation times may tick
            // only every few milliseconds, and a launcher starts its children within one tick.
            if (!beingCreated && (!childTime || *childTime < *member.creationTime)) continue;
            taken.insert(child->processId);
            tree.push_back(ProcessIdentity{child->processId, childTime, child->exeFile,
                                           services.GetProcessPath(child->processId)});
            toVisit.push_back(Member{child->processId, childTime});
        }
    }
    return tree;
}

}  // namespace varnodel
