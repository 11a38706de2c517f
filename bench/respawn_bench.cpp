// What the watch for ended processes coming back costs: the CPU time this process spends while a
// main window watches after "结束进程" (against the same time idle), the time of one look at the
// process list, and the time from choosing "全部结束" in the report to the rebuilt list, for a
// ring brought back by its guardian. Prints tables and asserts nothing.
//
// Usage: respawn_bench.exe
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/process_catalogue.h"
#include "catalogue/respawn_watch.h"
#include "platform/process_services.h"
#include "platform/system_process_services.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "ui/main_window.h"

namespace varnodel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, so a look at the process list that takes 370 microseconds
// reads as 0.37 rather than 0.
double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// User and kernel time of this process, in milliseconds.
double ProcessCpuMs() {
    FILETIME created{}, exited{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    // FILETIME counts 100-nanosecond ticks split into two 32-bit halves. Joining the halves and
    // dividing by 10000 gives milliseconds, so 25,000,000 ticks becomes 2500 ms.
    const auto ticks = [](const FILETIME& time) {
        return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

// Dispatches messages for a fixed span so that the window's timers and posted work run. With no
// handles, MsgWaitForMultipleObjects sleeps until input arrives or for at most 10 ms, so the loop
// does not spin and the idle baseline stays low.
void PumpFor(Clock::duration duration) {
    const auto end = Clock::now() + duration;
    MSG message{};
    while (Clock::now() < end) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Pumps until `done` or the time is up; false on time-out.
template <typename Done>
bool PumpUntil(Done done, Clock::duration timeout) {
    // `done` is checked after each dispatched message, so the loop returns as soon as the
    // condition holds. The deadline is checked only between batches of messages, so a long burst
    // can run past the time-out.
    const auto end = Clock::now() + timeout;
    MSG message{};
    while (!done()) {
        if (Clock::now() >= end) return false;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            if (done()) return true;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// A shown main window over the real system that watches as the program does; the report is
// answered by `answer` instead of being shown.
struct WatchingWindow {
    // The report hook captures `this` and reads `answer` only when a report comes. Assigning a new
    // `answer` later changes the reply without rebuilding the window. `endProgram` is a no-op.
    WatchingWindow()
        : window(services,
                 MainWindow::Options{.endProgram = [](int) {},
                                     .quitOnDestroy = false,
                                     .road = {.showReport = [this](HWND, const EndReport& r) {
                                         ++reports;
                                         return answer(r);
                                     }}}) {}

    bool Start() {
        if (!window.Create()) return false;
        window.Show();
        return true;
    }

    // Refreshes first so that the table rows match the processes running now. It then selects each
    // row whose id text is in `ids` and sends the end command as if it had been chosen from the
    // menu. Returns true only when every id found a row, so a duplicate id in `ids` makes it
    // false.
    bool SelectAndEnd(const std::vector<uint32_t>& ids) {
        window.RefreshProcessList();
        const ProcessTable& table = window.List().Table();
        int selected = 0;
        for (int row = 0; row < table.RowCount(); ++row) {
            const auto id = static_cast<uint32_t>(ProcessIdFromText(table.CellText(row)));
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            ListView_SetItemState(window.List().Window(), row, LVIS_SELECTED, LVIS_SELECTED);
            ++selected;
        }
        ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(MainWindow::kEndProcesses, 0), 0);
        return selected == static_cast<int>(ids.size());
    }

    SystemProcessServices services;
    std::function<EndReportChoice(const EndReport&)> answer = [](const EndReport&) {
        return EndReportChoice::Close;
    };
    int reports = 0;
    // Declared last, so `services`, `answer` and `reports` are initialized before the window that
    // uses them.
    MainWindow window;
};

void MeasureWatchCpu(WatchingWindow& bench, int fixtures) {
    // The extra fixtures lengthen the process list that each look walks. They stay alive until the
    // function returns.
    std::vector<std::unique_ptr<testing::FixtureProcess>> others;
    for (int i = 0; i < fixtures; ++i)
        others.push_back(std::make_unique<testing::FixtureProcess>());
    const auto watch = kRespawnWatchDuration;

    // The baseline is the CPU time spent pumping over one watch duration with nothing being
    // watched.
    double idleStart = ProcessCpuMs();
    PumpFor(watch);
    const double idleMs = ProcessCpuMs() - idleStart;

    std::vector<double> watchingMs;
    for (int run = 0; run < 3; ++run) {
        // Each run ends a fresh fixture and charges all CPU time until the window stops watching.
        // The time-out is three watch durations.
        testing::FixtureProcess ended;
        bench.SelectAndEnd({ended.Id()});
        const double start = ProcessCpuMs();
        const auto started = Clock::now();
        PumpUntil([&] { return !bench.window.IsWatching(); }, watch * 3);
        const double elapsed = Milliseconds(Clock::now() - started);
        watchingMs.push_back(ProcessCpuMs() - start);
        std::printf("  run %d: watched %.0f ms, CPU %.0f ms\n", run + 1, elapsed,
                    watchingMs.back());
    }
    const size_t listed = bench.services.GetProcessList().size();
    // The share column is the median watching CPU divided by the count of the watch duration. If
    // that count is 3000, a median of 30 prints 1.0 %.
    std::printf("%-22s %8zu %12.0f %14.0f %10.1f %%\n", "watch after an ending", listed,
                Median(watchingMs), idleMs,
                100.0 * Median(watchingMs) / static_cast<double>(watch.count()));
}

void MeasurePoll(int fixtures) {
    std::vector<std::unique_ptr<testing::FixtureProcess>> others;
    for (int i = 0; i < fixtures; ++i)
        others.push_back(std::make_unique<testing::FixtureProcess>());
    SystemProcessServices services;
    const ProcessCreationTime now = services.SystemTime();
    ProcessPathCache paths;
    // The watch is seeded with a single ending of a made-up identity that ended now, so each look
    // compares the whole live list against it.
    RespawnWatch watch(
        {ProcessEnding{ProcessIdentity{1, 1, L"gone.exe", L"C:\\gone.exe"}, EndResult::Ended, now}},
        now, paths);
    // This first look is left out of the timing, so the 20 timed looks show only steady-state
    // cost.
    watch.Poll(services);  // the first look learns every process's creation time
    std::vector<double> polls;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        watch.Poll(services);
        polls.push_back(Milliseconds(Clock::now() - start));
    }
    std::printf("%-22s %8zu %12.2f\n", "one look (steady)", services.GetProcessList().size(),
                Median(polls));
}

void MeasureEndAll(WatchingWindow& bench, uint32_t members, int runs) {
    std::vector<double> endAllMs;
    int left = 0;
    for (int run = 0; run < runs; ++run) {
        testing::FixtureRing ring(members);
        if (!ring.StartGuardian() || !ring.WaitUntilArmed(60000)) {
            std::printf("warning: the ring with its guardian did not arm\n");
            continue;
        }
        std::optional<Clock::time_point> chosen;
        // Only the first report that offers end-all is answered with EndAll, and its time is
        // stored in `chosen`. Any other report, or a repeat, is answered with Close.
        bench.answer = [&](const EndReport& report) {
            if (chosen || !report.offerEndAll) return EndReportChoice::Close;
            chosen = Clock::now();
            return EndReportChoice::EndAll;
        };
        const int reportsBefore = bench.reports;
        bench.SelectAndEnd(ring.Members());
        // The handler that took the answer ends the set and rebuilds the list before it returns.
        if (!PumpUntil([&] { return chosen && bench.window.IsWatching(); },
                       std::chrono::seconds(30))) {
            std::printf("warning: no report with \"全部结束\" came\n");
            continue;
        }
        endAllMs.push_back(Milliseconds(Clock::now() - *chosen));
        // Waits for the watch to end before counting ring members that are still running, so
        // members brought back late also count in `left`.
        PumpUntil([&] { return !bench.window.IsWatching(); }, std::chrono::seconds(30));
        left += static_cast<int>(ring.RunningMembers().size());
        // Each run should raise the count by exactly one report. Any more means the watch reported
        // the guardian's restarts again.
        if (bench.reports != reportsBefore + 1)
            std::printf("  run %d: a second report came\n", run);
    }
    // The ended column adds one to the member count for the guardian. Runs whose ring did not arm
    // or whose report never came are skipped and are missing from the runs column.
    std::printf("%-22s %8u %4zu %12.1f %8.1f %5d\n", "全部结束 to the list", members + 1,
                endAllMs.size(), Median(endAllMs),
                endAllMs.empty() ? 0.0 : *std::max_element(endAllMs.begin(), endAllMs.end()), left);
}

}  // namespace
}  // namespace varnodel::bench

int wmain() {
    // List-view classes are registered before the main window is created, because the window holds
    // a list view.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    using namespace varnodel::bench;

    WatchingWindow bench;
    if (!bench.Start()) {
        std::printf("error: the main window could not be created\n");
        return 1;
    }
    std::printf("The watch (%lld ms, a look every %lld ms) with 150 more fixtures running\n",
                static_cast<long long>(varnodel::kRespawnWatchDuration.count()),
                static_cast<long long>(varnodel::kRespawnPollInterval.count()));
    std::printf("%-22s %8s %12s %14s %12s\n", "case", "listed", "CPU ms", "idle CPU ms",
                "CPU share");
    // The window keeps running across all three measurements, with 150 extra fixtures for the
    // watch and poll cases and a ring of 16 over 5 runs for the end-all case.
    MeasureWatchCpu(bench, 150);
    std::printf("\n%-22s %8s %12s\n", "case", "listed", "median ms");
    MeasurePoll(150);

    std::printf(
        "\n\"全部结束\": from the choice to the rebuilt list, ring of 16 and its guardian\n");
    std::printf("%-22s %8s %4s %12s %8s %5s\n", "case", "ended", "runs", "median ms", "max ms",
                "left");
    MeasureEndAll(bench, 16, 5);
    return 0;
}
