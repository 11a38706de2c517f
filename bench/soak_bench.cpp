// The full soak: one main window over the real system, shown, through 2,000 refreshes, 200
// sort-order switches and 100 rounds of ending three freshly started fixture processes, after a
// warm-up. Prints the process's handles, windows, GDI objects and memory after the warm-up and
// at every tenth of the run, and the commands' times. Asserts nothing; the short run is the
// test Soak.ShortRunLeavesHandlesWindowsGdiObjectsAndMemoryFlat.
//
// Usage: soak_bench.exe [--refreshes N] [--switches N] [--rounds N]
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <vector>

#include "tests/support/soak.h"

namespace varnodel::bench {
namespace {

using testing::ResourceCounts;

// Sorts a copy and takes the nearest rank by rounding fraction × (n − 1). For example, 10 values
// at 0.95 give 8.55 + 0.5, which is index 9, the largest value. An empty list gives 0.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// A count that could not be read (an empty optional) prints as -1, which the footnote under the
// counts table explains.
long long Value(const std::optional<size_t>& value) {
    return value ? static_cast<long long>(*value) : -1;
}

// Prints one row of the counts table; its column widths line up with the header printed in wmain.
void PrintCounts(const char* label, const ResourceCounts& counts, int listed) {
    std::printf("%-22s %8lld %8zu %8lld %14lld %7d\n", label, Value(counts.handles), counts.windows,
                Value(counts.gdiObjects), Value(counts.pagefileBytes), listed);
}

// A difference is 0 whenever either end's count is missing, so a count that could not be read
// never shows as growth. Windows is a plain size_t, so it is subtracted directly.
void PrintGrowth(const ResourceCounts& from, const ResourceCounts& to) {
    auto difference = [](const std::optional<size_t>& a, const std::optional<size_t>& b) {
        return a && b ? static_cast<long long>(*b) - static_cast<long long>(*a) : 0;
    };
    std::printf("%-22s %+8lld %+8lld %+8lld %+14lld\n", "growth after warm-up",
                difference(from.handles, to.handles),
                static_cast<long long>(to.windows) - static_cast<long long>(from.windows),
                difference(from.gdiObjects, to.gdiObjects),
                difference(from.pagefileBytes, to.pagefileBytes));
}

// Prints the run count, the median, the 95th percentile and the maximum. An empty list prints 0
// for the maximum instead of dereferencing an empty range.
void PrintTimes(const char* label, const std::vector<double>& times) {
    std::printf("%-22s %6zu %10.1f %10.1f %10.1f\n", label, times.size(), Percentile(times, 0.5),
                Percentile(times, 0.95),
                times.empty() ? 0 : *std::max_element(times.begin(), times.end()));
}

}  // namespace
}  // namespace varnodel::bench

int wmain(int argc, wchar_t** argv) {
    // Registers the list-view classes before RunSoak builds its main window.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    using namespace varnodel;
    using namespace varnodel::bench;

    testing::SoakPlan plan{.refreshes = 2000, .sortSwitches = 200, .endRounds = 100};
    // Options are read as flag–value pairs. An unknown flag's value is skipped, a trailing flag
    // with no value is ignored, and a value that is not a number reads as 0 through wcstol.
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = static_cast<int>(std::wcstol(argv[i + 1], nullptr, 10));
        if (std::wcscmp(argv[i], L"--refreshes") == 0) plan.refreshes = value;
        if (std::wcscmp(argv[i], L"--switches") == 0) plan.sortSwitches = value;
        if (std::wcscmp(argv[i], L"--rounds") == 0) plan.endRounds = value;
    }
    // RunSoak takes this warm-up before the plan, and growth is counted from the counts taken
    // after it.
    const testing::SoakPlan warmUp{.refreshes = 50, .sortSwitches = 4, .endRounds = 3};

    const testing::SoakResult soak = testing::RunSoak(warmUp, plan);
    // Without the window nothing was measured, so the run stops here with status 1 and prints no
    // tables.
    if (!soak.windowCreated) {
        std::printf("error: the main window could not be created\n");
        return 1;
    }
    std::printf(
        "Soak: %d refreshes, %d sort-order switches, %d rounds of ending %d fixtures, "
        "after a warm-up of %d, %d and %d; %.1f s\n",
        plan.refreshes, plan.sortSwitches, plan.endRounds, plan.fixturesPerRound, warmUp.refreshes,
        warmUp.sortSwitches, warmUp.endRounds, soak.seconds);
    std::printf("\n%-22s %8s %8s %8s %14s %7s\n", "this process", "handles", "windows", "GDI",
                "pagefile bytes", "listed");
    PrintCounts("after the warm-up", soak.afterWarmUp, soak.listedAfterWarmUp);
    // Each checkpoint prints one row, labelled with how many refreshes had been done by then.
    for (const testing::SoakCheckpoint& checkpoint : soak.checkpoints) {
        char label[32];
        std::snprintf(label, sizeof(label), "after %d refreshes", checkpoint.refreshesDone);
        PrintCounts(label, checkpoint.counts, checkpoint.listedProcesses);
    }
    // Growth runs from the counts after the warm-up to the ones AtEnd returns.
    PrintGrowth(soak.afterWarmUp, soak.AtEnd());
    std::printf("(-1: the count could not be read; listed: processes in the list then)\n");

    std::printf("\n%-22s %6s %10s %10s %10s\n", "command", "runs", "median ms", "p95 ms", "max ms");
    // These three lists of times come from the plan's phases only, not from the warm-up.
    PrintTimes("refresh", soak.refreshMs);
    PrintTimes("sort switch", soak.sortSwitchMs);
    PrintTimes("end 3 selected", soak.endMs);
    std::printf("(刷新列表, a column click and 结束进程, each with the paint that follows it)\n");

    std::printf(
        "\nselected fixtures left running: %d; rounds whose rows weren't listed: %d; "
        "rounds after which an unselected fixture was gone: %d; the program asked to "
        "end itself: %d times\n",
        soak.selectedLeftRunning, soak.roundsNotSelected, soak.roundsEndingBystanders,
        soak.programEnds);
    // Returns 0 whatever the counts show; only a failure to create the window returns 1.
    return 0;
}
