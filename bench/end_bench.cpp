// Times the command "结束进程" as the window runs it: from the WM_COMMAND to the rebuilt list,
// for 10, 50 and 200 selected fixture processes and for a ring of 24 members that restart one
// another, in a real, shown main window; and "结束进程树" for a tree of 40 processes whose
// parents restart their children, its root selected. Prints a table and asserts nothing.
//
// Usage: end_bench.exe
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_statistics.h"
#include "catalogue/process_catalogue.h"
#include "platform/process_services.h"
#include "platform/system_process_services.h"
#include "tests/support/fixture_process.h"
#include "tests/support/fixture_ring.h"
#include "ui/main_window.h"

namespace varnodel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The span between two steady-clock points as fractional milliseconds, so calls shorter than a
// millisecond still add up across a command.
double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Time spent in each kind of call while ending, added up over one command.
struct CallTimes {
    // Each kind indexes both kNames and ms; kCount is not a kind but the size of both arrays, so a
    // new kind goes before it, with its name at the same place in kNames.
    enum Kind { kOpen, kChecks, kJoin, kSuspend, kTerminate, kGroupEnd, kResume, kWait, kCount };
    static constexpr const char* kNames[kCount] = {"open (OpenProcess)",
                                                   "creation time, critical",
                                                   "join the job",
                                                   "suspend (NtSuspendProcess)",
                                                   "TerminateProcess",
                                                   "TerminateJobObject",
                                                   "resume",
                                                   "wait for the exits"};
    // Zeroed by the brace initializer, so assigning a fresh CallTimes{} resets every total at
    // once.
    double ms[kCount] = {};
};

// Runs `call` and adds its time to `times`.
template <typename Call>
auto Timed(CallTimes& times, CallTimes::Kind kind, Call&& call) {
    // The time is added in the destructor, which runs after call() has produced its value. The
    // span therefore covers the whole call, even one that throws, and Timed can still return
    // whatever call returns, void included.
    struct Adder {
        CallTimes& times;
        CallTimes::Kind kind;
        // Taken when adder is built, which is before call() runs.
        Clock::time_point start = Clock::now();
        ~Adder() { times.ms[kind] += Milliseconds(start, Clock::now()); }
    } adder{times, kind};
    return call();
}

// Wraps a process opened for ending and charges each call to a kind. Creation time, image path and
// the critical flag all count as kChecks; every other call has its own kind.
class TimedOpenedProcess final : public OpenedProcess {
  public:
    TimedOpenedProcess(std::unique_ptr<OpenedProcess> inner, CallTimes& times)
        : inner_(std::move(inner)), times_(times) {}

    std::optional<ProcessCreationTime> CreationTime() override {
        return Timed(times_, CallTimes::kChecks, [&] { return inner_->CreationTime(); });
    }
    std::wstring ImagePath() override {
        return Timed(times_, CallTimes::kChecks, [&] { return inner_->ImagePath(); });
    }
    std::optional<bool> IsCritical() override {
        return Timed(times_, CallTimes::kChecks, [&] { return inner_->IsCritical(); });
    }
    bool Suspend() override {
        return Timed(times_, CallTimes::kSuspend, [&] { return inner_->Suspend(); });
    }
    bool Resume() override {
        return Timed(times_, CallTimes::kResume, [&] { return inner_->Resume(); });
    }
    bool Terminate() override {
        return Timed(times_, CallTimes::kTerminate, [&] { return inner_->Terminate(); });
    }
    bool WaitForExit(uint32_t timeoutMs) override {
        return Timed(times_, CallTimes::kWait, [&] { return inner_->WaitForExit(timeoutMs); });
    }
    // Lets TimedGroup::Add hand the unwrapped process to the system's group.
    OpenedProcess& Inner() { return *inner_; }

  private:
    std::unique_ptr<OpenedProcess> inner_;
    // Refers to TimedServices::times. The bench resets that struct by assignment rather than
    // replacing it, so this reference stays valid across commands.
    CallTimes& times_;
};

