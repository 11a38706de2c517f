#pragma once

#include <vector>

#include "tests/support/resource_counts.h"

namespace varnodel::testing {

// How much a soak does: refreshes, with the sort-order switches and the rounds of ending spread
// evenly among them. Each round starts `fixturesPerRound` fresh fixture processes, selects
// their rows and runs "结束进程".
struct SoakPlan {
    int refreshes = 0;
    int sortSwitches = 0;
    int endRounds = 0;
    int fixturesPerRound = 3;
};

struct SoakCheckpoint {
    int refreshesDone = 0;
    ResourceCounts counts;
    int listedProcesses = 0;  // rows of the list then: what the window holds grows with them
};

struct SoakResult {
    bool windowCreated = false;
    ResourceCounts afterWarmUp;  // the baseline
    int listedAfterWarmUp = 0;
    // After every tenth of the plan; the last one is the end.
    std::vector<SoakCheckpoint> checkpoints;
    // Milliseconds per command, as the window runs it.
    std::vector<double> refreshMs, sortSwitchMs, endMs;
    double seconds = 0;  // the plan without the warm-up
    // Selected fixtures still running after their command, and the rounds in which a row to
    // select wasn't listed.
    int selectedLeftRunning = 0;
    int roundsNotSelected = 0;
    // Rounds after which a fixture that ran beside them, never selected, was gone.
    int roundsEndingBystanders = 0;
    int programEnds = 0;  // the window asked to end the program itself

    const ResourceCounts& AtEnd() const {
        return checkpoints.empty() ? afterWarmUp : checkpoints.back().counts;
    }
};

// Drives one main window over the real system, in this process, shown, first through `warmUp`
// and then through `plan`, counting this process's resources after the warm-up and at every
// tenth of the plan. Nothing else runs in the process meanwhile; when the counts are taken the
// fixtures of the rounds are gone and the bystanders are the ones that ran from the start, so
// what changes is the window's and the catalogue's.
SoakResult RunSoak(const SoakPlan& warmUp, const SoakPlan& plan);

}  // namespace varnodel::testing
