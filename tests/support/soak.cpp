/*
 * Drives a SystemWindow through a soak. Soak owns the bystander processes and the window; Run
 * interleaves refreshes, column clicks and ending rounds, recording times and resource checkpoints
 * into the caller's SoakResult. RunSoak runs the warm-up untimed, takes baseline counts, then runs
 * the plan timed with ten checkpoints. Each command is followed by Settle, so painting and posted
 * messages count in its time.
 */
#include "tests/support/soak.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include "tests/support/bystanders.h"
#include "tests/support/fixture_process.h"
#include "tests/support/system_window.h"

namespace varnodel::testing {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Paints what the command invalidated and handles whatever it posted, as the message loop would
// before the next command.
void Settle(HWND window) {
    ::UpdateWindow(window);
    MSG message{};
    // A null window drains the whole thread queue, messages for any window of this thread
    // included.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

class Soak {
  public:
    // Members start in declaration order, so the bystanders run before the window is created.
    explicit Soak(SoakResult& result) : result_(result) {
        result_.windowCreated = window_.created;
        if (window_.created) window_.window.Show();
    }

    int ProgramEnds() const { return static_cast<int>(window_.endCodes.size()); }
    int ListedProcesses() { return window_.window.List().Table().RowCount(); }

    void Run(const SoakPlan& plan, bool timed, int checkpoints) {
        int switches = 0, rounds = 0, nextCheckpoint = 1;
        for (int refresh = 0; refresh < plan.refreshes; ++refresh) {
            Timed(timed, result_.refreshMs, [&] { window_.Refresh(); });
            // Spread evenly: after refresh i, i/refreshes of the switches and rounds are done.
            const auto due = [&](int total) {
                // With 10 refreshes and 25 switches: after refresh 0 the due count is 2, after
                // refresh 1 it is 5, after refresh 9 it is 25. The 64-bit product keeps large
                // plans from overflowing.
                return static_cast<int>(int64_t{refresh + 1} * total / plan.refreshes);
            };
            for (; switches < due(plan.sortSwitches); ++switches) {
                // Cycles the clicks through columns 0, 1 and 2.
                Timed(timed, result_.sortSwitchMs, [&] { window_.ClickColumn(switches % 3); });
            }
            for (; rounds < due(plan.endRounds); ++rounds) EndRound(plan.fixturesPerRound, timed);
            // With 25 refreshes and 10 checkpoints, checkpoint 1 comes after refresh 3 and
            // checkpoint 2 after refresh 5, and the last one after refresh 25. At most one is
            // taken per refresh, so a plan with fewer than 10 refreshes gets fewer checkpoints,
            // and none when it has no refreshes.
            if (checkpoints > 0 &&
                int64_t{refresh + 1} * checkpoints >= int64_t{nextCheckpoint} * plan.refreshes) {
                result_.checkpoints.push_back(
                    SoakCheckpoint{refresh + 1, CountOwnResources(), ListedProcesses()});
                ++nextCheckpoint;
            }
        }
    }

  private:
    template <typename Command>
    void Timed(bool timed, std::vector<double>& times, Command&& command) {
        const auto start = Clock::now();
        command();
        Settle(window_.window.Window());
        if (timed) times.push_back(MillisecondsSince(start));
    }

    void EndRound(int fixtureCount, bool timed) {
        // Owned here and destroyed when the round returns; fixtures that failed to start have no
        // id to select.
        std::vector<std::unique_ptr<FixtureProcess>> fixtures;
        std::vector<uint32_t> ids;
        for (int i = 0; i < fixtureCount; ++i) {
            fixtures.push_back(std::make_unique<FixtureProcess>());
            if (fixtures.back()->Started()) ids.push_back(fixtures.back()->Id());
        }
        window_.Refresh();
        if (!window_.Select(ids)) ++result_.roundsNotSelected;
        Timed(timed, result_.endMs, [&] { window_.EndSelected(); });
        for (const auto& fixture : fixtures) {
            // The command waits for the ends; a process still there after it was not ended.
            if (fixture->IsRunning()) ++result_.selectedLeftRunning;
        }
        // Counts the round once, however many bystanders are gone.
        if (!bystanders_.AllRunning()) ++result_.roundsEndingBystanders;
    }

    SoakResult& result_;
    Bystanders bystanders_;
    SystemWindow window_;
};

}  // namespace

SoakResult RunSoak(const SoakPlan& warmUp, const SoakPlan& plan) {
    constexpr int kCheckpoints = 10;
    SoakResult result;
    // Room for every figure up front, so that recording them doesn't count as growth.
    result.refreshMs.reserve(static_cast<size_t>(plan.refreshes));
    result.sortSwitchMs.reserve(static_cast<size_t>(plan.sortSwitches));
    result.endMs.reserve(static_cast<size_t>(plan.endRounds));
    result.checkpoints.reserve(kCheckpoints + 1);

    Soak soak(result);
    // Without a window the result says only that.
    if (!result.windowCreated) return result;
    soak.Run(warmUp, false, 0);
    result.afterWarmUp = CountOwnResources();
    result.listedAfterWarmUp = soak.ListedProcesses();
    const auto start = Clock::now();
    soak.Run(plan, true, kCheckpoints);
    // Covers the timed plan alone, not the warm-up.
    result.seconds = MillisecondsSince(start) / 1000;
    result.programEnds = soak.ProgramEnds();
    return result;
}

}  // namespace varnodel::testing