class TimedGroup final : public ProcessGroup {
  public:
    TimedGroup(std::unique_ptr<ProcessGroup> inner, CallTimes& times)
        : inner_(std::move(inner)), times_(times) {}

    // The job takes the system's own process object, not the timing wrapper.
    bool Add(OpenedProcess& process) override {
        return Timed(times_, CallTimes::kJoin, [&] {
            // Requires every process passed in to be a TimedOpenedProcess. That holds as long as
            // the window's processes come from TimedServices::TryOpenForEnding.
            return inner_->Add(static_cast<TimedOpenedProcess&>(process).Inner());
        });
    }
    void TerminateAll() override {
        Timed(times_, CallTimes::kGroupEnd, [&] { inner_->TerminateAll(); });
    }

  private:
    std::unique_ptr<ProcessGroup> inner_;
    CallTimes& times_;
};

// The real services, timing each call of the ending and noting when the list is first read
// after the ending has begun: that is where ending stops and the rebuild of the list starts.
class TimedServices final : public ProcessServices {
  public:
    // Lets listReadsBeforeRebuild reads pass, then marks the next one as the rebuild's start;
    // later reads pass unmarked until EndProcesses resets the mark. For the tree command the count
    // is 1: the command's own read of the tree brings it to 0, and the following read sets
    // rebuildStart.
    std::vector<ProcessRecord> GetProcessList() override {
        if (!rebuildStart) {
            if (listReadsBeforeRebuild > 0) {
                --listReadsBeforeRebuild;
            } else {
                rebuildStart = Clock::now();
            }
        }
        return system_.GetProcessList();
    }
    std::wstring GetProcessPath(uint32_t processId) override {
        return system_.GetProcessPath(processId);
    }
    std::optional<ProcessCreationTime> GetCreationTime(uint32_t processId) override {
        return system_.GetCreationTime(processId);
    }
    // The open itself is charged to kOpen. A successful attempt's process is wrapped so its later
    // calls are charged too; a failed attempt is returned unchanged.
    OpenAttempt TryOpenForEnding(uint32_t processId) override {
        OpenAttempt attempt =
            Timed(times, CallTimes::kOpen, [&] { return system_.TryOpenForEnding(processId); });
        if (attempt.process) {
            attempt.process =
                std::make_unique<TimedOpenedProcess>(std::move(attempt.process), times);
        }
        return attempt;
    }
    // When the system gives no group, none is given here either, so the window meets the same
    // failure it would without the bench.
    std::unique_ptr<ProcessGroup> CreateGroup() override {
        auto group = system_.CreateGroup();
        if (!group) return nullptr;
        return std::make_unique<TimedGroup>(std::move(group), times);
    }
    uint32_t CurrentProcessId() override { return system_.CurrentProcessId(); }

    // Stays empty if the command never reads the list again; EndProcesses then counts the whole
    // command as ending.
    std::optional<Clock::time_point> rebuildStart;
    // Reads of the list that belong to the command itself (the tree), not to the rebuild.
    int listReadsBeforeRebuild = 0;
    CallTimes times;

  private:
    SystemProcessServices system_;
};

struct Sample {
    double commandMs = 0;  // WM_COMMAND sent until it returned with the list rebuilt
    double endingMs = 0;   // of which ending the processes, the wait for them included
    int selected = 0;
    int left = 0;  // selected processes (and for the ring, replacements) still running after
    CallTimes calls;
};

// Drives one real main window through the commands. Its options keep it from ending this program
// or quitting when destroyed, set a respawn watch of zero milliseconds, and close every report at
// once. With no dialog waiting, SendMessageW returns as soon as the command is done.
class Bench {
  public:
    Bench()
        : window_(services_,
                  MainWindow::Options{.endProgram = [](int) {},
                                      .quitOnDestroy = false,
                                      .road = {.respawnWatch = std::chrono::milliseconds(0),
                                               .showReport = [](HWND, const EndReport&) {
                                                   return EndReportChoice::Close;
                                               }}}) {}

    bool Start() {
        if (!window_.Create()) return false;
        window_.Show();
        return true;
    }

