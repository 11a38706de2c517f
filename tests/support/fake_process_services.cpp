/*
 * An in-memory process handle and process group built over FakeProcessServices. Each one keeps
 * only an ID and reads or writes the world's shared Process record by that ID. So a test sees each
 * outcome through the world's fields: running, suspended, terminationOrder, and the calls log that
 * each request adds to. TryOpenForEnding is the only source of opened processes, and a group
 * accepts only those.
 */
#include "tests/support/fake_process_services.h"

namespace varnodel::testing {

namespace {

class FakeOpenedProcess final : public OpenedProcess {
  public:
    FakeOpenedProcess(FakeProcessServices& world, uint32_t id) : world_(world), id_(id) {}

    // at() throws if the record was removed after the process was opened.
    FakeProcessServices::Process& Me() { return world_.processes.at(id_); }
    uint32_t Id() const { return id_; }

    std::optional<ProcessCreationTime> CreationTime() override {
        // Models a handle that can't read the time, apart from a process that has none.
        if (!Me().handleReadsCreationTime) return std::nullopt;
        return Me().creationTime;
    }
    std::wstring ImagePath() override { return Me().handleReadsPath ? Me().path : L""; }
    std::optional<bool> IsCritical() override { return Me().critical; }
    // The call is logged even when it fails, so a test can tell an attempt from a skipped one.
    bool Suspend() override {
        world_.calls.emplace_back("suspend", id_);
        if (!Me().canSuspend) return false;
        Me().suspended = true;
        return true;
    }
    bool Resume() override {
        world_.calls.emplace_back("resume", id_);
        Me().suspended = false;
        return true;
    }
    bool Terminate() override {
        world_.calls.emplace_back("terminate", id_);
        if (!Me().canTerminate || !Me().running) return false;
        // A lingering process reports success but keeps running and stays out of terminationOrder.
        if (Me().lingers) return true;
        Me().running = false;
        world_.terminationOrder.push_back(id_);
        return true;
    }
    // Ignores the timeout and answers at once from the running flag.
    bool WaitForExit(uint32_t) override { return !Me().running; }

  private:
    FakeProcessServices& world_;
    uint32_t id_;
};

class FakeGroup final : public ProcessGroup {
  public:
    explicit FakeGroup(FakeProcessServices& world) : world_(world) {}
    bool Add(OpenedProcess& process) override {
        // Relies on every OpenedProcess handed in coming from this fake's TryOpenForEnding.
        auto& fake = static_cast<FakeOpenedProcess&>(process);
        world_.calls.emplace_back("join", fake.Id());
        if (!fake.Me().canJoinGroup) return false;
        members_.push_back(fake.Id());
        return true;
    }
    void TerminateAll() override {
        // Logs "group-end" for every member in join order. It ends only members that can be
        // terminated, still run and don't linger; any others are passed over silently.
        for (uint32_t id : members_) {
            auto& process = world_.processes.at(id);
            world_.calls.emplace_back("group-end", id);
            if (process.canTerminate && process.running && !process.lingers) {
                process.running = false;
                world_.terminationOrder.push_back(id);
            }
        }
    }

  private:
    FakeProcessServices& world_;
    std::vector<uint32_t> members_;
};

}  // namespace

OpenAttempt FakeProcessServices::TryOpenForEnding(uint32_t id) {
    // Logged before any check, so failed opens also appear in calls.
    calls.emplace_back("open", id);
    auto it = processes.find(id);
    // ID 0 gives Other even when a record exists for it, because this test comes before the lookup
    // is used. A missing or ended process gives Gone, and one marked unopenable gives
    // AccessDenied.
    if (id == 0) return OpenAttempt{nullptr, OpenFailure::Other};
    if (it == processes.end() || !it->second.running)
        return OpenAttempt{nullptr, OpenFailure::Gone};
    if (!it->second.canOpen) return OpenAttempt{nullptr, OpenFailure::AccessDenied};
    return OpenAttempt{std::make_unique<FakeOpenedProcess>(*this, id)};
}

std::unique_ptr<ProcessGroup> FakeProcessServices::CreateGroup() {
    // With groupsAvailable false, callers get no group and must end processes one by one.
    if (!groupsAvailable) return nullptr;
    return std::make_unique<FakeGroup>(*this);
}

}  // namespace varnodel::testing
