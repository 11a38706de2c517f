/*
 * Starts a set of fixture processes up front and later checks that each one still runs, naming the
 * IDs of any that ended.
 */
#include "tests/support/bystanders.h"

namespace varnodel::testing {

Bystanders::Bystanders(int count) {
    for (int i = 0; i < count; ++i) processes_.push_back(std::make_unique<FixtureProcess>());
}

std::vector<uint32_t> Bystanders::Ids() const {
    std::vector<uint32_t> ids;
    for (const auto& process : processes_) ids.push_back(process->Id());
    return ids;
}

::testing::AssertionResult Bystanders::AllRunning() const {
    std::vector<uint32_t> ended;
    for (const auto& process : processes_) {
        // A process that never started fails the check at once, before any ended IDs are gathered.
        if (!process->Started()) return ::testing::AssertionFailure() << "a bystander didn't start";
        if (!process->IsRunning()) ended.push_back(process->Id());
    }
    if (ended.empty()) return ::testing::AssertionSuccess();
    // Lists every ended ID, for example "unselected processes ended: 12 40".
    auto failure = ::testing::AssertionFailure() << "unselected processes ended:";
    for (uint32_t id : ended) failure << ' ' << id;
    return failure;
}

}  // namespace varnodel::testing