    // Refreshes the list, selects the processes' rows and runs the command.
    Sample EndProcesses(const std::vector<uint32_t>& processIds,
                        UINT command = MainWindow::kEndProcesses) {
        // Refreshes first so that the rows include the processes started for this run.
        window_.RefreshProcessList();
        Sample sample;
        const ProcessTable& table = window_.List().Table();
        for (int row = 0; row < table.RowCount(); ++row) {
            // The row's ID is read back from its text. Rows whose ID is not asked for stay
            // unselected, so sample.selected counts only the matches, which can be fewer than
            // asked for.
            const auto id = static_cast<uint32_t>(ProcessIdFromText(table.CellText(row)));
            if (std::find(processIds.begin(), processIds.end(), id) == processIds.end()) continue;
            ListView_SetItemState(window_.List().Window(), row, LVIS_SELECTED, LVIS_SELECTED);
            ++sample.selected;
        }
        // Lets the list view handle its selection messages before the clock starts, so that work
        // stays out of the command's time.
        Pump();
        services_.rebuildStart.reset();
        // The tree command reads the list once itself to find the tree, so that one read is let
        // through before the rebuild mark.
        services_.listReadsBeforeRebuild = command == MainWindow::kEndProcessTrees ? 1 : 0;
        services_.times = CallTimes{};
        const auto start = Clock::now();
        ::SendMessageW(window_.Window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
        const auto end = Clock::now();
        sample.commandMs = Milliseconds(start, end);
        // Ending runs from the WM_COMMAND until the rebuild's first list read. If the list was
        // never read again, ending is the whole command.
        sample.endingMs = Milliseconds(start, services_.rebuildStart.value_or(end));
        sample.calls = services_.times;
        // Drains what the command left queued, so it doesn't fall into the next run's timing.
        Pump();
        return sample;
    }

  private:
    // Handles only what is already queued and never waits for new messages.
    static void Pump() {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // Declared before window_, which keeps a reference to it: it is built first and destroyed
    // last.
    TimedServices services_;
    MainWindow window_;
};

struct Row {
    std::string label;
    std::vector<Sample> samples;
};

// Fixtures that failed to start are neither selected nor counted. Each run's fixtures are
// destroyed at the end of its iteration, before the next run starts its own.
Row TimeFixtures(Bench& bench, int count, int runs) {
    Row row{std::to_string(count) + " fixtures", {}};
    for (int run = 0; run < runs; ++run) {
        std::vector<std::unique_ptr<testing::FixtureProcess>> fixtures;
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) {
            fixtures.push_back(std::make_unique<testing::FixtureProcess>());
            if (fixtures.back()->Started()) ids.push_back(fixtures.back()->Id());
        }
        Sample sample = bench.EndProcesses(ids);
        for (const auto& fixture : fixtures) sample.left += fixture->IsRunning() ? 1 : 0;
        row.samples.push_back(sample);
    }
    return row;
}

// A ring that doesn't arm is skipped with a warning, so a row can hold fewer samples than runs.
Row TimeRing(Bench& bench, uint32_t members, int runs) {
    Row row{"ring of " + std::to_string(members), {}};
    for (int run = 0; run < runs; ++run) {
        testing::FixtureRing ring(members);
        if (!ring.WaitUntilArmed(60000)) {
            std::printf("warning: a ring of %u did not arm within 60 s\n", members);
            continue;
        }
        Sample sample = bench.EndProcesses(ring.Members());
        ::Sleep(300);  // a replacement started in the last moment would show up by now
        sample.left = static_cast<int>(ring.RunningMembers().size());
        row.samples.push_back(sample);
    }
    return row;
}

// Waits in up to 300 steps of 100 ms, 30 s in all. The wait stops early once 40 processes are
// below the root, or at once if the root never started.
Row TimeTree(Bench& bench, int runs) {
    Row row{"tree of 40", {}};
    for (int run = 0; run < runs; ++run) {
        testing::FixtureProcess root(testing::TreeNodeProgramPath(),
                                     L"--depth 3 --children 3 --restart");
        // A tree of 40 may take a while to come up the first time.
        for (int wait = 0;
             wait < 300 && root.Started() && testing::ProcessTreeBelow(root.Id()).size() < 40;
             ++wait) {
            ::Sleep(100);
        }
        const size_t size = testing::ProcessTreeBelow(root.Id()).size();
        // A tree of any other size is skipped, so every sample in this row ends exactly 40
        // processes.
        if (!root.Started() || size != 40) {
            std::printf("warning: the tree came up with %zu processes, not 40\n", size);
            continue;
        }
        Sample sample = bench.EndProcesses({root.Id()}, MainWindow::kEndProcessTrees);
        ::Sleep(300);  // a replacement started in the last moment would show up by now
        sample.left = static_cast<int>(testing::TreeNodesRunningSince().size());
        row.samples.push_back(sample);
    }
    return row;
}

// One column per row and one line per kind. Each cell is the median of that kind's total over the
// row's samples; a row without samples shows 0.
void PrintCalls(const std::vector<Row>& rows) {
    std::printf("\nWhere the ending spends its time (median ms per command)\n%-28s", "call");
    for (const Row& row : rows) std::printf(" %14s", row.label.c_str());
    std::printf("\n");
    for (int kind = 0; kind < CallTimes::kCount; ++kind) {
        std::printf("%-28s", CallTimes::kNames[kind]);
        for (const Row& row : rows) {
            std::vector<double> values;
            for (const Sample& sample : row.samples) values.push_back(sample.calls.ms[kind]);
            std::printf(" %14.1f", Median(values));
        }
        std::printf("\n");
    }
}

// Selected is the largest count over the runs, and left is the sum over them. Rebuild ms is the
// median command time minus the median ending time. That is a difference of medians, so it need
// not equal any single run's own rebuild.
void PrintRow(const Row& row) {
    std::vector<double> command, ending;
    int selected = 0, left = 0;
    for (const Sample& sample : row.samples) {
        command.push_back(sample.commandMs);
        ending.push_back(sample.endingMs);
        selected = std::max(selected, sample.selected);
        left += sample.left;
    }
    // An empty row prints a max of 0 rather than reading an empty range.
    const double max = command.empty() ? 0 : *std::max_element(command.begin(), command.end());
    std::printf("%-14s %8d %4zu %10.1f %8.1f %10.1f %10.1f %5d\n", row.label.c_str(), selected,
                row.samples.size(), Median(command), max, Median(ending),
                Median(command) - Median(ending), left);
}

}  // namespace
}  // namespace varnodel::bench

int wmain() {
    // Registers the list view class that the main window's process list needs, before the window
    // is created.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    using namespace varnodel::bench;

    // One window serves every case, so later cases run against a window that has already been
    // used.
    Bench bench;
    if (!bench.Start()) {
        std::printf("error: the main window could not be created\n");
        return 1;
    }
    // One warm-up, so that the first case doesn't pay for loading the fixture program.
    TimeFixtures(bench, 5, 1);

    std::printf("End processes: from WM_COMMAND to the rebuilt list (median of the runs)\n");
    std::printf("%-14s %8s %4s %10s %8s %10s %10s %5s\n", "case", "selected", "runs", "median ms",
                "max ms", "ending ms", "rebuild ms", "left");
    // A braced list is evaluated left to right, so the cases run in the order written. Each case
    // also sees the processes left over by the ones before it.
    const std::vector<Row> rows = {TimeFixtures(bench, 10, 7), TimeFixtures(bench, 50, 5),
                                   TimeFixtures(bench, 200, 3), TimeRing(bench, 24, 5),
                                   TimeTree(bench, 5)};
    for (const Row& row : rows) PrintRow(row);
    std::printf(
        "ending ms: until the list is read again (open, freeze, end, wait for the exits); "
        "rebuild ms: the rest.\nleft: selected processes, or ring members and replacements, "
        "still running afterwards, over all runs.\nThe tree: \"结束进程树\" with its root "
        "selected; "
        "ending ms includes reading the tree.\n");
    PrintCalls(rows);
    return 0;
}
